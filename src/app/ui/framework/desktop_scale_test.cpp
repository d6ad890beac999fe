#include "app/ui/framework/desktop_scale.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zorvane::ui::framework {
namespace {

struct ScaleCase {
  std::string name;
  std::string resources;
  std::optional<float> scale;
};

class XftScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(XftScale, ReadsTheDesktopsScale) {
  const ScaleCase& c = GetParam();
  const std::optional<float> got = xft_scale(c.resources);
  ASSERT_EQ(got.has_value(), c.scale.has_value());
  if (got) {
    EXPECT_FLOAT_EQ(*got, *c.scale);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Resources, XftScale,
    ::testing::Values(ScaleCase{"doubled", "Xft.dpi:\t192\n", 2.0f},
                      ScaleCase{"among_others", "Xcursor.size:\t24\nXft.dpi: 120\nXft.antialias:\t1\n", 1.25f},
                      ScaleCase{"fraction", "Xft.dpi:\t144.0", 1.5f},
                      ScaleCase{"last_wins", "Xft.dpi:\t96\nXft.dpi:\t192\n", 2.0f},
                      ScaleCase{"absent", "Xcursor.size:\t24\n", std::nullopt}, ScaleCase{"empty", "", std::nullopt},
                      ScaleCase{"not_a_number", "Xft.dpi:\tlarge\n", std::nullopt},
                      ScaleCase{"zero", "Xft.dpi:\t0\n", std::nullopt},
                      ScaleCase{"other_key", "Xft.dpix:\t192\n", std::nullopt},
                      ScaleCase{"huge", "Xft.dpi:\t10000\n", 4.0f}, ScaleCase{"tiny", "Xft.dpi:\t10\n", 0.5f}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return info.param.name; });

TEST(DesktopScale, WithoutADisplayIsOne) {
  EXPECT_EQ(desktop_scale(nullptr), 1.0f);
}

}  // namespace
}  // namespace zorvane::ui::framework
