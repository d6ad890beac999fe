#include "client/turn.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/endpoint.hpp"
#include "client/wire.hpp"
#include "rtc/engine/engine.hpp"
#include "rtc/ice/candidate.hpp"

namespace zorvane::client::turn {

namespace asio = boost::asio;

namespace {

constexpr std::uint32_t kFingerprintXor = 0x5354554E;

bool has_cookie(std::span<const std::uint8_t> b) {
  return wire::u32(b, 4) == stun::kMagicCookie;
}

TransactionId id_of(std::span<const std::uint8_t> b) {
  TransactionId id{};
  std::copy(b.begin() + 8, b.begin() + 20, id.begin());
  return id;
}

// A STUN-shaped message whose declared length fits the datagram.
bool framed(std::span<const std::uint8_t> b) {
  return b.size() >= 20 && has_cookie(b) && b.size() >= 20u + wire::u16(b, 2);
}

// The first attribute of `type` within the declared length; a value running past it ends the walk.
std::optional<std::span<const std::uint8_t>> find_attr(std::span<const std::uint8_t> b, std::uint16_t type) {
  const std::size_t end = 20u + wire::u16(b, 2);
  for (std::size_t at = 20; at + 4 <= end;) {
    const std::uint16_t t = wire::u16(b, at);
    const std::size_t len = wire::u16(b, at + 2);
    if (at + 4 + len > end) return std::nullopt;
    if (t == type) return b.subspan(at + 4, len);
    at += 4 + wire::padded(len);
  }
  return std::nullopt;
}

std::optional<std::uint16_t> error_code(std::span<const std::uint8_t> b) {
  auto v = find_attr(b, attr::kErrorCode);
  if (!v || v->size() < 4) return std::nullopt;
  return static_cast<std::uint16_t>((*v)[2] * 100 + (*v)[3]);
}

// LIFETIME in seconds when it is 4 bytes long, else the server's default.
std::uint32_t lifetime_of(std::span<const std::uint8_t> b) {
  auto v = find_attr(b, attr::kLifetime);
  if (v && v->size() == 4) return wire::u32(*v, 0);
  return kDefaultLifetime;
}

rtc::Duration half_of(std::uint32_t seconds) {
  return std::chrono::duration_cast<rtc::Duration>(std::chrono::milliseconds(std::uint64_t{seconds} * 500));
}

rtc::Duration seconds_of(std::uint32_t seconds) {
  return std::chrono::duration_cast<rtc::Duration>(std::chrono::seconds(seconds));
}

void append_attr(std::vector<std::uint8_t>& out, std::uint16_t type, std::span<const std::uint8_t> value) {
  wire::put_u16(out, type);
  wire::put_u16(out, static_cast<std::uint16_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  out.resize(out.size() + wire::padded(value.size()) - value.size(), 0);
}

std::vector<std::uint8_t> xor_address_value(const rtc::SocketAddr& addr, const TransactionId& id) {
  std::array<std::uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
  std::copy(id.begin(), id.end(), mask.begin() + 4);
  std::vector<std::uint8_t> v{0, static_cast<std::uint8_t>(addr.is_v4() ? 1 : 2)};
  wire::put_u16(v, addr.port() ^ 0x2112);
  auto ip = addr.ip_bytes();
  for (std::size_t i = 0; i < ip.size(); ++i)
    v.push_back(ip[i] ^ mask[i]);
  return v;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A failed or unanswered refresh of the allocation is tried again after 30 s while the allocation lives.
void retry_allocation_refresh(TurnClient& client, rtc::Instant now) {
  if (client.expires_at && now + kRetryAfter >= *client.expires_at) {
    client.refresh_at.reset();
  } else {
    client.refresh_at = now + kRetryAfter;
  }
}

// A bound channel whose refresh failed is tried again after 30 s while the channel lives; a binding that never
// got bound is dropped, so the next datagram for that peer starts over with a new number.
void retry_binding(TurnClient& client, std::map<rtc::SocketAddr, ChannelBinding>::iterator it, rtc::Instant now) {
  if (it->second.bound && now + kRetryAfter < it->second.expires_at) {
    it->second.refresh_at = now + kRetryAfter;
  } else {
    client.bindings.erase(it);
  }
}

}  // namespace

TurnClient new_turn_client(const rtc::SocketAddr& server, std::string username, std::string credential) {
  TurnClient c;
  c.server = server;
  c.username = std::move(username);
  c.credential = std::move(credential);
  return c;
}

std::array<std::uint8_t, 16> long_term_key(std::string_view username, std::span<const std::uint8_t> realm,
                                           std::string_view credential) {
  std::vector<std::uint8_t> text;
  text.reserve(username.size() + realm.size() + credential.size() + 2);
  auto u = bytes_of(username);
  auto p = bytes_of(credential);
  text.insert(text.end(), u.begin(), u.end());
  text.push_back(':');
  text.insert(text.end(), realm.begin(), realm.end());
  text.push_back(':');
  text.insert(text.end(), p.begin(), p.end());
  std::array<std::uint8_t, 16> key{};
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), key.data(), &len, EVP_md5(), nullptr);
  OPENSSL_cleanse(text.data(), text.size());
  return key;
}

std::vector<std::uint8_t> turn_encode_request(const TurnClient& client, std::uint16_t method,
                                              std::span<const Attribute> own, const TransactionId& id) {
  std::vector<std::uint8_t> out;
  out.reserve(128);
  wire::put_u16(out, method);
  wire::put_u16(out, 0);
  wire::put_u32(out, stun::kMagicCookie);
  out.insert(out.end(), id.begin(), id.end());
  for (const auto& a : own)
    append_attr(out, a.type, a.value);
  if (client.authenticated) {
    append_attr(out, attr::kUsername, bytes_of(client.username));
    append_attr(out, attr::kRealm, client.realm);
    append_attr(out, attr::kNonce, client.nonce);
    wire::set_u16(out, 2, static_cast<std::uint16_t>(out.size() - 20 + 24));
    std::array<std::uint8_t, 20> mac{};
    unsigned int mac_len = 0;
    HMAC(EVP_sha1(), client.key.data(), static_cast<int>(client.key.size()), out.data(), out.size(), mac.data(),
         &mac_len);
    append_attr(out, attr::kMessageIntegrity, mac);
  }
  wire::set_u16(out, 2, static_cast<std::uint16_t>(out.size() - 20 + 8));
  const auto crc = static_cast<std::uint32_t>(crc32(0L, out.data(), static_cast<uInt>(out.size()))) ^ kFingerprintXor;
  std::vector<std::uint8_t> fp;
  wire::put_u32(fp, crc);
  append_attr(out, attr::kFingerprint, fp);
  return out;
}

std::vector<std::uint8_t> turn_allocate_request(TurnClient& client) {
  const TransactionId id = stun::transaction_id();
  client.allocate_id = id;
  const Attribute transport{attr::kRequestedTransport, {17, 0, 0, 0}};
  return turn_encode_request(client, kAllocate, std::span(&transport, 1), id);
}

std::expected<AllocateOutcome, TurnError> turn_handle_allocate_response(TurnClient& client,
                                                                        std::span<const std::uint8_t> bytes,
                                                                        rtc::Instant now) {
  const auto not_the_answer = std::unexpected(TurnError{TurnError::Kind::NotTheAnswer});
  const auto malformed = std::unexpected(TurnError{TurnError::Kind::Malformed});
  if (bytes.size() < 8 || (bytes[0] & 0xC0) != 0 || !has_cookie(bytes) || !framed(bytes)) return not_the_answer;
  if (!client.allocate_id || id_of(bytes) != *client.allocate_id) return not_the_answer;

  if (wire::u16(bytes, 0) == kAllocateSuccess) {
    auto value = find_attr(bytes, attr::kXorRelayedAddress);
    if (!value) return malformed;
    auto relayed = stun::decode_address(*value, true, *client.allocate_id);
    if (!relayed) return malformed;
    client.relayed = *relayed;
    client.allocate_id.reset();
    const std::uint32_t lifetime = lifetime_of(bytes);
    client.refresh_at = now + half_of(lifetime);
    client.expires_at = now + seconds_of(lifetime);
    return Allocated{*relayed};
  }

  auto code = error_code(bytes);
  if (!code) return malformed;
  if (*code == 401) {
    if (client.authenticated) return std::unexpected(TurnError{TurnError::Kind::CredentialsRefused});
    auto realm = find_attr(bytes, attr::kRealm);
    auto nonce = find_attr(bytes, attr::kNonce);
    if (!realm || !nonce) return malformed;
    client.realm.assign(realm->begin(), realm->end());
    client.nonce.assign(nonce->begin(), nonce->end());
    client.key = long_term_key(client.username, client.realm, client.credential);
    client.authenticated = true;
    return Retry{};
  }
  if (*code == 438) {
    auto nonce = find_attr(bytes, attr::kNonce);
    if (!nonce) return malformed;
    client.nonce.assign(nonce->begin(), nonce->end());
    return Retry{};
  }
  return std::unexpected(TurnError{TurnError::Kind::Refused, *code});
}

std::optional<std::vector<std::uint8_t>> release(TurnClient& client) {
  if (!client.relayed) return std::nullopt;
  client.relayed.reset();
  client.refresh_at.reset();
  client.expires_at.reset();
  client.transactions.clear();
  client.requeue.clear();
  client.bindings.clear();
  const Attribute lifetime{attr::kLifetime, {0, 0, 0, 0}};
  return turn_encode_request(client, kRefresh, std::span(&lifetime, 1), stun::transaction_id());
}

std::optional<std::vector<std::uint8_t>> refresh_or_bind_request(TurnClient& client,
                                                                 const std::optional<rtc::SocketAddr>& peer,
                                                                 rtc::Instant now) {
  const TransactionId id = stun::transaction_id();
  std::vector<std::uint8_t> bytes;
  if (peer) {
    auto it = client.bindings.find(*peer);
    if (it == client.bindings.end()) return std::nullopt;
    const std::uint16_t number = it->second.number;
    const std::array<Attribute, 2> own{
        Attribute{attr::kChannelNumber,
                  {static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number), 0, 0}},
        Attribute{attr::kXorPeerAddress, xor_address_value(*peer, id)}};
    bytes = turn_encode_request(client, kChannelBind, own, id);
  } else {
    bytes = turn_encode_request(client, kRefresh, {}, id);
  }
  client.transactions.push_back(TurnTransaction{bytes, now, peer, id, 0});
  return bytes;
}

