// A direct leg's candidate gathering against a real coturn and scripted servers on loopback, and the socket
// readers that hand datagrams to the room loop.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <thread>

#include "app/session/gathering.hpp"
#include "app/session/leg_config.hpp"
#include "app/session/leg_readers.hpp"
#include "client/endpoint.hpp"
#include "client/peer_sdp.hpp"
#include "client/test_coturn.hpp"

namespace zorvane::session {
namespace {

namespace asio = boost::asio;
using client::testing::Coturn;

// Runs the task on `io` to its end; the io may have other work (readers, servers) meanwhile.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.restart();
  while (!out)
    io.run_one_for(std::chrono::milliseconds(50));
  return std::move(*out);
}

GatheringRequest loopback_request(std::vector<protocol::IceServer> servers, SessionSwitches switches = {},
                                  const char* ip = "127.0.0.1") {
  GatheringRequest r;
  r.config = leg_rtc_config(settings::VideoCodec::H264, false, false);
  r.local_ip = asio::ip::make_address(ip);
  r.ice_servers = std::move(servers);
  r.switches = switches;
  return r;
}

protocol::IceServer turn_entry(const Coturn& turn, const char* password = "p") {
  return {{fmt::format("turn:{}?transport=udp", turn.address())}, std::string("u"), std::string(password)};
}

std::string offer_of(client::Peer& peer) {
  auto offer = client::create_offer(peer, rtc::Direction::SendOnly, false, {});
  return offer.value_or("");
}

// The candidates of the first media section (every section repeats them).
std::size_t count(const std::string& offer, std::string_view what) {
  const auto first = offer.find("\nm=");
  const auto second = offer.find("\nm=", first + 1);
  const std::string section = offer.substr(first, second == std::string::npos ? std::string::npos : second - first);
  std::size_t n = 0;
  for (auto at = section.find(what); at != std::string::npos; at = section.find(what, at + 1))
    ++n;
  return n;
}

TEST(Gathering, NoIceServersGiveHostCandidatesAndNoNotes) {
  asio::io_context io;
  auto got = run(io, gather_candidates(loopback_request({})));
  ASSERT_TRUE(got.has_value()) << fmt::format("{}", got.error());
  EXPECT_TRUE(got->notes.empty());
  EXPECT_FALSE(got->peer.second_socket.has_value());
  EXPECT_EQ(count(offer_of(got->peer), "typ host"), 1u);
}

TEST(Gathering, StunOnLoopbackAddsNoReflexiveCandidateAndNoNote) {
  Coturn turn;
  asio::io_context io;
  auto got = run(io, gather_candidates(loopback_request({{{fmt::format("stun:{}", turn.address())}, {}, {}}})));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->notes.empty());
  EXPECT_EQ(offer_of(got->peer).find("srflx"), std::string::npos);
}

TEST(Gathering, SilentStunServerCostsThreeAttemptsAndANote) {
  asio::io_context io;
  asio::ip::udp::socket silent(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  const auto server = *client::from_endpoint(silent.local_endpoint());
  const auto start = std::chrono::steady_clock::now();
  auto got = run(io, gather_candidates(loopback_request({{{fmt::format("stun:{}", server)}, {}, {}}})));
  ASSERT_TRUE(got.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2100));
  ASSERT_EQ(got->notes.size(), 1u);
  EXPECT_EQ(got->notes[0], fmt::format("stun {0} falhou: rtc: stun: no response from {0}", server));
}

TEST(Gathering, TurnAddsARelayedCandidateAndItsNote) {
  Coturn turn;
  asio::io_context io;
  auto got = run(io, gather_candidates(loopback_request({turn_entry(turn)})));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->notes.size(), 1u);
  ASSERT_TRUE(got->peer.turn && got->peer.turn->relayed);
  EXPECT_EQ(got->notes[0], fmt::format("candidato de relay {} (turn {})", *got->peer.turn->relayed, turn.address()));
  const auto offer = offer_of(got->peer);
  EXPECT_EQ(count(offer, "typ host"), 1u);
  EXPECT_EQ(count(offer, "typ relay"), 1u);
}

TEST(Gathering, RelayOnlyHasNoHostCandidateAndOneSocket) {
  Coturn turn;
  asio::io_context io;
  SessionSwitches switches;
  switches.test_p2p_relay = true;
  switches.test_p2p_no_relay = true;
  auto got = run(io, gather_candidates(loopback_request({turn_entry(turn)}, switches)));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->notes.size(), 2u);
  EXPECT_EQ(got->notes[0], "ZORVANE_TEST_P2P_NO_RELAY ignorado: esta conexão direta usa só o relay");
  EXPECT_TRUE(got->notes[1].starts_with("candidato de relay "));
  const auto offer = offer_of(got->peer);
  EXPECT_EQ(count(offer, "typ host"), 0u);
  EXPECT_EQ(count(offer, "typ relay"), 1u);
  EXPECT_FALSE(got->peer.second_socket.has_value());
}

