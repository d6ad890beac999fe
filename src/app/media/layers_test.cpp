#include "app/media/layers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvane::capture {
namespace {

settings::Preset layers_preset(std::uint32_t kbps, std::optional<std::uint32_t> height = std::nullopt,
                               bool layers = true) {
  settings::Preset p;
  p.kbps = kbps;
  p.height = height;
  p.layers = layers;
  return p;
}

struct LadderCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  settings::Preset preset;
  std::vector<Layer> layers;
  friend void PrintTo(const LadderCase& c, std::ostream* os) { *os << c.name; }
};

class Ladder : public ::testing::TestWithParam<LadderCase> {};

TEST_P(Ladder, GivesTheWorkedLayers) {
  const auto& c = GetParam();
  EXPECT_EQ(layer_ladder(c.preset, c.width, c.height), c.layers);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, Ladder,
    ::testing::Values(
        LadderCase{"hd",
                   1920,
                   1080,
                   layers_preset(6000),
                   {{"1080", 1920, 1080, 6000}, {"720", 1280, 720, 2666}, {"480", 852, 480, 1183}}},
        LadderCase{"qhd",
                   2560,
                   1440,
                   layers_preset(8000),
                   {{"1440", 2560, 1440, 8000}, {"1080", 1920, 1080, 4500}, {"720", 1280, 720, 2000}}},
        LadderCase{"uhd",
                   3840,
                   2160,
                   layers_preset(12000),
                   {{"2160", 3840, 2160, 12000},
                    {"1440", 2560, 1440, 5333},
                    {"1080", 1920, 1080, 3000},
                    {"720", 1280, 720, 1500}}},
        LadderCase{"hd_limited_to_720",
                   1920,
                   1080,
                   layers_preset(6000, 720),
                   {{"720", 1280, 720, 6000}, {"480", 852, 480, 2662}}},
        LadderCase{"laptop", 1366, 768, layers_preset(4000), {{"768", 1366, 768, 4000}, {"480", 852, 480, 1559}}},
        LadderCase{"starved_rate_caps_every_floor",
                   1280,
                   720,
                   layers_preset(50),
                   {{"720", 1280, 720, 100}, {"480", 852, 480, 100}}},
        LadderCase{"lower_layer_two_rows_smaller",
                   640,
                   482,
                   layers_preset(6000),
                   {{"482", 640, 482, 6000}, {"480", 636, 480, 5937}}},
        LadderCase{"odd_height_rounds_below_the_rung", 640, 481, layers_preset(6000), {{"480", 640, 480, 6000}}},
        LadderCase{"layers_off", 1920, 1080, layers_preset(6000, std::nullopt, false), {{"1080", 1920, 1080, 6000}}},
        LadderCase{"empty_source", 0, 0, layers_preset(6000), {{"2", 2, 2, 6000}}}),
    [](const auto& info) { return std::string(info.param.name); });

const std::vector<Layer> kHdLadder = {{"1080", 1920, 1080, 6000}, {"720", 1280, 720, 2666}, {"480", 852, 480, 1183}};

TEST(Rescale, KeepsRidsForANewSourceSize) {
  auto bigger = rescale_topology(kHdLadder, 2560, 1440, layers_preset(6000));
  ASSERT_TRUE(bigger.has_value());
  EXPECT_EQ(*bigger,
            (std::vector<Layer>{{"1080", 2560, 1440, 6000}, {"720", 1706, 960, 2665}, {"480", 1136, 640, 1183}}));
  auto smaller = rescale_topology(kHdLadder, 1280, 720, layers_preset(6000));
  ASSERT_TRUE(smaller.has_value());
  EXPECT_EQ(*smaller,
            (std::vector<Layer>{{"1080", 1280, 720, 6000}, {"720", 852, 480, 2662}, {"480", 568, 320, 1183}}));
}

TEST(Rescale, RefusesEmptyAndMalformedTopologies) {
  EXPECT_EQ(rescale_topology({}, 1920, 1080, layers_preset(6000)).error(), "Topologia de captura vazia");
  std::vector<Layer> taller_second = {{"720", 1280, 720, 3000}, {"1080", 1920, 1080, 6000}};
  EXPECT_EQ(rescale_topology(taller_second, 1920, 1080, layers_preset(6000)).error(), "Topologia de captura inválida");
  std::vector<Layer> flat = {{"1", 2, 1, 3000}};
  EXPECT_EQ(rescale_topology(flat, 1920, 1080, layers_preset(6000)).error(), "Topologia de captura inválida");
}

TEST(RateText, OneDecimalBelowTenShortestFromTen) {
  EXPECT_EQ(rate_text(2000), "2.0 Mb/s");
  EXPECT_EQ(rate_text(2500), "2.5 Mb/s");
  EXPECT_EQ(rate_text(2666), "2.7 Mb/s");
  EXPECT_EQ(rate_text(12000), "12 Mb/s");
  EXPECT_EQ(rate_text(12500), "12.5 Mb/s");
  EXPECT_EQ(layer_label({"1080", 1920, 1080, 6000}), "1080p 6.0 Mb/s");
  EXPECT_EQ(layer_label({"1440", 2560, 1440, 12000}), "1440p 12 Mb/s");
}

}  // namespace
}  // namespace zorvane::capture