std::optional<std::vector<std::uint8_t>> wrap_for_peer(TurnClient& client, const rtc::SocketAddr& peer,
                                                       std::span<const std::uint8_t> datagram, rtc::Instant now) {
  if (auto it = client.bindings.find(peer); it != client.bindings.end()) {
    if (!it->second.bound || datagram.size() > 0xFFFF) return std::nullopt;
    std::vector<std::uint8_t> out(4 + datagram.size());
    wire::set_u16(out, 0, it->second.number);
    wire::set_u16(out, 2, static_cast<std::uint16_t>(datagram.size()));
    std::copy(datagram.begin(), datagram.end(), out.begin() + 4);
    return out;
  }
  if (client.next_channel > kLastChannel) return std::nullopt;
  client.bindings.emplace(peer, ChannelBinding{now + kRebindAfter, static_cast<std::uint16_t>(client.next_channel),
                                               false, now + kChannelLife});
  ++client.next_channel;
  return refresh_or_bind_request(client, peer, now);
}

Incoming handle_incoming(TurnClient& client, std::span<const std::uint8_t> bytes, rtc::Instant now) {
  const std::size_t n = bytes.size();
  if (n == 0) return NotTurn{};
  if (bytes[0] >= 0x40 && bytes[0] <= 0x7F) {
    if (n < 4 || n < 4u + wire::u16(bytes, 2)) return Consumed{};
    const std::uint16_t number = wire::u16(bytes, 0);
    auto data = bytes.subspan(4, wire::u16(bytes, 2));
    for (const auto& [peer, binding] : client.bindings) {
      if (binding.number == number) return Relayed{peer, std::vector<std::uint8_t>(data.begin(), data.end())};
    }
    return Consumed{};
  }
  if (bytes[0] >= 0x80 || n < 8 || !framed(bytes)) return NotTurn{};

  const TransactionId id = id_of(bytes);
  if (wire::u16(bytes, 0) == kDataIndication) {
    auto peer_value = find_attr(bytes, attr::kXorPeerAddress);
    auto data = find_attr(bytes, attr::kData);
    auto peer = peer_value ? stun::decode_address(*peer_value, true, id) : std::nullopt;
    if (!peer || !data) return Consumed{};
    return Relayed{*peer, std::vector<std::uint8_t>(data->begin(), data->end())};
  }

  auto pending = std::find_if(client.transactions.begin(), client.transactions.end(),
                              [&](const TurnTransaction& t) { return t.id == id; });
  if (pending == client.transactions.end()) return Consumed{};
  const std::optional<rtc::SocketAddr> peer = pending->peer;
  client.transactions.erase(pending);

  const std::uint16_t type = wire::u16(bytes, 0);
  if (error_code(bytes) == 438) {
    if (auto nonce = find_attr(bytes, attr::kNonce)) {
      client.nonce.assign(nonce->begin(), nonce->end());
      client.requeue.push_back(Requeued{peer, now});
      return Consumed{};
    }
  }
  if (peer) {
    auto it = client.bindings.find(*peer);
    if (it == client.bindings.end()) return Consumed{};
    if (type == kChannelBindSuccess) {
      it->second.bound = true;
      it->second.refresh_at = now + kRebindAfter;
      it->second.expires_at = now + kChannelLife;
    } else {
      retry_binding(client, it, now);
    }
    return Consumed{};
  }
  if (type == kRefreshSuccess) {
    const std::uint32_t lifetime = lifetime_of(bytes);
    client.refresh_at = now + half_of(lifetime);
    client.expires_at = now + seconds_of(lifetime);
  } else {
    retry_allocation_refresh(client, now);
  }
  return Consumed{};
}

