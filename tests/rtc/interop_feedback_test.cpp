// RTCP feedback against Chromium: loss recovery (NACK/RTX) for what we send, and transport-wide congestion
// control both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "interop_support.hpp"

namespace zorvane::rtc::interop {
namespace {

using namespace std::chrono_literals;

// What the page's getStats said last (inbound video, candidate pair).
struct ChromiumStats {
  int frames_decoded = 0;
  int nacks_sent = 0;
  int retransmitted_received = 0;
  int packets_lost = 0;
  std::optional<double> available_outgoing_bitrate;
  std::vector<std::string> errors;

  void take(const nlohmann::json& j) {
    if (j.contains("error")) errors.push_back(j["error"].get<std::string>());
    auto num = [&](const char* key, int& out) {
      if (j.contains(key) && j[key].is_number()) out = j[key].get<int>();
    };
    num("framesDecoded", frames_decoded);
    num("nacksSent", nacks_sent);
    num("retransmittedPacketsReceived", retransmitted_received);
    num("packetsLost", packets_lost);
    if (j.contains("availableOutgoingBitrate") && j["availableOutgoingBitrate"].is_number())
      available_outgoing_bitrate = j["availableOutgoingBitrate"].get<double>();
  }
};

// We offer send-only VP8 to the page in "receive" mode; the answer comes back through `on_peer`.
struct Vp8Call {
  Driver d;
  Mid video;
  std::optional<PendingOffer> pending;
  bool connected = false;
  ChromiumStats stats;
  std::string offer;

  explicit Vp8Call(Config config) : d(std::move(config)) {
    auto changes = d.engine().sdp_changes();
    video = changes.add_media(MediaKind::Video, Direction::SendOnly);
    auto applied = changes.apply();
    if (!applied) return;
    pending = std::move(applied->second);
    offer = applied->first.to_sdp_string();
  }

