// What the own transmission's legs make of the other side's bitrate estimates and keyframe requests: the encoders
// of a real pipeline take the rate, and stand-in encoders count the keyframes they are asked for.
#include "app/session/publish_legs.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cmath>
#include <limits>
#include <map>

#include "app/media/gst_ref.hpp"
#include "client/test_peer.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;

struct BitsRow {
  const char* name;
  double bits_per_second;
  std::uint64_t bits;
  friend void PrintTo(const BitsRow& row, std::ostream* os) { *os << row.name; }
};

class EstimateBits : public ::testing::TestWithParam<BitsRow> {};

TEST_P(EstimateBits, RoundsUpWithinTheUnsignedRange) {
  EXPECT_EQ(estimate_bits(GetParam().bits_per_second), GetParam().bits);
}

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(Rows, EstimateBits,
                         ::testing::Values(BitsRow{"a_fraction_rounds_up", 2'500'000.4, 2'500'001},
                                           BitsRow{"a_whole_number_stays", 2'500'000.0, 2'500'000},
                                           BitsRow{"below_one_is_one", 0.1, 1}, BitsRow{"zero", 0.0, 0},
                                           BitsRow{"negative", -3.5, 0}, BitsRow{"not_a_number", std::nan(""), 0},
                                           BitsRow{"infinity", std::numeric_limits<double>::infinity(), kMax},
                                           BitsRow{"beyond_the_range", 1e30, kMax}),
                         [](const auto& info) { return std::string(info.param.name); });

// A transmission of three layers whose pipeline holds stand-in encoders "enc_f", "enc_h", "enc_q" and "enc_light"
// (identity elements that count the upstream keyframe requests reaching them) and, for the rates, three x264enc.
class PublishRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  void SetUp() override {
    live.configured_kbps = 6000;
    live.ladder = {{"f", 1920, 1080, 6000}, {"h", 1280, 720, 1500}, {"q", 640, 360, 300}};
    live.rids = {"f", "h", "q"};
    live.encoder = capture::EncoderCandidate{"x264enc", false};
    live.light = capture::LightLayer{};
    live.light->kbps = 2000;
    live.light->candidate = capture::EncoderCandidate{"x264enc", false};
  }
  void TearDown() override { live.capture.pipeline = {}; }

  // Stand-in encoders in a playing pipeline, each counting the keyframe requests that reach it.
  void keyframe_encoders() {
    std::string description;
    for (const char* name : {"enc_f", "enc_h", "enc_q", "enc_light"})
      description += fmt::format("fakesrc is-live=true ! identity name={} ! fakesink sync=false ", name);
    install(description);
    for (const char* name : {"enc_f", "enc_h", "enc_q", "enc_light"}) {
      auto e = media::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(live.capture.pipeline.get()), name));
      auto pad = media::GstRef<GstPad>::adopt(gst_element_get_static_pad(e.get(), "src"));
      gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &PublishRules::count_keyframe, &keyframes_[name],
                        nullptr);
    }
    gst_element_set_state(live.capture.pipeline.get(), GST_STATE_PLAYING);
    ASSERT_NE(gst_element_get_state(live.capture.pipeline.get(), nullptr, nullptr, 5 * GST_SECOND),
              GST_STATE_CHANGE_FAILURE);
  }
  void install(const std::string& description) {
    GError* error = nullptr;
    auto pipeline = media::GstRef<GstElement>::adopt(gst_parse_launch(description.c_str(), &error));
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    live.capture.pipeline = media::OwnedPipeline(std::move(pipeline));
  }
  // The requests each stand-in encoder got so far, by name, as "f=1 h=0 q=0 light=0".
  std::string keyframes() {
    return fmt::format("f={} h={} q={} light={}", keyframes_["enc_f"].load(), keyframes_["enc_h"].load(),
                       keyframes_["enc_q"].load(), keyframes_["enc_light"].load());
  }
  void add_viewer(LayerChoice layer) {
    live.viewer_legs.emplace_back(live.viewer_legs.size() + 1, 40 + live.viewer_legs.size(),
                                  client::testing::make_peer(io), now);
    live.viewer_legs.back().current_layer = layer;
  }
  guint bitrate_of(const char* name) {
    auto e = media::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(live.capture.pipeline.get()), name));
    guint value = 0;
    g_object_get(e.get(), "bitrate", &value, nullptr);
    return value;
  }

  static GstPadProbeReturn count_keyframe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    const GstStructure* s = event ? gst_event_get_structure(event) : nullptr;
    if (s != nullptr && gst_structure_has_name(s, "GstForceKeyUnit"))
      static_cast<std::atomic<std::uint32_t>*>(data)->fetch_add(1);
    return GST_PAD_PROBE_OK;
  }

  boost::asio::io_context io;
  LiveTransmission live;
  MonoTime now{std::chrono::hours{1}};

 private:
  std::map<std::string, std::atomic<std::uint32_t>> keyframes_;
};

struct EstimateRow {
  const char* name;
  rtc::BitrateEstimateKind kind;
  std::vector<LayerChoice> viewers;
  double bits_per_second;
  std::optional<std::pair<bool, std::uint32_t>> outcome;
  std::uint32_t f, h, q;  // the encoders' rates afterwards, kb/s
  friend void PrintTo(const EstimateRow& row, std::ostream* os) { *os << row.name; }
};

class RemoteEstimates : public PublishRules, public ::testing::WithParamInterface<EstimateRow> {};

