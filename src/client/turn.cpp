#include "client/turn.hpp"

#include <algorithm>

#include "base/overloaded.hpp"
#include "rtc/base/bytes.hpp"

namespace zorvane::client::turn {

namespace {

namespace codec = rtc::stun;

bool is(const codec::MessageView& m, std::uint16_t method, codec::Class cls) {
  return m.method() == method && m.message_class() == cls;
}

std::optional<std::uint16_t> error_code(const codec::MessageView& m) {
  auto v = m.find(codec::attr::kErrorCode);
  if (!v) return std::nullopt;
  auto e = codec::read_error_code(*v);
  if (!e) return std::nullopt;
  return e->code;
}

// LIFETIME in seconds when it is 4 bytes long, else the server's default.
std::uint32_t lifetime_of(const codec::MessageView& m) {
  auto v = m.find(codec::attr::kLifetime);
  return (v ? codec::read_u32(*v) : std::nullopt).value_or(kDefaultLifetime);
}

rtc::Duration half_of(std::uint32_t seconds) {
  return std::chrono::duration_cast<rtc::Duration>(std::chrono::milliseconds(std::uint64_t{seconds} * 500));
}

rtc::Duration seconds_of(std::uint32_t seconds) {
  return std::chrono::duration_cast<rtc::Duration>(std::chrono::seconds(seconds));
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

std::vector<std::uint8_t> turn_encode_request(const TurnClient& client, std::uint16_t method,
                                              std::span<const Attribute> own, const TransactionId& id) {
  codec::MessageBuilder message(method, codec::Class::Request, id);
  for (const auto& a : own)
    message.add(a.type, a.value);
  if (!client.authenticated) return message.finish(std::nullopt, true);
  message.add_text(codec::attr::kUsername, client.username)
      .add(codec::attr::kRealm, client.realm)
      .add(codec::attr::kNonce, client.nonce);
  return message.finish(std::span<const std::uint8_t>(client.key), true);
}

std::vector<std::uint8_t> turn_allocate_request(TurnClient& client) {
  const TransactionId id = stun::transaction_id();
  client.allocate_id = id;
  const Attribute transport{codec::attr::kRequestedTransport, {17, 0, 0, 0}};
  return turn_encode_request(client, kAllocate, std::span(&transport, 1), id);
}

std::expected<AllocateOutcome, TurnError> turn_handle_allocate_response(TurnClient& client,
                                                                        std::span<const std::uint8_t> bytes,
                                                                        rtc::Instant now) {
  const auto not_the_answer = std::unexpected(TurnError{TurnError::Kind::NotTheAnswer});
  const auto malformed = std::unexpected(TurnError{TurnError::Kind::Malformed});
  auto m = codec::MessageView::frame(bytes);
  if (!m || !client.allocate_id || m->transaction_id() != *client.allocate_id) return not_the_answer;

  if (is(*m, codec::kAllocate, codec::Class::Success)) {
    auto value = m->find(codec::attr::kXorRelayedAddress);
    if (!value) return malformed;
    auto relayed = codec::read_address(*value, true, *client.allocate_id);
    if (!relayed) return malformed;
    client.relayed = *relayed;
    client.allocate_id.reset();
    const std::uint32_t lifetime = lifetime_of(*m);
    client.refresh_at = now + half_of(lifetime);
    client.expires_at = now + seconds_of(lifetime);
    return Allocated{*relayed};
  }

  auto code = error_code(*m);
  if (!code) return malformed;
  if (*code == 401) {
    if (client.authenticated) return std::unexpected(TurnError{TurnError::Kind::CredentialsRefused});
    auto realm = m->find(codec::attr::kRealm);
    auto nonce = m->find(codec::attr::kNonce);
    if (!realm || !nonce) return malformed;
    client.realm.assign(realm->begin(), realm->end());
    client.nonce.assign(nonce->begin(), nonce->end());
    client.key = codec::long_term_key(client.username, client.realm, client.credential);
    client.authenticated = true;
    return Retry{};
  }
  if (*code == 438) {
    auto nonce = m->find(codec::attr::kNonce);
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
  const Attribute lifetime{codec::attr::kLifetime, {0, 0, 0, 0}};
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
        Attribute{codec::attr::kChannelNumber,
                  {static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number), 0, 0}},
        Attribute{codec::attr::kXorPeerAddress, codec::address_value(*peer, true, id)}};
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
    std::vector<std::uint8_t> out;
    out.reserve(4 + datagram.size());
    rtc::ByteWriter w(out);
    w.u16(it->second.number);
    w.u16(static_cast<std::uint16_t>(datagram.size()));
    w.bytes(datagram);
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
    if (n < 4 || n < 4u + rtc::get_u16(bytes.data() + 2)) return Consumed{};
    const std::uint16_t number = rtc::get_u16(bytes.data());
    auto data = bytes.subspan(4, rtc::get_u16(bytes.data() + 2));
    for (const auto& [peer, binding] : client.bindings) {
      if (binding.number == number) return Relayed{peer, std::vector<std::uint8_t>(data.begin(), data.end())};
    }
    return Consumed{};
  }
  auto m = codec::MessageView::frame(bytes);
  if (!m) return NotTurn{};