TEST(Gathering, NoRelayNeverAsksTheTurnServer) {
  Coturn turn;
  asio::io_context io;
  SessionSwitches switches;
  switches.test_p2p_no_relay = true;
  auto got = run(io, gather_candidates(loopback_request({turn_entry(turn)}, switches)));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->notes.size(), 1u);
  EXPECT_EQ(got->notes[0], "sem relay (ZORVANE_TEST_P2P_NO_RELAY): só candidatos diretos, meus e do outro lado");
  EXPECT_FALSE(got->peer.turn.has_value());
  EXPECT_EQ(count(offer_of(got->peer), "typ relay"), 0u);
}

TEST(Gathering, Ipv6OnlyPeerCannotUseAnIpv4TurnServer) {
  Coturn turn;
  asio::io_context io;
  auto got = run(io, gather_candidates(loopback_request({turn_entry(turn)}, {}, "::1")));
  ASSERT_TRUE(got.has_value()) << fmt::format("{}", got.error());
  ASSERT_EQ(got->notes.size(), 1u);
  EXPECT_EQ(got->notes[0], fmt::format("turn {0} falhou: turn {0} is not the ip family of any socket", turn.address()));
}

TEST(Gathering, RefusedCredentialsBecomeANote) {
  Coturn turn;
  asio::io_context io;
  auto got = run(io, gather_candidates(loopback_request({turn_entry(turn, "wrong")})));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->notes.size(), 1u);
  EXPECT_EQ(got->notes[0], fmt::format("turn {} falhou: turn: credentials refused", turn.address()));
  EXPECT_FALSE(got->peer.turn.has_value());
}

TEST(Gathering, TurnWithoutCredentialIsSkipped) {
  Coturn turn;
  asio::io_context io;
  protocol::IceServer entry = turn_entry(turn);
  entry.credential.reset();
  auto got = run(io, gather_candidates(loopback_request({entry})));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->notes.empty());
  EXPECT_FALSE(got->peer.turn.has_value());
}

TEST(GatheringTask, SendsTheResultWithItsLeg) {
  asio::io_context io;
  auto results = std::make_shared<CandidateResults>(io, kCandidateResultsCapacity);
  asio::co_spawn(io, gather_candidates_task(loopback_request({}), DirectLegIdentity{7, 42}, results), asio::detached);
  auto got = run(io, [&]() -> asio::awaitable<std::unique_ptr<GatheringResult>> {
    co_return co_await results->async_receive(asio::use_awaitable);
  }());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->leg.epoch, 7u);
  EXPECT_EQ(got->leg.viewer, 42u);
  EXPECT_TRUE(got->outcome.has_value());
}

TEST(GatheringTask, ClosedQueueDropsTheResultAndItsSockets) {
  asio::io_context io;
  auto results = std::make_shared<CandidateResults>(io, kCandidateResultsCapacity);
  results->close();
  auto done = asio::co_spawn(io, gather_candidates_task(loopback_request({}), DirectLegIdentity{1, 2}, results),
                             asio::use_future);
  io.run();
  EXPECT_NO_THROW(done.get());
}

// A peer on loopback and a socket that sends to it.
class Readers : public ::testing::Test {
 protected:
  Readers() : sender_(io_, {asio::ip::make_address_v4("127.0.0.1"), 0}) {
    auto got = run(io_, gather_candidates(loopback_request({})));
    peer_.emplace(std::move(got->peer));
    queue_ = std::make_shared<DatagramQueue>(io_, kDatagramQueueCapacity);
  }

  void send(std::size_t size, std::uint8_t fill) {
    std::vector<std::uint8_t> bytes(size, fill);
    sender_.send_to(asio::buffer(bytes), client::to_endpoint(peer_->local_addr));
  }

  std::optional<ReceivedDatagram> next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return run(io_, [&]() -> asio::awaitable<std::optional<ReceivedDatagram>> {
      using namespace asio::experimental::awaitable_operators;
      asio::steady_timer timer(io_, limit);
      auto r = co_await (queue_->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::use_awaitable));
      if (r.index() != 0) co_return std::nullopt;
      auto [ec, datagram] = std::get<0>(std::move(r));
      if (ec) co_return std::nullopt;
      co_return std::move(datagram);
    }());
  }

  // Whether a datagram waits in the peer's socket; the io does not run meanwhile, so no reader can take it.
  bool pending_in_socket() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (peer_->socket->available() == 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
    return peer_->socket->available() != 0;
  }

  // Runs the readers until nothing holds `socket` any more or the io has no work left; a generous limit in case
  // a reader never lets go.
  bool released(const std::weak_ptr<asio::ip::udp::socket>& socket) {
    io_.restart();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!socket.expired() && !io_.stopped() && std::chrono::steady_clock::now() < limit)
      io_.run_one_for(std::chrono::milliseconds(50));
    return socket.expired();
  }

  asio::io_context io_;
  asio::ip::udp::socket sender_;
  std::optional<client::Peer> peer_;
  std::shared_ptr<DatagramQueue> queue_;
};

