// The STUN query and the TURN client against coturn and against scripted UDP responders, all on loopback.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>

#include "client/endpoint.hpp"
#include "client/stun.hpp"
#include "client/stun_query.hpp"
#include "client/test_coturn.hpp"
#include "client/test_stun_bytes.hpp"
#include "client/turn.hpp"
#include "client/turn_allocation.hpp"
#include "rtc/engine/engine.hpp"
#include "rtc/stun/stun.hpp"

namespace zorvane::client {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using testing::attribute;
using testing::Coturn;
using testing::CoturnOptions;
using testing::message;
using testing::xor_addr;

// Runs `task` on `io` to its end; `after` runs once it ended (to stop the helpers that serve it).
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task, std::function<void()> after = {}) {
  std::optional<T> out;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) out = std::move(value);
    if (after) after();
  });
  io.restart();
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

udp::socket bound_socket(asio::io_context& io, const char* ip) {
  udp::socket s(io, udp::endpoint(asio::ip::make_address(ip), 0));
  s.non_blocking(true);
  return s;
}

stun::LocalSocket local(udp::socket& s) {
  return {&s, *from_endpoint(s.local_endpoint())};
}

rtc::Engine new_engine() {
  return rtc::Engine(rtc::Config(), rtc::Clock::now());
}

// The engine's local candidates as its next offer lists them.
std::string offer_text(rtc::Engine& engine) {
  auto changes = engine.sdp_changes();
  rtc::ChannelConfig control;
  control.label = "control";
  changes.add_channel(control);
  auto offer = changes.apply();
  return offer ? offer->first.to_sdp_string() : std::string();
}

std::span<const std::uint8_t> id_of(const Bytes& request) {
  return std::span(request).subspan(8, 12);
}

// A UDP server on loopback that answers each request it reads with the datagrams its script gives, each sent
// from its own port or from a second port of the same host.
struct Responder {
  struct Reply {
    Bytes bytes;
    bool from_other_port = false;
  };
  using Script = std::function<std::vector<Reply>(const Bytes& request, std::size_t n)>;

  Responder(asio::io_context& io, const char* ip) : main(bound_socket(io, ip)), other(bound_socket(io, ip)) {}

  rtc::SocketAddr address() { return *from_endpoint(main.local_endpoint()); }

  asio::awaitable<void> serve(Script script) {
    std::array<std::uint8_t, 1500> buf{};
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await main.async_receive_from(asio::buffer(buf), from, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      requests.emplace_back(buf.begin(), buf.begin() + n);
      for (auto& reply : script(requests.back(), requests.size())) {
        auto& s = reply.from_other_port ? other : main;
        co_await s.async_send_to(asio::buffer(reply.bytes), from, asio::as_tuple(asio::use_awaitable));
      }
    }
  }

  void stop() {
    main.close();
    other.close();
  }

  udp::socket main;
  udp::socket other;
  std::vector<Bytes> requests;
};

Bytes binding_answer(const Bytes& request, const rtc::SocketAddr& mapped) {
  return message(0x0101, id_of(request), {attribute(0x0020, xor_addr(mapped, id_of(request)))});
}

std::string result_text(const std::expected<rtc::SocketAddr, PeerError>& r) {
  return r ? r->to_string() : fmt::format("{}", r.error());
}

// ---- STUN binding query

TEST(StunQueryCoturn, LoopbackAnswerIsTheLocalAddressAndAddsNoCandidate) {
  Coturn server;
  asio::io_context io;
  auto socket = bound_socket(io, "127.0.0.1");
  auto engine = new_engine();
  auto r = run(io, stun::query_mapped_address(engine, local(socket), std::nullopt, server.address()));
  ASSERT_TRUE(r.has_value()) << result_text(r);
  EXPECT_EQ(*r, local(socket).local_addr);
  EXPECT_EQ(offer_text(engine).find("srflx"), std::string::npos);
}

struct ScriptCase {
  const char* name;
  Responder::Script script;
  // The mapped address, or "no_response".
  std::string expected;
  std::size_t requests;
};

const rtc::SocketAddr kPublic = *rtc::SocketAddr::parse("203.0.113.5:40000");

