// The statistics views' drawing helpers: the history chart's geometry and the built-in icons.
#include "app/ui/stats/draw.hpp"

#include <gtest/gtest.h>

#include "app/ui/test_support.hpp"

namespace zorvane::ui::stats {
namespace {

const ImRect kChart(ImVec2(100, 50), ImVec2(390, 98));  // 290 wide: a step of 10 per slot

TEST(Sparkline, OnlyZerosLieOnTheBottomEdge) {
  const std::vector<std::optional<float>> zeros(5, 0.0F);
  for (const auto& p : sparkline_points(kChart, zeros)) {
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ(p->y, 98);
  }
}

TEST(Sparkline, TenSamplesTakeTheLastTenSlotsScaledToTheLargest) {
  std::vector<std::optional<float>> h;
  for (int i = 0; i < 10; ++i)
    h.emplace_back(static_cast<float>(i));
  const auto points = sparkline_points(kChart, h);
  ASSERT_EQ(points.size(), 10u);
  EXPECT_FLOAT_EQ(points.front()->x, 300);  // slot 20
  EXPECT_FLOAT_EQ(points.back()->x, 390);   // slot 29, the right edge
  EXPECT_FLOAT_EQ(points.back()->y, 50) << "the largest sample touches the top";
  EXPECT_FLOAT_EQ(points.front()->y, 98);
}

TEST(Sparkline, AGapBreaksTheLineAndTheNewestThirtyAreDrawn) {
  std::vector<std::optional<float>> h = {0.5F, std::nullopt, std::nullopt, 0.25F};
  auto points = sparkline_points(kChart, h);
  EXPECT_TRUE(points[0]);
  EXPECT_FALSE(points[1]);
  EXPECT_FALSE(points[2]);
  EXPECT_FLOAT_EQ(points[3]->y, 98 - 0.25F * 48) << "scale at least 1";

  std::vector<std::optional<float>> many;
  for (int i = 0; i < 31; ++i)
    many.emplace_back(static_cast<float>(i));
  points = sparkline_points(kChart, many);
  ASSERT_EQ(points.size(), 30u);
  EXPECT_FLOAT_EQ(points.front()->x, 100) << "the oldest drawn sample at slot 0";
  EXPECT_FLOAT_EQ(points.front()->y, 98 - 1.0F / 30 * 48) << "sample 1 of a scale of 30";
}

TEST(StatsIcons, DownloadIsUploadedWhiteTheOthersAsStored) {
  for (const char* name : {"copy", "close", "target", "chevron", "restart", "warning", "download", "diagnostic"})
    EXPECT_EQ(icon_pixels(name).size(), 9216u) << name;
  EXPECT_TRUE(icon_pixels("settings").empty());

  const auto stored = icon_pixels("download");
  const auto white = icon_upload_pixels("download");
  bool coloured = false;
  for (std::size_t i = 0; i < stored.size(); i += 4) {
    if (stored[i + 3] > 0 && (stored[i] != 255 || stored[i + 1] != 255 || stored[i + 2] != 255)) coloured = true;
    EXPECT_EQ(white[i], 255);
    EXPECT_EQ(white[i + 1], 255);
    EXPECT_EQ(white[i + 2], 255);
    EXPECT_EQ(white[i + 3], stored[i + 3]);
  }
  EXPECT_TRUE(coloured) << "the stored picture is not white itself";
  const auto diagnostic = icon_pixels("diagnostic");
  EXPECT_EQ(icon_upload_pixels("diagnostic"), std::vector<std::uint8_t>(diagnostic.begin(), diagnostic.end()));
}

TEST(StatsIcons, PaintedOnceUploadedAndUnknownNamesPaintNothing) {
  test::Bench bench;
  std::size_t commands_unknown = 0;
  std::size_t commands_known = 0;
  bench.app->body = [&](framework::Context&) {
    auto* dl = ImGui::GetWindowDrawList();
    const auto before = dl->VtxBuffer.Size;
    paint_icon(dl, "settings", ImRect(ImVec2(10, 10), ImVec2(30, 30)), theme::Color32::rgb(0xFFFFFF));
    commands_unknown = static_cast<std::size_t>(dl->VtxBuffer.Size - before);
    const auto mid = dl->VtxBuffer.Size;
    paint_icon(dl, "copy", ImRect(ImVec2(40, 10), ImVec2(60, 30)), theme::Color32::rgb(0xFFFFFF));
    commands_known = static_cast<std::size_t>(dl->VtxBuffer.Size - mid);
  };
  bench.window.frame();
  EXPECT_EQ(commands_unknown, 0u);
  EXPECT_EQ(commands_known, 4u) << "one textured quad";
  const auto* first = bench.window.context().memory.get_temp<framework::TextureHandle>(
      framework::Memory::id_of("stats-icon/copy"));
  ASSERT_NE(first, nullptr);
  const auto id = first->imgui_id();
  bench.window.frame();
  const auto* second = bench.window.context().memory.get_temp<framework::TextureHandle>(
      framework::Memory::id_of("stats-icon/copy"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->imgui_id(), id) << "uploaded once";
}

}  // namespace
}  // namespace zorvane::ui::stats
