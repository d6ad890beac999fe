#include "rtc/stun/stun.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <cstring>

#include "rtc/base/bytes.hpp"

namespace zorvane::rtc::stun {
namespace {

constexpr std::uint32_t kFingerprintXor = 0x5354554E;

std::unexpected<Error> bad(std::string text) {
  return fail(Error::Kind::Stun, "STUN: " + std::move(text));
}

const char* attribute_name(std::uint16_t type) {
  switch (type) {
    case attr::kMappedAddress:
      return "MAPPED-ADDRESS";
    case attr::kXorMappedAddress:
      return "XOR-MAPPED-ADDRESS";
    case attr::kXorPeerAddress:
      return "XOR-PEER-ADDRESS";
    case attr::kXorRelayedAddress:
      return "XOR-RELAYED-ADDRESS";
    case attr::kMessageIntegrity:
      return "MESSAGE-INTEGRITY";
    case attr::kFingerprint:
      return "FINGERPRINT";
    case attr::kPriority:
      return "PRIORITY";
    case attr::kUseCandidate:
      return "USE-CANDIDATE";
    case attr::kIceControlled:
      return "ICE-CONTROLLED";
    case attr::kIceControlling:
      return "ICE-CONTROLLING";
    case attr::kErrorCode:
      return "ERROR-CODE";
    case attr::kUsername:
      return "USERNAME";
    case attr::kChannelNumber:
      return "CHANNEL-NUMBER";
    case attr::kLifetime:
      return "LIFETIME";
    case attr::kData:
      return "DATA";
    case attr::kRealm:
      return "REALM";
    case attr::kNonce:
      return "NONCE";
    case attr::kRequestedTransport:
      return "REQUESTED-TRANSPORT";
    default:
      return "attribute";
  }
}

// Lengths fixed by the RFCs; a value of another size is a malformed message, not something to guess at.
bool length_ok(std::uint16_t type, std::span<const std::uint8_t> value) {
  switch (type) {
    case attr::kMessageIntegrity:
      return value.size() == 20;
    case attr::kFingerprint:
    case attr::kPriority:
      return value.size() == 4;
    case attr::kIceControlled:
    case attr::kIceControlling:
      return value.size() == 8;
    case attr::kUseCandidate:
      return value.empty();
    case attr::kErrorCode:
      return value.size() >= 4 && value.size() <= 4 + 763;
    case attr::kUsername:
      return value.size() <= 513;
    case attr::kMappedAddress:
    case attr::kXorMappedAddress:
    case attr::kXorPeerAddress:
    case attr::kXorRelayedAddress:
      if (value.size() < 4) return false;
      if (value[1] == 1) return value.size() == 8;
      if (value[1] == 2) return value.size() == 20;
      return false;
    default:
      return true;
  }
}

std::uint32_t crc(std::span<const std::uint8_t> b) {
  return static_cast<std::uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size())));
}

}  // namespace

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::uint16_t message_type(std::uint16_t method, Class cls) {
  const auto c = static_cast<std::uint16_t>(cls);
  return static_cast<std::uint16_t>((method & 0x000f) | ((method & 0x0070) << 1) | ((method & 0x0f80) << 2) |
                                    ((c & 1) << 4) | ((c & 2) << 7));
}

namespace {

std::uint16_t method_of(std::uint16_t type) {
  return static_cast<std::uint16_t>((type & 0x000f) | ((type & 0x00e0) >> 1) | ((type & 0x3e00) >> 2));
}

Class class_of(std::uint16_t type) {
  return static_cast<Class>(((type & 0x0010) >> 4) | ((type & 0x0100) >> 7));
}

// The cookie and the transaction id, which XOR the address attributes.
std::array<std::uint8_t, 16> xor_mask(const TransactionId& id) {
  std::array<std::uint8_t, 16> mask{};
  put_u32(mask.data(), kMagicCookie);
  std::memcpy(mask.data() + 4, id.data(), 12);
  return mask;
}

TransactionId id_at(const std::uint8_t* header) {
  TransactionId id{};
  std::memcpy(id.data(), header + 8, 12);
  return id;
}

}  // namespace

