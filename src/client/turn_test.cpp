#include "client/turn.hpp"

#include <gtest/gtest.h>

#include "client/test_stun_bytes.hpp"
#include "rtc/stun/stun.hpp"

namespace zorvane::client::turn {
namespace {

using TurnBytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using client::testing::attribute;
using client::testing::message;
using client::testing::xor_addr;
using rtc::stun::long_term_key;

constexpr TransactionId kFixedId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const rtc::Instant turn_t0{};

rtc::SocketAddr turn_addr(std::string_view text) {
  return *rtc::SocketAddr::parse(text);
}

const rtc::SocketAddr kServer = turn_addr("127.0.0.1:3478");
const rtc::SocketAddr kRelayed = turn_addr("127.0.0.1:49152");
const rtc::SocketAddr kPeerA = turn_addr("127.0.0.1:5000");
const rtc::SocketAddr kPeerB = turn_addr("127.0.0.1:5001");

TurnBytes text_bytes(std::string_view s) {
  return TurnBytes(s.begin(), s.end());
}

TurnBytes error_attr(std::uint16_t code) {
  return attribute(0x0009, {0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)});
}

TurnBytes lifetime_attr(std::uint32_t seconds) {
  return attribute(0x000D, {static_cast<std::uint8_t>(seconds >> 24), static_cast<std::uint8_t>(seconds >> 16),
                            static_cast<std::uint8_t>(seconds >> 8), static_cast<std::uint8_t>(seconds)});
}

TransactionId id_of(const TurnBytes& b) {
  TransactionId id{};
  std::copy(b.begin() + 8, b.begin() + 20, id.begin());
  return id;
}

rtc::stun::Message parsed(const TurnBytes& b) {
  auto m = rtc::stun::Message::parse(b);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().text);
  return m ? *m : rtc::stun::Message{};
}

TurnBytes found(const rtc::stun::Message& m, std::uint16_t type) {
  auto v = m.find(type);
  return v ? TurnBytes(v->begin(), v->end()) : TurnBytes{};
}

std::vector<std::uint16_t> attribute_types(const TurnBytes& b) {
  std::vector<std::uint16_t> types;
  const auto m = parsed(b);
  for (const auto& a : m.attributes())
    types.push_back(a.type);
  return types;
}

// A client that has answered the server's 401 (realm "test", nonce "abcdef0123456789") and holds a relay.
TurnClient allocated_client(rtc::Instant now = turn_t0) {
  TurnClient c = new_turn_client(kServer, "u", "p");
  auto first = turn_allocate_request(c);
  auto challenge = message(
      0x0113, id_of(first),
      {error_attr(401), attribute(0x0014, text_bytes("test")), attribute(0x0015, text_bytes("abcdef0123456789"))});
  EXPECT_TRUE(std::holds_alternative<Retry>(*turn_handle_allocate_response(c, challenge, now)));
  auto second = turn_allocate_request(c);
  auto ok = message(0x0103, id_of(second), {attribute(0x0016, xor_addr(kRelayed, id_of(second)))});
  EXPECT_TRUE(std::holds_alternative<Allocated>(*turn_handle_allocate_response(c, ok, now)));
  return c;
}

// Binds a channel to `peer` and answers it with success at `now`; returns the channel number.
std::uint16_t bind(TurnClient& c, const rtc::SocketAddr& peer, rtc::Instant now) {
  auto request = wrap_for_peer(c, peer, text_bytes("x"), now);
  EXPECT_TRUE(request.has_value());
  EXPECT_TRUE(std::holds_alternative<Consumed>(handle_incoming(c, message(0x0109, id_of(*request), {}), now)));
  EXPECT_TRUE(c.bindings.at(peer).bound);
  return c.bindings.at(peer).number;
}

TEST(TurnLongTermKey, IsMd5OfUserRealmAndCredential) {
  auto key = long_term_key("u", text_bytes("test"), "p");
  EXPECT_EQ(TurnBytes(key.begin(), key.end()), (TurnBytes{0x5c, 0x81, 0x57, 0xfd, 0x8e, 0xf5, 0xf6, 0xb5, 0x66, 0x29,
                                                          0xb7, 0x39, 0x9d, 0x83, 0xce, 0x25}));
}

TEST(TurnEncodeRequest, FirstAllocateCarriesTransportAndFingerprintOnly) {
  TurnClient c = new_turn_client(kServer, "u", "p");
  const Attribute transport{0x0019, {17, 0, 0, 0}};
  EXPECT_EQ(turn_encode_request(c, kAllocate, std::span(&transport, 1), kFixedId),
            (TurnBytes{0x00, 0x03, 0x00, 0x10, 0x21, 0x12, 0xa4, 0x42, 0x01, 0x02, 0x03, 0x04,
                   0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x00, 0x19, 0x00, 0x04,
                   0x11, 0x00, 0x00, 0x00, 0x80, 0x28, 0x00, 0x04, 0x41, 0xc7, 0x78, 0xf0}));
}

