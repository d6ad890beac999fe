// Stream health and its bottleneck from hand-built watched-member views.
#include "app/ui/stats/health.hpp"

#include <gtest/gtest.h>


namespace zorvane::ui::stats {
namespace {

using namespace std::chrono_literals;

const runtime::MonoTime kHealthNow = runtime::MonoTime{} + 1h;

session::MemberView with_host(protocol::HostWindowStats stats, std::chrono::nanoseconds age) {
  session::MemberView v;
  v.control.emplace();
  v.control->host_stats = std::make_pair(stats, kHealthNow - age);
  return v;
}

protocol::HostWindowStats host(std::uint16_t captured, std::uint16_t skipped, std::uint16_t uplink_loss) {
  protocol::HostWindowStats s;
  s.window_ms = 1000;
  s.target_fps = 60;
  s.captured = captured;
  s.skipped = skipped;
  s.sent = 58;
  s.host_p50 = 45;
  s.host_p95 = 90;
  s.uplink_loss = uplink_loss;
  return s;
}

TEST(StreamHealth, HostFiguresCountUpToThreeSeconds) {
  auto fresh = stream_health(with_host(host(90, 10, 0), 3s), kHealthNow);
  EXPECT_TRUE(fresh.host_fresh);
  EXPECT_TRUE(fresh.host_known);
  EXPECT_FLOAT_EQ(fresh.host_ms, 4.5F);
  EXPECT_FLOAT_EQ(fresh.host_p95_ms, 9.0F);
  EXPECT_FLOAT_EQ(fresh.sent_fps, 58.0F);
  EXPECT_FLOAT_EQ(fresh.skip_pct, 10.0F);
  EXPECT_EQ(fresh.bottleneck, Bottleneck::HostEncoder);

  auto stale = stream_health(with_host(host(90, 10, 500), 3s + 1ns), kHealthNow);
  EXPECT_FALSE(stale.host_fresh);
  EXPECT_FALSE(stale.host_known);
  EXPECT_FALSE(stale.skip_pct_known);
  EXPECT_FALSE(stale.uplink_loss_known);
  EXPECT_EQ(stale.bottleneck, std::nullopt);
}

TEST(StreamHealth, BottleneckRules) {
  struct Case {
    const char* name;
    std::function<session::MemberView()> view;
    std::optional<Bottleneck> expected;
  };
  const std::vector<Case> cases = {
      {"captured and skipped 0: no skip percentage", [] { return with_host(host(0, 0, 0), 1s); }, std::nullopt},
      {"skips at 2 % are not above", [] { return with_host(host(98, 2, 0), 1s); }, std::nullopt},
      {"uplink loss on sfu",
       [] {
         auto v = with_host(host(100, 0, 500), 1s);
         v.route_kind = "sfu";
         return v;
       },
       Bottleneck::HostUplinkLoss},
      {"uplink loss on p2p falls to the next rules",
       [] {
         auto v = with_host(host(100, 0, 500), 1s);
         v.route_kind = "p2p";
         v.loss_pct = 1.5F;
         return v;
       },
       Bottleneck::ReceiveLoss},
      {"reception loss 1.0 is not above",
       [] {
         session::MemberView v;
         v.loss_pct = 1.0F;
         return v;
       },
       std::nullopt},
      {"9.9 fps arriving, nothing shown",
       [] {
         session::MemberView v;
         v.received_fps = 9.9F;
         return v;
       },
       std::nullopt},
      {"30 arriving, 29 shown",
       [] {
         session::MemberView v;
         v.received_fps = 30;
         v.shown_fps = 29;
         return v;
       },
       std::nullopt},
      {"30 arriving, 28 shown",
       [] {
         session::MemberView v;
         v.received_fps = 30;
         v.shown_fps = 28;
         return v;
       },
       Bottleneck::LocalPc},
      {"control round trip 40 wins over media 90",
       [] {
         session::MemberView v;
         v.control.emplace();
         v.control->control_rtt_ms = 40;
         v.rtt_ms = 90;
         return v;
       },
       std::nullopt},
      {"media round trip 61",
       [] {
         session::MemberView v;
         v.rtt_ms = 61;
         return v;
       },
       Bottleneck::Distance},
      {"media round trip 60 is not above",
       [] {
         session::MemberView v;
         v.rtt_ms = 60;
         return v;
       },
       std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stream_health(c.view(), kHealthNow).bottleneck, c.expected) << c.name;
  EXPECT_EQ(bottleneck_text(std::nullopt), "nenhum gargalo visível");
  EXPECT_EQ(bottleneck_text(Bottleneck::Distance), "distância: ida e volta alta");
}

TEST(StreamHealth, LatencyStagesAndNetworkTime) {
  session::MemberView v = with_host(host(100, 0, 0), 1s);
  v.latency.emplace();
  v.latency->stages = {{"captura → textura", {40, 60, 30}}};
  auto h = stream_health(v, kHealthNow);
  EXPECT_TRUE(h.video_known);
  EXPECT_FLOAT_EQ(h.video_p95, 60);
  EXPECT_FALSE(h.local_known);
  EXPECT_FALSE(h.network_known);
  v.latency->stages.push_back({"chegada → textura", {10, 20, 30}});
  h = stream_health(v, kHealthNow);
  EXPECT_TRUE(h.network_known);
  EXPECT_FLOAT_EQ(h.network_ms, 40 - 4.5F - 10);
  v.latency->stages[0].second.p50 = 5;
  EXPECT_FLOAT_EQ(stream_health(v, kHealthNow).network_ms, 0) << "never below 0";
}

TEST(StreamHealth, ZeroWindowLeavesRatesUnknown) {
  auto s = host(90, 10, 0);
  s.window_ms = 0;
  const auto h = stream_health(with_host(s, 1s), kHealthNow);
  EXPECT_FALSE(h.sent_fps_known);
  EXPECT_FALSE(h.host_skips_known);
  EXPECT_TRUE(h.skip_pct_known);
}

}  // namespace
}  // namespace zorvane::ui::stats