std::vector<std::vector<std::uint8_t>> on_timeout(TurnClient& client, rtc::Instant now) {
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<std::optional<rtc::SocketAddr>> expired;
  for (auto it = client.transactions.begin(); it != client.transactions.end();) {
    if (now - it->sent_at < kResendAfter) {
      ++it;
    } else if (it->resends < kMaxResends) {
      ++it->resends;
      it->sent_at = now;
      out.push_back(it->bytes);
      ++it;
    } else {
      expired.push_back(it->peer);
      it = client.transactions.erase(it);
    }
  }
  for (const auto& peer : expired) {
    if (!peer) {
      retry_allocation_refresh(client, now);
    } else if (auto it = client.bindings.find(*peer); it != client.bindings.end()) {
      retry_binding(client, it, now);
    }
  }
  while (!client.requeue.empty()) {
    auto entry = std::move(client.requeue.front());
    client.requeue.pop_front();
    if (auto bytes = refresh_or_bind_request(client, entry.peer, now)) out.push_back(std::move(*bytes));
  }
  if (client.refresh_at && *client.refresh_at <= now) {
    client.refresh_at.reset();
    if (auto bytes = refresh_or_bind_request(client, std::nullopt, now)) out.push_back(std::move(*bytes));
  }
  std::vector<rtc::SocketAddr> due;
  for (auto& [peer, binding] : client.bindings) {
    if (binding.bound && binding.refresh_at <= now) {
      binding.refresh_at = now + kRebindAfter;
      due.push_back(peer);
    }
  }
  for (const auto& peer : due) {
    if (auto bytes = refresh_or_bind_request(client, peer, now)) out.push_back(std::move(*bytes));
  }
  return out;
}

