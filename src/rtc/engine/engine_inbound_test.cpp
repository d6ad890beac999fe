// What a remote that holds the connection's keys can make the engine keep: RTP and RTCP of SSRCs it invents, sent
// from the engine's own parts standing in for the far end, in virtual time.
#include <gtest/gtest.h>

#include <set>

#include "rtc/engine/engine.hpp"
#include "rtc/engine/inbound_ssrcs.hpp"
#include "rtc/engine/test_bare_call.hpp"
#include "rtc/engine/test_loopback.hpp"
#include "rtc/rtp/rtcp.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;
using testing::bare_rtp;
using testing::BareCall;
using testing::Loopback;

constexpr std::uint32_t kFirstSprayed = 0x10000000;
constexpr std::size_t kSpray = 2000;

// The sprayed SSRCs the engine keeps SRTP state for.
std::size_t held(const Engine& e, std::uint32_t first, std::size_t n) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i)
    out += e.holds_inbound_ssrc(first + static_cast<std::uint32_t>(i)) ? 1 : 0;
  return out;
}

std::uint8_t video_pt(const Engine& e, const Mid& mid) {
  return e.media(mid)->spec().payloads.front().pt;
}

// Sends `n` RTP packets of new SSRCs from `first` on, once.
auto spray(BareCall& call, std::uint8_t pt, std::uint32_t first, std::size_t n, bool& sent) {
  return [&call, pt, first, n, &sent](const std::vector<Transmit>&, std::vector<Transmit>& to_a) {
    if (sent) return;
    for (std::size_t i = 0; i < n; ++i) {
      auto rtp = bare_rtp(*call.peer, pt, static_cast<std::uint16_t>(i), first + static_cast<std::uint32_t>(i));
      ASSERT_FALSE(rtp.empty());
      to_a.push_back(Transmit{call.peer->here, call.a_addr, std::move(rtp)});
    }
    sent = true;
  };
}

// A picture loss report for A's video from `sender`, once.
auto pli_from(BareCall& call, std::uint32_t sender, bool& sent) {
  return [&call, sender, &sent](const std::vector<Transmit>&, std::vector<Transmit>& to_a) {
    if (sent) return;
    std::vector<std::uint8_t> rtcp;
    write_rtcp(rtcp, ReceiverReport{sender, {}});
    write_rtcp(rtcp, Pli{sender, call.a.stream_tx(call.video)->ssrc()});
    ASSERT_TRUE(call.peer->srtp->protect_rtcp(rtcp));
    to_a.push_back(Transmit{call.peer->here, call.a_addr, std::move(rtcp)});
    sent = true;
  };
}

TEST(EngineInbound, ALegThatTakesNoMediaDropsRtpBeforeUnprotectingIt) {
  BareCall call;
  ASSERT_NO_FATAL_FAILURE(call.connect(Direction::SendOnly));
  bool sprayed = false;
  // The payload type of A's own video: the packets would be media, had A asked for any.
  ASSERT_NO_FATAL_FAILURE(
      call.run([&] { return sprayed; }, spray(call, video_pt(call.a, call.video), kFirstSprayed, kSpray, sprayed)));
  EXPECT_EQ(held(call.a, kFirstSprayed, kSpray), 0u) << "no SRTP state for any sprayed SSRC";
  EXPECT_FALSE(Loopback::has<RtpPacket>(call.events));
  // The reports of the far end still come through: only media is refused.
  bool asked = false;
  ASSERT_NO_FATAL_FAILURE(
      call.run([&] { return Loopback::has<KeyframeRequest>(call.events); }, pli_from(call, 0x4242, asked)));
  EXPECT_TRUE(call.a.holds_inbound_ssrc(0x4242));
}

TEST(EngineInbound, AReceivingLegKeepsAFewUnannouncedSsrcsAndTheAnnouncedOneFlows) {
  BareCall call;
  ASSERT_NO_FATAL_FAILURE(call.connect(Direction::RecvOnly));
  const std::uint8_t pt = video_pt(call.a, call.video);
  const std::uint32_t announced = call.answerer.stream_tx(call.video)->ssrc();
  bool sprayed = false;
  ASSERT_NO_FATAL_FAILURE(call.run([&] { return sprayed; }, spray(call, pt, kFirstSprayed, kSpray, sprayed)));
  EXPECT_EQ(held(call.a, kFirstSprayed, kSpray), InboundSsrcs::kMaxUnannounced);
  EXPECT_TRUE(call.a.holds_inbound_ssrc(kFirstSprayed)) << "the first ones took the places";
  EXPECT_FALSE(call.a.holds_inbound_ssrc(kFirstSprayed + kSpray - 1));
  // Every packet taken is handed out by the next round.
  ASSERT_NO_FATAL_FAILURE(
      call.run([&] { return Loopback::all<RtpPacket>(call.events).size() >= InboundSsrcs::kMaxUnannounced; },
               [](const auto&, auto&) {}));
  std::set<std::uint32_t> delivered;
  for (const auto& p : Loopback::all<RtpPacket>(call.events))
    delivered.insert(p.ssrc);
  EXPECT_EQ(delivered.size(), InboundSsrcs::kMaxUnannounced) << "no more streams than places";

  // The announced stream is never refused, however full the places are.
  bool sent = false;
  const auto announced_arrived = [&] {
    for (const auto& p : Loopback::all<RtpPacket>(call.events))
      if (p.ssrc == announced) return true;
    return false;
  };
  ASSERT_NO_FATAL_FAILURE(call.run(announced_arrived, spray(call, pt, announced, 1, sent)));
  EXPECT_TRUE(announced_arrived());

  // Once the sprayed ones fall quiet, a new SSRC takes the place of one of them.
  const Instant quiet = call.now + InboundSsrcs::kIdle;
  ASSERT_NO_FATAL_FAILURE(call.run([&] { return call.now >= quiet; }, [](const auto&, auto&) {}));
  constexpr std::uint32_t kLater = 0x20000000;
  bool later = false;
  ASSERT_NO_FATAL_FAILURE(call.run([&] { return later; }, spray(call, pt, kLater, 1, later)));
  EXPECT_TRUE(call.a.holds_inbound_ssrc(kLater));
  EXPECT_EQ(held(call.a, kFirstSprayed, kSpray), InboundSsrcs::kMaxUnannounced - 1);
}

TEST(EngineInbound, ReportsOfInventedSendersAreHeldToTheSameFewPlaces) {
  BareCall call;
  ASSERT_NO_FATAL_FAILURE(call.connect(Direction::SendOnly));
  bool sent = false;
  const auto reports = [&](const std::vector<Transmit>&, std::vector<Transmit>& to_a) {
    if (sent) return;
    for (std::size_t i = 0; i < kSpray; ++i) {
      std::vector<std::uint8_t> rtcp;
      write_rtcp(rtcp, ReceiverReport{kFirstSprayed + static_cast<std::uint32_t>(i), {}});
      ASSERT_TRUE(call.peer->srtp->protect_rtcp(rtcp));
      to_a.push_back(Transmit{call.peer->here, call.a_addr, std::move(rtcp)});
    }
    sent = true;
  };
  ASSERT_NO_FATAL_FAILURE(call.run([&] { return sent; }, reports));
  EXPECT_EQ(held(call.a, kFirstSprayed, kSpray), InboundSsrcs::kMaxUnannounced);
}

}  // namespace
}  // namespace zorvane::rtc
