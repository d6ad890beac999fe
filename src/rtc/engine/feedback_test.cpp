// RTCP between two engines: reports, NACK and RTX, keyframe requests, statistics.
#include <gtest/gtest.h>

#include <set>

#include "rtc/engine/engine.hpp"
#include "rtc/engine/test_loopback.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;
using testing::Loopback;
using testing::payload_of;
using testing::wire_rtp;

constexpr std::uint8_t kFeedbackVp8 = 96;
constexpr std::uint8_t kFeedbackOpus = 111;

// A connected pair where A sends one medium to B.
struct FeedbackCall {
  Loopback net;
  Mid mid;

  FeedbackCall(MediaKind kind, Config a = Config(), Config b = Config()) : net(std::move(a), std::move(b)) {
    net.negotiate([&](SdpChanges& c) { mid = c.add_media(kind, Direction::SendOnly); });
    EXPECT_TRUE(net.run_until([&] { return net.connected(); }, 10s));
  }
  StreamTx& tx() { return *net.a().stream_tx(mid); }

  // One packet every `step`, sequence numbers from `first`, timestamps following the clock (`clock` per second),
  // each written nackable or not.
  void send(std::uint64_t first, std::size_t count, Duration step, std::uint8_t pt, bool nackable,
            std::size_t size = 1000, std::uint32_t clock = 90000) {
    const auto ticks = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(step).count()) *
                       clock / 1'000'000;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t seq = first + i;
      EXPECT_TRUE(tx().write_rtp(pt, seq, static_cast<std::uint32_t>(seq * ticks), net.now(), false, {}, nackable,
                                 payload_of(static_cast<std::uint8_t>(seq), size)));
      net.run_until([] { return false; }, step);
    }
  }
  void idle(Duration d) {
    net.run_until([] { return false; }, d);
  }

  // Distinct 16-bit numbers B delivered.
  std::set<std::uint16_t> delivered() {
    std::set<std::uint16_t> out;
    for (const auto& p : Loopback::all<RtpPacket>(net.b_events()))
      out.insert(p.seq);
    return out;
  }
};

struct WindowCase {
  const char* name;
  std::uint16_t window;
  std::size_t min_recovered;
  std::size_t max_recovered;
};

class NackWindow : public ::testing::TestWithParam<WindowCase> {};

