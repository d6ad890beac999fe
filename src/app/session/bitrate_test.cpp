#include "app/session/bitrate.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/media/gst_ref.hpp"

namespace zorvane::session {
namespace {

using Kind = BitrateTarget::Kind;

BitrateLayers three_rungs() {
  BitrateLayers l;
  l.configured_kbps = 6000;
  l.ladder = {{"f", 1920, 1080, 6000}, {"h", 1280, 720, 1500}, {"q", 640, 360, 300}};
  l.rids = {"f", "h", "q"};
  l.encoder = "x264enc";
  return l;
}

TEST(BitrateEstimate, AllLayersScaleInProportion) {
  auto layers = three_rungs();
  auto plan = plan_bitrate_estimate(layers, {}, 0, std::nullopt, 2'500'000);
  ASSERT_TRUE(plan.outcome);
  EXPECT_EQ(*plan.outcome, std::pair(true, 2500U));
  EXPECT_TRUE(plan.restore.empty());
  const std::vector<EncoderRate> want{{"enc_f", "x264enc", 2500}, {"enc_h", "x264enc", 625}, {"enc_q", "x264enc", 125}};
  EXPECT_EQ(plan.apply, want);
}

TEST(BitrateEstimate, LowEstimateRaisedToTheFloor) {
  auto plan = plan_bitrate_estimate(three_rungs(), {}, 0, std::nullopt, 900'000);
  EXPECT_EQ(plan.outcome, std::pair(true, 1500U));
}

TEST(BitrateEstimate, FullRateThenTheSameEstimateChangesNothing) {
  auto layers = three_rungs();
  BitrateState state{true, 2500, {}};
  auto first = plan_bitrate_estimate(layers, state, 0, std::nullopt, 7'000'000);
  EXPECT_EQ(first.outcome, std::pair(false, 6000U));
  auto second = plan_bitrate_estimate(layers, first.next, 0, std::nullopt, 7'000'000);
  EXPECT_FALSE(second.outcome);
  EXPECT_TRUE(second.apply.empty());
}

TEST(BitrateEstimate, TinyConfiguredRateNeverReduces) {
  auto layers = three_rungs();
  layers.configured_kbps = 50;
  layers.ladder.clear();
  layers.rids.clear();
  for (std::uint64_t bps : {0ULL, 50'000ULL, 100'000ULL, 10'000'000ULL}) {
    auto plan = plan_bitrate_estimate(layers, {}, 0, std::nullopt, bps);
    EXPECT_FALSE(plan.outcome) << bps;
  }
}

TEST(BitrateEstimate, SmallRungsAreRaisedTo100) {
  auto layers = three_rungs();
  layers.ladder[2].kbps = 200;
  auto plan = plan_bitrate_estimate(layers, {}, 0, std::nullopt, 2'500'000);
  ASSERT_EQ(plan.apply.size(), 3U);
  EXPECT_EQ(plan.apply[2].kbps, 100U);
}

TEST(BitrateEstimate, RungBelowTheFloorIsCappedAtItsOwnRate) {
  // A single viewer on a 80 kb/s rung: the floor would be 100, above the rung's own rate.
  auto layers = three_rungs();
  layers.ladder[2].kbps = 80;
  auto plan = plan_bitrate_estimate(layers, {true, 2000, {}}, 1, LayerChoice::ladder(2), 10'000);
  ASSERT_EQ(plan.apply.size(), 1U);
  EXPECT_EQ(plan.apply[0], (EncoderRate{"enc_q", "x264enc", 80}));
  EXPECT_EQ(plan.outcome, std::pair(false, 80U));
  EXPECT_EQ(plan.restore.size(), 3U);
}

TEST(BitrateEstimate, OneViewerTargetsItsRungAndRestoresTheOldOne) {
  auto layers = three_rungs();
  auto first = plan_bitrate_estimate(layers, {}, 1, LayerChoice::ladder(1), 1'000'000);
  EXPECT_EQ(first.outcome, std::pair(true, 1000U));
  EXPECT_EQ(first.apply, (std::vector<EncoderRate>{{"enc_h", "x264enc", 1000}}));
  // Floor of the 1500 kb/s rung is 375.
  auto low = plan_bitrate_estimate(layers, {}, 1, LayerChoice::ladder(1), 100'000);
  EXPECT_EQ(low.outcome, std::pair(true, 375U));

  auto moved = plan_bitrate_estimate(layers, first.next, 1, LayerChoice::ladder(0), 3'000'000);
  EXPECT_EQ(moved.restore, (std::vector<EncoderRate>{{"enc_h", "x264enc", 1500}}));
  EXPECT_EQ(moved.apply, (std::vector<EncoderRate>{{"enc_f", "x264enc", 3000}}));
  EXPECT_EQ(moved.next.target, (BitrateTarget{Kind::Rung, 0}));
}

TEST(BitrateEstimate, OneRidGoesToEnc) {
  BitrateLayers layers;
  layers.configured_kbps = 4000;
  layers.ladder = {{"", 1280, 720, 4000}};
  layers.encoder = "x264enc";
  auto plan = plan_bitrate_estimate(layers, {}, 1, LayerChoice::ladder(0), 2'000'000);
  EXPECT_EQ(plan.apply, (std::vector<EncoderRate>{{"enc", "x264enc", 2000}}));
  EXPECT_EQ(layer_encoder_name({}, LayerChoice::ladder(0)), "enc");
  EXPECT_EQ(layer_encoder_name(layers.rids, LayerChoice::light()), "enc_light");
}

// The names the capture pipeline gives its encoders: "enc" for one layer, "enc_{rid}" for each of several.
TEST(BitrateEstimate, EncoderNamesFollowTheRids) {
  const std::vector<std::string> two{"720", "360"};
  const std::vector<std::string> one{"720"};
  EXPECT_EQ(layer_encoder_name(two, LayerChoice::ladder(0)), "enc_720");
  EXPECT_EQ(layer_encoder_name(two, LayerChoice::ladder(1)), "enc_360");
  EXPECT_EQ(layer_encoder_name(two, LayerChoice::ladder(2)), "enc") << "beyond the rid list";
  EXPECT_EQ(layer_encoder_name(one, LayerChoice::ladder(0)), "enc") << "a single rid names no branch";
}

TEST(BitrateEstimate, LightViewerTargetsTheLightEncoder) {
  auto layers = three_rungs();
  layers.light_kbps = 2000;
  layers.light_encoder = "x265enc";
  auto plan = plan_bitrate_estimate(layers, {}, 1, LayerChoice::light(), 1'000'000);
  EXPECT_EQ(plan.apply, (std::vector<EncoderRate>{{"enc_light", "x265enc", 1000}}));
  // Another light estimate with the same reduction changes nothing.
  auto again = plan_bitrate_estimate(layers, plan.next, 1, LayerChoice::light(), 1'000'000);
  EXPECT_FALSE(again.outcome);
}

TEST(BitrateEstimate, HugeEstimateSaturates) {
  auto plan = plan_bitrate_estimate(three_rungs(), {}, 0, std::nullopt, ~0ULL);
  EXPECT_EQ(plan.outcome, std::nullopt);
  EXPECT_EQ(plan.next.target, (BitrateTarget{Kind::All, 0}));
}

class EncoderProperties : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

std::pair<guint, gint> rates_after(const char* description, const std::string& encoder, std::uint32_t kbps) {
  GError* error = nullptr;
  auto pipeline = media::GstRef<GstElement>::adopt(gst_parse_launch(description, &error));
  if (error != nullptr) g_error_free(error);
  if (!pipeline) return {0, 0};
  std::vector<EncoderRate> rates{{"enc", encoder, kbps}};
  set_encoder_bitrate(pipeline.get(), rates);
  auto enc = media::GstRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "enc"));
  guint bitrate = 0;
  gint target = 0;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(enc.get()), "bitrate") != nullptr)
    g_object_get(enc.get(), "bitrate", &bitrate, nullptr);
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(enc.get()), "target-bitrate") != nullptr)
    g_object_get(enc.get(), "target-bitrate", &target, nullptr);
  return {bitrate, target};
}

TEST_F(EncoderProperties, Vp9TakesBitsPerSecondX264TakesKilobits) {
  auto [x264, unused] = rates_after("videotestsrc ! x264enc name=enc ! fakesink", "x264enc", 2500);
  EXPECT_EQ(x264, 2500U);
  auto [unused2, vp9] = rates_after("videotestsrc ! vp9enc name=enc ! fakesink", "vp9enc", 2500);
  EXPECT_EQ(vp9, 2'500'000);
  auto [unused3, saturated] = rates_after("videotestsrc ! vp9enc name=enc ! fakesink", "vp9enc", 4'000'000);
  // vpx keeps whole kb/s of the saturated 2,147,483,647.
  EXPECT_EQ(saturated, 2'147'483'000);
}

}  // namespace
}  // namespace zorvane::session