TEST(TurnEncodeRequest, AuthenticatedRequestAddsCredentialsIntegrityAndFingerprint) {
  TurnClient c = new_turn_client(kServer, "u", "p");
  c.authenticated = true;
  c.realm = text_bytes("test");
  c.nonce = text_bytes("abcdef0123456789");
  c.key = long_term_key("u", c.realm, "p");
  const std::array<Attribute, 2> bind_attrs{Attribute{0x000C, {0x40, 0x00, 0x00, 0x00}},
                                            Attribute{0x0012, {0x00, 0x01, 0x32, 0x9a, 0x5e, 0x12, 0xa4, 0x43}}};
  EXPECT_EQ(turn_encode_request(c, kChannelBind, bind_attrs, kFixedId),
            (TurnBytes{0x00, 0x09, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                   0x09, 0x0a, 0x0b, 0x0c, 0x00, 0x0c, 0x00, 0x04, 0x40, 0x00, 0x00, 0x00, 0x00, 0x12, 0x00, 0x08,
                   0x00, 0x01, 0x32, 0x9a, 0x5e, 0x12, 0xa4, 0x43, 0x00, 0x06, 0x00, 0x01, 0x75, 0x00, 0x00, 0x00,
                   0x00, 0x14, 0x00, 0x04, 0x74, 0x65, 0x73, 0x74, 0x00, 0x15, 0x00, 0x10, 0x61, 0x62, 0x63, 0x64,
                   0x65, 0x66, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x00, 0x08, 0x00, 0x14,
                   0x9f, 0xd5, 0x2e, 0x20, 0x33, 0x1e, 0x4b, 0x93, 0x31, 0xa5, 0x9c, 0x2c, 0x50, 0x34, 0xcd, 0xe9,
                   0x91, 0x2b, 0xea, 0x24, 0x80, 0x28, 0x00, 0x04, 0x5e, 0xe4, 0xd5, 0xe6}));
  const Attribute lifetime{0x000D, {0, 0, 0, 0}};
  auto release_bytes = turn_encode_request(c, kRefresh, std::span(&lifetime, 1), kFixedId);
  EXPECT_EQ(TurnBytes(release_bytes.end() - 32, release_bytes.end()),
            (TurnBytes{0x00, 0x08, 0x00, 0x14, 0x15, 0xca, 0x51, 0x44, 0xfa, 0x86, 0x6a, 0x2f, 0xdd, 0xa5, 0xef, 0xc7,
                   0x14, 0x43, 0xce, 0xc6, 0x06, 0xc5, 0xed, 0xbb, 0x80, 0x28, 0x00, 0x04, 0xd1, 0xc4, 0xe3, 0x3d}));
}

TEST(TurnAllocate, ChallengeThenRequestWithCredentialsInOrder) {
  TurnClient c = new_turn_client(kServer, "u", "p");
  auto first = turn_allocate_request(c);
  EXPECT_EQ(attribute_types(first), (std::vector<std::uint16_t>{0x0019, 0x8028}));
  EXPECT_TRUE(parsed(first).check_fingerprint());
  EXPECT_EQ(c.allocate_id, id_of(first));

  auto challenge = message(
      0x0113, id_of(first),
      {error_attr(401), attribute(0x0014, text_bytes("test")), attribute(0x0015, text_bytes("abcdef0123456789"))});
  auto outcome = turn_handle_allocate_response(c, challenge, turn_t0);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<Retry>(*outcome));
  EXPECT_TRUE(c.authenticated);
  EXPECT_EQ(c.key, long_term_key("u", text_bytes("test"), "p"));

  auto second = turn_allocate_request(c);
  EXPECT_NE(id_of(second), id_of(first));
  EXPECT_EQ(attribute_types(second), (std::vector<std::uint16_t>{0x0019, 0x0006, 0x0014, 0x0015, 0x0008, 0x8028}));
  auto m = parsed(second);
  EXPECT_EQ(m.text(0x0006), "u");
  EXPECT_EQ(m.text(0x0014), "test");
  EXPECT_EQ(m.text(0x0015), "abcdef0123456789");
  EXPECT_TRUE(m.check_integrity(c.key));
  EXPECT_TRUE(m.check_fingerprint());
}

TEST(TurnAllocate, NonceChangeBeforeAnyChallengeSendsNoCredentials) {
  TurnClient c = new_turn_client(kServer, "u", "p");
  auto first = turn_allocate_request(c);
  auto stale = message(0x0113, id_of(first), {error_attr(438), attribute(0x0015, text_bytes("n2"))});
  EXPECT_TRUE(std::holds_alternative<Retry>(*turn_handle_allocate_response(c, stale, turn_t0)));
  EXPECT_EQ(c.nonce, text_bytes("n2"));
  EXPECT_FALSE(c.authenticated);
  EXPECT_EQ(attribute_types(turn_allocate_request(c)), (std::vector<std::uint16_t>{0x0019, 0x8028}));
}

struct SuccessCase {
  const char* name;
  std::vector<TurnBytes> extra;
  rtc::Duration refresh_after;
};

class TurnAllocateSuccess : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(TurnAllocateSuccess, SchedulesTheRefreshAtHalfTheLifetime) {
  TurnClient c = new_turn_client(kServer, "u", "p");
  auto request = turn_allocate_request(c);
  std::vector<TurnBytes> attrs = GetParam().extra;
  attrs.push_back(attribute(0x0016, xor_addr(kRelayed, id_of(request))));
  auto outcome = turn_handle_allocate_response(c, message(0x0103, id_of(request), attrs), turn_t0);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(std::get<Allocated>(*outcome).relayed, kRelayed);
  EXPECT_EQ(c.relayed, kRelayed);
  EXPECT_FALSE(c.allocate_id);
  EXPECT_EQ(c.refresh_at, turn_t0 + GetParam().refresh_after);
  EXPECT_EQ(next_deadline(c), turn_t0 + GetParam().refresh_after);
}

