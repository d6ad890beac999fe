// Two peers with real sockets on loopback, driven the way the session drives them.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/peer.hpp"
#include "client/peer_drive.hpp"
#include "client/peer_media.hpp"
#include "client/peer_sdp.hpp"
#include "client/stun.hpp"
#include "client/stun_query.hpp"
#include "client/test_coturn.hpp"
#include "client/test_peer.hpp"

namespace zorvane::client {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::uint8_t kVp8 = 96;
constexpr std::uint8_t kOpus = 111;

using testing::drive_once;
using testing::make_peer;

// One peer and what its drive loop saw.
struct Side {
  explicit Side(Peer p) : peer(std::move(p)) {}
  Peer peer;
  std::vector<rtc::RtpPacket> rtp;
  std::vector<rtc::ChannelData> data;
  std::vector<std::string> errors;
  int send_failures = 0;
  bool closed = false;
  std::uint64_t video_seq = 0;
  std::uint64_t audio_seq = 0;
  // Called on every pass of the loop, before the drive.
  std::function<void(Side&)> tick;

  std::size_t received(std::uint8_t pt) const {
    return static_cast<std::size_t>(std::count_if(rtp.begin(), rtp.end(), [pt](const auto& p) { return p.pt == pt; }));
  }
};

// The session's loop for one leg, with the socket read inline: drive, act on the outcome, wait for a datagram
// or the wake-up instant.
asio::awaitable<void> run_side(Side& side, const bool& stop) {
  std::array<std::uint8_t, 2048> buffer{};
  while (!stop) {
    if (side.tick) side.tick(side);
    auto out = co_await drive_peer(side.peer, rtc::Clock::now(), 5s);
    if (!out) {
      side.errors.push_back(fmt::format("drive: {}", out.error()));
      co_return;
    }
    if (auto* ev = std::get_if<DriveOutcome::Event>(&out->value)) {
      if (auto* p = std::get_if<rtc::RtpPacket>(&ev->event)) side.rtp.push_back(std::move(*p));
      if (auto* d = std::get_if<rtc::ChannelData>(&ev->event)) side.data.push_back(std::move(*d));
      continue;
    }
    if (std::holds_alternative<DriveOutcome::Closed>(out->value)) {
      side.closed = true;
      co_return;
    }
    if (std::holds_alternative<DriveOutcome::SendFailed>(out->value)) {
      ++side.send_failures;
      continue;
    }
    const rtc::Instant wake = std::get<DriveOutcome::WaitUntil>(out->value).at;
    // Short waits, so ticks and the stop flag are seen while nothing happens.
    const auto got = co_await stun::receive_until(*side.peer.socket, buffer, std::min(wake, rtc::Clock::now() + 10ms));
    if (!got) {
      side.errors.push_back(fmt::format("receive: {}", got.error().message()));
      co_return;
    }
    if (*got) {
      auto r = receive_datagram(side.peer, rtc::Clock::now(), (*got)->first,
                                std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + (*got)->second));
      if (!r) side.errors.push_back(fmt::format("receive_datagram: {}", r.error()));
    }
    if (const auto now = rtc::Clock::now(); now >= wake)
      if (auto r = handle_timeout(side.peer, now); !r) side.errors.push_back(fmt::format("timeout: {}", r.error()));
  }
}

// Drives the sides until `done` holds; false when 20 s passed first.
bool run_until(asio::io_context& io, const std::vector<Side*>& sides, const std::function<bool()>& done) {
  bool stop = false;
  bool finished = false;
  for (Side* side : sides)
    asio::co_spawn(io, run_side(*side, stop), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const auto limit = rtc::Clock::now() + 20s;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!(finished = done()) && rtc::Clock::now() < limit) {
          timer.expires_after(5ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
        stop = true;
      },
      asio::detached);
  io.restart();
  io.run();
  return finished;
}

bool run_until(asio::io_context& io, Side& a, Side& b, const std::function<bool()>& done) {
  return run_until(io, {&a, &b}, done);
}

// Once connected, one video and one audio packet per loop pass until `count` of each are written.
std::function<void(Side&)> sender(std::size_t count) {
  return [count](Side& s) {
    if (!s.peer.connected || s.video_seq >= count) return;
    std::vector<std::uint8_t> payload(300, static_cast<std::uint8_t>(s.video_seq));
    if (write_rtp_packet(s.peer, true,
                         OutgoingPacket{rtc::SharedBytes(payload), s.video_seq,
                                        static_cast<std::uint32_t>(s.video_seq * 3000), true, kVp8, std::nullopt},
                         CaptureTime{1700000000, 500000000}, rtc::Clock::now()))
      ++s.video_seq;
    if (write_rtp_packet_plain(
            s.peer, false,
            OutgoingPacket{rtc::SharedBytes(std::vector<std::uint8_t>(80, 1)), s.audio_seq,
                           static_cast<std::uint32_t>(s.audio_seq * 960), false, kOpus, std::nullopt},
            rtc::Clock::now()))
      ++s.audio_seq;
  };
}