std::optional<SocketAddr> read_address(std::span<const std::uint8_t> value, bool xor_form, const TransactionId& id) {
  if (value.size() < 4) return std::nullopt;
  const auto* p = value.data();
  std::uint16_t port = get_u16(p + 2);
  std::array<std::uint8_t, 16> mask{};
  if (xor_form) {
    mask = xor_mask(id);
    port ^= static_cast<std::uint16_t>(kMagicCookie >> 16);
  }
  if (p[1] == 1 && value.size() >= 8) {
    std::array<std::uint8_t, 4> ip{};
    for (std::size_t i = 0; i < ip.size(); ++i)
      ip[i] = p[4 + i] ^ mask[i];
    return SocketAddr::v4(ip, port);
  }
  if (p[1] == 2 && value.size() >= 20) {
    std::array<std::uint8_t, 16> ip{};
    for (std::size_t i = 0; i < ip.size(); ++i)
      ip[i] = p[4 + i] ^ mask[i];
    return SocketAddr::v6(ip, port);
  }
  return std::nullopt;
}

std::optional<ErrorCode> read_error_code(std::span<const std::uint8_t> value) {
  if (value.size() < 4) return std::nullopt;
  ErrorCode e;
  e.code = static_cast<std::uint16_t>((value[2] & 0x7) * 100 + value[3]);
  e.reason.assign(reinterpret_cast<const char*>(value.data() + 4), value.size() - 4);
  return e;
}

std::optional<std::uint32_t> read_u32(std::span<const std::uint8_t> value) {
  if (value.size() != 4) return std::nullopt;
  return get_u32(value.data());
}

std::vector<std::uint8_t> address_value(const SocketAddr& addr, bool xor_form, const TransactionId& id) {
  std::array<std::uint8_t, 16> mask{};
  if (xor_form) mask = xor_mask(id);
  std::vector<std::uint8_t> v;
  ByteWriter w(v);
  w.u8(0);
  w.u8(addr.is_v4() ? 1 : 2);
  w.u16(addr.port() ^ (xor_form ? static_cast<std::uint16_t>(kMagicCookie >> 16) : 0));
  const auto ip = addr.ip_bytes();
  for (std::size_t i = 0; i < ip.size(); ++i)
    w.u8(ip[i] ^ mask[i]);
  return v;
}

std::optional<RawAttribute> AttributeReader::next() {
  if (overrun_ || pos_ >= message_.size() || message_.size() - pos_ < 4) return std::nullopt;
  const std::uint16_t type = get_u16(message_.data() + pos_);
  const std::uint16_t length = get_u16(message_.data() + pos_ + 2);
  if (message_.size() - pos_ - 4 < length) {
    overrun_ = type;
    return std::nullopt;
  }
  RawAttribute a{type, static_cast<std::uint16_t>(pos_), message_.subspan(pos_ + 4, length)};
  pos_ += 4 + ((length + 3u) & ~3u);
  return a;
}

std::optional<MessageView> MessageView::frame(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize || (bytes[0] & 0xc0) != 0 || get_u32(bytes.data() + 4) != kMagicCookie)
    return std::nullopt;
  const std::size_t length = kHeaderSize + get_u16(bytes.data() + 2);
  if (bytes.size() < length) return std::nullopt;
  return MessageView(bytes.first(length));
}

std::uint16_t MessageView::type() const {
  return get_u16(bytes_.data());
}

std::uint16_t MessageView::method() const {
  return method_of(type());
}

Class MessageView::message_class() const {
  return class_of(type());
}

TransactionId MessageView::transaction_id() const {
  return id_at(bytes_.data());
}

std::optional<std::span<const std::uint8_t>> MessageView::find(std::uint16_t type) const {
  auto reader = attributes();
  while (auto a = reader.next())
    if (a->type == type) return a->value;
  return std::nullopt;
}

bool Message::looks_like_stun(std::span<const std::uint8_t> b) {
  return b.size() >= 20 && (b[0] & 0xc0) == 0 && get_u32(b.data() + 4) == kMagicCookie &&
         (get_u16(b.data() + 2) & 3) == 0;
}