std::optional<rtc::Instant> next_deadline(const TurnClient& client) {
  std::optional<rtc::Instant> best;
  auto fold = [&](rtc::Instant t) {
    if (!best || t < *best) best = t;
  };
  for (const auto& t : client.transactions)
    fold(t.sent_at + kResendAfter);
  for (const auto& r : client.requeue)
    fold(r.queued_at);
  for (const auto& [peer, binding] : client.bindings) {
    if (binding.bound) fold(binding.refresh_at);
  }
  if (client.refresh_at) fold(*client.refresh_at);
  return best;
}

AllocateExchange::AllocateExchange(const rtc::SocketAddr& server, std::string username, std::string credential)
    : client_(new_turn_client(server, std::move(username), std::move(credential))) {}

AllocateExchange::Step AllocateExchange::poll(rtc::Instant now) {
  auto ended = [this]() -> Step {
    if (auto* a = std::get_if<Allocated>(&*end_)) return *a;
    return std::get<PeerError>(*end_);
  };
  if (end_) return ended();
  if (start_transaction_) {
    if (transactions_ == kTransactions) {
      end_ = PeerError::unexpected(fmt::format("turn: {} keeps asking for credentials", client_.server));
      return ended();
    }
    request_ = turn_allocate_request(client_);
    ++transactions_;
    sends_ = 0;
    start_transaction_ = false;
  }
  if (sends_ == 0 || (now >= deadline_ && sends_ < kSends)) {
    ++sends_;
    deadline_ = now + kWait;
    return Send{request_};
  }
  if (now >= deadline_) {
    end_ = PeerError::unexpected(fmt::format("turn: no response from {}", client_.server));
    return ended();
  }
  return deadline_;
}