// Negotiates b answering a's offer; a's candidate is trickled after the answer, as a gathering that ends late.
void negotiate(Side& a, Side& b) {
  auto offer = create_offer(a.peer, rtc::Direction::SendRecv, true, {});
  ASSERT_TRUE(offer) << fmt::format("{}", offer.error());
  auto answer = accept_offer(b.peer, *offer);
  ASSERT_TRUE(answer) << fmt::format("{}", answer.error());
  ASSERT_TRUE(accept_answer(a.peer, *answer));
  auto host = rtc::Candidate::host(a.peer.local_addr, "udp");
  ASSERT_TRUE(host);
  a.peer.engine.add_local_candidate(*host);
  ASSERT_TRUE(add_remote_candidate(b.peer, "a=" + host->to_sdp_string()));
}

class PeerToPeer : public ::testing::TestWithParam<std::string> {};

TEST_P(PeerToPeer, ConnectsAndCarriesRtpBothWaysDirectly) {
  asio::io_context io;
  Side a(make_peer(io, GetParam(), false));
  Side b(make_peer(io, GetParam()));
  negotiate(a, b);
  if (HasFatalFailure()) return;
  constexpr std::size_t kPackets = 20;
  a.tick = sender(kPackets);
  b.tick = sender(kPackets);
  const bool done = run_until(io, a, b, [&] {
    return a.received(kVp8) >= kPackets && b.received(kVp8) >= kPackets && a.received(kOpus) >= kPackets &&
           b.received(kOpus) >= kPackets;
  });
  EXPECT_TRUE(done) << "a got " << a.rtp.size() << ", b got " << b.rtp.size();
  EXPECT_TRUE(a.errors.empty()) << a.errors.front();
  EXPECT_TRUE(b.errors.empty()) << b.errors.front();
  EXPECT_TRUE(a.peer.connected && b.peer.connected);
  EXPECT_FALSE(a.closed || b.closed);

  for (const Side* s : {&a, &b}) {
    for (const auto& p : s->rtp) {
      if (p.pt != kVp8) continue;
      ASSERT_EQ(p.payload.size(), 300u);
      EXPECT_EQ(p.payload.span()[0], static_cast<std::uint8_t>(p.seq));
      EXPECT_EQ(p.timestamp, p.seq * 3000u);
      EXPECT_EQ(p.mid, s->peer.video_mid);
      ASSERT_TRUE(p.ext.abs_capture_time);
      EXPECT_EQ(p.ext.abs_capture_time->ntp, (std::uint64_t{1700000000 + 2208988800ULL} << 32) | 0x80000000ULL);
    }
  }
  EXPECT_EQ(b.peer.video_mid, a.peer.video_mid);
  EXPECT_EQ(b.peer.audio_mid, a.peer.audio_mid);
  EXPECT_EQ(a.peer.remote_addr, b.peer.local_addr);
  EXPECT_EQ(b.peer.remote_addr, a.peer.local_addr);
  EXPECT_EQ(connection_path(a.peer), ConnectionPath::Direct);
  EXPECT_EQ(connection_path(b.peer), ConnectionPath::Direct);
}

INSTANTIATE_TEST_SUITE_P(Client, PeerToPeer, ::testing::Values("127.0.0.1", "::1"), [](const auto& info) {
  return info.param == "::1" ? std::string("ipv6") : std::string("ipv4");
});

bool both_open(const Peer& p) {
  return p.channels[0] && p.channels[0]->open && p.channels[1] && p.channels[1]->open;
}

TEST(PeerChannels, ControlChannelsOpenAndCarryMessagesBothWays) {
  asio::io_context io;
  Side a(make_peer(io, "127.0.0.1", false));
  Side b(make_peer(io, "127.0.0.1"));
  negotiate(a, b);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run_until(io, a, b, [&] { return both_open(a.peer) && both_open(b.peer); }));
  // The answerer learns both slots from the offerer's channels opening.
  EXPECT_EQ(channel_role(b.peer, b.peer.channels[0]->id), ChannelSlot::Control);

  const std::vector<std::uint8_t> hello{1, 2, 3}, lossy{4, 5}, reply{6};
  EXPECT_EQ(write_channel(a.peer, ChannelSlot::Control, hello), true);
  EXPECT_EQ(write_channel(a.peer, ChannelSlot::ControlLossy, lossy), true);
  EXPECT_EQ(write_channel(b.peer, ChannelSlot::Control, reply), true);
  // Larger than the whole send budget: refused, not split.
  EXPECT_EQ(write_channel(a.peer, ChannelSlot::Control, std::vector<std::uint8_t>(200000, 0)), false);
  ASSERT_TRUE(run_until(io, a, b, [&] { return b.data.size() >= 2 && !a.data.empty(); }));
  for (const auto& d : b.data) {
    ASSERT_TRUE(channel_role(b.peer, d.id));
    EXPECT_TRUE(d.binary);
    EXPECT_EQ(d.bytes, *channel_role(b.peer, d.id) == ChannelSlot::Control ? hello : lossy);
  }
  EXPECT_EQ(channel_role(a.peer, a.data[0].id), ChannelSlot::Control);
  EXPECT_EQ(a.data[0].bytes, reply);
}

