// What the relay tells a host by REMB, over the engine's simulated link: the host's packets cross a path to a
// receiving engine that estimates the uplink from them and sends the policy's REMB back.
#include "relay/remb.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rtc/cc/receive_side_bwe.hpp"
#include "rtc/engine/test_loopback.hpp"

namespace zorvane::roomserver::relay {
namespace {

using namespace std::chrono_literals;
using rtc::testing::Loopback;

const std::vector<std::uint32_t> kRungs = {2500, 600, 150};
constexpr double kLadderBps = (2500 + 600 + 150) * 1000.0;
constexpr std::uint32_t kRembAudio = 64;

struct LinkCase {
  const char* name;
  double host_bps;      // what the host sends in all
  double capacity_bps;  // its uplink; 0: no bottleneck
  std::optional<std::uint32_t> cap_kbps;
};

// Each REMB the host got: when, and what it may send in all (its rungs scaled by REMB over its top rate, and
// the audio).
struct Told {
  rtc::Duration after;
  double remb;
  double total;
};

std::vector<Told> remb_run(const LinkCase& c, rtc::Duration length) {
  // The host sends what it is given at once: no pacing of its own.
  rtc::Config relay;
  relay.stats_interval(500ms);
  Loopback net{rtc::Config(), relay};
  rtc::Mid mid;
  net.negotiate([&](rtc::SdpChanges& changes) { mid = changes.add_media(rtc::MediaKind::Video, rtc::Direction::SendOnly); });
  EXPECT_TRUE(net.run_until([&] { return net.connected(); }, 10s));
  net.a_to_b().capacity_bps = c.capacity_bps;
  net.a_to_b().queue_time = 100ms;

  rtc::ReceiveSideBwe uplink;
  RembPolicy policy(kRungs, kRembAudio, c.cap_kbps);
  float loss = 0;
  std::size_t seen_b = 0;
  std::size_t seen_a = 0;
  std::vector<Told> told;
  const rtc::Instant start = net.now();
  std::uint64_t seq = 1;
  double owed = 0;
  const auto pt = net.a().media(mid)->spec().payloads.front().pt;
  std::optional<std::uint32_t> ssrc;
  for (rtc::Duration t{}; t < length; t += 10ms) {
    // A hundredth of a second of the host's video in 1200-byte packets.
    owed += c.host_bps / 100 / 8 / 1200;
    const auto packets = static_cast<int>(owed);
    owed -= packets;
    const auto ts = static_cast<std::uint32_t>(seq * 90);
    for (int i = 0; i < packets; ++i) {
      EXPECT_TRUE(net.a().stream_tx(mid)->write_rtp(pt, seq++, ts, net.now(), i + 1 == packets, {}, false,
                                                     rtc::testing::payload_of(1, 1200)));
    }
    net.run_until([] { return false; }, 10ms);
    auto& b_events = net.b_events();
    for (; seen_b < b_events.size(); ++seen_b) {
      if (auto* p = std::get_if<rtc::RtpPacket>(&b_events[seen_b])) {
        ssrc = p->ssrc;
        if (p->ext.abs_send_time) uplink.on_packet(*p->ext.abs_send_time, p->arrival, p->payload.size() + 60);
      }
      if (auto* stats = std::get_if<rtc::MediaIngressStats>(&b_events[seen_b]); stats && stats->loss)
        loss = *stats->loss;
    }
    if (ssrc) {
      const bool overusing = uplink.usage() == rtc::BandwidthUsage::Overusing;
      if (auto bps = policy.update(net.now(), uplink.estimate(), overusing, loss, uplink.incoming_bps())) net.b().send_remb(*bps, {*ssrc});
    }
    auto& a_events = net.a_events();
    for (; seen_a < a_events.size(); ++seen_a)
      if (auto* e = std::get_if<rtc::EgressBitrateEstimate>(&a_events[seen_a]);
          e && e->kind == rtc::BitrateEstimateKind::Remb)
        told.push_back(Told{net.now() - start, e->bits_per_second,
                            e->bits_per_second * kLadderBps / (kRungs.front() * 1000.0) + kRembAudio * 1000.0});
  }
  return told;
}

class RembOnALink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(RembOnALink, TellsTheHostWhatItsUplinkCarries) {
  const auto& c = GetParam();
  const auto told = remb_run(c, 8s);
  ASSERT_GE(told.size(), 5u);
  if (c.capacity_bps == 0) {
    // A clean path never asks for less than the configured rates; a cap asks for its share in the host's terms.
    const double expected = c.cap_kbps ? (*c.cap_kbps - kRembAudio) * 1000.0 * 2500 / 3250 : 2'500'000.0;
    for (const auto& t : told)
      EXPECT_NEAR(t.remb, expected, expected * 0.002) << "after " << std::chrono::duration<double>(t.after).count();
    return;
  }
  // The host sends more than its uplink carries: within seconds it is told to send less than that, and stays.
  std::optional<rtc::Duration> below;
  for (const auto& t : told)
    if (t.total < c.capacity_bps && !below) below = t.after;
  ASSERT_TRUE(below);
  EXPECT_LT(*below, 4s);
  EXPECT_LT(told.back().total, c.capacity_bps);
  EXPECT_GT(told.back().total, c.capacity_bps * 0.3);
}

INSTANTIATE_TEST_SUITE_P(Relay, RembOnALink,
                         ::testing::Values(LinkCase{"clean", kLadderBps, 0, std::nullopt},
                                           LinkCase{"clean_below_the_ladder", 900'000, 0, std::nullopt},
                                           LinkCase{"uplink_cap", kLadderBps, 0, 1000},
                                           LinkCase{"four_into_two", 4'000'000, 2'000'000, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::roomserver::relay