Result<Message> Message::parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 20) return bad("message of " + std::to_string(bytes.size()) + " bytes");
  if ((bytes[0] & 0xc0) != 0) return bad("not a STUN message");
  if (get_u32(bytes.data() + 4) != kMagicCookie) return bad("bad magic cookie");
  const std::size_t length = get_u16(bytes.data() + 2);
  if (length % 4 != 0) return bad("length not a multiple of 4");
  if (length + 20 != bytes.size()) return bad("length does not match the datagram");
  Message m;
  m.bytes_.assign(bytes.begin(), bytes.end());
  const std::uint16_t type = get_u16(bytes.data());
  m.method_ = method_of(type);
  m.class_ = class_of(type);
  m.id_ = id_at(bytes.data());

  // The length is a multiple of 4 and matches the datagram, so a value that fits has its padding too.
  AttributeReader reader(bytes);
  while (auto a = reader.next()) {
    if (m.fingerprint_offset_) return bad("attribute after FINGERPRINT");
    if (!length_ok(a->type, a->value)) return bad(std::string("bad ") + attribute_name(a->type));
    // Only FINGERPRINT may follow MESSAGE-INTEGRITY; anything else there is not covered and is ignored.
    if (!m.integrity_offset_ || a->type == attr::kFingerprint)
      m.attrs_.push_back({a->type, a->offset, static_cast<std::uint16_t>(a->value.size())});
    if (a->type == attr::kMessageIntegrity && !m.integrity_offset_) m.integrity_offset_ = a->offset;
    if (a->type == attr::kFingerprint) m.fingerprint_offset_ = a->offset;
  }
  if (auto type = reader.overrun()) return bad(std::string(attribute_name(*type)) + " overruns the message");
  return m;
}

std::optional<std::span<const std::uint8_t>> Message::find(std::uint16_t type) const {
  for (const auto& a : attrs_)
    if (a.type == type) return std::span<const std::uint8_t>(bytes_).subspan(a.offset + 4u, a.length);
  return std::nullopt;
}

std::optional<std::string_view> Message::text(std::uint16_t type) const {
  auto v = find(type);
  if (!v) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(v->data()), v->size());
}

std::optional<SocketAddr> Message::xor_address(std::uint16_t type) const {
  auto v = find(type);
  if (!v) return std::nullopt;
  return read_address(*v, true, id_);
}

std::optional<SocketAddr> Message::mapped_address() const {
  auto v = find(attr::kMappedAddress);
  if (!v) return std::nullopt;
  return read_address(*v, false, id_);
}

std::optional<std::uint32_t> Message::priority() const {
  auto v = find(attr::kPriority);
  if (!v) return std::nullopt;
  return read_u32(*v);
}

std::optional<std::uint64_t> Message::ice_controlling() const {
  auto v = find(attr::kIceControlling);
  if (!v) return std::nullopt;
  return std::uint64_t{get_u32(v->data())} << 32 | get_u32(v->data() + 4);
}

std::optional<std::uint64_t> Message::ice_controlled() const {
  auto v = find(attr::kIceControlled);
  if (!v) return std::nullopt;
  return std::uint64_t{get_u32(v->data())} << 32 | get_u32(v->data() + 4);
}

std::optional<ErrorCode> Message::error_code() const {
  auto v = find(attr::kErrorCode);
  if (!v) return std::nullopt;
  return read_error_code(*v);
}

bool Message::check_integrity(std::span<const std::uint8_t> key) const {
  if (!integrity_offset_) return false;
  const std::size_t mi = *integrity_offset_;
  std::vector<std::uint8_t> covered(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(mi));
  put_u16(covered.data() + 2, static_cast<std::uint16_t>(mi + 24 - 20));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), covered.data(), covered.size(), mac, &mac_len))
    return false;
  return mac_len == 20 && CRYPTO_memcmp(mac, bytes_.data() + mi + 4, 20) == 0;
}

bool Message::check_fingerprint() const {
  if (!fingerprint_offset_) return false;
  const std::size_t fp = *fingerprint_offset_;
  std::vector<std::uint8_t> covered(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(fp));
  put_u16(covered.data() + 2, static_cast<std::uint16_t>(fp + 8 - 20));
  return (crc(covered) ^ kFingerprintXor) == get_u32(bytes_.data() + fp + 4);
}