// 500 packets lost in one burst, across the 16-bit wrap: the receive window bounds what can be asked for again.
TEST_P(NackWindow, BoundsWhatABurstLossRecovers) {
  Config receiver;
  receiver.nack_window(GetParam().window);
  FeedbackCall call(MediaKind::Video, Config(), receiver);
  const std::uint32_t ssrc = call.tx().ssrc();
  constexpr std::uint64_t kFirst = 64800;
  constexpr std::uint16_t kBurst = 65200 & 0xffff;
  call.net.drop = [&](const Transmit& t) {
    auto h = wire_rtp(t);
    if (!h || h->ssrc != ssrc) return false;
    const std::uint16_t from_burst = static_cast<std::uint16_t>(h->seq - kBurst);
    return from_burst < 500;
  };
  call.send(kFirst, 1100, 1ms, kFeedbackVp8, true);
  call.idle(1s);

  const auto got = call.delivered();
  std::size_t recovered = 0;
  for (std::uint32_t i = 0; i < 500; ++i)
    recovered += got.count(static_cast<std::uint16_t>(kBurst + i));
  EXPECT_GE(recovered, GetParam().min_recovered);
  EXPECT_LE(recovered, GetParam().max_recovered);
  EXPECT_EQ(got.size(), 600 + recovered);
  // Each asked for once; with the small window some come back after the window has moved past them.
  EXPECT_GE(call.tx().rtx_packets_sent(), recovered);
  EXPECT_LE(call.tx().rtx_packets_sent(), GetParam().max_recovered);
  EXPECT_TRUE(call.net.errors.empty());
  // The receiver waited on its NACK timer, not only on reports and consent.
  EXPECT_TRUE(call.net.b_waits.contains(WakeReason::Nack));
  for (const auto& p : Loopback::all<RtpPacket>(call.net.b_events())) {
    ASSERT_EQ(p.pt, kFeedbackVp8);  // RTX unwrapped
    ASSERT_EQ(p.ssrc, ssrc);
    ASSERT_EQ(p.payload.span()[0], static_cast<std::uint8_t>(p.seq_ext - (1u << 16)));
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, NackWindow,
                         ::testing::Values(WindowCase{"floor_100", 100, 70, 100},
                                           WindowCase{"window_4096", 4096, 500, 500}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EngineRtx, RatioCapHoldsUnderHalfLoss) {
  FeedbackCall call(MediaKind::Video);
  call.tx().set_rtx_cache(4096, 3s, 0.3f);
  const std::uint32_t ssrc = call.tx().ssrc();
  call.net.drop = [&](const Transmit& t) {
    auto h = wire_rtp(t);
    return h && h->ssrc == ssrc && h->seq % 2 == 1;
  };
  call.send(1, 3000, 1ms, kFeedbackVp8, true);
  call.idle(1s);
  const double media = static_cast<double>(call.tx().bytes_sent());
  const double rtx = static_cast<double>(call.tx().rtx_bytes_sent());
  EXPECT_LE(rtx, 0.3 * media);
  // The cap, not the demand (half of all packets, several times over), is what limited it.
  EXPECT_GE(rtx, 0.25 * media);
  EXPECT_LT(call.delivered().size(), 3000u);
}

TEST(EngineRtx, AudioRetransmitsOnlyWhatWasWrittenNackable) {
  // Opus with NACK but no RTX: what is resent goes on the media SSRC with its own number.
  Config sender;
  const auto& entries = sender.codecs().entries();
  const auto opus =
      std::find_if(entries.begin(), entries.end(), [](const PayloadParams& p) { return p.pt == kFeedbackOpus; });
  ASSERT_NE(opus, entries.end());
  ASSERT_FALSE(opus->rtx);
  sender.codecs().set_nack(static_cast<std::size_t>(opus - entries.begin()), true);
  Config receiver = sender;
  FeedbackCall call(MediaKind::Audio, sender, receiver);
  ASSERT_FALSE(call.tx().has_rtx());
  const std::uint32_t ssrc = call.tx().ssrc();
  std::set<std::uint16_t> dropped;
  call.net.drop = [&](const Transmit& t) {
    auto h = wire_rtp(t);
    if (!h || h->ssrc != ssrc || h->seq % 10 != 5) return false;
    return dropped.insert(h->seq).second;  // the first copy only
  };
  call.send(65500, 50, 20ms, kFeedbackOpus, false, 80, 48000);
  EXPECT_EQ(call.tx().rtx_cached(), 0u);
  call.send(65550, 50, 20ms, kFeedbackOpus, true, 80, 48000);  // across the wrap
  call.idle(500ms);
  const auto got = call.delivered();
  for (std::uint64_t s = 65500; s < 65600; ++s) {
    const auto seq = static_cast<std::uint16_t>(s);
    const bool lost = seq % 10 == 5;
    EXPECT_EQ(got.count(seq), !lost || s >= 65550) << s;
  }
  EXPECT_EQ(call.tx().rtx_packets_sent(), 5u);
  EXPECT_EQ(call.tx().rtx_cached(), 50u);
}

TEST(EngineRtx, NoNackWithoutNegotiatedFeedback) {
  FeedbackCall call(MediaKind::Audio);  // the stock Opus entry has no NACK
  const std::uint32_t ssrc = call.tx().ssrc();
  call.net.drop = [&](const Transmit& t) {
    auto h = wire_rtp(t);
    return h && h->ssrc == ssrc && h->seq == 10;
  };
  call.send(1, 20, 20ms, kFeedbackOpus, true, 80, 48000);
  call.idle(300ms);
  EXPECT_EQ(call.delivered().size(), 19u);
  EXPECT_EQ(call.net.b().stream_rx(call.mid)->nacks_sent(), 0u);
  EXPECT_EQ(call.tx().nacks_received(), 0u);
}

class KeyframeRequests : public ::testing::TestWithParam<KeyframeKind> {};

TEST_P(KeyframeRequests, ReachTheSender) {
  FeedbackCall call(MediaKind::Video);
  call.send(1, 5, 10ms, kFeedbackVp8, true);
  StreamRx* rx = call.net.b().stream_rx(call.mid);
  ASSERT_NE(rx, nullptr);
  rx->request_keyframe(GetParam());
  ASSERT_TRUE(call.net.run_until([&] { return Loopback::has<KeyframeRequest>(call.net.a_events()); }, 100ms));
  auto req = Loopback::all<KeyframeRequest>(call.net.a_events());
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].mid, call.mid);
  EXPECT_EQ(req[0].kind, GetParam());
  EXPECT_FALSE(req[0].rid);
  EXPECT_EQ(rx->plis_sent(), 1u);
  // Both sides count keyframe requests of either kind.
  EXPECT_EQ(call.tx().plis_received(), 1u);
  // Sent once: regular reports that follow carry no repeat.
  call.idle(2s);
  EXPECT_EQ(Loopback::all<KeyframeRequest>(call.net.a_events()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Engine, KeyframeRequests, ::testing::Values(KeyframeKind::Pli, KeyframeKind::Fir),
                         [](const auto& info) { return info.param == KeyframeKind::Pli ? "pli" : "fir"; });

TEST(EngineReports, SenderReportMapsRtpTimeToTheSendersClock) {
  FeedbackCall call(MediaKind::Video);
  call.send(1, 300, 10ms, kFeedbackVp8, true);  // 3 s
  auto packets = Loopback::all<RtpPacket>(call.net.b_events());
  ASSERT_FALSE(packets.front().last_sr);  // nothing reported yet
  const auto& last = packets.back();
  ASSERT_TRUE(last.last_sr);
  const SenderInfo& sr = *last.last_sr;
  EXPECT_GT(sr.packets, 0u);
  EXPECT_EQ(sr.octets, sr.packets * 1000u);
  // The reported RTP time is that of the report's instant on the stream's clock: packets written then carry it.
  const auto since_sr = std::chrono::duration_cast<std::chrono::microseconds>(last.arrival - sr.received).count();
  const auto ts_since = static_cast<std::int32_t>(last.timestamp - sr.rtp_time);
  EXPECT_NEAR(ts_since, since_sr * 90 / 1000, 90 * 10);  // within one packet interval
  // Two reports one second apart advance NTP and RTP alike.
  std::optional<SenderInfo> first;
  for (const auto& p : packets)
    if (p.last_sr && !first) first = p.last_sr;
  ASSERT_TRUE(first);
  ASSERT_NE(first->ntp, sr.ntp);
  const double ntp_seconds = static_cast<double>(sr.ntp - first->ntp) / 4294967296.0;
  EXPECT_NEAR(static_cast<double>(sr.rtp_time - first->rtp_time) / 90000.0, ntp_seconds, 0.001);
}

TEST(EngineReports, StatisticsEveryIntervalWithPlausibleCounts) {
  Config a, b;
  a.stats_interval(1s);
  b.stats_interval(1s);
  FeedbackCall call(MediaKind::Video, a, b);
  const std::uint32_t ssrc = call.tx().ssrc();
  // One in ten lost for good: the RTX stream is dropped too.
  call.net.drop = [&](const Transmit& t) {
    auto h = wire_rtp(t);
    return h && (h->ssrc == ssrc ? h->seq % 10 == 0 : h->ssrc == call.tx().rtx_ssrc());
  };
  call.send(1, 400, 10ms, kFeedbackVp8, true);
  call.idle(50ms);
  const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(call.net.now() - Instant{}).count();
  auto peer_a = Loopback::all<PeerStats>(call.net.a_events());
  EXPECT_NEAR(static_cast<double>(peer_a.size()), static_cast<double>(whole_seconds), 1.0);
  for (std::size_t i = 1; i < peer_a.size(); ++i)
    EXPECT_GE(peer_a[i].bytes_tx, peer_a[i - 1].bytes_tx);
  EXPECT_GT(peer_a.back().bytes_tx, 400u * 1000u);
  EXPECT_GT(peer_a.back().bytes_rx, 0u);  // B's reports
  EXPECT_TRUE(peer_a.back().rtt);

  auto egress = Loopback::all<MediaEgressStats>(call.net.a_events());
  ASSERT_FALSE(egress.empty());
  const auto& e = egress.back();
  EXPECT_EQ(e.mid, call.mid);
  EXPECT_GT(e.packets, 300u);
  EXPECT_EQ(e.bytes, e.packets * 1000u);
  EXPECT_GT(e.nacks_received, 0u);
  ASSERT_TRUE(e.rtt);
  EXPECT_GE(*e.rtt, 9ms);  // 5 ms each way
  EXPECT_LE(*e.rtt, 12ms);
  ASSERT_TRUE(e.loss);
  EXPECT_NEAR(*e.loss, 0.1, 0.05);

  auto ingress = Loopback::all<MediaIngressStats>(call.net.b_events());
  ASSERT_GE(ingress.size(), 3u);
  const auto& i = ingress.back();
  EXPECT_EQ(i.mid, call.mid);
  EXPECT_GT(i.packets, 300u);
  EXPECT_EQ(i.bytes, i.packets * 1000u);
  EXPECT_GT(i.nacks_sent, 0u);
  EXPECT_EQ(i.plis_sent, 0u);
  ASSERT_TRUE(ingress[ingress.size() - 2].loss);
  EXPECT_NEAR(*ingress[ingress.size() - 2].loss, 0.1, 0.03);
  ASSERT_TRUE(i.rtt);
  EXPECT_LT(i.jitter, 90.0);  // steady pacing, fixed latency: well under a millisecond
}

}  // namespace
}  // namespace zorvane::rtc