  void on_peer(const nlohmann::json& j) {
    const auto type = j["type"].get<std::string>();
    if (type == "answer") {
      accept_peer_answer(d.engine(), std::move(*pending), j);
      // As the program sets video send streams after an answer.
      if (auto* tx = d.engine().stream_tx(video)) tx->set_rtx_cache(4096, 3s, 0.3f);
    } else if (type == "report") {
      stats.take(j);
    }
  }
  void on_event(Event& e) {
    if (std::holds_alternative<Connected>(e)) connected = true;
  }
};

// VP8 alone, so that Chromium's answer cannot settle on another codec.
Config vp8_config() {
  Config config = program_config();
  config.clear_codecs().enable_vp8().enable_opus();
  return config;
}

class ChromiumFeedback : public Isolated {};

// The shim loses 5 % of our video packets (seeded); Chromium asks for them again, our retransmissions stay within
// the cap, and its decoder keeps going.
TEST_F(ChromiumFeedback, ItNacksOurDroppedVideoAndKeepsDecoding) {
  // Noise keeps the encoder at its target rate: some 80 packets a second to lose from.
  Vp8Source source(320, 240, 800, "snow");
  ASSERT_TRUE(source.running());
  PeerProcess peer({"/usr/bin/python3", kHere + "/chromium_peer.py", "receive"});
  ASSERT_TRUE(peer.running());
  Vp8Call call(vp8_config());
  ASSERT_FALSE(call.offer.empty());
  peer.send({{"type", "offer"}, {"sdp", call.offer}});
  std::mt19937 rng(5);
  std::bernoulli_distribution lose(0.05);
  call.d.drop = [&](const Transmit& t) { return is_rtp_with_pt(t, 96) && lose(rng); };
  std::optional<int> frames_at_first_nack;
  auto done = [&] {
    source.forward(call.d.engine().stream_tx(call.video), call.connected);
    if (!frames_at_first_nack && call.stats.nacks_sent > 0) frames_at_first_nack = call.stats.frames_decoded;
    // A good hundred frames decoded after loss recovery began, with some of them repaired by retransmissions.
    return frames_at_first_nack && call.stats.frames_decoded >= *frames_at_first_nack + 120 &&
           call.stats.retransmitted_received > 0 && call.d.dropped >= 20;
  };
  const bool ok = call.d.run(
      peer, [&](const nlohmann::json& j) { call.on_peer(j); }, [&](Event& e) { call.on_event(e); }, done, 50s);
  const auto& s = call.stats;
  EXPECT_TRUE(ok) << "frames decoded " << s.frames_decoded << " (at the first NACK "
                  << frames_at_first_nack.value_or(-1) << "), NACKs " << s.nacks_sent << ", retransmissions received "
                  << s.retransmitted_received << ", dropped by the shim " << call.d.dropped;
  for (const auto& e : s.errors)
    ADD_FAILURE() << "page: " << e;
  EXPECT_TRUE(call.connected);
  EXPECT_GE(call.d.dropped, 20u);
  EXPECT_GT(s.nacks_sent, 0);
  StreamTx* tx = call.d.engine().stream_tx(call.video);
  ASSERT_NE(tx, nullptr);
  ASSERT_TRUE(tx->has_rtx());
  EXPECT_GT(tx->rtx_packets_sent(), 0u);
  EXPECT_LE(static_cast<double>(tx->rtx_bytes_sent()), 0.3 * static_cast<double>(tx->bytes_sent()))
      << "RTX bytes " << tx->rtx_bytes_sent() << ", media bytes " << tx->bytes_sent();
  EXPECT_LE(static_cast<double>(tx->rtx_packets_sent()), 0.3 * static_cast<double>(tx->packets_sent()))
      << "RTX packets " << tx->rtx_packets_sent() << ", media packets " << tx->packets_sent();
  for (const auto& e : call.d.errors)
    ADD_FAILURE() << e;
}

// Our link to Chromium is capped at 1.5 Mbit/s with a 100 ms queue while the encoder makes more; our estimate,
// started above the cap, comes down under it and stays there.
TEST_F(ChromiumFeedback, OurEstimateConvergesBelowACappedLink) {
  constexpr double kCap = 1.5e6;
  Vp8Source source(320, 240, 3000, "snow");
  ASSERT_TRUE(source.running());
  PeerProcess peer({"/usr/bin/python3", kHere + "/chromium_peer.py", "receive"});
  ASSERT_TRUE(peer.running());
  Config config = vp8_config();
  config.enable_bwe(4'000'000);
  Vp8Call call(config);
  ASSERT_FALSE(call.offer.empty());
  peer.send({{"type", "offer"}, {"sdp", call.offer}});
  call.d.bottleneck.emplace(kCap, 100ms);
  std::vector<std::pair<Instant, double>> estimates;
  auto on_event = [&](Event& e) {
    call.on_event(e);
    if (auto* b = std::get_if<EgressBitrateEstimate>(&e); b && b->kind == BitrateEstimateKind::Twcc)
      estimates.emplace_back(Clock::now(), b->bits_per_second);
  };
  // Converged: estimates for 15 s, and every one of the last 5 s under the cap.
  auto converged = [&] {
    if (estimates.empty() || estimates.back().first - estimates.front().first < 15s) return false;
    const auto from = estimates.back().first - 5s;
    std::size_t n = 0;
    for (auto it = estimates.rbegin(); it != estimates.rend() && it->first >= from; ++it, ++n)
      if (it->second >= kCap) return false;
    return n >= 5;
  };
  // We write what the encoder makes up to 1.2 times the estimate, so that above the cap the link is kept full.
  auto done = [&] {
    const double estimate = estimates.empty() ? 4e6 : estimates.back().second;
    source.forward(call.d.engine().stream_tx(call.video), call.connected, 1.2 * estimate);
    return converged();
  };
  const bool ok = call.d.run(
      peer, [&](const nlohmann::json& j) { call.on_peer(j); }, on_event, done, 50s);
  double low = kCap * 10, high = 0;
  for (const auto& [at, bps] : estimates) {
    low = std::min(low, bps);
    high = std::max(high, bps);
  }
  EXPECT_TRUE(ok) << estimates.size() << " estimates between " << low << " and " << high << " bit/s, last "
                  << (estimates.empty() ? 0.0 : estimates.back().second);
  for (const auto& e : call.stats.errors)
    ADD_FAILURE() << "page: " << e;
  EXPECT_TRUE(call.connected);
  EXPECT_GT(call.d.dropped, 0u) << "the encoder never filled the capped link";
  ASSERT_FALSE(estimates.empty());
  // Under the cap, yet not collapsed: the link still carries a good part of it.
  EXPECT_LT(estimates.back().second, kCap);
  EXPECT_GT(estimates.back().second, 0.4 * kCap);
  for (const auto& e : call.d.errors)
    ADD_FAILURE() << e;
}

// Chromium sends its fake camera; the transport-cc feedback we return is what lets its estimate grow from its
// start value.
TEST_F(ChromiumFeedback, OurTransportFeedbackLetsItsEstimateClimb) {
  PeerProcess peer({"/usr/bin/python3", kHere + "/chromium_peer.py", "send"});
  ASSERT_TRUE(peer.running());
  Driver d(program_config());
  std::optional<double> first;
  std::optional<std::chrono::steady_clock::time_point> first_at;  // the page's first report
  double last = 0;
  double peak = 0;
  std::vector<std::string> page_errors;
  int rtp_in = 0;
  auto on_peer = [&](const nlohmann::json& j) {
    const auto type = j["type"].get<std::string>();
    if (type == "offer") {
      answer_peer_offer(d.engine(), peer, j);
    } else if (type == "report") {
      if (j.contains("error")) page_errors.push_back(j["error"].get<std::string>());
      if (j.contains("availableOutgoingBitrate") && j["availableOutgoingBitrate"].is_number()) {
        last = j["availableOutgoingBitrate"].get<double>();
        if (!first) {
          first = last;
          first_at = std::chrono::steady_clock::now();
        }
        peak = std::max(peak, last);
      }
    }
  };
  auto on_event = [&](Event& e) {
    if (std::holds_alternative<RtpPacket>(e)) ++rtp_in;
  };
  // Its estimate starts at 300 kbit/s (a first report may already be past that) and, with our feedback
  // confirming its probes, passes 1.5 Mbit/s within seconds (usually some 3 Mbit/s; on a loaded machine its
  // encoder may hold it nearer 1.8). Answered without transport-cc it grows only by its loss-based rule, some
  // 8 % a second: under 1 Mbit/s after 15 s.
  // The 15 s count from the page's first report: starting Chromium on a loaded machine takes its own time.
  constexpr auto kClimb = 15s;
  auto given_up = [&] { return first_at && std::chrono::steady_clock::now() - *first_at > kClimb; };
  (void)d.run(
      peer, on_peer, on_event, [&] { return peak >= 1.5e6 || given_up(); }, 60s);
  const bool ok = peak >= 1.5e6 && !given_up();
  EXPECT_TRUE(ok) << "availableOutgoingBitrate first " << first.value_or(0) << ", peak " << peak << ", last " << last;
  for (const auto& e : page_errors)
    ADD_FAILURE() << "page: " << e;
  EXPECT_GT(rtp_in, 0);
  for (const auto& e : d.errors)
    ADD_FAILURE() << e;
}

}  // namespace
}  // namespace zorvane::rtc::interop
