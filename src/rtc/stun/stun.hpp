#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/base/socket_addr.hpp"

namespace zorvane::rtc::stun {

using TransactionId = std::array<std::uint8_t, 12>;

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr std::size_t kHeaderSize = 20;

// Methods: Binding (RFC 8489) and the TURN ones (RFC 8656).
inline constexpr std::uint16_t kBinding = 0x001;
inline constexpr std::uint16_t kAllocate = 0x003;
inline constexpr std::uint16_t kRefresh = 0x004;
inline constexpr std::uint16_t kSend = 0x006;
inline constexpr std::uint16_t kData = 0x007;
inline constexpr std::uint16_t kCreatePermission = 0x008;
inline constexpr std::uint16_t kChannelBind = 0x009;

enum class Class : std::uint8_t { Request = 0, Indication = 1, Success = 2, Error = 3 };

namespace attr {
inline constexpr std::uint16_t kMappedAddress = 0x0001;
inline constexpr std::uint16_t kUsername = 0x0006;
inline constexpr std::uint16_t kMessageIntegrity = 0x0008;
inline constexpr std::uint16_t kErrorCode = 0x0009;
inline constexpr std::uint16_t kUnknownAttributes = 0x000A;
inline constexpr std::uint16_t kChannelNumber = 0x000C;
inline constexpr std::uint16_t kLifetime = 0x000D;
inline constexpr std::uint16_t kXorPeerAddress = 0x0012;
inline constexpr std::uint16_t kData = 0x0013;
inline constexpr std::uint16_t kRealm = 0x0014;
inline constexpr std::uint16_t kNonce = 0x0015;
inline constexpr std::uint16_t kXorRelayedAddress = 0x0016;
inline constexpr std::uint16_t kRequestedTransport = 0x0019;
inline constexpr std::uint16_t kXorMappedAddress = 0x0020;
inline constexpr std::uint16_t kPriority = 0x0024;
inline constexpr std::uint16_t kUseCandidate = 0x0025;
inline constexpr std::uint16_t kSoftware = 0x8022;
inline constexpr std::uint16_t kFingerprint = 0x8028;
inline constexpr std::uint16_t kIceControlled = 0x8029;
inline constexpr std::uint16_t kIceControlling = 0x802A;
}  // namespace attr

struct Attribute {
  std::uint16_t type;
  std::uint16_t offset;  // of the attribute header within the message
  std::uint16_t length;  // of the value, without padding
};

struct ErrorCode {
  std::uint16_t code;
  std::string reason;
};

// The type field of a message: the method's bits with the class's two bits between them.
std::uint16_t message_type(std::uint16_t method, Class cls);

// Attribute values, read leniently: none when the value is too short for what it holds.
// An address attribute (MAPPED-, XOR-MAPPED-, XOR-PEER-, XOR-RELAYED-ADDRESS); the xor form is unmasked with the
// cookie and `id`. None for an unknown family.
std::optional<SocketAddr> read_address(std::span<const std::uint8_t> value, bool xor_form, const TransactionId& id);
std::optional<ErrorCode> read_error_code(std::span<const std::uint8_t> value);
// A 32-bit value (PRIORITY, LIFETIME); none unless the value is exactly 4 bytes.
std::optional<std::uint32_t> read_u32(std::span<const std::uint8_t> value);
// The value of an address attribute for `addr`, in the xor form under `id` when asked.
std::vector<std::uint8_t> address_value(const SocketAddr& addr, bool xor_form, const TransactionId& id);

// One attribute as it stands in a message.
struct RawAttribute {
  std::uint16_t type;
  std::uint16_t offset;  // of the attribute header within the message
  std::span<const std::uint8_t> value;
};

// Walks the attributes of a message (header and body) in order, up to its end.
class AttributeReader {
 public:
  explicit AttributeReader(std::span<const std::uint8_t> message) : message_(message) {}
  // The next attribute; none at the end, or at an attribute whose value runs past the end (`overrun` then says
  // which).
  std::optional<RawAttribute> next();
  std::optional<std::uint16_t> overrun() const { return overrun_; }

 private:
  std::span<const std::uint8_t> message_;
  std::size_t pos_ = kHeaderSize;
  std::optional<std::uint16_t> overrun_;
};

// A message read in place, as a client reads a server's answers: the header must frame it, attributes are looked
// up on demand and values are not checked. Bytes past the declared length are not part of the message.
class MessageView {
 public:
  // None unless `bytes` starts with a header (first two bits zero, the magic cookie) whose declared length the
  // datagram covers.
  static std::optional<MessageView> frame(std::span<const std::uint8_t> bytes);