TEST(PeerLimiter, HoldsDatagramsBackAndReportsTheQueueDelay) {
  asio::io_context io;
  Side a(make_peer(io, "127.0.0.1", false));
  Side b(make_peer(io, "127.0.0.1"));
  negotiate(a, b);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run_until(io, a, b, [&] { return a.peer.connected && b.peer.connected; }));

  // 1000 bytes/s from a 1-byte bucket: the first datagram goes into debt, the next waits.
  set_send_limiter(a.peer, send_limit::Fixed{8000, 1}, rtc::Clock::now());
  auto write = [&](std::uint64_t seq) {
    return write_rtp_packet_plain(a.peer, true,
                                  OutgoingPacket{rtc::SharedBytes(std::vector<std::uint8_t>(500, 9)), seq,
                                                 static_cast<std::uint32_t>(seq), false, kVp8, std::nullopt},
                                  rtc::Clock::now());
  };
  ASSERT_TRUE(write(100));
  ASSERT_TRUE(write(101));
  const auto before = rtc::Clock::now();
  std::optional<rtc::Instant> release;
  for (int i = 0; i < 50 && !release; ++i) {
    auto out = drive_once(io, a.peer);
    ASSERT_TRUE(out);
    if (std::holds_alternative<DriveOutcome::WaitUntil>(out->value) && !a.peer.transmit_queue.empty()) {
      // The pass may ask to wake earlier for the engine's own timers; the bucket itself holds the datagram until
      // this instant (asked of a copy, so the leg's bucket is left as it was).
      SendLimiter copy = a.peer.limiter;
      release = admit_datagram(copy, a.peer.transmit_queue.front().contents.size(), rtc::Clock::now(), std::nullopt);
    }
  }
  ASSERT_TRUE(release);
  // The engine's own reports share the bucket, so the datagram that went first may be a small one; even the
  // smallest keeps the next waiting for some 60 ms.
  EXPECT_GT(*release, before + 50ms);
  EXPECT_GE(a.peer.transmit_queue.size(), 1u);

  // A packet left in the engine's queue ages while the limiter holds the leg.
  ASSERT_TRUE(write(102));
  std::this_thread::sleep_until(std::max(*release, rtc::Clock::now() + 300ms));
  auto out = drive_once(io, a.peer);
  ASSERT_TRUE(out);
  // The held datagram went first; the aged packet now waits in turn.
  ASSERT_TRUE(std::holds_alternative<DriveOutcome::WaitUntil>(out->value));
  EXPECT_GE(a.peer.transmit_queue.size(), 1u);
  EXPECT_GE(take_send_queue_delay(a.peer, rtc::Clock::now()), 300ms);

  set_send_limiter(a.peer, send_limit::Off{}, rtc::Clock::now());
  const auto delivered = [&](std::uint16_t seq) {
    return std::any_of(b.rtp.begin(), b.rtp.end(), [seq](const auto& p) { return p.pt == kVp8 && p.seq == seq; });
  };
  EXPECT_TRUE(run_until(io, a, b, [&] { return delivered(100) && delivered(101) && delivered(102); }));
  // Taking the delay starts the count again: with nothing queued any more the next one is zero.
  (void)take_send_queue_delay(a.peer, rtc::Clock::now());
  EXPECT_EQ(take_send_queue_delay(a.peer, rtc::Clock::now()), rtc::Duration::zero());
  EXPECT_TRUE(a.errors.empty() && b.errors.empty());
}

