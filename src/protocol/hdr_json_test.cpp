#include "protocol/hdr_json.hpp"

#include <gtest/gtest.h>

namespace zorvane::protocol {
namespace {

TEST(HdrMetadataToJson, UnspecifiedColourHasTheSixUnknownStrings) {
  EXPECT_EQ(hdr_metadata_to_json(ColorSpec{}).dump(),
            R"({"chroma":"unknown","depth":"unknown","matrix":"unknown","primaries":"unknown","range":"unknown",)"
            R"("transfer":"unknown"})");
}

TEST(HdrMetadataToJson, SdrColourComesOutSortedByKey) {
  const ColorSpec sdr{.depth = BitDepth::Eight,
                      .primaries = ColorPrimaries::Bt709,
                      .transfer = TransferFunction::Bt709,
                      .matrix = MatrixCoefficients::Bt709,
                      .range = ColorRange::Limited,
                      .chroma = ChromaSubsampling::C420};
  EXPECT_EQ(hdr_metadata_to_json(sdr).dump(),
            R"({"chroma":"4:2:0","depth":"8","matrix":"bt709","primaries":"bt709","range":"limited",)"
            R"("transfer":"bt709"})");
}

TEST(HdrMetadataToJson, LightWithoutMastering) {
  const auto value = hdr_metadata_to_json(ColorSpec{.depth = BitDepth::Ten, .light = ContentLight{1000, 400}});
  EXPECT_EQ(value.at("depth"), "10");
  EXPECT_TRUE(value.at("depth").is_string());
  EXPECT_FALSE(value.contains("mastering"));
  EXPECT_EQ(value.at("light").dump(), R"({"max_cll":1000,"max_fall":400})");
}

TEST(HdrMetadataToJson, MasteringKeepsExtremeValuesUnchangedInSortedOrder) {
  const ColorSpec color{.transfer = TransferFunction::Pq,
                        .mastering = MasteringDisplay{.red = {65535, 0},
                                                      .green = {1, 2},
                                                      .blue = {3, 4},
                                                      .white = {5, 6},
                                                      .max_luminance = 4294967295u,
                                                      .min_luminance = 0},
                        .light = ContentLight{0, 65535}};
  EXPECT_EQ(hdr_metadata_to_json(color).dump(),
            R"({"chroma":"unknown","depth":"unknown","light":{"max_cll":0,"max_fall":65535},)"
            R"("mastering":{"blue":{"x":3,"y":4},"green":{"x":1,"y":2},"max_luminance":4294967295,)"
            R"("min_luminance":0,"red":{"x":65535,"y":0},"white":{"x":5,"y":6}},"matrix":"unknown",)"
            R"("primaries":"unknown","range":"unknown","transfer":"pq"})");
}

}  // namespace
}  // namespace zorvane::protocol