MessageBuilder::MessageBuilder(std::uint16_t method, Class cls, const TransactionId& id) : id_(id) {
  ByteWriter w(out_);
  w.u16(message_type(method, cls));
  w.u16(0);
  w.u32(kMagicCookie);
  w.bytes(id);
}

void MessageBuilder::set_length(std::size_t total) {
  put_u16(out_.data() + 2, static_cast<std::uint16_t>(total - 20));
}

MessageBuilder& MessageBuilder::add(std::uint16_t type, std::span<const std::uint8_t> value) {
  ByteWriter w(out_);
  w.u16(type);
  w.u16(static_cast<std::uint16_t>(value.size()));
  w.bytes(value);
  out_.insert(out_.end(), (4 - value.size() % 4) % 4, padding_);
  set_length(out_.size());
  return *this;
}

MessageBuilder& MessageBuilder::add_text(std::uint16_t type, std::string_view value) {
  return add(type, as_bytes(value));
}

MessageBuilder& MessageBuilder::add_u32(std::uint16_t type, std::uint32_t value) {
  std::uint8_t b[4];
  put_u32(b, value);
  return add(type, b);
}

MessageBuilder& MessageBuilder::add_u64(std::uint16_t type, std::uint64_t value) {
  std::uint8_t b[8];
  put_u32(b, static_cast<std::uint32_t>(value >> 32));
  put_u32(b + 4, static_cast<std::uint32_t>(value));
  return add(type, b);
}

MessageBuilder& MessageBuilder::add_xor_address(std::uint16_t type, const SocketAddr& addr) {
  return add(type, address_value(addr, true, id_));
}

MessageBuilder& MessageBuilder::add_address(std::uint16_t type, const SocketAddr& addr) {
  return add(type, address_value(addr, false, id_));
}

MessageBuilder& MessageBuilder::add_error_code(std::uint16_t code, std::string_view reason) {
  std::vector<std::uint8_t> v;
  ByteWriter w(v);
  w.u16(0);
  w.u8(static_cast<std::uint8_t>(code / 100));
  w.u8(static_cast<std::uint8_t>(code % 100));
  w.text(reason);
  return add(attr::kErrorCode, v);
}

std::vector<std::uint8_t> MessageBuilder::finish(std::optional<std::span<const std::uint8_t>> integrity_key,
                                                 bool fingerprint) {
  if (integrity_key) {
    set_length(out_.size() + 24);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    HMAC(EVP_sha1(), integrity_key->data(), static_cast<int>(integrity_key->size()), out_.data(), out_.size(), mac,
         &mac_len);
    ByteWriter w(out_);
    w.u16(attr::kMessageIntegrity);
    w.u16(20);
    w.bytes({mac, 20});
  }
  if (fingerprint) {
    set_length(out_.size() + 8);
    const std::uint32_t value = crc(out_) ^ kFingerprintXor;
    ByteWriter w(out_);
    w.u16(attr::kFingerprint);
    w.u16(4);
    w.u32(value);
  }
  set_length(out_.size());
  return std::move(out_);
}

std::array<std::uint8_t, 16> long_term_key(std::string_view username, std::span<const std::uint8_t> realm,
                                           std::string_view password) {
  std::vector<std::uint8_t> joined;
  joined.reserve(username.size() + realm.size() + password.size() + 2);
  const auto user = as_bytes(username);
  const auto pass = as_bytes(password);
  joined.insert(joined.end(), user.begin(), user.end());
  joined.push_back(':');
  joined.insert(joined.end(), realm.begin(), realm.end());
  joined.push_back(':');
  joined.insert(joined.end(), pass.begin(), pass.end());
  std::array<std::uint8_t, 16> out{};
  unsigned int len = 0;
  EVP_Digest(joined.data(), joined.size(), out.data(), &len, EVP_md5(), nullptr);
  OPENSSL_cleanse(joined.data(), joined.size());
  return out;
}

}  // namespace zorvane::rtc::stun
