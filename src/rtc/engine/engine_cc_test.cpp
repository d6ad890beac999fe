// Congestion control between two engines over a simulated path, in virtual time: transport-wide feedback, the
// send-side estimate under a bottleneck, and the pacer.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "rtc/cc/send_side_bwe.hpp"
#include "rtc/dtls/dtls.hpp"
#include "rtc/engine/engine.hpp"
#include "rtc/engine/test_bare_call.hpp"
#include "rtc/engine/test_loopback.hpp"
#include "rtc/srtp/srtp_session.hpp"
#include "rtc/stun/stun.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;
using testing::addr;
using testing::BareCall;
using testing::Link;
using testing::Loopback;
using testing::payload_of;
using testing::wire_rtp;

constexpr std::uint8_t kVp8 = 96;
constexpr std::uint8_t kOpus = 111;
constexpr std::size_t kPacket = 1200;
constexpr Duration kFrame = 33ms;

// A connected pair where A sends video (and audio when asked) to B.
struct CcCall {
  Loopback net;
  Mid video;
  std::optional<Mid> audio;
  std::uint64_t video_seq = 1;
  std::uint64_t audio_seq = 1;
  std::size_t seen_events = 0;
  std::optional<double> estimate;  // the last TWCC estimate A reported

  CcCall(Config a, Config b = Config(), bool with_audio = false) : net(std::move(a), std::move(b)) {
    net.negotiate([&](SdpChanges& c) {
      video = c.add_media(MediaKind::Video, Direction::SendOnly);
      if (with_audio) audio = c.add_media(MediaKind::Audio, Direction::SendOnly);
    });
    EXPECT_TRUE(net.run_until([&] { return net.connected(); }, 10s));
  }

  StreamTx& video_tx() { return *net.a().stream_tx(video); }
  StreamTx& audio_tx() { return *net.a().stream_tx(*audio); }

  // One video frame of `bytes`, cut into packets.
  void write_frame(std::size_t bytes) {
    const auto ts = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(net.now() - Instant{}).count() * 9 / 100);
    while (bytes > 0) {
      const std::size_t n = std::min(bytes, kPacket);
      bytes -= n;
      EXPECT_TRUE(video_tx().write_rtp(kVp8, video_seq, ts, net.now(), bytes == 0, {}, true,
                                       payload_of(static_cast<std::uint8_t>(video_seq), n)));
      ++video_seq;
    }
  }
  std::uint64_t write_audio() {
    const auto ts = static_cast<std::uint32_t>(audio_seq * 960);
    EXPECT_TRUE(audio_tx().write_rtp(kOpus, audio_seq, ts, net.now(), false, {}, false, payload_of(1, 100)));
    return audio_seq++;
  }
  void idle(Duration d) {
    net.run_until([] { return false; }, d);
  }

  // Picks up the estimates A reported since the last call.
  void follow_estimate() {
    const auto& events = net.a_events();
    for (; seen_events < events.size(); ++seen_events)
      if (auto* e = std::get_if<EgressBitrateEstimate>(&events[seen_events]); e && e->kind == BitrateEstimateKind::Twcc)
        estimate = e->bits_per_second;
  }

  // An encoder that follows the estimate (up to `ceiling`) at 30 frames a second, for `d`.
  void stream_adaptive(Duration d, double initial, double ceiling, const std::function<void()>& each_frame = {}) {
    for (Duration t{}; t < d; t += kFrame) {
      follow_estimate();
      const double rate = std::min(estimate.value_or(initial), ceiling);
      write_frame(static_cast<std::size_t>(rate / 8 / 30));
      idle(kFrame);
      if (each_frame) each_frame();
    }
    follow_estimate();
  }
};

std::vector<EgressBitrateEstimate> twcc_estimates(const std::vector<Event>& events) {
  std::vector<EgressBitrateEstimate> out;
  for (const auto& e : Loopback::all<EgressBitrateEstimate>(events))
    if (e.kind == BitrateEstimateKind::Twcc) out.push_back(e);
  return out;
}

struct FeedbackCase {
  const char* name;
  bool extension;  // the receiver offers the transport-cc header extension
  bool feedback;   // and its payloads the transport-cc feedback type
  bool acked;
};

class TransportFeedback : public ::testing::TestWithParam<FeedbackCase> {};