void AllocateExchange::handle_datagram(const rtc::SocketAddr& source, std::span<const std::uint8_t> bytes,
                                       rtc::Instant now) {
  if (end_ || start_transaction_ || source != client_.server) return;
  auto outcome = turn_handle_allocate_response(client_, bytes, now);
  if (!outcome) {
    if (outcome.error().kind != TurnError::Kind::NotTheAnswer)
      end_ = PeerError::unexpected(fmt::format("{}", outcome.error()));
    return;
  }
  if (auto* a = std::get_if<Allocated>(&*outcome)) {
    end_ = *a;
    return;
  }
  // A late copy of the same answer must not count against the next transaction.
  client_.allocate_id.reset();
  start_transaction_ = true;
}

asio::awaitable<std::expected<rtc::SocketAddr, PeerError>> allocate_relay(
    rtc::Engine& engine, std::optional<TurnClient>& turn, stun::LocalSocket primary,
    std::optional<stun::LocalSocket> second, rtc::SocketAddr server, std::string username, std::string credential) {
  const stun::LocalSocket chosen = stun::socket_for(primary, second, server);
  if (chosen.local_addr.family() != server.family())
    co_return std::unexpected(PeerError::unexpected(fmt::format("turn {} is not the ip family of any socket", server)));

  AllocateExchange exchange(server, std::move(username), std::move(credential));
  const auto destination = to_endpoint(server);
  std::array<std::uint8_t, 1500> buffer{};
  std::optional<rtc::SocketAddr> relayed;
  while (!relayed) {
    auto step = exchange.poll(rtc::Clock::now());
    if (auto* send = std::get_if<AllocateExchange::Send>(&step)) {
      auto [ec, n] = co_await chosen.socket->async_send_to(asio::buffer(send->bytes.data(), send->bytes.size()),
                                                           destination, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return std::unexpected(PeerError::io(ec));
    } else if (auto* wait = std::get_if<rtc::Instant>(&step)) {
      auto got = co_await stun::receive_until(*chosen.socket, buffer, *wait);
      if (!got) co_return std::unexpected(PeerError::io(got.error()));
      if (*got) exchange.handle_datagram((*got)->first, std::span(buffer).first((*got)->second), rtc::Clock::now());
    } else if (auto* error = std::get_if<PeerError>(&step)) {
      co_return std::unexpected(std::move(*error));
    } else {
      relayed = std::get<Allocated>(step).relayed;
    }
  }

  auto candidate = rtc::Candidate::relayed(*relayed, chosen.local_addr, "udp");
  if (!candidate) co_return std::unexpected(map_engine_error(candidate.error()));
  engine.add_local_candidate(std::move(*candidate));
  turn = exchange.take_client();
  co_return *relayed;
}

}  // namespace zorvane::client::turn