TEST(PeerLimiter, ChannelMessageOvertakesTheKeyFrameTheLimiterHolds) {
  asio::io_context io;
  Side a(make_peer(io, "127.0.0.1", false));
  Side b(make_peer(io, "127.0.0.1"));
  negotiate(a, b);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run_until(io, a, b, [&] { return both_open(a.peer) && both_open(b.peer); }));

  // A key frame of ten packets at 1000 bytes/s from a 1-byte bucket: all but the first wait for seconds.
  set_send_limiter(a.peer, send_limit::Fixed{8000, 1}, rtc::Clock::now());
  constexpr std::uint64_t kPackets = 10;
  for (std::uint64_t seq = 0; seq < kPackets; ++seq)
    ASSERT_TRUE(write_rtp_packet_plain(a.peer, true,
                                       OutgoingPacket{rtc::SharedBytes(std::vector<std::uint8_t>(1000, 9)), seq, 0,
                                                      seq + 1 == kPackets, kVp8, std::nullopt},
                                       rtc::Clock::now()));
  const auto drive_to_wait = [&] {
    for (int i = 0; i < 50; ++i) {
      auto out = drive_once(io, a.peer);
      if (!out) return false;
      if (std::holds_alternative<DriveOutcome::WaitUntil>(out->value)) return true;
    }
    return false;
  };
  ASSERT_TRUE(drive_to_wait());
  ASSERT_FALSE(a.peer.transmit_queue.empty());

  // Input written after the key frame, on a leg driven only by its owner's passes.
  const std::vector<std::uint8_t> input{7, 1, 30};
  ASSERT_EQ(write_channel(a.peer, ChannelSlot::Control, input), true);
  ASSERT_TRUE(drive_to_wait());
  // Only the viewer's side runs now: whatever reaches it left during those passes.
  ASSERT_TRUE(run_until(io, {&b}, [&] { return !b.data.empty(); }));
  EXPECT_EQ(b.data.front().bytes, input);
  EXPECT_LE(b.received(kVp8), 1u);
  EXPECT_FALSE(a.peer.transmit_queue.empty());
  EXPECT_TRUE(b.errors.empty()) << b.errors.front();
}

TEST(PeerRelay, RelayOnlyPeerReachesItsPeerThroughCoturn) {
  std::unique_ptr<testing::Coturn> coturn;
  try {
    coturn = std::make_unique<testing::Coturn>();
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  asio::io_context io;
  Side a(make_peer(io, "127.0.0.1", false));
  Side b(make_peer(io, "127.0.0.1"));

  std::optional<std::expected<rtc::SocketAddr, PeerError>> relayed;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        relayed.emplace(co_await turn::allocate_relay(a.peer, coturn->address(), "u", "p"));
      },
      asio::detached);
  io.restart();
  io.run();
  ASSERT_TRUE(relayed && *relayed) << (relayed ? fmt::format("{}", relayed->error()) : "no result");
  ASSERT_TRUE(a.peer.turn);

  auto offer = create_offer(a.peer, rtc::Direction::SendRecv, true, {});
  ASSERT_TRUE(offer);
  // One relay candidate, written in every bundled section.
  const auto in_offer = relayed_addrs_in_sdp(*offer);
  ASSERT_FALSE(in_offer.empty());
  for (const auto& addr : in_offer)
    EXPECT_EQ(addr, **relayed);
  auto answer = accept_offer(b.peer, *offer);
  ASSERT_TRUE(answer) << fmt::format("{}", answer.error());
  ASSERT_TRUE(accept_answer(a.peer, *answer));

  constexpr std::size_t kPackets = 10;
  a.tick = sender(kPackets);
  b.tick = sender(kPackets);
  const bool done = run_until(io, a, b, [&] { return a.received(kVp8) >= kPackets && b.received(kVp8) >= kPackets; });
  EXPECT_TRUE(done) << "a got " << a.rtp.size() << ", b got " << b.rtp.size();
  EXPECT_TRUE(a.errors.empty()) << a.errors.front();
  EXPECT_TRUE(b.errors.empty()) << b.errors.front();

  // Channel messages take the same relayed path.
  ASSERT_TRUE(run_until(io, a, b, [&] { return both_open(a.peer) && both_open(b.peer); }));
  const std::vector<std::uint8_t> hello{7, 8, 9};
  EXPECT_TRUE(write_channel(a.peer, ChannelSlot::Control, hello));
  EXPECT_TRUE(write_channel(b.peer, ChannelSlot::Control, hello));
  ASSERT_TRUE(run_until(io, a, b, [&] { return !a.data.empty() && !b.data.empty(); }));
  EXPECT_EQ(a.data[0].bytes, hello);
  EXPECT_EQ(b.data[0].bytes, hello);
  EXPECT_EQ(b.peer.remote_addr, **relayed);
  EXPECT_TRUE(a.peer.relayed_locally);
  EXPECT_EQ(connection_path(a.peer), ConnectionPath::RelayLocal);
  EXPECT_EQ(connection_path(b.peer), ConnectionPath::RelayRemote);

  // Dropping the peer releases its allocation (a Refresh with lifetime 0); the moved-from record holds none.
  EXPECT_EQ(coturn->log().find("lifetime=0"), std::string::npos);
  { Peer dropped = std::move(a.peer); }
  EXPECT_FALSE(a.peer.turn);
  bool released = false;
  for (int i = 0; i < 40 && !released; ++i) {
    released = coturn->log().find("lifetime=0") != std::string::npos;
    if (!released) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace zorvane::client
