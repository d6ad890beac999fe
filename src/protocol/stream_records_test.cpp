#include "protocol/stream_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "protocol/records.hpp"

namespace zorvane::protocol {
namespace {

template <class T>
std::string stream_record_error_of(std::string_view text) {
  auto r = record_from_json<T>(text);
  return r ? std::string("read") : r.error().message;
}

const ColorSpec kFullColor{.depth = BitDepth::Ten,
                           .primaries = ColorPrimaries::Bt2020,
                           .transfer = TransferFunction::Pq,
                           .matrix = MatrixCoefficients::Bt2020,
                           .range = ColorRange::Limited,
                           .chroma = ChromaSubsampling::C420,
                           .mastering = MasteringDisplay{.red = {0, 65535},
                                                         .green = {1, 2},
                                                         .blue = {3, 4},
                                                         .white = {5, 6},
                                                         .max_luminance = 4294967295u,
                                                         .min_luminance = 0},
                           .light = ContentLight{.max_cll = 1000, .max_fall = 65535}};

TEST(ColorSpec, EmptyObjectIsUnspecifiedAndWritesTheSixUnknowns) {
  auto r = record_from_json<ColorSpec>("{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, ColorSpec{});
  EXPECT_TRUE(color_spec_is_unspecified(*r));
  EXPECT_EQ(record_to_json(*r),
            R"({"depth":"unknown","primaries":"unknown","transfer":"unknown","matrix":"unknown","range":"unknown",)"
            R"("chroma":"unknown"})");
}

TEST(ColorSpec, AnySingleFieldMakesItSpecified) {
  EXPECT_FALSE(color_spec_is_unspecified(ColorSpec{.depth = BitDepth::Eight}));
  EXPECT_FALSE(color_spec_is_unspecified(ColorSpec{.primaries = ColorPrimaries::Bt709}));
  EXPECT_FALSE(color_spec_is_unspecified(ColorSpec{.transfer = TransferFunction::Linear}));
  EXPECT_FALSE(color_spec_is_unspecified(ColorSpec{.matrix = MatrixCoefficients::Rgb}));
  EXPECT_FALSE(color_spec_is_unspecified(ColorSpec{.range = ColorRange::Full}));
  EXPECT_FALSE(color_spec_is_unspecified(ColorSpec{.chroma = ChromaSubsampling::C444}));
  EXPECT_FALSE(color_spec_is_unspecified(ColorSpec{.mastering = MasteringDisplay{}}));
  EXPECT_FALSE(color_spec_is_unspecified(ColorSpec{.light = ContentLight{}}));
}

TEST(ColorSpec, FullColourWritesNestedRecordsInOrderAndReadsBack) {
  const std::string text = record_to_json(kFullColor);
  EXPECT_EQ(text, R"({"depth":"10","primaries":"bt2020","transfer":"pq","matrix":"bt2020","range":"limited",)"
                  R"("chroma":"4:2:0","mastering":{"red":{"x":0,"y":65535},"green":{"x":1,"y":2},"blue":{"x":3,"y":4},)"
                  R"("white":{"x":5,"y":6},"max_luminance":4294967295,"min_luminance":0},)"
                  R"("light":{"max_cll":1000,"max_fall":65535}})");
  EXPECT_EQ(record_from_json<ColorSpec>(text), kFullColor);
}

TEST(ColorSpec, NullMasteringIsNone) {
  EXPECT_EQ(record_from_json<ColorSpec>(R"({"mastering":null,"light":null,"range":"full"})"),
            (ColorSpec{.range = ColorRange::Full}));
}

TEST(ColorSpec, SameNameReadsInEachEnumeration) {
  EXPECT_EQ(record_from_json<ColorSpec>(R"({"primaries":"bt709","transfer":"bt709","matrix":"bt709"})"),
            (ColorSpec{.primaries = ColorPrimaries::Bt709,
                       .transfer = TransferFunction::Bt709,
                       .matrix = MatrixCoefficients::Bt709}));
  EXPECT_EQ(record_from_json<ColorSpec>(R"({"depth":"10","chroma":"4:2:0"})"),
            (ColorSpec{.depth = BitDepth::Ten, .chroma = ChromaSubsampling::C420}));
  EXPECT_EQ(record_from_json<ColorSpec>(R"({"depth":"unknown","chroma":{"4:4:4":{}}})"),
            (ColorSpec{.chroma = ChromaSubsampling::C444}));
}

TEST(StreamCapabilities, FalseIsWrittenAsTheEmptyObject) {
  EXPECT_EQ(record_to_json(StreamCapabilities{false}), "{}");
  EXPECT_EQ(record_to_json(StreamCapabilities{true}), R"({"low_latency":true})");
  EXPECT_EQ(record_from_json<StreamCapabilities>("{}"), StreamCapabilities{false});
  EXPECT_EQ(record_from_json<StreamCapabilities>(R"({"low_latency":true})"), StreamCapabilities{true});
}

TEST(Layer, WrittenInDeclarationOrderAndReadsBack) {
  const Layer layer{"720", 1280, 720, 2500};
  EXPECT_EQ(record_to_json(layer), R"({"rid":"720","width":1280,"height":720,"kbps":2500})");
  EXPECT_EQ(record_from_json<Layer>(record_to_json(layer)), layer);
  EXPECT_EQ(record_from_json<Layer>(R"(["720",1280,720,2500])"), layer);
}

TEST(MediaReportLeg, WrittenInDeclarationOrder) {
  EXPECT_EQ(record_to_json(MediaReportLeg{.stream = 7,
                                          .epoch = 2,
                                          .peer = 9,
                                          .route = LegRoute::RelayBoth,
                                          .sent = 18446744073709551615u,
                                          .received = 0}),
            R"({"stream":7,"epoch":2,"peer":9,"route":"relay_both","sent":18446744073709551615,"received":0})");
}

TEST(StreamRecords, ReadFromObjectsAndArrays) {
  EXPECT_EQ(record_from_json<StreamLayers>(R"({"layers":[],"stream":3})"), (StreamLayers{3, {}}));
  EXPECT_EQ(record_from_json<StreamWatchers>(R"([3,[1,2]])"), (StreamWatchers{3, {1, 2}}));
  EXPECT_EQ(record_from_json<StreamCapabilitiesEntry>(R"({"stream":3,"capabilities":{}})"),
            (StreamCapabilitiesEntry{3, {false}}));
  EXPECT_EQ(record_from_json<Chromaticity>(R"({"x":65535,"y":0})"), (Chromaticity{65535, 0}));
  EXPECT_EQ(record_from_json<ContentLight>("[1,2]"), (ContentLight{1, 2}));
  EXPECT_EQ(record_from_json<StreamColor>(R"({"stream":3,"color":{}})"), (StreamColor{3, {}}));
  EXPECT_EQ(record_from_json<SafeCodecSpec>(R"({"name":"opus","clock_rate":48000,"fmtp":"minptime=10"})"),
            (SafeCodecSpec{"opus", 48000, "minptime=10"}));
}

struct StreamRecordErrorCase {
  const char* name;
  std::string (*read)(std::string_view);
  std::string text;
  std::string error;
};

class StreamRecordErrors : public ::testing::TestWithParam<StreamRecordErrorCase> {};

TEST_P(StreamRecordErrors, GiveTheirText) {
  EXPECT_EQ(GetParam().read(GetParam().text), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    StreamRecords, StreamRecordErrors,
    ::testing::Values(
        StreamRecordErrorCase{"capabilities_null", stream_record_error_of<StreamCapabilities>,
                              R"({"low_latency":null})", "invalid type: unit value, expected a boolean"},
        StreamRecordErrorCase{"depth_as_number", stream_record_error_of<ColorSpec>, R"({"depth":8})",
                              "invalid type: integer `8`, expected string or map"},
        StreamRecordErrorCase{"depth_null", stream_record_error_of<ColorSpec>, R"({"depth":null})",
                              "invalid type: unit value, expected string or map"},
        StreamRecordErrorCase{"depth_as_array", stream_record_error_of<ColorSpec>, R"({"depth":["8"]})",
                              "invalid type: sequence, expected string or map"},
        StreamRecordErrorCase{"primaries_in_capitals", stream_record_error_of<ColorSpec>, R"({"primaries":"BT709"})",
                              "unknown variant `BT709`, expected one of `unknown`, `bt709`, `bt2020`"},
        StreamRecordErrorCase{"chroma_without_colons", stream_record_error_of<ColorSpec>, R"({"chroma":"420"})",
                              "unknown variant `420`, expected one of `unknown`, `4:4:4`, `4:2:0`"},
        StreamRecordErrorCase{
            "transfer_unknown_name", stream_record_error_of<ColorSpec>, R"({"transfer":"gamma"})",
            "unknown variant `gamma`, expected one of `unknown`, `srgb`, `bt709`, `pq`, `hlg`, `linear`"},
        StreamRecordErrorCase{"range_map_form_empty", stream_record_error_of<ColorSpec>, R"({"range":{}})",
                              "invalid length 0, expected map with a single key"},
        StreamRecordErrorCase{
            "mastering_without_min_luminance", stream_record_error_of<ColorSpec>,
            R"({"mastering":{"red":[1,2],"green":[1,2],"blue":[1,2],"white":[1,2],"max_luminance":1}})",
            "missing field `min_luminance`"},
        StreamRecordErrorCase{"color_array_long", stream_record_error_of<ColorSpec>,
                              R"(["8","bt709","srgb","rgb","full","4:4:4",null,null,1])",
                              "invalid length 9, expected 8 elements in sequence"},
        StreamRecordErrorCase{"chromaticity_x_too_large", stream_record_error_of<Chromaticity>, R"({"x":65536,"y":0})",
                              "invalid value: integer `65536`, expected u16"},
        StreamRecordErrorCase{"chromaticity_array_short", stream_record_error_of<Chromaticity>, "[1]",
                              "invalid length 1, expected struct Chromaticity with 2 elements"},
        StreamRecordErrorCase{"mastering_array_short", stream_record_error_of<MasteringDisplay>, "[[1,2]]",
                              "invalid length 1, expected struct MasteringDisplay with 6 elements"},
        StreamRecordErrorCase{"light_array_short", stream_record_error_of<ContentLight>, "[]",
                              "invalid length 0, expected struct ContentLight with 2 elements"},
        StreamRecordErrorCase{"layer_without_kbps", stream_record_error_of<Layer>,
                              R"({"rid":"a","width":1,"height":1})", "missing field `kbps`"},
        StreamRecordErrorCase{"layer_width_too_large", stream_record_error_of<Layer>,
                              R"({"rid":"a","width":4294967296,"height":1,"kbps":1})",
                              "invalid value: integer `4294967296`, expected u32"},
        StreamRecordErrorCase{"layer_array_short", stream_record_error_of<Layer>, R"(["a",1,1])",
                              "invalid length 3, expected struct Layer with 4 elements"},
        StreamRecordErrorCase{"stream_layers_array_short", stream_record_error_of<StreamLayers>, "[1]",
                              "invalid length 1, expected struct StreamLayers with 2 elements"},
        StreamRecordErrorCase{"stream_watchers_bad_entry", stream_record_error_of<StreamWatchers>,
                              R"({"stream":1,"watchers":[1,"2"]})", R"(invalid type: string "2", expected u64)"},
        StreamRecordErrorCase{"stream_watchers_array_short", stream_record_error_of<StreamWatchers>, "[1]",
                              "invalid length 1, expected struct StreamWatchers with 2 elements"},
        StreamRecordErrorCase{"capabilities_entry_array_short", stream_record_error_of<StreamCapabilitiesEntry>, "[1]",
                              "invalid length 1, expected struct StreamCapabilitiesEntry with 2 elements"},
        StreamRecordErrorCase{"stream_color_without_color", stream_record_error_of<StreamColor>, R"({"stream":1})",
                              "missing field `color`"},
        StreamRecordErrorCase{"stream_color_array_short", stream_record_error_of<StreamColor>, "[1]",
                              "invalid length 1, expected struct StreamColor with 2 elements"},
        StreamRecordErrorCase{"codec_without_fmtp", stream_record_error_of<SafeCodecSpec>,
                              R"({"name":"a","clock_rate":1})", "missing field `fmtp`"},
        StreamRecordErrorCase{"codec_array_short", stream_record_error_of<SafeCodecSpec>, R"(["a",1])",
                              "invalid length 2, expected struct SafeCodecSpec with 3 elements"},
        StreamRecordErrorCase{"capabilities_as_bool", stream_record_error_of<StreamCapabilities>, "true",
                              "invalid type: boolean `true`, expected struct StreamCapabilities"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::protocol