class StunQueryScripted : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(StunQueryScripted, AnswersCountOnlyFromTheServerForTheRequest) {
  asio::io_context io;
  Responder responder(io, "127.0.0.1");
  auto socket = bound_socket(io, "127.0.0.1");
  auto engine = new_engine();
  asio::co_spawn(io, responder.serve(GetParam().script), asio::detached);
  const auto server = responder.address();
  auto r = run(io, stun::query_mapped_address(engine, local(socket), std::nullopt, server), [&] { responder.stop(); });
  const std::string expected = GetParam().expected == "no_response"
                                   ? fmt::format("rtc: stun: no response from {}", server)
                                   : GetParam().expected;
  EXPECT_EQ(result_text(r), expected);
  ASSERT_EQ(responder.requests.size(), GetParam().requests);
  for (const auto& request : responder.requests) {
    EXPECT_EQ(request.size(), 20u);
    EXPECT_EQ(request, responder.requests.front());
  }
  const bool srflx = offer_text(engine).find("203.0.113.5 40000 typ srflx") != std::string::npos;
  EXPECT_EQ(srflx, r.has_value() && *r == kPublic);
}

INSTANTIATE_TEST_SUITE_P(
    Stun, StunQueryScripted,
    ::testing::Values(ScriptCase{"silent_server",
                                 [](const Bytes&, std::size_t) { return std::vector<Responder::Reply>{}; },
                                 "no_response", 3},
                      ScriptCase{"other_transaction_id",
                                 [](const Bytes&, std::size_t) {
                                   const Bytes other(12, 0x5a);
                                   return std::vector<Responder::Reply>{
                                       {message(0x0101, other, {attribute(0x0020, xor_addr(kPublic, other))})}};
                                 },
                                 "no_response", 3},
                      ScriptCase{"other_source_port_then_server",
                                 [](const Bytes& r, std::size_t n) {
                                   return std::vector<Responder::Reply>{{binding_answer(r, kPublic), n == 1}};
                                 },
                                 "203.0.113.5:40000", 2},
                      ScriptCase{"attribute_overrun_then_good_answer",
                                 [](const Bytes& r, std::size_t) {
                                   auto bad =
                                       message(0x0101, id_of(r), {attribute(0x0020, xor_addr(kPublic, id_of(r)))});
                                   bad[23] = 40;  // the value claims more bytes than the datagram holds
                                   return std::vector<Responder::Reply>{{bad}, {binding_answer(r, kPublic)}};
                                 },
                                 "203.0.113.5:40000", 1},
                      ScriptCase{"nineteen_byte_ipv6_then_good_answer",
                                 [](const Bytes& r, std::size_t n) {
                                   const auto v6 = *rtc::SocketAddr::parse("[2001:db8::1]:4000");
                                   auto short_value = xor_addr(v6, id_of(r));
                                   short_value.pop_back();
                                   if (n == 1)
                                     return std::vector<Responder::Reply>{
                                         {message(0x0101, id_of(r), {attribute(0x0020, short_value)})}};
                                   return std::vector<Responder::Reply>{{binding_answer(r, kPublic)}};
                                 },
                                 "203.0.113.5:40000", 2},
                      ScriptCase{"plain_mapped_address",
                                 [](const Bytes& r, std::size_t) {
                                   return std::vector<Responder::Reply>{{message(
                                       0x0101, id_of(r), {attribute(0x0001, {0, 1, 0x9c, 0x40, 203, 0, 113, 5})})}};
                                 },
                                 "203.0.113.5:40000", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A NAT that keeps the IP and maps the socket to another port: the mapping is offered as server-reflexive.
TEST(StunQuery, SameIpOnAnotherPortAddsACandidate) {
  asio::io_context io;
  Responder responder(io, "127.0.0.1");
  auto socket = bound_socket(io, "127.0.0.1");
  auto engine = new_engine();
  const auto own = local(socket).local_addr;
  const auto other_port = rtc::SocketAddr::v4({127, 0, 0, 1}, static_cast<std::uint16_t>(own.port() ^ 1));
  asio::co_spawn(io, responder.serve([&](const Bytes& r, std::size_t) {
    return std::vector<Responder::Reply>{{binding_answer(r, other_port)}};
  }),
                 asio::detached);
  auto r = run(io, stun::query_mapped_address(engine, local(socket), std::nullopt, responder.address()),
               [&] { responder.stop(); });
  ASSERT_TRUE(r.has_value()) << result_text(r);
  EXPECT_EQ(*r, other_port);
  const auto offer = offer_text(engine);
  EXPECT_NE(offer.find(fmt::format("127.0.0.1 {} typ srflx raddr 127.0.0.1 rport {}", other_port.port(), own.port())),
            std::string::npos)
      << offer;
}

TEST(StunQuery, Ipv6ServerWithOnlyAnIpv4SocketFailsAtOnce) {
  asio::io_context io;
  auto socket = bound_socket(io, "127.0.0.1");
  auto engine = new_engine();
  auto r =
      run(io, stun::query_mapped_address(engine, local(socket), std::nullopt, *rtc::SocketAddr::parse("[::1]:3478")));
  EXPECT_EQ(result_text(r), "stun [::1]:3478 is not the ip family of any socket");
}

TEST(StunQuery, Ipv6ServerIsAskedOverTheIpv6Socket) {
  asio::io_context io;
  Responder responder(io, "::1");
  auto v4 = bound_socket(io, "127.0.0.1");
  auto v6 = bound_socket(io, "::1");
  auto engine = new_engine();
  asio::co_spawn(io, responder.serve([&](const Bytes& r, std::size_t) {
    return std::vector<Responder::Reply>{{binding_answer(r, local(v6).local_addr)}};
  }),
                 asio::detached);
  auto r =
      run(io, stun::query_mapped_address(engine, local(v4), local(v6), responder.address()), [&] { responder.stop(); });
  ASSERT_TRUE(r.has_value()) << result_text(r);
  EXPECT_EQ(*r, local(v6).local_addr);
  EXPECT_EQ(responder.requests.size(), 1u);
}

// ---- TURN allocation

asio::awaitable<std::expected<rtc::SocketAddr, PeerError>> allocate(rtc::Engine& engine,
                                                                    std::optional<turn::TurnClient>& slot,
                                                                    udp::socket& socket, rtc::SocketAddr server,
                                                                    std::string user, std::string password) {
  co_return co_await turn::allocate_relay(engine, slot, local(socket), std::nullopt, server, std::move(user),
                                          std::move(password));
}

// Sends `requests` to the server, then hands every datagram from it to the client until `done` holds or 2 s
// pass; returns what the client made of each.
// The LIFETIME of the server's last answer that carried one, read with the engine's own STUN codec.
std::optional<std::uint32_t> last_lifetime;

asio::awaitable<std::vector<turn::Incoming>> round_trip(udp::socket& socket, turn::TurnClient& client,
                                                        std::vector<Bytes> requests,
                                                        std::function<bool(const std::vector<turn::Incoming>&)> done,
                                                        rtc::Instant now) {
  for (auto& r : requests)
    co_await socket.async_send_to(asio::buffer(r), to_endpoint(client.server), asio::use_awaitable);
  std::vector<turn::Incoming> seen;
  std::array<std::uint8_t, 1500> buf{};
  const auto deadline = rtc::Clock::now() + 2s;
  while (!done(seen)) {
    auto got = co_await stun::receive_until(socket, buf, deadline);
    if (!got || !*got) break;
    if ((*got)->first != client.server) continue;
    auto bytes = std::span(buf).first((*got)->second);
    if (auto m = rtc::stun::Message::parse(bytes)) {
      if (auto v = m->find(turn::attr::kLifetime); v && v->size() == 4)
        last_lifetime =
            std::uint32_t{(*v)[0]} << 24 | std::uint32_t{(*v)[1]} << 16 | std::uint32_t{(*v)[2]} << 8 | (*v)[3];
    }
    seen.push_back(turn::handle_incoming(client, bytes, now));
  }
  co_return seen;
}

// The answer of a plain UDP socket: the datagram and where it came from, or none after 2 s.
asio::awaitable<std::optional<std::pair<rtc::SocketAddr, Bytes>>> receive_one(udp::socket& socket) {
  std::array<std::uint8_t, 1500> buf{};
  auto got = co_await stun::receive_until(socket, buf, rtc::Clock::now() + 2s);
  if (!got || !*got) co_return std::nullopt;
  co_return std::pair{(*got)->first, Bytes(buf.begin(), buf.begin() + (*got)->second)};
}

// One client socket on loopback, an engine for its candidates and the slot its allocation lands in.
class TurnRig : public ::testing::Test {
 protected:
  asio::io_context io;
  udp::socket socket = bound_socket(io, "127.0.0.1");
  rtc::Engine engine = new_engine();
  std::optional<turn::TurnClient> slot;
};
using TurnCoturn = TurnRig;
using TurnScripted = TurnRig;

TEST_F(TurnCoturn, AllocatesWithLongTermCredentials) {
  Coturn server;
  auto r = run(io, allocate(engine, slot, socket, server.address(), "u", "p"));
  ASSERT_TRUE(r.has_value()) << result_text(r);
  EXPECT_EQ(r->ip_string(), "127.0.0.1");
  EXPECT_NE(r->port(), server.address().port());
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->relayed, *r);
  EXPECT_TRUE(slot->authenticated);
  EXPECT_EQ(std::string(slot->realm.begin(), slot->realm.end()), "test");
  EXPECT_TRUE(slot->refresh_at);
  EXPECT_NE(offer_text(engine).find(fmt::format("{} {} typ relay", r->ip_string(), r->port())), std::string::npos);
}

TEST_F(TurnCoturn, WrongPasswordIsRefused) {
  Coturn server;
  auto r = run(io, allocate(engine, slot, socket, server.address(), "u", "wrong"));
  EXPECT_EQ(result_text(r), "turn: credentials refused");
  EXPECT_FALSE(slot);
  EXPECT_EQ(offer_text(engine).find("typ relay"), std::string::npos);
}

TEST_F(TurnCoturn, RefreshIsAnsweredAndScheduledAtHalfTheLifetime) {
  last_lifetime.reset();
  Coturn server;
  auto r = run(io, allocate(engine, slot, socket, server.address(), "u", "p"));
  ASSERT_TRUE(r.has_value()) << result_text(r);
  // Time is virtual for the client: the refresh is due at once, and its answer counts from `later`.
  const auto due = *slot->refresh_at;
  auto out = turn::on_timeout(*slot, due);
  ASSERT_EQ(out.size(), 1u);
  const auto later = due + 1s;
  auto seen = run(io, round_trip(
                          socket, *slot, out, [&](const auto&) { return slot->transactions.empty(); }, later));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<turn::Consumed>(seen[0]));
  ASSERT_TRUE(last_lifetime);
  EXPECT_EQ(slot->refresh_at, later + std::chrono::milliseconds(*last_lifetime * 500));
}

TEST_F(TurnCoturn, StaleNonceIsRenewedAndTheRefreshSentAgain) {
  last_lifetime.reset();
  Coturn server(CoturnOptions{.extra = {"--stale-nonce=1"}});
  auto r = run(io, allocate(engine, slot, socket, server.address(), "u", "p"));
  ASSERT_TRUE(r.has_value()) << result_text(r);
  const auto old_nonce = slot->nonce;
  std::this_thread::sleep_for(2500ms);  // past the nonce's life at the server

  const auto due = *slot->refresh_at;
  auto seen = run(io, round_trip(
                          socket, *slot, turn::on_timeout(*slot, due),
                          [&](const auto&) { return slot->transactions.empty(); }, due));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(slot->nonce, old_nonce);
  ASSERT_EQ(slot->requeue.size(), 1u);
  EXPECT_EQ(turn::next_deadline(*slot), due);

  auto again = turn::on_timeout(*slot, due);
  ASSERT_EQ(again.size(), 1u);
  run(io, round_trip(
              socket, *slot, again, [&](const auto&) { return slot->transactions.empty(); }, due));
  EXPECT_TRUE(slot->requeue.empty());
  ASSERT_TRUE(last_lifetime);
  EXPECT_EQ(slot->refresh_at, due + std::chrono::milliseconds(*last_lifetime * 500));
}

TEST_F(TurnCoturn, ReleaseWithLifetimeZeroFreesTheAllocation) {
  Coturn server;
  ASSERT_TRUE(run(io, allocate(engine, slot, socket, server.address(), "u", "p")).has_value());

  // While the allocation lives, the server refuses a second one on the same socket.
  std::optional<turn::TurnClient> second;
  EXPECT_EQ(result_text(run(io, allocate(engine, second, socket, server.address(), "u", "p"))),
            "turn: allocate refused with error 437");

  auto release = turn::release(*slot);
  ASSERT_TRUE(release);
  EXPECT_FALSE(turn::release(*slot));
  auto answer = run(io, [&]() -> asio::awaitable<std::optional<std::pair<rtc::SocketAddr, Bytes>>> {
    co_await socket.async_send_to(asio::buffer(*release), to_endpoint(server.address()), asio::use_awaitable);
    co_return co_await receive_one(socket);
  }());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->second[0], 0x01);  // Refresh success
  EXPECT_EQ(answer->second[1], 0x04);

  // coturn drops a released allocation on its next timer tick; until then it still answers 437.
  std::expected<rtc::SocketAddr, PeerError> r;
  for (int attempt = 0; attempt < 20; ++attempt) {
    second.reset();
    r = run(io, allocate(engine, second, socket, server.address(), "u", "p"));
    if (r || result_text(r) != "turn: allocate refused with error 437") break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(r.has_value()) << result_text(r);
  EXPECT_NE(server.log().find("lifetime=0"), std::string::npos);
}

TEST_F(TurnCoturn, ChannelCarriesDataToAPlainSocketAndBack) {
  Coturn server;
  auto remote = bound_socket(io, "127.0.0.1");
  const auto remote_addr = local(remote).local_addr;
  auto relayed = run(io, allocate(engine, slot, socket, server.address(), "u", "p"));
  ASSERT_TRUE(relayed.has_value()) << result_text(relayed);
  auto& client = *slot;
  const auto now = rtc::Clock::now();

  // The first datagram to a new peer is replaced by the ChannelBind; the server confirms it.
  auto bind = turn::wrap_for_peer(client, remote_addr, Bytes{'l', 'o', 's', 't'}, now);
  ASSERT_TRUE(bind);
  run(io, round_trip(
              socket, client, {*bind}, [&](const auto&) { return client.transactions.empty(); }, now));
  ASSERT_TRUE(client.bindings.contains(remote_addr));
  EXPECT_TRUE(client.bindings.at(remote_addr).bound);
  EXPECT_EQ(client.bindings.at(remote_addr).number, 0x4000);

  const Bytes hello{'h', 'e', 'l', 'l', 'o', ' ', 'p', 'e', 'e', 'r'};
  auto wrapped = turn::wrap_for_peer(client, remote_addr, hello, now);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->size(), 4 + hello.size());
  auto at_remote = run(io, [&]() -> asio::awaitable<std::optional<std::pair<rtc::SocketAddr, Bytes>>> {
    co_await socket.async_send_to(asio::buffer(*wrapped), to_endpoint(server.address()), asio::use_awaitable);
    co_return co_await receive_one(remote);
  }());
  ASSERT_TRUE(at_remote);
  EXPECT_EQ(at_remote->first, *relayed);
  EXPECT_EQ(at_remote->second, hello);

  const Bytes reply{'h', 'e', 'l', 'l', 'o', ' ', 'b', 'a', 'c', 'k'};
  std::vector<turn::Incoming> seen;
  run(io, [&]() -> asio::awaitable<int> {
    co_await remote.async_send_to(asio::buffer(reply), to_endpoint(*relayed), asio::use_awaitable);
    seen = co_await round_trip(
        socket, client, {}, [](const auto& got) { return !got.empty(); }, now);
    co_return 0;
  }());
  ASSERT_FALSE(seen.empty());
  ASSERT_TRUE(std::holds_alternative<turn::Relayed>(seen[0]));
  EXPECT_EQ(std::get<turn::Relayed>(seen[0]).peer, remote_addr);
  EXPECT_EQ(std::get<turn::Relayed>(seen[0]).bytes, reply);
}