TEST_F(Readers, HandDatagramsWithTheirLegSourceAndKernelArrival) {
  auto readers = spawn_socket_readers(io_.get_executor(), runtime::system_clock(), leg_kind::Watch{5}, *peer_, queue_);
  const auto before = rtc::Clock::now();
  send(100, 0xAB);
  send(3000, 0xCD);
  auto first = next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->key, LegKind(leg_kind::Watch{5}));
  EXPECT_EQ(first->readers, readers.id());
  EXPECT_EQ(first->bytes, std::vector<std::uint8_t>(100, 0xAB));
  EXPECT_EQ(first->source, *client::from_endpoint(sender_.local_endpoint()));
  EXPECT_GE(first->arrival, before - std::chrono::milliseconds(1));
  EXPECT_LE(first->arrival, rtc::Clock::now());
  auto cut = next();
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->bytes.size(), kDatagramBufferBytes);
}

// The session's clock stamps the arrival, moved back only by the datagram's short wait in the socket buffer: a
// virtual clock far from the machine's shows which clock it was.
TEST_F(Readers, StampArrivalsOnTheClockTheyAreGiven) {
  const runtime::ManualClock clock(runtime::WallTime{std::chrono::seconds{1'700'000'000}},
                                   rtc::Clock::now() + std::chrono::hours(1000));
  auto readers = spawn_socket_readers(io_.get_executor(), clock, leg_kind::Watch{5}, *peer_, queue_);
  send(100, 0xAB);
  auto got = next();
  ASSERT_TRUE(got.has_value());
  EXPECT_LE(got->arrival, clock.now());
  EXPECT_GT(got->arrival, clock.now() - std::chrono::seconds(10));
}

TEST_F(Readers, StopWithTheirLegAndReleaseTheSocket) {
  std::weak_ptr<asio::ip::udp::socket> socket = peer_->socket;
  {
    auto readers =
        spawn_socket_readers(io_.get_executor(), runtime::system_clock(), leg_kind::Publish{}, *peer_, queue_);
    send(10, 1);
    ASSERT_TRUE(next().has_value());
  }
  peer_.reset();
  EXPECT_TRUE(released(socket)) << "a reader still holds the leg's socket";
}

TEST_F(Readers, ClosedQueueEndsThem) {
  std::weak_ptr<asio::ip::udp::socket> socket = peer_->socket;
  auto readers = spawn_socket_readers(io_.get_executor(), runtime::system_clock(), leg_kind::Direct{3}, *peer_, queue_);
  queue_->close();
  send(10, 1);
  peer_.reset();
  EXPECT_TRUE(released(socket));
}

// A reader with a datagram in hand waits for room in a full queue; stopping it must end that wait too, or its
// coroutine keeps the socket and the session's runtime alive after the leg has gone.
TEST_F(Readers, StopEndsAReaderWaitingForRoomInTheQueue) {
  std::weak_ptr<asio::ip::udp::socket> socket = peer_->socket;
  queue_ = std::make_shared<DatagramQueue>(io_, 1);
  auto readers = spawn_socket_readers(io_.get_executor(), runtime::system_clock(), leg_kind::Watch{5}, *peer_, queue_);
  send(10, 1);
  io_.restart();
  while (!queue_->ready())
    io_.run_one_for(std::chrono::milliseconds(50));
  // The second datagram is in the socket before the reader runs again, and gone from it once the reader holds it:
  // with the queue full, the reader is then waiting to send it.
  send(20, 2);
  ASSERT_TRUE(pending_in_socket());
  while (peer_->socket->available() != 0)
    io_.run_one_for(std::chrono::milliseconds(50));
  readers.stop();
  peer_.reset();
  EXPECT_TRUE(released(socket)) << "a reader waiting for room in the queue still holds the leg's socket";
  EXPECT_TRUE(next().has_value()) << "the datagram queued before the stop stays for the room loop";
}

TEST(LegKindText, NamesTheLeg) {
  EXPECT_EQ(debug_form(LegKind(leg_kind::Publish{})), "Publish");
  EXPECT_EQ(debug_form(LegKind(leg_kind::Direct{7})), "Direct(7)");
  EXPECT_EQ(debug_form(LegKind(leg_kind::Watch{3})), "Watch(3)");
}

}  // namespace
}  // namespace zorvane::session