INSTANTIATE_TEST_SUITE_P(
    Turn, TurnAllocateSuccess,
    ::testing::Values(SuccessCase{"no_lifetime", {}, 300s}, SuccessCase{"lifetime_601", {lifetime_attr(601)}, 300500ms},
                      SuccessCase{"lifetime_of_two_bytes", {attribute(0x000D, {0, 60})}, 300s},
                      SuccessCase{"first_lifetime_counts", {lifetime_attr(120), lifetime_attr(900)}, 60s}),
    [](const auto& info) { return std::string(info.param.name); });

struct AnswerCase {
  const char* name;
  // Builds the answer to the outstanding Allocate `id`.
  TurnBytes (*make)(const TransactionId& id);
  bool authenticated_before;
  std::string error;
};

class TurnAllocateErrors : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TurnAllocateErrors, GiveTheirText) {
  TurnClient c = new_turn_client(kServer, "u", "p");
  c.authenticated = GetParam().authenticated_before;
  auto request = turn_allocate_request(c);
  auto outcome = turn_handle_allocate_response(c, GetParam().make(id_of(request)), turn_t0);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(fmt::format("{}", outcome.error()), GetParam().error);
  EXPECT_FALSE(c.relayed);
}

INSTANTIATE_TEST_SUITE_P(
    Turn, TurnAllocateErrors,
    ::testing::Values(
        AnswerCase{"refused_420", [](const TransactionId& id) { return message(0x0113, id, {error_attr(420)}); }, false,
                   "turn: allocate refused with error 420"},
        AnswerCase{"quota_486", [](const TransactionId& id) { return message(0x0113, id, {error_attr(486)}); }, true,
                   "turn: allocate refused with error 486"},
        AnswerCase{"second_401",
                   [](const TransactionId& id) {
                     return message(0x0113, id, {error_attr(401), attribute(0x0014, {'r'}), attribute(0x0015, {'n'})});
                   },
                   true, "turn: credentials refused"},
        AnswerCase{"401_without_nonce",
                   [](const TransactionId& id) {
                     return message(0x0113, id, {error_attr(401), attribute(0x0014, {'r'})});
                   },
                   false, "turn: malformed answer"},
        AnswerCase{"401_without_realm",
                   [](const TransactionId& id) {
                     return message(0x0113, id, {error_attr(401), attribute(0x0015, {'n'})});
                   },
                   false, "turn: malformed answer"},
        AnswerCase{"438_without_nonce", [](const TransactionId& id) { return message(0x0113, id, {error_attr(438)}); },
                   false, "turn: malformed answer"},
        AnswerCase{"error_without_code", [](const TransactionId& id) { return message(0x0113, id, {}); }, false,
                   "turn: malformed answer"},
        AnswerCase{"code_of_three_bytes",
                   [](const TransactionId& id) {
                     return message(0x0113, id, {attribute(0x0009, {0, 0, 4})});
                   },
                   false, "turn: malformed answer"},
        AnswerCase{"code_running_past_length",
                   [](const TransactionId& id) {
                     auto b = message(0x0113, id, {error_attr(420)});
                     b[23] = 8;  // the value claims 8 bytes, the message holds 4
                     return b;
                   },
                   false, "turn: malformed answer"},
        AnswerCase{"success_without_relayed_address", [](const TransactionId& id) { return message(0x0103, id, {}); },
                   false, "turn: malformed answer"},
        AnswerCase{"success_with_unknown_family",
                   [](const TransactionId& id) {
                     return message(0x0103, id, {attribute(0x0016, {0, 3, 0, 80, 1, 2, 3, 4})});
                   },
                   false, "turn: malformed answer"},
        AnswerCase{"other_transaction",
                   [](const TransactionId&) { return message(0x0103, kFixedId, {error_attr(420)}); }, false,
                   "turn: not the answer to the allocate"},
        AnswerCase{"channel_data",
                   [](const TransactionId& id) {
                     auto b = message(0x0113, id, {error_attr(420)});
                     b[0] = 0x40;
                     return b;
                   },
                   false, "turn: not the answer to the allocate"},
        AnswerCase{"wrong_cookie",
                   [](const TransactionId& id) {
                     auto b = message(0x0113, id, {error_attr(420)});
                     b[7] = 0x43;
                     return b;
                   },
                   false, "turn: not the answer to the allocate"},
        AnswerCase{"length_beyond_datagram",
                   [](const TransactionId& id) {
                     auto b = message(0x0113, id, {error_attr(420)});
                     b[3] = 12;
                     return b;
                   },
                   false, "turn: not the answer to the allocate"},
        AnswerCase{"seven_bytes", [](const TransactionId&) { return TurnBytes{0, 1, 0, 0, 0x21, 0x12, 0xA4}; }, false,
                   "turn: not the answer to the allocate"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TurnAllocate, NothingOutstandingIsNotTheAnswer) {
  TurnClient c = new_turn_client(kServer, "u", "p");
  auto outcome = turn_handle_allocate_response(c, message(0x0113, kFixedId, {error_attr(420)}), turn_t0);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, TurnError::Kind::NotTheAnswer);
}

// Drives an exchange in virtual time with a scripted server: `answer` maps each request to the reply (or none).
struct Scripted {
  std::vector<rtc::Instant> sends;
  std::vector<TurnBytes> requests;
  std::variant<Allocated, PeerError> end = PeerError::unexpected("not ended");
  rtc::Instant ended_at{};
};

template <class Answer>
Scripted drive(Answer answer, rtc::SocketAddr from = kServer) {
  AllocateExchange ex(kServer, "u", "p");
  Scripted s;
  rtc::Instant now = turn_t0;
  for (int guard = 0; guard < 100; ++guard) {
    auto step = ex.poll(now);
    if (auto* send = std::get_if<AllocateExchange::Send>(&step)) {
      s.sends.push_back(now);
      s.requests.emplace_back(send->bytes.begin(), send->bytes.end());
      for (auto& reply : answer(s.requests.back(), s.requests.size()))
        ex.handle_datagram(from, reply, now);
      continue;
    }
    if (auto* wait = std::get_if<rtc::Instant>(&step)) {
      now = *wait;
      continue;
    }
    if (auto* a = std::get_if<Allocated>(&step)) s.end = *a;
    if (auto* e = std::get_if<PeerError>(&step)) s.end = *e;
    s.ended_at = now;
    return s;
  }
  ADD_FAILURE() << "the exchange never ended";
  return s;
}

std::string error_text(const Scripted& s) {
  auto* e = std::get_if<PeerError>(&s.end);
  return e ? fmt::format("{}", *e) : "allocated";
}

TurnBytes challenge_for(const TurnBytes& request) {
  return message(0x0113, id_of(request),
                 {error_attr(401), attribute(0x0014, text_bytes("test")), attribute(0x0015, text_bytes("nonce"))});
}

TurnBytes success_for(const TurnBytes& request) {
  return message(0x0103, id_of(request), {attribute(0x0016, xor_addr(kRelayed, id_of(request)))});
}

TEST(TurnAllocateExchange, SilentServerTwoSendsThenNoResponse) {
  auto s = drive([](const TurnBytes&, std::size_t) { return std::vector<TurnBytes>{}; });
  EXPECT_EQ(error_text(s), "turn: no response from 127.0.0.1:3478");
  EXPECT_EQ(s.sends, (std::vector<rtc::Instant>{turn_t0, turn_t0 + 500ms}));
  EXPECT_EQ(s.requests[0], s.requests[1]);
  EXPECT_EQ(s.ended_at, turn_t0 + 1s);
}

TEST(TurnAllocateExchange, ChallengeCostsOneTransaction) {
  auto s = drive([](const TurnBytes& r, std::size_t n) {
    return std::vector<TurnBytes>{n == 1 ? challenge_for(r) : success_for(r)};
  });
  ASSERT_TRUE(std::holds_alternative<Allocated>(s.end)) << error_text(s);
  EXPECT_EQ(std::get<Allocated>(s.end).relayed, kRelayed);
  ASSERT_EQ(s.requests.size(), 2u);
  EXPECT_NE(id_of(s.requests[0]), id_of(s.requests[1]));
  EXPECT_EQ(attribute_types(s.requests[1]).size(), 6u);
}

TEST(TurnAllocateExchange, StaleNonceOnEveryAttemptGivesUpAfterFour) {
  auto s = drive([](const TurnBytes& r, std::size_t n) {
    auto nonce = text_bytes(fmt::format("nonce{}", n));
    return std::vector<TurnBytes>{message(0x0113, id_of(r), {error_attr(438), attribute(0x0015, nonce)})};
  });
  EXPECT_EQ(error_text(s), "turn: 127.0.0.1:3478 keeps asking for credentials");
  EXPECT_EQ(s.requests.size(), 4u);
}

TEST(TurnAllocateExchange, SecondChallengeMeansCredentialsRefused) {
  auto s = drive([](const TurnBytes& r, std::size_t) { return std::vector<TurnBytes>{challenge_for(r)}; });
  EXPECT_EQ(error_text(s), "turn: credentials refused");
  EXPECT_EQ(s.requests.size(), 2u);
}

TEST(TurnAllocateExchange, ChallengeWithoutNonceIsMalformed) {
  auto s = drive([](const TurnBytes& r, std::size_t) {
    return std::vector<TurnBytes>{message(0x0113, id_of(r), {error_attr(401), attribute(0x0014, text_bytes("test"))})};
  });
  EXPECT_EQ(error_text(s), "turn: malformed answer");
}

TEST(TurnAllocateExchange, RefusalEndsAtOnce) {
  auto s = drive([](const TurnBytes& r, std::size_t) {
    return std::vector<TurnBytes>{message(0x0113, id_of(r), {error_attr(420)})};
  });
  EXPECT_EQ(error_text(s), "turn: allocate refused with error 420");
  EXPECT_EQ(s.requests.size(), 1u);
}

TEST(TurnAllocateExchange, AnswersToSupersededRequestsAreIgnored) {
  TurnBytes first;
  auto s = drive([&](const TurnBytes& r, std::size_t n) {
    if (n == 1) {
      first = r;
      // The challenge, and a second copy of it as a server answering a resend would.
      return std::vector<TurnBytes>{challenge_for(r), challenge_for(r)};
    }
    if (n == 2) return std::vector<TurnBytes>{success_for(first), message(0x0113, id_of(first), {error_attr(420)})};
    return std::vector<TurnBytes>{success_for(r)};
  });
  ASSERT_TRUE(std::holds_alternative<Allocated>(s.end)) << error_text(s);
  // The second transaction's first wait ran out unanswered and its resend got the answer.
  EXPECT_EQ(s.sends, (std::vector<rtc::Instant>{turn_t0, turn_t0, turn_t0 + 500ms}));
}

TEST(TurnAllocateExchange, DatagramsFromOtherSourcesAreIgnored) {
  auto s = drive([](const TurnBytes& r, std::size_t) { return std::vector<TurnBytes>{success_for(r)}; },
                 turn_addr("127.0.0.1:3479"));
  EXPECT_EQ(error_text(s), "turn: no response from 127.0.0.1:3478");
}

TEST(TurnRelease, NothingWithoutAnAllocation) {
  TurnClient c = new_turn_client(kServer, "u", "p");
  EXPECT_FALSE(release(c));
}

TEST(TurnRelease, RefreshWithLifetimeZeroAndCredentialsThenForgetsEverything) {
  TurnClient c = allocated_client();
  bind(c, kPeerA, turn_t0);
  ASSERT_TRUE(wrap_for_peer(c, kPeerB, text_bytes("x"), turn_t0));
  auto bytes = release(c);
  ASSERT_TRUE(bytes);
  auto m = parsed(*bytes);
  EXPECT_EQ(m.method(), 0x0004);
  EXPECT_EQ(m.message_class(), rtc::stun::Class::Request);
  EXPECT_EQ(attribute_types(*bytes), (std::vector<std::uint16_t>{0x000D, 0x0006, 0x0014, 0x0015, 0x0008, 0x8028}));
  EXPECT_EQ(found(m, 0x000D), (TurnBytes{0, 0, 0, 0}));
  EXPECT_TRUE(m.check_integrity(c.key));
  EXPECT_FALSE(c.relayed);
  EXPECT_FALSE(c.refresh_at);
  EXPECT_TRUE(c.bindings.empty());
  EXPECT_TRUE(c.transactions.empty());
  EXPECT_FALSE(next_deadline(c));
  EXPECT_EQ(c.next_channel, 0x4002u);
  EXPECT_FALSE(release(c));
}

TEST(TurnChannels, FirstDatagramToEachNewPeerBecomesAChannelBind) {
  TurnClient c = allocated_client();
  auto a = wrap_for_peer(c, kPeerA, text_bytes("hello"), turn_t0);
  ASSERT_TRUE(a);
  auto m = parsed(*a);
  EXPECT_EQ(m.method(), 0x0009);
  EXPECT_EQ(attribute_types(*a), (std::vector<std::uint16_t>{0x000C, 0x0012, 0x0006, 0x0014, 0x0015, 0x0008, 0x8028}));
  EXPECT_EQ(found(m, 0x000C), (TurnBytes{0x40, 0x00, 0x00, 0x00}));
  EXPECT_EQ(m.xor_address(0x0012), kPeerA);
  EXPECT_TRUE(m.check_integrity(c.key));
  EXPECT_TRUE(m.check_fingerprint());

  auto b = wrap_for_peer(c, kPeerB, text_bytes("hello"), turn_t0);
  ASSERT_TRUE(b);
  EXPECT_EQ(found(parsed(*b), 0x000C), (TurnBytes{0x40, 0x01, 0x00, 0x00}));
  EXPECT_EQ(c.transactions.size(), 2u);
}

TEST(TurnChannels, Ipv6PeerAddressIsXoredWithTheTransactionId) {
  TurnClient c = allocated_client();
  const auto peer = turn_addr("[2001:db8::7]:4000");
  auto bytes = wrap_for_peer(c, peer, text_bytes("x"), turn_t0);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(parsed(*bytes).xor_address(0x0012), peer);
}

TEST(TurnChannels, DatagramsWaitForTheServersConfirmation) {
  TurnClient c = allocated_client();
  auto request = wrap_for_peer(c, kPeerA, text_bytes("x"), turn_t0);
  EXPECT_FALSE(wrap_for_peer(c, kPeerA, text_bytes("0123456789"), turn_t0));
  EXPECT_EQ(c.transactions.size(), 1u);
  handle_incoming(c, message(0x0109, id_of(*request), {}), turn_t0);
  EXPECT_EQ(wrap_for_peer(c, kPeerA, text_bytes("0123456789"), turn_t0),
            (TurnBytes{0x40, 0x00, 0x00, 0x0A, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
}

struct IncomingCase {
  const char* name;
  TurnBytes datagram;
  // "not_turn", "consumed", or the relayed bytes prefixed by the peer ("127.0.0.1:5000 hello").
  std::string expected;
};

std::string describe(const Incoming& in) {
  if (std::holds_alternative<NotTurn>(in)) return "not_turn";
  if (std::holds_alternative<Consumed>(in)) return "consumed";
  const auto& r = std::get<Relayed>(in);
  return fmt::format("{} {}", r.peer, std::string(r.bytes.begin(), r.bytes.end()));
}

class TurnIncoming : public ::testing::TestWithParam<IncomingCase> {};

TEST_P(TurnIncoming, DemultiplexesServerTraffic) {
  TurnClient c = allocated_client();
  bind(c, kPeerA, turn_t0);
  EXPECT_EQ(describe(handle_incoming(c, GetParam().datagram, turn_t0)), GetParam().expected);
}

TurnBytes channel_data(std::uint16_t number, std::uint16_t length, std::string_view data) {
  TurnBytes b(4 + data.size());
  b[0] = static_cast<std::uint8_t>(number >> 8);
  b[1] = static_cast<std::uint8_t>(number);
  b[2] = static_cast<std::uint8_t>(length >> 8);
  b[3] = static_cast<std::uint8_t>(length);
  std::copy(data.begin(), data.end(), b.begin() + 4);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Turn, TurnIncoming,
    ::testing::Values(
        IncomingCase{"channel_data_with_padding", channel_data(0x4000, 10, std::string("0123456789\0\0", 12)),
                     "127.0.0.1:5000 0123456789"},
        IncomingCase{"channel_data_exact", channel_data(0x4000, 5, "hello"), "127.0.0.1:5000 hello"},
        IncomingCase{"channel_data_unknown_number", channel_data(0x4001, 5, "hello"), "consumed"},
        IncomingCase{"channel_data_longer_than_datagram", channel_data(0x4000, 6, "hello"), "consumed"},
        IncomingCase{"channel_data_header_cut", TurnBytes{0x40, 0x00, 0x00}, "consumed"},
        IncomingCase{"data_indication",
                     message(0x0017, kFixedId,
                             {attribute(0x0012, xor_addr(kPeerB, kFixedId)), attribute(0x0013, text_bytes("hello"))}),
                     "127.0.0.1:5001 hello"},
        IncomingCase{"data_indication_without_data",
                     message(0x0017, kFixedId, {attribute(0x0012, xor_addr(kPeerB, kFixedId))}), "consumed"},
        IncomingCase{"data_indication_without_peer", message(0x0017, kFixedId, {attribute(0x0013, text_bytes("x"))}),
                     "consumed"},
        IncomingCase{"answer_to_nothing_pending", message(0x0104, kFixedId, {}), "consumed"},
        IncomingCase{"wrong_cookie",
                     [] {
                       auto b = message(0x0104, kFixedId, {});
                       b[4] = 0;
                       return b;
                     }(),
                     "not_turn"},
        IncomingCase{"stun_length_beyond_datagram",
                     [] {
                       auto b = message(0x0104, kFixedId, {});
                       b[3] = 4;
                       return b;
                     }(),
                     "not_turn"},
        IncomingCase{"short_stun", TurnBytes{0x01, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4}, "not_turn"},
        IncomingCase{"rtp_like", TurnBytes{0x80, 0x60, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 1}, "not_turn"},
        IncomingCase{"empty", TurnBytes{}, "not_turn"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TurnChannels, AnswerToAnUnknownTransactionChangesNothing) {
  TurnClient c = allocated_client();
  auto request = wrap_for_peer(c, kPeerA, text_bytes("x"), turn_t0);
  EXPECT_TRUE(std::holds_alternative<Consumed>(handle_incoming(c, message(0x0109, kFixedId, {}), turn_t0)));
  EXPECT_FALSE(c.bindings.at(kPeerA).bound);
  EXPECT_EQ(c.transactions.size(), 1u);
}

TEST(TurnChannels, StaleNonceRebuildsTheBindWithTheNewNonceAtOnce) {
  TurnClient c = allocated_client();
  auto request = wrap_for_peer(c, kPeerA, text_bytes("x"), turn_t0);
  auto stale = message(0x0119, id_of(*request), {error_attr(438), attribute(0x0015, text_bytes("fresh-nonce"))});
  EXPECT_TRUE(std::holds_alternative<Consumed>(handle_incoming(c, stale, turn_t0 + 10ms)));
  EXPECT_EQ(next_deadline(c), turn_t0 + 10ms);
  auto out = on_timeout(c, turn_t0 + 10ms);
  ASSERT_EQ(out.size(), 1u);
  auto m = parsed(out[0]);
  EXPECT_EQ(m.method(), 0x0009);
  EXPECT_NE(id_of(out[0]), id_of(*request));
  EXPECT_EQ(m.text(0x0015), "fresh-nonce");
  EXPECT_EQ(found(m, 0x000C), (TurnBytes{0x40, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(m.check_integrity(c.key));
}

TEST(TurnChannels, UnansweredBindIsSentThreeTimesThenForgotten) {
  TurnClient c = allocated_client();
  auto request = wrap_for_peer(c, kPeerA, text_bytes("x"), turn_t0);
  std::vector<rtc::Instant> sends{turn_t0};
  rtc::Instant now = turn_t0;
  while (auto deadline = next_deadline(c)) {
    if (*deadline >= turn_t0 + 100s) break;  // only the allocation's refresh is left
    now = *deadline;
    for (auto& bytes : on_timeout(c, now)) {
      EXPECT_EQ(bytes, *request);
      sends.push_back(now);
    }
  }
  EXPECT_EQ(sends, (std::vector<rtc::Instant>{turn_t0, turn_t0 + 500ms, turn_t0 + 1s}));
  EXPECT_EQ(now, turn_t0 + 1500ms);
  EXPECT_FALSE(c.bindings.contains(kPeerA));
  auto again = wrap_for_peer(c, kPeerA, text_bytes("x"), now);
  ASSERT_TRUE(again);
  EXPECT_EQ(found(parsed(*again), 0x000C), (TurnBytes{0x40, 0x01, 0x00, 0x00}));
}

TEST(TurnChannels, BoundChannelIsBoundAgainAfter240s) {
  TurnClient c = allocated_client(turn_t0);
  bind(c, kPeerA, turn_t0 + 1s);
  EXPECT_TRUE(on_timeout(c, turn_t0 + 240s).empty());
  EXPECT_EQ(next_deadline(c), turn_t0 + 241s);
  auto out = on_timeout(c, turn_t0 + 241s);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(parsed(out[0]).method(), 0x0009);
  EXPECT_EQ(found(parsed(out[0]), 0x000C), (TurnBytes{0x40, 0x00, 0x00, 0x00}));
  EXPECT_EQ(c.bindings.at(kPeerA).refresh_at, turn_t0 + 481s);
}

TEST(TurnChannels, UnansweredRebindKeepsTheChannelAndRetriesIn30s) {
  TurnClient c = allocated_client(turn_t0);
  bind(c, kPeerA, turn_t0);
  auto rebind = on_timeout(c, turn_t0 + 240s);
  ASSERT_EQ(rebind.size(), 1u);
  EXPECT_EQ(on_timeout(c, turn_t0 + 240500ms).size(), 1u);
  EXPECT_EQ(on_timeout(c, turn_t0 + 241s).size(), 1u);
  EXPECT_TRUE(on_timeout(c, turn_t0 + 241500ms).empty());
  ASSERT_TRUE(c.bindings.contains(kPeerA));
  EXPECT_TRUE(c.bindings.at(kPeerA).bound);
  EXPECT_EQ(c.bindings.at(kPeerA).refresh_at, turn_t0 + 271500ms);
  EXPECT_TRUE(wrap_for_peer(c, kPeerA, text_bytes("x"), turn_t0 + 242s));
}

TEST(TurnChannels, RefusedFirstBindIsDroppedSoANewNumberIsTried) {
  TurnClient c = allocated_client();
  auto request = wrap_for_peer(c, kPeerA, text_bytes("x"), turn_t0);
  handle_incoming(c, message(0x0119, id_of(*request), {error_attr(400)}), turn_t0);
  EXPECT_FALSE(c.bindings.contains(kPeerA));
  auto again = wrap_for_peer(c, kPeerA, text_bytes("x"), turn_t0);
  ASSERT_TRUE(again);
  EXPECT_EQ(found(parsed(*again), 0x000C), (TurnBytes{0x40, 0x01, 0x00, 0x00}));
}

TEST(TurnChannels, StaleNonceWithoutNonceIsARefusal) {
  TurnClient c = allocated_client();
  auto request = wrap_for_peer(c, kPeerA, text_bytes("x"), turn_t0);
  handle_incoming(c, message(0x0119, id_of(*request), {error_attr(438)}), turn_t0);
  EXPECT_FALSE(c.bindings.contains(kPeerA));
  EXPECT_TRUE(c.requeue.empty());
}

TEST(TurnChannels, RefusedRebindKeepsTheChannelAndRetriesIn30s) {
  TurnClient c = allocated_client();
  bind(c, kPeerA, turn_t0);
  auto rebind = on_timeout(c, turn_t0 + 240s);
  ASSERT_EQ(rebind.size(), 1u);
  handle_incoming(c, message(0x0119, id_of(rebind[0]), {error_attr(500)}), turn_t0 + 240s);
  ASSERT_TRUE(c.bindings.contains(kPeerA));
  EXPECT_TRUE(c.bindings.at(kPeerA).bound);
  EXPECT_EQ(c.bindings.at(kPeerA).refresh_at, turn_t0 + 270s);
  EXPECT_TRUE(wrap_for_peer(c, kPeerA, text_bytes("x"), turn_t0 + 241s));
}

TEST(TurnChannels, FailingRefreshesStopAtTheEndOfTheChannelsLife) {
  TurnClient c = allocated_client();
  bind(c, kPeerA, turn_t0);
  rtc::Instant now = turn_t0;
  int rebinds = 0;
  while (c.bindings.contains(kPeerA) && now < turn_t0 + 1000s) {
    now = *next_deadline(c);
    for (auto& bytes : on_timeout(c, now)) {
      if (parsed(bytes).method() != kChannelBind) continue;
      ++rebinds;
      handle_incoming(c, message(0x0119, id_of(bytes), {error_attr(500)}), now);
    }
  }
  EXPECT_FALSE(c.bindings.contains(kPeerA));
  // Refused at 240 s, then every 30 s up to the last retry before 600 s.
  EXPECT_EQ(rebinds, 12);
  EXPECT_LE(now, turn_t0 + 600s);
}

TEST(TurnChannels, AllNumbersUsedMeansNoNewChannel) {
  TurnClient c = allocated_client();
  for (std::uint32_t i = 0; i < 16384; ++i) {
    auto peer = rtc::SocketAddr::v4({10, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 1}, 9);
    ASSERT_TRUE(wrap_for_peer(c, peer, text_bytes("x"), turn_t0));
  }
  EXPECT_EQ(c.bindings.size(), 16384u);
  EXPECT_EQ(c.bindings.at(rtc::SocketAddr::v4({10, 0x3F, 0xFF, 1}, 9)).number, 0x7FFF);
  EXPECT_FALSE(wrap_for_peer(c, kPeerA, text_bytes("x"), turn_t0));
  EXPECT_EQ(c.transactions.size(), 16384u);
  EXPECT_FALSE(c.bindings.contains(kPeerA));
}

TEST(TurnRefresh, DueRefreshCarriesNoLifetimeAndItsAnswerReschedules) {
  TurnClient c = allocated_client(turn_t0);
  EXPECT_TRUE(on_timeout(c, turn_t0 + 299s).empty());
  auto out = on_timeout(c, turn_t0 + 300s);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(parsed(out[0]).method(), 0x0004);
  EXPECT_EQ(attribute_types(out[0]), (std::vector<std::uint16_t>{0x0006, 0x0014, 0x0015, 0x0008, 0x8028}));
  EXPECT_FALSE(c.refresh_at);
  handle_incoming(c, message(0x0104, id_of(out[0]), {lifetime_attr(601)}), turn_t0 + 301s);
  EXPECT_EQ(c.refresh_at, turn_t0 + 601500ms);
  EXPECT_TRUE(c.transactions.empty());
}

TEST(TurnRefresh, UnansweredRefreshIsRetriedAfter30s) {
  TurnClient c = allocated_client(turn_t0);
  auto out = on_timeout(c, turn_t0 + 300s);
  EXPECT_EQ(on_timeout(c, turn_t0 + 300500ms), out);
  EXPECT_EQ(on_timeout(c, turn_t0 + 301s), out);
  EXPECT_TRUE(on_timeout(c, turn_t0 + 301500ms).empty());
  EXPECT_EQ(c.refresh_at, turn_t0 + 331500ms);
  EXPECT_EQ(next_deadline(c), turn_t0 + 331500ms);
}

TEST(TurnRefresh, RefusedRefreshIsRetriedWithinTheLifetimeThenLeftToExpire) {
  TurnClient c = allocated_client(turn_t0);
  auto out = on_timeout(c, turn_t0 + 300s);
  handle_incoming(c, message(0x0114, id_of(out[0]), {error_attr(437)}), turn_t0 + 300s);
  EXPECT_EQ(c.refresh_at, turn_t0 + 330s);
  EXPECT_TRUE(c.relayed);
  rtc::Instant now = turn_t0 + 300s;
  int refreshes = 1;
  while (auto deadline = next_deadline(c)) {
    now = *deadline;
    for (auto& bytes : on_timeout(c, now)) {
      ++refreshes;
      handle_incoming(c, message(0x0114, id_of(bytes), {error_attr(437)}), now);
    }
  }
  EXPECT_EQ(refreshes, 10);  // 300 s, then every 30 s up to 570 s
  EXPECT_FALSE(c.refresh_at);
  EXPECT_EQ(c.relayed, kRelayed);
}

TEST(TurnRefresh, StaleNonceOnRefreshIsRebuiltAtOnce) {
  TurnClient c = allocated_client(turn_t0);
  auto out = on_timeout(c, turn_t0 + 300s);
  handle_incoming(c, message(0x0114, id_of(out[0]), {error_attr(438), attribute(0x0015, text_bytes("n3"))}),
                  turn_t0 + 300s);
  auto again = on_timeout(c, turn_t0 + 300s);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(parsed(again[0]).method(), 0x0004);
  EXPECT_EQ(parsed(again[0]).text(0x0015), "n3");
}

TEST(TurnTimers, NextDeadlineIsTheEarliestPendingWork) {
  TurnClient fresh = new_turn_client(kServer, "u", "p");
  EXPECT_FALSE(next_deadline(fresh));
  TurnClient c = allocated_client(turn_t0);
  EXPECT_EQ(next_deadline(c), turn_t0 + 300s);
  bind(c, kPeerA, turn_t0 + 10s);
  EXPECT_EQ(next_deadline(c), turn_t0 + 250s);
  wrap_for_peer(c, kPeerB, text_bytes("x"), turn_t0 + 20s);
  EXPECT_EQ(next_deadline(c), turn_t0 + 20500ms);
}

TEST(TurnTimers, OutputOrderIsResendsRebuildsRefreshThenRebinds) {
  TurnClient c = allocated_client(turn_t0);
  bind(c, kPeerA, turn_t0 + 60s);
  auto pending = wrap_for_peer(c, kPeerB, text_bytes("x"), turn_t0 + 299500ms);
  c.requeue.push_back(Requeued{std::nullopt, turn_t0 + 299900ms});
  auto out = on_timeout(c, turn_t0 + 300s);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], *pending);
  EXPECT_EQ(parsed(out[1]).method(), kRefresh);
  EXPECT_EQ(parsed(out[2]).method(), kRefresh);
  EXPECT_EQ(parsed(out[3]).method(), kChannelBind);
  EXPECT_EQ(parsed(out[3]).xor_address(0x0012), kPeerA);
}

}  // namespace
}  // namespace zorvane::client::turn