// The receiver reports arrivals only when both the extension and the feedback type were negotiated; the sender's
// register then matches them and the estimator sees the rate that arrived.
TEST_P(TransportFeedback, ReachesTheSendersRegisterWhenNegotiated) {
  const auto& c = GetParam();
  Config a;
  a.enable_bwe(1'000'000);
  Config b;
  if (!c.extension) b.extensions().remove(Extension::TransportCc);
  if (!c.feedback)
    for (auto& p : b.codecs().mutable_entries())
      p.fb.transport_cc = false;
  CcCall call(a, b);
  ASSERT_EQ(call.net.a().media(call.video)->extensions().id_of(Extension::TransportCc).has_value(), c.extension);
  // 500 kbit/s for three seconds.
  for (int i = 0; i < 90; ++i) {
    call.write_frame(500'000 / 8 / 30);
    call.idle(kFrame);
  }
  const SendSideBwe* bwe = call.net.a().bwe();
  ASSERT_NE(bwe, nullptr);
  const auto acked = bwe->gcc().acked_bps();
  EXPECT_EQ(acked.has_value(), c.acked);
  EXPECT_EQ(twcc_estimates(call.net.a_events()).empty(), !c.acked);
  // With feedback negotiated, the receiver's feedback timer sets its wake-ups.
  EXPECT_EQ(call.net.b_waits.contains(WakeReason::Twcc), c.acked);
  if (c.acked) {
    EXPECT_NEAR(*acked, 500'000, 100'000);
    // The round trip comes from the reception reports: 5 ms each way.
    EXPECT_GE(bwe->gcc().rtt(), 9ms);
    EXPECT_LE(bwe->gcc().rtt(), 15ms);
  }
  EXPECT_TRUE(call.net.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Engine, TransportFeedback,
                         ::testing::Values(FeedbackCase{"negotiated", true, true, true},
                                           FeedbackCase{"no_extension", false, true, false},
                                           FeedbackCase{"no_feedback_type", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Phase {
  double capacity_bps;
  Duration length;
  // Over the last third of the phase the estimate stays within these shares of the capacity; probing above it
  // may overshoot by a few percent before the queue it builds is seen.
  double min_share;
  double max_share;
};

struct BottleneckCase {
  const char* name;
  std::vector<Phase> phases;
  double loss = 0;
  std::size_t queue_bytes = 0;  // a shallow queue drops instead of delaying much; otherwise it holds 400 ms
};

class Bottleneck : public ::testing::TestWithParam<BottleneckCase> {};

// An encoder able to send far more than the path carries follows the estimate: it settles under the capacity,
// backs off when the capacity drops and climbs again when it rises.
TEST_P(Bottleneck, EstimateSettlesUnderTheCapacity) {
  const auto& c = GetParam();
  constexpr double kInitial = 800'000;
  Config a;
  a.enable_bwe(static_cast<std::uint64_t>(kInitial));
  CcCall call(a);
  Link& link = call.net.a_to_b();
  link.loss = c.loss;
  link.queue_bytes = c.queue_bytes;
  if (!c.queue_bytes) link.queue_time = 400ms;
  for (const auto& phase : c.phases) {
    link.capacity_bps = phase.capacity_bps;
    const Instant start = call.net.now();
    double low = 1e12, high = 0;
    call.stream_adaptive(phase.length, kInitial, 8'000'000, [&] {
      if (call.net.now() - start < phase.length * 2 / 3 || !call.estimate) return;
      low = std::min(low, *call.estimate);
      high = std::max(high, *call.estimate);
    });
    EXPECT_GE(low, phase.min_share * phase.capacity_bps) << phase.capacity_bps;
    EXPECT_LE(high, phase.max_share * phase.capacity_bps) << phase.capacity_bps;
  }
  EXPECT_TRUE(call.net.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Engine, Bottleneck,
    ::testing::Values(BottleneckCase{"steady_2_mbit", {{2e6, 30s, 0.6, 1.05}}},
                      BottleneckCase{"capacity_drops", {{2e6, 30s, 0.6, 1.05}, {1e6, 15s, 0.6, 1.05}}},
                      BottleneckCase{"capacity_rises", {{1e6, 30s, 0.6, 1.05}, {3e6, 40s, 0.6, 1.05}}},
                      BottleneckCase{"one_percent_loss", {{2e6, 30s, 0.6, 1.05}}, 0.01},
                      BottleneckCase{"shallow_queue", {{2e6, 30s, 0.6, 1.05}}, 0, 15'000}),
    [](const auto& info) { return std::string(info.param.name); });

struct PacingCase {
  const char* name;
  bool bwe;
  Duration min_burst_spread;  // from the first to the last video packet of the keyframe leaving A
  Duration max_burst_spread;
  Duration min_audio_delay;  // the largest write-to-arrival time of audio written during the burst
  Duration max_audio_delay;
};

class KeyframeBurst : public ::testing::TestWithParam<PacingCase> {};

// A 200 kB keyframe on a 4 Mbit/s path: paced, it leaves over most of a second and audio written meanwhile goes
// ahead of it; unpaced, it leaves at once and audio waits behind it in the path's queue.
TEST_P(KeyframeBurst, AudioStaysAheadOnlyWhenPaced) {
  const auto& c = GetParam();
  Config a;
  if (c.bwe) a.enable_bwe(1'000'000);
  CcCall call(a, Config(), true);
  call.net.a_to_b().capacity_bps = 4e6;
  const std::uint32_t video_ssrc = call.video_tx().ssrc();
  std::vector<Instant> video_sent;
  call.net.drop = [&](const Transmit& t) {
    if (auto h = wire_rtp(t); h && h->ssrc == video_ssrc) video_sent.push_back(call.net.now());
    return false;
  };
  // A second of audio and light video before the burst, for the estimate to settle.
  for (int i = 0; i < 50; ++i) {
    call.write_audio();
    if (i % 2 == 0) call.write_frame(2400);
    call.idle(20ms);
  }
  video_sent.clear();
  const Instant burst = call.net.now();
  call.write_frame(200'000);
  std::map<std::uint16_t, Instant> audio_written;
  for (int i = 0; i < 40; ++i) {
    audio_written[static_cast<std::uint16_t>(call.write_audio())] = call.net.now();
    call.idle(20ms);
  }
  call.idle(1s);

  ASSERT_EQ(video_sent.size(), (200'000 + kPacket - 1) / kPacket);
  // Held back, the burst leaves when the pacer's wake-ups say.
  EXPECT_EQ(call.net.a_waits.contains(WakeReason::Pacer), c.bwe);
  const Duration spread = video_sent.back() - video_sent.front();
  EXPECT_EQ(video_sent.front(), burst);
  EXPECT_GE(spread, c.min_burst_spread);
  EXPECT_LE(spread, c.max_burst_spread);

  Duration worst{};
  std::size_t arrived = 0;
  for (const auto& p : Loopback::all<RtpPacket>(call.net.b_events())) {
    if (p.mid != *call.audio) continue;
    auto it = audio_written.find(p.seq);
    if (it == audio_written.end()) continue;
    ++arrived;
    worst = std::max(worst, p.arrival - it->second);
  }
  EXPECT_EQ(arrived, audio_written.size());
  EXPECT_GE(worst, c.min_audio_delay);
  EXPECT_LE(worst, c.max_audio_delay);
  EXPECT_EQ(twcc_estimates(call.net.a_events()).empty(), !c.bwe);
  EXPECT_TRUE(call.net.errors.empty());
}

// Paced at 2.5 times the 1 Mbit/s estimate, 200 kB take about 640 ms and never queue on the 4 Mbit/s path; sent at
// once they queue there for 400 ms.
INSTANTIATE_TEST_SUITE_P(Engine, KeyframeBurst,
                         ::testing::Values(PacingCase{"paced", true, 500ms, 1000ms, 5ms, 15ms},
                                           PacingCase{"unpaced", false, 0ms, 0ms, 300ms, 450ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EngineRemb, ReachesTheSenderAsAnEstimate) {
  BareCall call;
  ASSERT_NO_FATAL_FAILURE(call.connect(Direction::SendOnly));
  bool sent = false;
  const auto send_remb = [&](const std::vector<Transmit>&, std::vector<Transmit>& to_a) {
    if (sent) return;
    std::vector<std::uint8_t> rtcp;
    write_rtcp(rtcp, ReceiverReport{0x1234, {}});
    write_rtcp(rtcp, Remb{0x1234, 750'000, {call.a.stream_tx(call.video)->ssrc()}});
    ASSERT_TRUE(call.peer->srtp->protect_rtcp(rtcp));
    to_a.push_back(Transmit{call.peer->here, call.a_addr, std::move(rtcp)});
    sent = true;
  };
  ASSERT_NO_FATAL_FAILURE(call.run([&] { return Loopback::has<EgressBitrateEstimate>(call.events); }, send_remb));
  ASSERT_TRUE(sent);
  const auto estimates = Loopback::all<EgressBitrateEstimate>(call.events);
  ASSERT_EQ(estimates.size(), 1u);
  EXPECT_EQ(estimates[0].kind, BitrateEstimateKind::Remb);
  EXPECT_NEAR(estimates[0].bits_per_second, 750'000, 750'000 * 0.001);  // the mantissa rounds down
}

// The receiver's own REMB goes out in its next feedback, and only the latest of those asked before it.
TEST(EngineRemb, TheReceiversRembGoesOutInItsNextFeedback) {
  CcCall call(Config{});
  call.write_frame(kPacket);
  call.idle(100ms);
  const std::uint32_t ssrc = call.video_tx().ssrc();
  const auto remb_estimates = [&] {
    std::vector<double> out;
    for (const auto& e : Loopback::all<EgressBitrateEstimate>(call.net.a_events()))
      if (e.kind == BitrateEstimateKind::Remb) out.push_back(e.bits_per_second);
    return out;
  };
  ASSERT_TRUE(remb_estimates().empty());
  call.net.b().send_remb(3'000'000, {ssrc});
  call.net.b().send_remb(1'200'000, {ssrc});
  // Well inside the regular report interval: the REMB does not wait for the next report.
  call.idle(50ms);
  const auto estimates = remb_estimates();
  ASSERT_EQ(estimates.size(), 1u);
  EXPECT_NEAR(estimates[0], 1'200'000, 1'200'000 * 0.001);
  call.idle(2s);
  EXPECT_EQ(remb_estimates().size(), 1u) << "sent once";
}

// Packets no receive stream takes are still reported in transport-wide feedback, or the sender counts them lost.
TEST(EngineTwcc, ReportsPacketsNoStreamTakes) {
  BareCall call;
  ASSERT_NO_FATAL_FAILURE(call.connect(Direction::RecvOnly));
  const Media& video = *call.a.media(call.video);
  constexpr std::uint8_t kStrayPt = 50;
  ASSERT_FALSE(video.payload(kStrayPt) || video.repaired_by(kStrayPt));
  const auto id = video.extensions().id_of(Extension::TransportCc);
  ASSERT_TRUE(id);
  ExtensionMap map;
  map.set(*id, Extension::TransportCc);
  const std::set<std::uint16_t> numbers{700, 701, 702, 703, 704};

  std::set<std::uint16_t> reported;  // the numbers A's feedback lists as received
  bool sent = false;
  const auto exchange = [&](const std::vector<Transmit>& from_a, std::vector<Transmit>& to_a) {
    for (const auto& t : from_a) {
      auto d = Datagram::parse(std::span<const std::uint8_t>(t.contents));
      if (!d || d->kind() != Datagram::Kind::Rtcp) continue;
      ASSERT_TRUE(call.peer->srtp->unprotect_rtcp(d->mutable_bytes()));
      auto packets = parse_rtcp(d->bytes());
      ASSERT_TRUE(packets);
      for (const auto& p : *packets)
        if (auto* fb = std::get_if<TwccFeedback>(&p))
          for (std::size_t i = 0; i < fb->packets.size(); ++i)
            if (fb->packets[i]) reported.insert(static_cast<std::uint16_t>(fb->base_seq + i));
    }
    if (sent) return;
    // An SSRC the SDP never announced, no mid and a payload type of no m-line: no stream takes them.
    for (const std::uint16_t n : numbers) {
      std::vector<std::uint8_t> rtp;
      ExtensionValues ext;
      ext.transport_cc = n;
      write_rtp_header(rtp, false, kStrayPt, n, 0, 0x5eed, ext, map, false);
      rtp.resize(rtp.size() + 100);
      ASSERT_TRUE(call.peer->srtp->protect_rtp(rtp));
      to_a.push_back(Transmit{call.peer->here, call.a_addr, std::move(rtp)});
    }
    sent = true;
  };
  ASSERT_NO_FATAL_FAILURE(call.run([&] { return reported.size() >= numbers.size(); }, exchange));
  EXPECT_FALSE(Loopback::has<RtpPacket>(call.events));
  EXPECT_EQ(reported, numbers);
}

}  // namespace
}  // namespace zorvane::rtc
