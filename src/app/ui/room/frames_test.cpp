#include "app/ui/room/frames.hpp"

#include <gtest/gtest.h>

#include "app/ui/test_support.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui::room {
namespace {

namespace w = theme::widgets;

TEST(SidebarFrames, SummaryMarginsFollowCompactMode) {
  struct Case {
    bool compact;
    float left, top, right;
  } cases[] = {{true, 13, 0, 13}, {false, 12, 12, 12}};
  for (const auto& c : cases) {
    test::Bench b({400, 300});
    ImVec2 start, after;
    float width = 0;
    b.app->body = [&](framework::Context&) {
      start = ImGui::GetCursorScreenPos();
      width = ImGui::GetContentRegionAvail().x;
      summary_frame(c.compact, [] { w::muted_label("Ninguém transmitindo ainda"); });
      after = ImGui::GetItemRectMax();
    };
    b.window.frames_until_idle();
    const auto* text = b.access().find(ControlRole::Label, "Ninguém transmitindo ainda");
    ASSERT_NE(text, nullptr);
    EXPECT_FLOAT_EQ(text->min.x - start.x, c.left) << c.compact;
    // Compact: the summary starts right at the frame's top edge.
    EXPECT_FLOAT_EQ(text->min.y - start.y, c.top) << c.compact;
    EXPECT_FLOAT_EQ(after.y - text->max.y, c.top) << c.compact;
    EXPECT_FLOAT_EQ(after.x - start.x, width) << c.compact;
  }
}

TEST(SidebarFrames, MemberListFrameHasNoItemSpacingAndTwelvePointMargins) {
  test::Bench b({400, 300});
  ImVec2 start;
  float spacing_inside = -1;
  b.app->body = [&](framework::Context&) {
    start = ImGui::GetCursorScreenPos();
    sidebar_frame(theme::Color32::rgb(0x141822), theme::Color32::rgb(0x252B3B), [&] {
      spacing_inside = ImGui::GetStyle().ItemSpacing.y;
      w::muted_label("Ana");
      w::muted_label("Bia");
    });
  };
  b.window.frames_until_idle();
  const auto* first = b.access().find(ControlRole::Label, "Ana");
  const auto* second = b.access().find(ControlRole::Label, "Bia");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_FLOAT_EQ(spacing_inside, 0);
  EXPECT_FLOAT_EQ(second->min.y, first->max.y);
  EXPECT_FLOAT_EQ(first->min.x - start.x, 12);
  EXPECT_FLOAT_EQ(first->min.y - start.y, 12);
}

}  // namespace
}  // namespace zorvane::ui::room