// Only what the other side estimated (REMB) changes the encoders, and only while at most one viewer leg runs.
TEST_P(RemoteEstimates, ChangeTheEncodersOnlyFromTheOtherSideAndOneViewerAtMost) {
  const auto& row = GetParam();
  install("x264enc name=enc_f bitrate=6000 x264enc name=enc_h bitrate=1500 x264enc name=enc_q bitrate=300");
  for (const auto& layer : row.viewers)
    add_viewer(layer);
  EXPECT_EQ(on_bitrate_estimate(live, {row.kind, row.bits_per_second}), row.outcome);
  EXPECT_EQ(bitrate_of("enc_f"), row.f);
  EXPECT_EQ(bitrate_of("enc_h"), row.h);
  EXPECT_EQ(bitrate_of("enc_q"), row.q);
  EXPECT_EQ(live.reduced, row.outcome && row.outcome->first);
}

INSTANTIATE_TEST_SUITE_P(Rows, RemoteEstimates,
                         ::testing::Values(EstimateRow{"relay_estimate_scales_every_layer",
                                                       rtc::BitrateEstimateKind::Remb,
                                                       {},
                                                       2'500'000.4,
                                                       std::pair{true, 2500u},
                                                       2500,
                                                       625,
                                                       125},
                                           EstimateRow{"own_transport_estimate_changes_nothing",
                                                       rtc::BitrateEstimateKind::Twcc,
                                                       {},
                                                       2'500'000,
                                                       std::nullopt,
                                                       6000,
                                                       1500,
                                                       300},
                                           EstimateRow{"one_viewer_moves_its_own_layer",
                                                       rtc::BitrateEstimateKind::Remb,
                                                       {LayerChoice::ladder(1)},
                                                       1'000'000,
                                                       std::pair{true, 1000u},
                                                       6000,
                                                       1000,
                                                       300},
                                           EstimateRow{"two_viewers_change_nothing",
                                                       rtc::BitrateEstimateKind::Remb,
                                                       {LayerChoice::ladder(1), LayerChoice::ladder(0)},
                                                       1'000'000,
                                                       std::nullopt,
                                                       6000,
                                                       1500,
                                                       300}),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeyframeStep {
  std::chrono::milliseconds at;  // since the start
  int leg;                       // -1: the media relay's leg; otherwise the viewer leg's index
  std::optional<std::string> rid;
  const char* counts;  // every stand-in encoder's count afterwards
};

struct KeyframeRow {
  const char* name;
  bool control_mode;
  std::vector<LayerChoice> viewers;
  std::vector<KeyframeStep> steps;
  friend void PrintTo(const KeyframeRow& row, std::ostream* os) { *os << row.name; }
};

class KeyframeThrottle : public PublishRules, public ::testing::WithParamInterface<KeyframeRow> {};

// Keyframe requests reach the encoder of the layer asked for, at once from the relay while no viewer leg runs,
// otherwise at most every 100 ms in remote-control mode and every second in share mode.
TEST_P(KeyframeThrottle, HonoursRequestsAtTheirModesPace) {
  const auto& row = GetParam();
  keyframe_encoders();
  live.control_mode = row.control_mode;
  for (const auto& layer : row.viewers)
    add_viewer(layer);
  const MonoTime start = now;
  for (const auto& step : row.steps) {
    rtc::KeyframeRequest request{};
    if (step.rid) request.rid = rtc::Rid::from(*step.rid);
    const ViewerLeg* leg = step.leg < 0 ? nullptr : &live.viewer_legs.at(static_cast<std::size_t>(step.leg));
    keyframe_rule(live, leg, request, start + step.at);
    EXPECT_EQ(keyframes(), step.counts) << "after the request at " << step.at.count() << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, KeyframeThrottle,
                         ::testing::Values(KeyframeRow{"relay_alone_is_never_throttled",
                                                       false,
                                                       {},
                                                       {{0ms, -1, "h", "f=0 h=1 q=0 light=0"},
                                                        {10ms, -1, "h", "f=0 h=2 q=0 light=0"},
                                                        {20ms, -1, std::nullopt, "f=1 h=3 q=1 light=1"}}},
                                           KeyframeRow{"share_mode_waits_a_second",
                                                       false,
                                                       {LayerChoice::ladder(1)},
                                                       {{0ms, 0, std::nullopt, "f=0 h=1 q=0 light=0"},
                                                        {500ms, 0, std::nullopt, "f=0 h=1 q=0 light=0"},
                                                        {999ms, 0, std::nullopt, "f=0 h=1 q=0 light=0"},
                                                        {1000ms, 0, std::nullopt, "f=0 h=2 q=0 light=0"}}},
                                           KeyframeRow{"remote_control_waits_100ms",
                                                       true,
                                                       {LayerChoice::light()},
                                                       {{0ms, 0, std::nullopt, "f=0 h=0 q=0 light=1"},
                                                        {50ms, 0, std::nullopt, "f=0 h=0 q=0 light=1"},
                                                        {100ms, 0, std::nullopt, "f=0 h=0 q=0 light=2"},
                                                        {600ms, 0, std::nullopt, "f=0 h=0 q=0 light=3"}}},
                                           KeyframeRow{"relay_beside_a_viewer_shares_the_pace",
                                                       false,
                                                       {LayerChoice::ladder(0)},
                                                       {{0ms, -1, "q", "f=0 h=0 q=1 light=0"},
                                                        {300ms, 0, std::nullopt, "f=0 h=0 q=1 light=0"},
                                                        {1300ms, 0, std::nullopt, "f=1 h=0 q=1 light=0"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::session