// ---- TURN allocation against scripted responders, through the real sockets

TEST_F(TurnScripted, SilentServerGivesNoResponseAfterTwoSends) {
  Responder responder(io, "127.0.0.1");
  asio::co_spawn(io, responder.serve([](const Bytes&, std::size_t) { return std::vector<Responder::Reply>{}; }),
                 asio::detached);
  const auto server = responder.address();
  auto r = run(io, allocate(engine, slot, socket, server, "u", "p"), [&] { responder.stop(); });
  EXPECT_EQ(result_text(r), fmt::format("turn: no response from {}", server));
  EXPECT_EQ(responder.requests.size(), 2u);
  EXPECT_FALSE(slot);
}

TEST_F(TurnScripted, ChallengeThenRefusal) {
  Responder responder(io, "127.0.0.1");
  asio::co_spawn(io, responder.serve([](const Bytes& r, std::size_t n) {
    const Bytes challenge_attrs[] = {attribute(0x0009, {0, 0, 4, 1}), attribute(0x0014, {'r'}),
                                     attribute(0x0015, {'n', 'o', 'n', 'c', 'e'})};
    if (n == 1)
      return std::vector<Responder::Reply>{
          {message(0x0113, id_of(r), {challenge_attrs[0], challenge_attrs[1], challenge_attrs[2]})},
          {message(0x0103, Bytes(12, 1), {})}};
    return std::vector<Responder::Reply>{{message(0x0113, id_of(r), {attribute(0x0009, {0, 0, 4, 20})})}};
  }),
                 asio::detached);
  auto r = run(io, allocate(engine, slot, socket, responder.address(), "u", "p"), [&] { responder.stop(); });
  EXPECT_EQ(result_text(r), "turn: allocate refused with error 420");
  ASSERT_EQ(responder.requests.size(), 2u);
  EXPECT_GT(responder.requests[1].size(), responder.requests[0].size());
}

TEST_F(TurnScripted, Ipv6ServerWithOnlyAnIpv4SocketFailsAtOnce) {
  auto r = run(io, allocate(engine, slot, socket, *rtc::SocketAddr::parse("[::1]:3478"), "u", "p"));
  EXPECT_EQ(result_text(r), "turn [::1]:3478 is not the ip family of any socket");
}

}  // namespace
}  // namespace zorvane::client
