// The diagnostic report as the clipboard receives it: hand-built states against their exact compact texts.
#include "app/ui/stats/report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/diag/telemetry_records.hpp"

namespace zorvane::ui::stats {
namespace {

using namespace std::chrono_literals;

const runtime::WallTime kWall{std::chrono::milliseconds{1'700'000'000'123}};

// The protocol's colour writer for a description that says nothing, its keys sorted.
constexpr const char* kUnknownColor =
    R"({"chroma":"unknown","depth":"unknown","light":null,"mastering":null,"matrix":"unknown","primaries":"unknown",)"
    R"("range":"unknown","transfer":"unknown"})";

session::MemberView report_received(std::uint64_t member) {
  session::MemberView v;
  v.member = member;
  v.bitrate_bps = 2'500'000;
  v.fps = 30.0F;
  v.width = 1280;
  v.height = 720;
  v.codec = "H.264";
  v.decoder = "avdec_h264";
  v.rtt_ms = 12.5F;
  v.jitter_ms = 3.25F;
  v.loss_pct = 0.5F;
  v.packets = 100;
  v.nacks = 2;
  v.plis = 1;
  v.generation = 3;
  v.reception_history = {nlohmann::json{{"t", 1}}, nlohmann::json{{"t", 2}}};
  return v;
}

std::string receive_text(const std::string& fields) {
  return R"({"metrics":{)" + fields + R"(},"schema":"zorvane.telemetry.v2","timestamp_unix_ms":1700000000123})";
}

session::SharedSessionState report_live_state() {
  auto s = session::new_shared_state();
  s.phase = session::SessionPhase::Live;
  s.live.emplace();
  s.live->codec = "VP9";
  s.live->fps = 60;
  s.live->width = 1920;
  s.live->height = 1080;
  s.live->rtt_ms = 20.0F;
  s.live->loss_pct = 1.5F;
  s.live->nacks = 4;
  s.live->plis = 2;
  s.live->layer_stats["h"] = session::LayerSendStats{10.0F, 0.0F, 10, 1000, 1, 0};
  s.live->layer_stats["l"] = session::LayerSendStats{std::nullopt, std::nullopt, 5, 400, 0, 0};
  s.live_layers = {protocol::Layer{"h", 1920, 1080, 4000}, protocol::Layer{"l", 640, 360, 500}};
  s.live_bitrate_bps = 4'000'000;
  s.live_audio_bitrate_bps = 64'000;
  s.live_fps = 59.5F;
  s.live_packets = 500;
  s.live_dropped = 3;
  s.live_keyframes = 2;
  return s;
}

std::string send_text(const std::string& encoder, const std::string& history, const std::string& uplink) {
  return std::string(R"({"metrics":{"audio_bitrate_bps":64000,"bitrate_bps":4000000,"codec":"VP9","color_detected":null,)") +
         R"("color_intended":)" + kUnknownColor + R"(,"direction":"send","encoder":)" + encoder +
         R"(,"fps":59.5,"height":1080,"history":)" + history +
         R"(,"keyframe_requests":2,"layers":[{"height":1080,"kbps":4000,"rid":"h","width":1920},)" +
         R"({"height":360,"kbps":500,"rid":"l","width":640}],"local_drops":3,"loss_pct":1.5,"nacks":4,"packets":500,)" +
         R"("per_layer":{"h":{"bytes":1000,"loss_pct":0.0,"nacks":1,"packets":10,"plis":0,"rtt_ms":10.0},)" +
         R"("l":{"bytes":400,"loss_pct":null,"nacks":0,"packets":5,"plis":0,"rtt_ms":null}},"plis":2,"rtt_ms":20.0,)" +
         R"("target_fps":60,"uplink_kbps":)" + uplink +
         R"(,"width":1920},"schema":"zorvane.telemetry.v2","timestamp_unix_ms":1700000000123})";
}

struct ReportCase {
  const char* name;
  std::function<session::SharedSessionState()> state;
  StreamKey feed;
  runtime::WallTime wall;
  std::string text;
};

TEST(DiagnosticReport, HandBuiltStatesGiveTheirExactCompactText) {
  const std::string color = kUnknownColor;
  const std::vector<ReportCase> cases = {
      {"received stream with codec and decoder",
       [] {
         auto s = session::new_shared_state();
         s.member_views = {report_received(7)};
         return s;
       },
       StreamKey(std::uint64_t{7}), kWall,
       receive_text(R"("bitrate_bps":2500000,"codec":"H.264","color":)" + color + R"(,"color_announced":)" + color +
                    R"(,"decoder":"avdec_h264","decoder_events":null,"direction":"receive","failure":null,)"
                    R"("fps":30.0,"generation":3,"height":720,"history":[{"t":1},{"t":2}],"jitter_ms":3.25,)"
                    R"("loss_pct":0.5,"nacks":2,"packets":100,"plis":1,"rtt_ms":12.5,"stream":7,"width":1280)")},
      {"received stream without codec, decoder or round trip",
       [] {
         auto s = session::new_shared_state();
         auto v = report_received(7);
         v.codec.reset();
         v.decoder.reset();
         v.rtt_ms.reset();
         v.reception_history.clear();
         s.member_views = {v};
         return s;
       },
       StreamKey(std::uint64_t{7}), kWall,
       receive_text(R"("bitrate_bps":2500000,"codec":null,"color":)" + color + R"(,"color_announced":)" + color +
                    R"(,"decoder":null,"decoder_events":null,"direction":"receive","failure":null,)"
                    R"("fps":30.0,"generation":3,"height":720,"history":[],"jitter_ms":3.25,)"
                    R"("loss_pct":0.5,"nacks":2,"packets":100,"plis":1,"rtt_ms":null,"stream":7,"width":1280)")},
      {"a NaN frame rate and loss, an f32 widened to double",
       [] {
         auto s = session::new_shared_state();
         auto v = report_received(7);
         v.fps = std::numeric_limits<float>::quiet_NaN();
         v.loss_pct = std::numeric_limits<float>::infinity();
         v.jitter_ms = 0.1F;
         v.failure = "decoder died";
         v.decoder_event = nlohmann::json{{"b", 2}, {"a", 1}};
         s.member_views = {v};
         return s;
       },
       StreamKey(std::uint64_t{7}), kWall,
       receive_text(R"("bitrate_bps":2500000,"codec":"H.264","color":)" + color + R"(,"color_announced":)" + color +
                    R"(,"decoder":"avdec_h264","decoder_events":{"a":1,"b":2},"direction":"receive",)"
                    R"("failure":"decoder died","fps":null,"generation":3,"height":720,"history":[{"t":1},{"t":2}],)"
                    R"("jitter_ms":0.10000000149011612,"loss_pct":null,"nacks":2,"packets":100,"plis":1,)"
                    R"("rtt_ms":12.5,"stream":7,"width":1280)")},
      {"received stream with the host's announced HDR colour, nested keys sorted",
       [] {
         auto s = session::new_shared_state();
         auto v = report_received(7);
         v.announced_color = protocol::ColorSpec{
             .depth = protocol::BitDepth::Ten,
             .primaries = protocol::ColorPrimaries::Bt2020,
             .transfer = protocol::TransferFunction::Pq,
             .matrix = protocol::MatrixCoefficients::Bt2020,
             .range = protocol::ColorRange::Limited,
             .chroma = protocol::ChromaSubsampling::C420,
             .mastering = protocol::MasteringDisplay{{1, 2}, {3, 4}, {5, 6}, {7, 8}, 10'000'000, 50},
             .light = protocol::ContentLight{1000, 400}};
         v.software_notice = "Reprodução por software (CPU): forçada por ZORVANE_DECODER=software.";
         s.member_views = {v};
         return s;
       },
       StreamKey(std::uint64_t{7}), kWall,
       receive_text(R"("bitrate_bps":2500000,"codec":"H.264","color":)" + color +
                    R"(,"color_announced":{"chroma":"4:2:0","depth":"10","light":{"max_cll":1000,"max_fall":400},)"
                    R"("mastering":{"blue":{"x":5,"y":6},"green":{"x":3,"y":4},"max_luminance":10000000,)"
                    R"("min_luminance":50,"red":{"x":1,"y":2},"white":{"x":7,"y":8}},"matrix":"bt2020",)"
                    R"("primaries":"bt2020","range":"limited","transfer":"pq"})"
                    R"(,"decoder":"avdec_h264","decoder_events":null,"direction":"receive","failure":null,)"
                    R"("fps":30.0,"generation":3,"height":720,"history":[{"t":1},{"t":2}],"jitter_ms":3.25,)"
                    R"("loss_pct":0.5,"nacks":2,"packets":100,"plis":1,"rtt_ms":12.5,"stream":7,"width":1280)")},
      {"a member without a view",
       [] {
         auto s = session::new_shared_state();
         s.member_views = {report_received(7)};
         return s;
       },
       StreamKey(std::uint64_t{8}), kWall,
       R"({"metrics":null,"schema":"zorvane.telemetry.v2","timestamp_unix_ms":1700000000123})"},
      {"own transmission with history, a layer lacking a round trip",
       [] {
         auto s = report_live_state();
         s.send_history = {nlohmann::json{{"kind", "send"}, {"encoder", "x264enc"}, {"uplink_kbps", 5000}, {"t", 5}},
                           nlohmann::json{{"kind", "other"}, {"t", 6}}};
         return s;
       },
       StreamKey(OwnStream{}), kWall,
       send_text(R"("x264enc")", R"([{"encoder":"x264enc","kind":"send","t":5,"uplink_kbps":5000},{"kind":"other","t":6}])",
                 "5000")},
      {"own transmission without an uplink estimate",
       [] {
         auto s = report_live_state();
         s.send_history = {nlohmann::json{{"kind", "send"}, {"encoder", nullptr}, {"uplink_kbps", nullptr}}};
         return s;
       },
       StreamKey(OwnStream{}), kWall,
       send_text("null", R"([{"encoder":null,"kind":"send","uplink_kbps":null}])", "null")},
      {"a clock before the epoch",
       [] { return session::new_shared_state(); }, StreamKey(OwnStream{}), runtime::WallTime{-5s},
       R"({"metrics":null,"schema":"zorvane.telemetry.v2","timestamp_unix_ms":0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diagnostic_report(c.state(), c.feed, c.wall).dump(), c.text) << c.name;
  }
}

TEST(DiagnosticReport, KeysComeOutSortedInTheText) {
  auto s = report_live_state();
  s.member_views = {report_received(7)};
  const std::string receive = diagnostic_report(s, StreamKey(std::uint64_t{7}), kWall).dump();
  EXPECT_LT(receive.find("\"bitrate_bps\""), receive.find("\"codec\""));
  EXPECT_LT(receive.find("\"metrics\""), receive.find("\"schema\""));
  EXPECT_LT(receive.find("\"color\":"), receive.find("\"color_announced\""));
  EXPECT_LT(receive.find("\"chroma\""), receive.find("\"transfer\""));
  const std::string send = diagnostic_report(s, StreamKey(OwnStream{}), kWall).dump();
  EXPECT_LT(send.find("\"history\""), send.find("\"layers\""));
  EXPECT_EQ(send.find(' '), std::string::npos) << "compact";
}

TEST(DiagnosticReport, PerLayerEntryEqualsTheSendRecordsForOneLayer) {
  auto s = report_live_state();
  s.live->layer_stats = {{"f", session::LayerSendStats{33.5F, 0.25F, 77, 9000, 3, 1}}};
  const auto report = diagnostic_report(s, StreamKey(OwnStream{}), kWall);

  telemetry_log::SendLegStats stats;
  stats.live.emplace();
  stats.live->per_layer["f"] = telemetry_log::LayerSendStats{9000, 77, 3, 1, 0.25F, 33.5F};
  const auto record = telemetry_log::send_record(stats, 0);
  ASSERT_TRUE(report["metrics"]["per_layer"].contains("f"));
  EXPECT_EQ(report["metrics"]["per_layer"]["f"].dump(), record["per_layer"]["f"].dump());
  EXPECT_EQ(record["per_layer"]["f"].dump(),
            R"({"bytes":9000,"loss_pct":0.25,"nacks":3,"packets":77,"plis":1,"rtt_ms":33.5})");
}

}  // namespace
}  // namespace zorvane::ui::stats