  const TransactionId id = m->transaction_id();
  if (is(*m, codec::kData, codec::Class::Indication)) {
    auto peer_value = m->find(codec::attr::kXorPeerAddress);
    auto data = m->find(codec::attr::kData);
    auto peer = peer_value ? codec::read_address(*peer_value, true, id) : std::nullopt;
    if (!peer || !data) return Consumed{};
    return Relayed{*peer, std::vector<std::uint8_t>(data->begin(), data->end())};
  }

  auto pending = std::find_if(client.transactions.begin(), client.transactions.end(),
                              [&](const TurnTransaction& t) { return t.id == id; });
  if (pending == client.transactions.end()) return Consumed{};
  const std::optional<rtc::SocketAddr> peer = pending->peer;
  client.transactions.erase(pending);

  if (error_code(*m) == 438) {
    if (auto nonce = m->find(codec::attr::kNonce)) {
      client.nonce.assign(nonce->begin(), nonce->end());
      client.requeue.push_back(Requeued{peer, now});
      return Consumed{};
    }
  }
  if (peer) {
    auto it = client.bindings.find(*peer);
    if (it == client.bindings.end()) return Consumed{};
    if (is(*m, codec::kChannelBind, codec::Class::Success)) {
      it->second.bound = true;
      it->second.refresh_at = now + kRebindAfter;
      it->second.expires_at = now + kChannelLife;
    } else {
      retry_binding(client, it, now);
    }
    return Consumed{};
  }
  if (is(*m, codec::kRefresh, codec::Class::Success)) {
    const std::uint32_t lifetime = lifetime_of(*m);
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
  auto ended = [this]() {
    return std::visit(overloaded{
                          [](const Allocated& a) -> Step { return a; },
                          [](const PeerError& e) -> Step { return e; },
                      },
                      *end_);
  };
  if (end_) return ended();
  if (start_transaction_) {
    if (transactions_ == kTransactions) {
      end_ = PeerError{PeerError::Turn{{TurnError::Kind::EndlessChallenge, 0, client_.server}}};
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
    end_ = PeerError{PeerError::Turn{{TurnError::Kind::NoResponse, 0, client_.server}}};
    return ended();
  }
  return deadline_;
}

void AllocateExchange::handle_datagram(const rtc::SocketAddr& source, std::span<const std::uint8_t> bytes,
                                       rtc::Instant now) {
  if (end_ || start_transaction_ || source != client_.server) return;
  auto outcome = turn_handle_allocate_response(client_, bytes, now);
  if (!outcome) {
    if (outcome.error().kind != TurnError::Kind::NotTheAnswer) end_ = PeerError{PeerError::Turn{outcome.error()}};
    return;
  }
  std::visit(overloaded{
                 [&](const Allocated& a) { end_ = a; },
                 [&](const Retry&) {
                   // A late copy of the same answer must not count against the next transaction.
                   client_.allocate_id.reset();
                   start_transaction_ = true;
                 },
             },
             *outcome);
}

}  // namespace zorvane::client::turn