  std::uint16_t type() const;
  std::uint16_t method() const;
  Class message_class() const;
  TransactionId transaction_id() const;
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  AttributeReader attributes() const { return AttributeReader(bytes_); }
  // The first attribute of `type`; none when absent or when an attribute before it runs past the end.
  std::optional<std::span<const std::uint8_t>> find(std::uint16_t type) const;

 private:
  explicit MessageView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> bytes_;
};

// A parsed STUN message; keeps its bytes so integrity can be checked once the key is known.
class Message {
 public:
  // Checks the header, the attribute layout and the length of every attribute this codec knows.
  static Result<Message> parse(std::span<const std::uint8_t> bytes);
  // Cheap test for the magic cookie and header shape, without parsing attributes.
  static bool looks_like_stun(std::span<const std::uint8_t> bytes);

  std::uint16_t method() const { return method_; }
  Class message_class() const { return class_; }
  const TransactionId& transaction_id() const { return id_; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  const std::vector<Attribute>& attributes() const { return attrs_; }

  std::optional<std::span<const std::uint8_t>> find(std::uint16_t type) const;
  std::optional<std::string_view> text(std::uint16_t type) const;
  std::optional<std::string_view> username() const { return text(attr::kUsername); }
  // XOR-MAPPED-ADDRESS, XOR-PEER-ADDRESS, XOR-RELAYED-ADDRESS.
  std::optional<SocketAddr> xor_address(std::uint16_t type) const;
  std::optional<SocketAddr> mapped_address() const;
  std::optional<std::uint32_t> priority() const;
  bool use_candidate() const { return find(attr::kUseCandidate).has_value(); }
  std::optional<std::uint64_t> ice_controlling() const;
  std::optional<std::uint64_t> ice_controlled() const;
  std::optional<ErrorCode> error_code() const;

  bool has_integrity() const { return integrity_offset_.has_value(); }
  bool has_fingerprint() const { return fingerprint_offset_.has_value(); }
  // HMAC-SHA1 over the message up to MESSAGE-INTEGRITY, with the length as RFC 8489 section 14.5 states it.
  bool check_integrity(std::span<const std::uint8_t> key) const;
  bool check_fingerprint() const;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint16_t method_ = 0;
  Class class_ = Class::Request;
  TransactionId id_{};
  std::vector<Attribute> attrs_;
  std::optional<std::uint16_t> integrity_offset_;
  std::optional<std::uint16_t> fingerprint_offset_;
};

// Builds a message attribute by attribute; MESSAGE-INTEGRITY and FINGERPRINT come last from `finish`.
class MessageBuilder {
 public:
  MessageBuilder(std::uint16_t method, Class cls, const TransactionId& id);

  // The byte attribute padding is filled with (RFC 8489 lets a sender choose; the RFC 5769 samples use spaces).
  MessageBuilder& padding_byte(std::uint8_t b) {
    padding_ = b;
    return *this;
  }
  MessageBuilder& add(std::uint16_t type, std::span<const std::uint8_t> value);
  MessageBuilder& add_text(std::uint16_t type, std::string_view value);
  MessageBuilder& add_u32(std::uint16_t type, std::uint32_t value);
  MessageBuilder& add_u64(std::uint16_t type, std::uint64_t value);
  MessageBuilder& add_flag(std::uint16_t type) { return add(type, {}); }
  MessageBuilder& add_xor_address(std::uint16_t type, const SocketAddr& addr);
  MessageBuilder& add_address(std::uint16_t type, const SocketAddr& addr);
  MessageBuilder& add_error_code(std::uint16_t code, std::string_view reason);

  // Appends MESSAGE-INTEGRITY when a key is given, then FINGERPRINT when asked, and returns the bytes.
  std::vector<std::uint8_t> finish(std::optional<std::span<const std::uint8_t>> integrity_key, bool fingerprint);

 private:
  void set_length(std::size_t total);
  std::vector<std::uint8_t> out_;
  TransactionId id_;
  std::uint8_t padding_ = 0;
};

// The long-term credential key of RFC 8489 section 9.2.2 (MD5 of "user:realm:password"), the realm's bytes as
// the server sent them.
std::array<std::uint8_t, 16> long_term_key(std::string_view username, std::span<const std::uint8_t> realm,
                                           std::string_view password);

std::span<const std::uint8_t> as_bytes(std::string_view s);

}  // namespace zorvane::rtc::stun
