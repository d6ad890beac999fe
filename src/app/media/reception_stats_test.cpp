#include "app/media/reception_stats.hpp"

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/media/reception_bus.hpp"

namespace zorvane::decode {
namespace {

using namespace protocol;

class ReceptionGst : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

struct ColorCase {
  const char* name;
  const char* caps;
  ColorSpec spec;
};

class ColorFromCaps : public ReceptionGst, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(ColorFromCaps, Fields) {
  GstCaps* caps = gst_caps_from_string(GetParam().caps);
  ASSERT_NE(caps, nullptr);
  EXPECT_EQ(color_spec_from_caps(caps), GetParam().spec);
  gst_caps_unref(caps);
}

constexpr const char* kHdr10 =
    "video/x-raw,format=P010_10LE,width=1920,height=1080,framerate=60/1,colorimetry=bt2100-pq";

INSTANTIATE_TEST_SUITE_P(
    Reception, ColorFromCaps,
    ::testing::Values(ColorCase{"p010_hdr10",
                                kHdr10,
                                {BitDepth::Ten, ColorPrimaries::Bt2020, TransferFunction::Pq,
                                 MatrixCoefficients::Bt2020, ColorRange::Limited, ChromaSubsampling::C420}},
                      ColorCase{"rgba_srgb",
                                "video/x-raw,format=RGBA,width=64,height=64,colorimetry=sRGB",
                                {BitDepth::Eight, ColorPrimaries::Bt709, TransferFunction::Srgb,
                                 MatrixCoefficients::Rgb, ColorRange::Full, ChromaSubsampling::C444}},
                      ColorCase{"i420_bt709",
                                "video/x-raw,format=I420,width=1280,height=720,colorimetry=bt709",
                                {BitDepth::Eight, ColorPrimaries::Bt709, TransferFunction::Bt709,
                                 MatrixCoefficients::Bt709, ColorRange::Limited, ChromaSubsampling::C420}},
                      ColorCase{"y444_hlg",
                                "video/x-raw,format=Y444_10LE,width=64,height=64,colorimetry=bt2100-hlg",
                                {BitDepth::Ten, ColorPrimaries::Bt2020, TransferFunction::Hlg,
                                 MatrixCoefficients::Bt2020, ColorRange::Limited, ChromaSubsampling::C444}},
                      ColorCase{"y42b_is_unknown_chroma",
                                "video/x-raw,format=Y42B,width=64,height=64,colorimetry=bt601",
                                {BitDepth::Eight, ColorPrimaries::Unknown, TransferFunction::Bt709,
                                 MatrixCoefficients::Bt601, ColorRange::Limited, ChromaSubsampling::Unknown}},
                      ColorCase{"gray16_not_8_or_10",
                                "video/x-raw,format=GRAY16_LE,width=64,height=64",
                                {BitDepth::Unknown, ColorPrimaries::Unknown, TransferFunction::Unknown,
                                 MatrixCoefficients::Bt601, ColorRange::Full, ChromaSubsampling::C444}},
                      ColorCase{"encoded", "video/x-h264,stream-format=byte-stream", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceptionGst, MasteringAndLightComeFromTheCaps) {
  GstCaps* caps = gst_caps_from_string(kHdr10);
  GstVideoMasteringDisplayInfo m;
  gst_video_mastering_display_info_init(&m);
  m.display_primaries[0] = {35400, 14600};
  m.display_primaries[1] = {8500, 39850};
  m.display_primaries[2] = {6550, 2300};
  m.white_point = {15635, 16450};
  m.max_display_mastering_luminance = 10000000;
  m.min_display_mastering_luminance = 50;
  ASSERT_TRUE(gst_video_mastering_display_info_add_to_caps(&m, caps));
  GstVideoContentLightLevel l;
  gst_video_content_light_level_init(&l);
  l.max_content_light_level = 1000;
  l.max_frame_average_light_level = 400;
  ASSERT_TRUE(gst_video_content_light_level_add_to_caps(&l, caps));
  auto spec = color_spec_from_caps(caps);
  gst_caps_unref(caps);
  ASSERT_TRUE(spec.mastering);
  EXPECT_EQ(*spec.mastering,
            (MasteringDisplay{{35400, 14600}, {8500, 39850}, {6550, 2300}, {15635, 16450}, 10000000, 50}));
  EXPECT_EQ(spec.light, (ContentLight{1000, 400}));
}

GValue doubles(std::initializer_list<double> values) {
  GValue list = G_VALUE_INIT;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GValueArray* array = g_value_array_new(0);
  for (double v : values) {
    GValue d = G_VALUE_INIT;
    g_value_init(&d, G_TYPE_DOUBLE);
    g_value_set_double(&d, v);
    g_value_array_append(array, &d);
    g_value_unset(&d);
  }
  g_value_init(&list, g_value_array_get_type());
  g_value_take_boxed(&list, array);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return list;
}

GstMessage* level_message(std::optional<std::initializer_list<double>> rms,
                          std::optional<std::initializer_list<double>> peak, const char* name = "level") {
  GstStructure* s = gst_structure_new_empty(name);
  if (rms) {
    GValue v = doubles(*rms);
    gst_structure_take_value(s, "rms", &v);
  }
  if (peak) {
    GValue v = doubles(*peak);
    gst_structure_take_value(s, "peak", &v);
  }
  return gst_message_new_element(nullptr, s);
}

TEST_F(ReceptionGst, LevelTakesTheLoudestChannel) {
  GstMessage* m = level_message({{-20.5, -18.0}}, {{-3.0, NAN, -1.5}});
  EXPECT_EQ(level_from_message(m), (LevelReading{-18.0f, -1.5f}));
  auto summary = describe_bus_message(m);
  ASSERT_TRUE(std::holds_alternative<bus::Level>(summary));
  gst_message_unref(m);
}

TEST_F(ReceptionGst, LevelNeedsBothFieldsAndTheName) {
  GstMessage* no_peak = level_message({{-20.5}}, std::nullopt);
  EXPECT_EQ(level_from_message(no_peak), std::nullopt);
  GstMessage* empty = level_message({{}}, {{-1.0}});
  EXPECT_EQ(level_from_message(empty), std::nullopt);
  GstMessage* other = level_message({{-1.0}}, {{-1.0}}, "spectrum");
  EXPECT_EQ(level_from_message(other), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<bus::Other>(describe_bus_message(other)));
  for (GstMessage* m : {no_peak, empty, other})
    gst_message_unref(m);

  GstStructure* s = gst_structure_new("level", "rms", G_TYPE_DOUBLE, -3.0, "peak", G_TYPE_DOUBLE, -1.0, nullptr);
  GstMessage* scalar = gst_message_new_element(nullptr, s);
  EXPECT_EQ(level_from_message(scalar), std::nullopt);
  gst_message_unref(scalar);
}

TEST_F(ReceptionGst, BusSummaries) {
  GstElement* element = gst_element_factory_make("identity", "dec");
  GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "não decodificou");
  GstMessage* without_debug = gst_message_new_error(GST_OBJECT(element), error, nullptr);
  auto summary = describe_bus_message(without_debug);
  ASSERT_TRUE(std::holds_alternative<bus::Event>(summary));
  EXPECT_EQ(std::get<bus::Event>(summary).text, "não decodificou ()");
  EXPECT_EQ(std::get<bus::Event>(summary).fields, (nlohmann::json{{"kind", "error"}, {"element", "dec"}}));
  GstMessage* with_debug = gst_message_new_error(nullptr, error, "detalhe");
  auto second = std::get<bus::Event>(describe_bus_message(with_debug));
  EXPECT_EQ(second.text, "não decodificou (detalhe)");
  EXPECT_TRUE(second.fields["element"].is_null());
  GstMessage* warning = gst_message_new_warning(GST_OBJECT(element), error, "x");
  EXPECT_EQ(std::get<bus::Warning>(describe_bus_message(warning)).text, "não decodificou");
  GstMessage* eos = gst_message_new_eos(nullptr);
  auto end = std::get<bus::Event>(describe_bus_message(eos));
  EXPECT_EQ(end.text, "fim do áudio");
  EXPECT_EQ(end.fields, (nlohmann::json{{"kind", "eos"}}));
  for (GstMessage* m : {without_debug, with_debug, warning, eos})
    gst_message_unref(m);
  g_error_free(error);
  gst_object_unref(element);
}

TEST_F(ReceptionGst, QosFields) {
  GstElement* element = gst_element_factory_make("identity", "frames");
  GstMessage* m = gst_message_new_qos(GST_OBJECT(element), TRUE, 1, 2, 3, 4);
  gst_message_set_qos_values(m, -2500000, 0.75, 100000);
  auto fields = describe_qos_message(m);
  EXPECT_EQ(fields, (nlohmann::json{{"kind", "qos"},
                                    {"element", "frames"},
                                    {"format", "Undefined"},
                                    {"processed", -1},
                                    {"dropped", -1},
                                    {"jitter_ns", -2500000},
                                    {"proportion", 0.75},
                                    {"quality", 100000}}));
  gst_message_set_qos_stats(m, GST_FORMAT_BUFFERS, 120, 3);
  fields = describe_qos_message(m);
  EXPECT_EQ(fields["format"], "Buffers");
  EXPECT_EQ(fields["processed"], 120);
  EXPECT_EQ(fields["dropped"], 3);
  gst_message_set_qos_stats(m, static_cast<GstFormat>(42), 0, 0);
  EXPECT_EQ(describe_qos_message(m)["format"], "__Unknown(42)");
  ASSERT_TRUE(std::holds_alternative<bus::Qos>(describe_bus_message(m)));
  gst_message_unref(m);
  gst_object_unref(element);
}

TEST_F(ReceptionGst, BusStreamQueuesMessagesAndWakes) {
  GstElement* pipeline = gst_pipeline_new("p");
  int wakes = 0;
  auto stream = watch_pipeline_bus(pipeline, [&] { ++wakes; });
  ASSERT_TRUE(stream);
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_post(bus, gst_message_new_eos(nullptr));
  auto got = stream->messages.try_receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(GST_MESSAGE_TYPE(got->get()), GST_MESSAGE_EOS);
  EXPECT_EQ(wakes, 1);
  // Re-attaching replaces the earlier stream; the bus keeps nothing of its own.
  auto again = watch_pipeline_bus(pipeline);
  ASSERT_TRUE(again);
  gst_bus_post(bus, gst_message_new_eos(nullptr));
  EXPECT_TRUE(again->messages.try_receive());
  EXPECT_FALSE(stream->messages.try_receive());
  EXPECT_EQ(gst_bus_pop(bus), nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  EXPECT_EQ(watch_pipeline_bus(nullptr).error(), "pipeline sem bus");
}

TEST_F(ReceptionGst, JitterReadOutsNeedTheirElement) {
  VideoPlayout low;
  GstElement* p = gst_parse_launch("fakesrc ! fakesink", nullptr);
  low.pipeline = media::OwnedPipeline(media::GstRef<GstElement>::adopt(GST_ELEMENT(gst_object_ref_sink(p))));
  EXPECT_EQ(video_jitter_counters(low), std::nullopt);
  EXPECT_EQ(video_jitter_stats(low), std::nullopt);
  EXPECT_EQ(decoder_output_caps(low), std::nullopt);

  VideoPlayout normal;
  GstElement* q =
      gst_parse_launch("fakesrc ! rtpjitterbuffer name=video_jitter ! identity name=dec ! fakesink", nullptr);
  normal.pipeline = media::OwnedPipeline(media::GstRef<GstElement>::adopt(GST_ELEMENT(gst_object_ref_sink(q))));
  EXPECT_EQ(video_jitter_counters(normal), (JitterCounters{0, 0, 0}));
  auto stats = video_jitter_stats(normal);
  ASSERT_TRUE(stats);
  EXPECT_EQ(*stats,
            (nlohmann::json{{"pushed", 0}, {"lost", 0}, {"late", 0}, {"duplicates", 0}, {"average_jitter_ns", 0}}));
  EXPECT_EQ(decoder_output_caps(normal), std::nullopt);
}

}  // namespace
}  // namespace zorvane::decode
