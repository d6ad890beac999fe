#include "app/diag/latency_trace.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "app/diag/host_latency_trace.hpp"
#include "app/diag/telemetry_records.hpp"
#include "app/diag/viewer_latency_trace.hpp"
#include "app/runtime/test_env.hpp"

namespace zorvane::latency_trace {
namespace {
using namespace std::chrono_literals;
using runtime::MonoTime;
using runtime::WallTime;
using Records = std::vector<telemetry_log::TelemetryRecord>;

const MonoTime kT0{std::chrono::hours{2}};
const WallTime kW0{std::chrono::seconds{1'718'000'000}};

struct PercentileCase {
  const char* name;
  std::vector<float> samples;
  float p50;
  float p95;
};

class Percentiles : public ::testing::TestWithParam<PercentileCase> {};

TEST_P(Percentiles, TakeTheRoundedRanks) {
  auto samples = GetParam().samples;
  auto got = percentiles(samples);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->p50, GetParam().p50);
  EXPECT_EQ(got->p95, GetParam().p95);
  EXPECT_EQ(got->n, GetParam().samples.size());
}

std::vector<float> one_to(int n) {
  std::vector<float> v;
  for (int i = n; i >= 1; --i)
    v.push_back(static_cast<float>(i));
  return v;
}

INSTANTIATE_TEST_SUITE_P(LatencyTrace, Percentiles,
                         ::testing::Values(PercentileCase{"one", {7.5f}, 7.5f, 7.5f},
                                           PercentileCase{"two", {2, 1}, 2, 2},
                                           PercentileCase{"four", {4, 1, 3, 2}, 3, 4},
                                           PercentileCase{"twenty_one", one_to(21), 11, 20},
                                           PercentileCase{"hundred", one_to(100), 51, 95},
                                           PercentileCase{"negatives_first", {-0.5f, 3, -2}, -0.5f, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LatencyTrace, PercentilesOfNothingIsNothingAndNanSortsLast) {
  std::vector<float> none;
  EXPECT_FALSE(percentiles(none));
  std::vector<float> with_nan = {std::nanf(""), 1, 2};
  auto got = percentiles(with_nan);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->p50, 2);
  EXPECT_TRUE(std::isnan(got->p95));
  EXPECT_EQ(with_nan[0], 1);  // sorted in place
}

TEST(LatencyTrace, OnlyExactlyOneHoldsTheSwitchOn) {
  runtime::testing::EnvGuard env;
  struct Case {
    std::optional<std::string> variable;
    bool preference;
    bool on;
  };
  const Case cases[] = {
      {"1", false, true},   {"true", false, false}, {"01", false, false},
      {"1 ", false, false}, {"", false, false},     {std::nullopt, false, false},
      {"true", true, true}, {"01", true, true},     {std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    if (c.variable)
      env.set("ZORVANE_TRACE_LATENCY", *c.variable);
    else
      env.unset("ZORVANE_TRACE_LATENCY");
    TRACE_ENABLED = !c.on;  // so a call that changes nothing shows
    set_enabled(c.preference);
    EXPECT_EQ(TRACE_ENABLED, c.on) << "variable " << c.variable.value_or("(unset)") << ", preference " << c.preference;
  }
  set_enabled(false);
}

TEST(LatencyTrace, SwitchFollowsThePreferenceUnlessTheVariableHoldsItOn) {
  runtime::testing::EnvGuard env;
  env.set("ZORVANE_TRACE_LATENCY", "1");
  set_enabled(false);
  EXPECT_TRUE(TRACE_ENABLED);
  env.set("ZORVANE_TRACE_LATENCY", "true");
  set_enabled(false);
  EXPECT_FALSE(TRACE_ENABLED);
  init_from_env();
  EXPECT_FALSE(TRACE_ENABLED);
  set_enabled(true);
  EXPECT_TRUE(TRACE_ENABLED);
  init_from_env();  // leaves it as it was
  EXPECT_TRUE(TRACE_ENABLED);
  set_enabled(false);
}

TEST(LatencyTrace, MicrosAndMillis) {
  EXPECT_EQ(unix_micros(kW0 + 1500ns), 1'718'000'000'000'001u);
  EXPECT_EQ(unix_micros(WallTime{} - 1s), 0u);
  EXPECT_EQ(millis(2500us), 2.5f);
  EXPECT_EQ(millis(-3ms), -3.0f);
  EXPECT_EQ(normalize_pts(kPtsOffsetNs + 40'000'000), 40'000'000u);
  EXPECT_EQ(normalize_pts(kPtsOffsetNs - 1), kPtsOffsetNs - 1);
}

TEST(LatencyTrace, SummaryJsonShapes) {
  EXPECT_EQ(telemetry_log::json_line(stage_latency_json({12.5f, 20.25f, 60})), R"({"n":60,"p50":12.5,"p95":20.25})");
  LatencySummary only_compositor{{{"compositor", {1, 2, 3}}}, 3};
  EXPECT_EQ(telemetry_log::json_line(latency_summary_json(only_compositor)),
            R"({"frames":3,"stages":[["compositor",{"n":3,"p50":1.0,"p95":2.0}]]})");
}

// --- host trace ---

TEST(HostTrace, EncoderStampOf1000HoursFindsTheCompositorEntry) {
  Records emitted;
  HostLatencyTrace trace(true, [&](auto r) { emitted.push_back(r); });
  host_mark_compositor(trace, kT0);
  host_attach_compositor(trace, 40'000'000, kT0 + 3ms);
  host_mark_encoded(trace, kPtsOffsetNs + 40'000'000, 12ms, 5000, true, kT0 + 10ms, kW0);
  EXPECT_EQ(host_mark_appsink(trace, kPtsOffsetNs + 40'000'000, kT0 + 11ms), std::optional<WallTime>(kW0 - 12ms));
  EXPECT_FALSE(host_mark_appsink(trace, 40'000'000, kT0 + 12ms));  // the second packet only counts
  EXPECT_FALSE(host_mark_packet(trace, 40'000'000, 1200, false, kT0 + 13ms, kW0 + 3ms));
  auto done = host_mark_packet(trace, kPtsOffsetNs + 40'000'000, 800, true, kT0 + 14ms, kW0 + 4ms);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->first, 40'000'000u);
  EXPECT_EQ(done->second.packets, 2u);
  EXPECT_EQ(done->second.rtp_bytes, 2000u);
  EXPECT_EQ(telemetry_log::json_line(frame_tx_record(done->first, done->second)),
            "{\"complete\":true,\"encoded_bytes\":5000,\"keyframe\":true,\"kind\":\"frame_tx\",\"ms\":{\"comp_hold\":"
            "3.0,\"encode\":12.0,\"packetize\":1.0,\"write\":3.0},\"packets\":2,\"pts_ns\":40000000,\"rtp_bytes\":"
            "2000,\"t_capture_us\":1717999999988000,\"t_written_us\":1718000000004000}");
  EXPECT_TRUE(emitted.empty());

  auto summary = host_summary(trace, kT0 + 500ms);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->frames, 1u);
  ASSERT_EQ(summary->stages.size(), 5u);
  EXPECT_EQ(find_stage(*summary, "captura → escrito"), (StageLatency{16, 16, 1}));
  EXPECT_EQ(find_stage(*summary, "compositor"), (StageLatency{3, 3, 1}));
  EXPECT_FALSE(host_summary(trace, kT0 + 14ms + 1001ms));  // more than a second after the last frame
}

TEST(HostTrace, The257thFrameEvictsTheSmallestPtsAsIncomplete) {
  Records emitted;
  HostLatencyTrace trace(true, [&](auto r) { emitted.push_back(r); });
  for (std::uint64_t i = 1; i <= 257; ++i)
    host_mark_encoded(trace, i * 1000, 1ms, 10, false, kT0, kW0);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["pts_ns"], 1000u);
  EXPECT_EQ(emitted[0]["complete"], false);
  EXPECT_EQ(emitted[0]["kind"], "frame_tx");
  EXPECT_FALSE(host_mark_packet(trace, 1000, 10, true, kT0, kW0));  // gone with the eviction
  EXPECT_TRUE(host_mark_packet(trace, 2000, 10, true, kT0, kW0));
}

TEST(HostTrace, PacketsWithoutEntryChangeNothingAndPacketizeMayBeNegative) {
  HostLatencyTrace trace(true, nullptr);
  EXPECT_FALSE(host_mark_appsink(trace, 5, kT0));
  EXPECT_FALSE(host_mark_packet(trace, 5, 100, true, kT0, kW0));
  EXPECT_FALSE(host_summary(trace, kT0));
  host_mark_encoded(trace, 5, 1ms, 10, false, kT0 + 5ms, kW0);
  host_mark_appsink(trace, 5, kT0 + 2ms);
  auto done = host_mark_packet(trace, 5, 100, true, kT0 + 6ms, kW0);
  ASSERT_TRUE(done);
  auto record = frame_tx_record(done->first, done->second);
  EXPECT_EQ(record["ms"]["packetize"], -3.0);
  EXPECT_TRUE(record["ms"]["comp_hold"].is_null());
}

TEST(HostTrace, DisabledTraceDoesNothing) {
  HostLatencyTrace trace(false, nullptr);
  host_mark_encoded(trace, 5, 1ms, 10, false, kT0, kW0);
  EXPECT_FALSE(host_mark_packet(trace, 5, 100, true, kT0, kW0));
}

TEST(HostTrace, CompletedFramesStayBoundedWithoutSummaries) {
  HostLatencyTrace trace(true, nullptr);
  for (std::uint64_t i = 0; i < 3000; ++i) {
    host_mark_encoded(trace, i, 1ms, 10, false, kT0, kW0);
    host_mark_packet(trace, i, 10, true, kT0 + std::chrono::microseconds(i), kW0);
  }
  auto summary = host_summary(trace, kT0 + 3ms);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->frames, 1024u);
  for (std::uint64_t i = 0; i < 10; ++i) {
    host_mark_encoded(trace, 10'000 + i, 1ms, 10, false, kT0, kW0);
    host_mark_packet(trace, 10'000 + i, 10, true, kT0 + 5s, kW0);
  }
  EXPECT_EQ(host_summary(trace, kT0 + 5s)->frames, 10u);  // older than the window went on append
}

// --- viewer trace ---

TEST(ViewerTrace, PacketsBuildPendingFramesByRtpTimestamp) {
  Records emitted;
  ViewerLatencyTrace trace(42, true, [&](auto r) { emitted.push_back(r); });
  viewer_note_packet(trace, 1000, false, 112, std::nullopt, kT0, kW0);
  viewer_note_packet(trace, 1000, true, 62, kW0 - 30ms, kT0 + 2ms, kW0 + 2ms);
  viewer_note_packet(trace, 2000, false, 112, std::nullopt, kT0 + 3ms, kW0 + 3ms);
  viewer_begin_frame(trace, 1000, 7, false, kT0 + 4ms);  // an invalid PTS leaves the frame pending
  viewer_begin_frame(trace, 1000, 7, true, kT0 + 5ms);
  auto shown = viewer_mark_texture(trace, 7, kT0 + 9ms, kW0 + 9ms);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->packets, 2u);
  EXPECT_EQ(shown->bytes, 174u);
  EXPECT_EQ(shown->last_arrival_at, kT0 + 2ms);
  EXPECT_EQ(shown->jitter_out_at, kT0 + 5ms);
  auto record = frame_rx_record(*shown, 42);
  EXPECT_EQ(record["ms"]["arrival"], 2.0);
  EXPECT_EQ(record["ms"]["host_to_arrival"], 30.0);
  EXPECT_EQ(record["ms"]["end_to_end"], 39.0);
  EXPECT_TRUE(emitted.empty());
}

TEST(ViewerTrace, FullyStampedFrameIsCompleteWithEveryStage) {
  ViewerLatencyTrace trace(42, true, nullptr);
  viewer_note_packet(trace, 90, true, 100, kW0 - 20ms, kT0, kW0);
  viewer_begin_frame(trace, 90, 11, true, kT0 + 1ms);
  viewer_mark_decoder_in(trace, 11, kT0 + 2ms);
  viewer_mark_decoder_in(trace, 11, kT0 + 3ms);  // the first stamp stays
  viewer_mark_decoded(trace, 11, kT0 + 5ms);
  viewer_mark_appsink_in(trace, 11, kT0 + 6ms);
  viewer_mark_frame_out(trace, 11, kT0 + 8ms, true);
  auto shown = viewer_mark_texture(trace, 11, kT0 + 12ms, kW0 + 12ms);
  ASSERT_TRUE(shown);
  auto r = frame_rx_record(*shown, 42);
  EXPECT_EQ(r["complete"], true);
  EXPECT_EQ(r["gpu"], true);
  EXPECT_EQ(r["pts_ns"], 11u);
  for (const char* key : {"arrival", "jitter", "to_decoder", "decode", "download", "sink", "texture"}) {
    EXPECT_TRUE(r["ms"][key].is_number_float()) << key;
  }
  EXPECT_EQ(r["ms"]["to_decoder"], 1.0);
  EXPECT_EQ(r["ms"]["decode"], 3.0);

  auto plain = viewer_summary(trace, kT0 + 100ms, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->stages.size(), 8u);
  auto with_offset = viewer_summary(trace, kT0 + 100ms, 2500);
  ASSERT_TRUE(with_offset);
  ASSERT_EQ(with_offset->stages.size(), 10u);
  EXPECT_EQ(find_stage(*with_offset, "host → chegada")->p50, 22.5f);  // 20 ms plus the 2.5 ms offset
  EXPECT_EQ(find_stage(*with_offset, "captura → textura")->p50, 34.5f);
  EXPECT_FALSE(viewer_summary(trace, kT0 + 12ms + 1001ms, std::nullopt));
}

TEST(ViewerTrace, The257thRtpTimestampEvictsTheEarliestArrivalWithTheStreamId) {
  Records emitted;
  ViewerLatencyTrace trace(42, true, [&](auto r) { emitted.push_back(r); });
  for (std::uint32_t i = 0; i < 256; ++i) {
    // RTP order differs from arrival order: timestamp 100 arrived first.
    auto at = kT0 + std::chrono::milliseconds(i == 100 ? 0 : 1 + i);
    viewer_note_packet(trace, i, false, 10, std::nullopt, at, kW0);
  }
  EXPECT_TRUE(emitted.empty());
  viewer_note_packet(trace, 5000, false, 10, std::nullopt, kT0 + 1s, kW0);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["rtp"], 100u);
  EXPECT_EQ(emitted[0]["stream"], 42u);
  EXPECT_TRUE(emitted[0]["pts_ns"].is_null());
  EXPECT_EQ(emitted[0]["complete"], false);
}

TEST(ViewerTrace, ThePipelineHoldsAtMost256FramesByPts) {
  Records emitted;
  ViewerLatencyTrace trace(42, true, [&](auto r) { emitted.push_back(r); });
  for (std::uint32_t i = 0; i < 257; ++i) {
    viewer_note_packet(trace, i, true, 10, std::nullopt, kT0, kW0);
    viewer_begin_frame(trace, i, 1000 + i, true, kT0);
  }
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["pts_ns"], 1000u);
  EXPECT_EQ(emitted[0]["stream"], 42u);
}

// --- telemetry records ---

TEST(TelemetryRecords, HostWindowStats) {
  EXPECT_TRUE(telemetry_log::host_window_stats_json(std::nullopt).is_null());
  protocol::HostWindowStats stats;
  stats.window_ms = 1000;
  stats.bitrate_kbps = 2500;
  auto j = telemetry_log::host_window_stats_json(stats);
  EXPECT_EQ(j.size(), 14u);
  for (const char* key :
       {"captured", "skipped", "encode_p50", "host_p50", "host_p95", "send_wait", "uplink_loss", "uplink_rtt"}) {
    EXPECT_TRUE(j[key].is_null()) << key;
  }
  EXPECT_EQ(j["window_ms"], 1000);
  EXPECT_EQ(telemetry_log::optional_u16(12.5f), std::optional<std::uint16_t>(13));
  EXPECT_EQ(telemetry_log::optional_u16(-4.0f), std::optional<std::uint16_t>(0));
  EXPECT_EQ(telemetry_log::optional_u16(1e9f), std::optional<std::uint16_t>(65534));
  EXPECT_EQ(telemetry_log::saturate_u16(70000), 65535u);
}

TEST(TelemetryRecords, SendRecordWithoutLivePartHasNullLiveKeys) {
  telemetry_log::SendLegStats stats;
  stats.fps = std::numeric_limits<float>::infinity();
  stats.bitrate_bps = 4'000'000;
  stats.encoder = "x264enc";
  EXPECT_EQ(telemetry_log::send_record(stats, 3).dump(),
            R"({"audio_bitrate_bps":0,"bitrate_bps":4000000,"buttons_held":null,"codec":null,"color_detected":null,)"
            R"("color_intended":null,"control_idle_secs":null,"control_received":0,"controller":null,)"
            R"("encoder":"x264enc","fps":null,"gamepads":null,"height":null,"input_blocked":null,)"
            R"("input_denied":null,"input_self_blocked":null,"input_self_filtered":null,"input_unexpected":null,)"
            R"("inputs_injected":null,"keyframe_requests":0,"keys_held":null,"kind":"send","latency":null,)"
            R"("local_drops":0,"loss_pct":null,"mode":null,"nacks":null,"packets":0,"per_layer":null,"plis":null,)"
            R"("rtt_ms":null,"send_wait_ms":null,"target_fps":null,"telemetry_dropped":3,"uplink_kbps":null,)"
            R"("width":null})");
}

TEST(TelemetryRecords, SendRecordLivePartAndController) {
  telemetry_log::SendLegStats stats;
  stats.fps = 59.94f;
  stats.published_stream = 8;
  stats.control_holders = {{3, {{1, telemetry_log::HolderPermissions{true, true, false}}}},
                           {8,
                            {{5, telemetry_log::HolderPermissions{false, false, true}},
                             {6, std::nullopt},
                             {7, telemetry_log::HolderPermissions{false, true, false}}}}};
  telemetry_log::SendLive live;
  live.codec = "H264";
  live.mode = "remote_control";
  live.rtt_ms = std::nanf("");
  live.per_layer["h"] = {1000, 10, 1, 0, 0.5f, std::nullopt};
  live.latency = LatencySummary{{{"captura → escrito", {12.5f, 20.25f, 60}}}, 60};
  live.color_detected = protocol::ColorSpec{};
  stats.live = live;
  auto r = telemetry_log::send_record(stats, 0);
  EXPECT_EQ(r["controller"], 7u);
  EXPECT_EQ(r["codec"], "H264");
  EXPECT_TRUE(r["rtt_ms"].is_null());
  EXPECT_TRUE(r["color_intended"].is_null());
  // The colour in the protocol's own JSON form.
  EXPECT_EQ(r["color_detected"], nlohmann::json::parse(protocol::record_to_json(protocol::ColorSpec{})));
  EXPECT_TRUE(r["color_detected"].is_object());
  EXPECT_EQ(telemetry_log::json_line(r["per_layer"]),
            R"({"h":{"bytes":1000,"loss_pct":0.5,"nacks":1,"packets":10,"plis":0,"rtt_ms":null}})");
  EXPECT_EQ(telemetry_log::json_line(r["latency"]),
            R"({"frames":60,"stages":[["captura → escrito",{"n":60,"p50":12.5,"p95":20.25}]]})");
  EXPECT_EQ(r["fps"], static_cast<double>(59.94f));
}

}  // namespace
}  // namespace zorvane::latency_trace
