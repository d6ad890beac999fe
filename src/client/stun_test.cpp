#include "client/stun.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "client/peer_error.hpp"
#include "client/stun_query.hpp"

namespace zorvane::client::stun {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The transaction id of the sample answers of RFC 5769 section 2.2 and 2.3.
constexpr TransactionId kRfcId{0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

Bytes header(std::uint16_t type, std::size_t length, const TransactionId& id) {
  Bytes b(20);
  b[0] = static_cast<std::uint8_t>(type >> 8);
  b[1] = static_cast<std::uint8_t>(type);
  b[2] = static_cast<std::uint8_t>(length >> 8);
  b[3] = static_cast<std::uint8_t>(length);
  b[4] = 0x21;
  b[5] = 0x12;
  b[6] = 0xA4;
  b[7] = 0x42;
  std::copy(id.begin(), id.end(), b.begin() + 8);
  return b;
}

Bytes attribute(std::uint16_t type, const Bytes& value) {
  Bytes b{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
          static_cast<std::uint8_t>(value.size() >> 8), static_cast<std::uint8_t>(value.size())};
  b.insert(b.end(), value.begin(), value.end());
  while (b.size() % 4)
    b.push_back(0);
  return b;
}

// A Binding success answer whose length field covers exactly the attributes given.
Bytes answer(const std::vector<Bytes>& attrs, const TransactionId& id = kRfcId, std::uint16_t type = 0x0101) {
  Bytes body;
  for (const auto& a : attrs)
    body.insert(body.end(), a.begin(), a.end());
  Bytes b = header(type, body.size(), id);
  b.resize(20 + body.size());
  std::copy(body.begin(), body.end(), b.begin() + 20);
  return b;
}

const Bytes kXorV4 = {0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43};  // 192.0.2.1:32853
const Bytes kXorV6 = {0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3,
                      0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9};
const Bytes kPlainV4 = {0x00, 0x01, 0x0d, 0x3d, 10, 0, 0, 7};  // 10.0.0.7:3389
const Bytes kPlainV4b = {0x00, 0x01, 0x00, 0x50, 10, 0, 0, 8};

rtc::SocketAddr addr(std::string_view text) {
  return *rtc::SocketAddr::parse(text);
}

TEST(StunBindingRequest, IsTheBareHeaderWithTheId) {
  const TransactionId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  auto r = binding_request(id);
  EXPECT_EQ(Bytes(r.begin(), r.end()),
            (Bytes{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(StunTransactionId, NeverRepeatsWithinOrAcrossThreads) {
  std::set<TransactionId> seen;
  for (int i = 0; i < 2000; ++i)
    seen.insert(transaction_id());
  std::vector<TransactionId> other;
  std::thread t([&] {
    for (int i = 0; i < 2000; ++i)
      other.push_back(transaction_id());
  });
  t.join();
  seen.insert(other.begin(), other.end());
  EXPECT_EQ(seen.size(), 4000u);
}

struct ParseCase {
  const char* name;
  Bytes datagram;
  std::optional<std::string> expected;
};

class StunParseBindingResponse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StunParseBindingResponse, GivesTheMappedAddressOrNone) {
  auto a = stun_parse_binding_response(GetParam().datagram, kRfcId);
  ASSERT_EQ(a.has_value(), GetParam().expected.has_value()) << (a ? a->to_string() : "none");
  if (a) {
    EXPECT_EQ(a->to_string(), *GetParam().expected);
  }
}

Bytes rfc5769_ipv4_answer() {
  return answer({attribute(0x8022, {'t', 'e', 's', 't', ' ', 'v', 'e', 'c', 't', 'o', 'r'}), attribute(0x0020, kXorV4),
                 attribute(0x0008, Bytes(20, 0x11)), attribute(0x8028, {0xc0, 0x7d, 0x4c, 0x96})});
}

Bytes with_length(Bytes b, std::uint16_t length) {
  b[2] = static_cast<std::uint8_t>(length >> 8);
  b[3] = static_cast<std::uint8_t>(length);
  return b;
}

Bytes with_size(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

Bytes appended(Bytes b, const Bytes& tail) {
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// An attribute header that declares 16 value bytes of which the datagram holds 4.
const Bytes kOverrun = {0x80, 0x22, 0x00, 0x10, 1, 2, 3, 4};

INSTANTIATE_TEST_SUITE_P(
    Stun, StunParseBindingResponse,
    ::testing::Values(
        ParseCase{"rfc5769_ipv4", rfc5769_ipv4_answer(), "192.0.2.1:32853"},
        ParseCase{"rfc5769_ipv6", answer({attribute(0x0020, kXorV6)}), "[2001:db8:1234:5678:11:2233:4455:6677]:32853"},
        ParseCase{"other_transaction", answer({attribute(0x0020, kXorV4)}, TransactionId{}), std::nullopt},
        ParseCase{"error_response", answer({attribute(0x0020, kXorV4)}, kRfcId, 0x0111), std::nullopt},
        ParseCase{"binding_request", answer({attribute(0x0020, kXorV4)}, kRfcId, 0x0001), std::nullopt},
        ParseCase{"header_only", answer({}), std::nullopt},
        ParseCase{"nineteen_bytes", with_size(answer({}), 19), std::nullopt},
        ParseCase{"wrong_cookie",
                  [] {
                    auto b = answer({attribute(0x0020, kXorV4)});
                    b[4] = 0x22;
                    return b;
                  }(),
                  std::nullopt},
        ParseCase{"length_beyond_datagram", with_length(answer({attribute(0x0020, kXorV4)}), 16), std::nullopt},
        ParseCase{"xor_wins_over_earlier_mapped", answer({attribute(0x0001, kPlainV4), attribute(0x0020, kXorV4)}),
                  "192.0.2.1:32853"},
        ParseCase{"first_of_two_mapped", answer({attribute(0x0001, kPlainV4), attribute(0x0001, kPlainV4b)}),
                  "10.0.0.7:3389"},
        ParseCase{"nineteen_byte_ipv6_xor_alone", answer({attribute(0x0020, Bytes(kXorV6.begin(), kXorV6.end() - 1))}),
                  std::nullopt},
        ParseCase{"nineteen_byte_ipv6_xor_then_mapped",
                  answer({attribute(0x0020, Bytes(kXorV6.begin(), kXorV6.end() - 1)), attribute(0x0001, kPlainV4)}),
                  "10.0.0.7:3389"},
        ParseCase{"attributes_past_declared_length_unread",
                  appended(answer({attribute(0x0001, kPlainV4)}), attribute(0x0020, kXorV4)), "10.0.0.7:3389"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StunParseBindingResponse, OverrunInsideDeclaredLengthSpoilsTheAnswer) {
  Bytes b = appended(answer({attribute(0x0001, kPlainV4)}), kOverrun);
  b = with_length(b, static_cast<std::uint16_t>(b.size() - 20));
  EXPECT_FALSE(stun_parse_binding_response(b, kRfcId));
  // The same attribute declared to end exactly at the datagram's end is fine.
  Bytes fine = appended(answer({attribute(0x0001, kPlainV4)}), {0x80, 0x22, 0x00, 0x04, 1, 2, 3, 4});
  fine = with_length(fine, static_cast<std::uint16_t>(fine.size() - 20));
  EXPECT_EQ(stun_parse_binding_response(fine, kRfcId)->to_string(), "10.0.0.7:3389");
}

TEST(StunBindingQuery, SendsThreeTimes700MsApartThenGivesUp) {
  const auto server = addr("127.0.0.1:3478");
  BindingQuery q(server);
  const rtc::Instant t0{};
  std::vector<rtc::Instant> sends;
  rtc::Instant now = t0;
  for (int guard = 0; guard < 20; ++guard) {
    auto step = q.poll(now);
    if (auto* s = std::get_if<BindingQuery::Send>(&step)) {
      EXPECT_EQ(Bytes(s->bytes.begin(), s->bytes.end()), [&] {
        auto r = binding_request(q.id());
        return Bytes(r.begin(), r.end());
      }());
      sends.push_back(now);
      continue;
    }
    if (auto* e = std::get_if<StunError>(&step)) {
      EXPECT_EQ(fmt::format("{}", *e), "stun: no response from 127.0.0.1:3478");
      EXPECT_EQ(fmt::format("{}", PeerError{PeerError::Stun{*e}}), "rtc: stun: no response from 127.0.0.1:3478");
      EXPECT_EQ(now - t0, 2100ms);
      break;
    }
    // Wake a little early once: the wait goes on to the same deadline.
    auto deadline = std::get<rtc::Instant>(step);
    if (now + 100ms < deadline) {
      now = deadline - 100ms;
      EXPECT_EQ(std::get<rtc::Instant>(q.poll(now)), deadline);
    }
    now = deadline;
  }
  EXPECT_EQ(sends, (std::vector<rtc::Instant>{t0, t0 + 700ms, t0 + 1400ms}));
}

TEST(StunBindingQuery, ReadsOnlyTheServersOwnAnswer) {
  const auto server = addr("127.0.0.1:3478");
  BindingQuery q(server);
  auto good = answer({attribute(0x0020, kXorV4)}, q.id());
  EXPECT_EQ(q.handle_datagram(server, good)->to_string(), "192.0.2.1:32853");
  EXPECT_FALSE(q.handle_datagram(addr("127.0.0.1:3479"), good));
  EXPECT_FALSE(q.handle_datagram(addr("127.0.0.2:3478"), good));
  EXPECT_FALSE(q.handle_datagram(server, answer({attribute(0x0020, kXorV4)}, transaction_id())));
}

TEST(StunBindingQuery, Ipv6SourceMustMatchFlowAndScope) {
  const auto server = rtc::SocketAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3478);
  BindingQuery q(server);
  auto good = answer({attribute(0x0020, kXorV6)}, q.id());
  EXPECT_TRUE(q.handle_datagram(server, good));
  EXPECT_FALSE(
      q.handle_datagram(rtc::SocketAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3478, 7, 0), good));
  EXPECT_FALSE(
      q.handle_datagram(rtc::SocketAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3478, 0, 2), good));
}

TEST(StunSocketChoice, PrefersTheSecondSocketOfTheServersFamily) {
  LocalSocket v4{nullptr, addr("127.0.0.1:5000")};
  LocalSocket v6{nullptr, addr("[::1]:5001")};
  EXPECT_EQ(socket_for(v4, v6, addr("[::1]:3478")).local_addr, v6.local_addr);
  EXPECT_EQ(socket_for(v4, v6, addr("127.0.0.1:3478")).local_addr, v4.local_addr);
  EXPECT_EQ(socket_for(v4, std::nullopt, addr("[::1]:3478")).local_addr, v4.local_addr);
  EXPECT_EQ(socket_for(v6, v4, addr("127.0.0.1:3478")).local_addr, v4.local_addr);
}

struct PeerErrorCase {
  const char* name;
  PeerError error;
  std::string text;
};

class PeerErrorText : public ::testing::TestWithParam<PeerErrorCase> {};

TEST_P(PeerErrorText, ShowsItsPrefix) {
  EXPECT_EQ(fmt::format("{}", GetParam().error), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Client, PeerErrorText,
    ::testing::Values(
        PeerErrorCase{"io", PeerError::io(std::make_error_code(std::errc::connection_refused)),
                      "io: Connection refused"},
        PeerErrorCase{"rtc", PeerError::engine({rtc::Error::Kind::Ice, "unsupported candidate protocol tcp"}),
                      "rtc: unsupported candidate protocol tcp"},
        PeerErrorCase{"unexpected", PeerError::unexpected("answer without a pending offer"),
                      "answer without a pending offer"},
        PeerErrorCase{"turn", PeerError{PeerError::Turn{{turn::TurnError::Kind::CredentialsRefused}}},
                      "turn: credentials refused"},
        PeerErrorCase{"turn_silent",
                      PeerError{PeerError::Turn{{turn::TurnError::Kind::NoResponse, 0, addr("127.0.0.1:3478")}}},
                      "turn: no response from 127.0.0.1:3478"},
        PeerErrorCase{"stun_io",
                      PeerError{PeerError::Stun{
                          StunError{StunError::Kind::Io, std::make_error_code(std::errc::network_unreachable)}}},
                      "rtc: io: Network is unreachable"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::client::stun
