#include "app/ui/scope.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>

#include "app/ui/test_support.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui {
namespace {

using test::Bench;
namespace w = theme::widgets;

ScopeDescription salted(IdSalt salt) {
  ScopeDescription d;
  d.salt = std::move(salt);
  return d;
}

TEST(ChildScope, AScopeInALoopLeavesTheParentsLaterIdsUnchanged) {
  Bench b;
  int rows = 0;
  ImGuiID after = 0;
  std::vector<ImGuiID> inner;
  b.app->body = [&](framework::Context&) {
    inner.clear();
    for (int i = 0; i < rows; ++i) {
      child_scope(salted(IdSalt(std::uint64_t(i))), [&] {
        inner.push_back(w::button(w::ButtonVariant::Secondary, true, "Ação").id);
        for (int extra = 0; extra < i; ++extra)
          w::button(w::ButtonVariant::Ghost, true, "Mais " + std::to_string(extra));
      });
    }
    after = w::button(w::ButtonVariant::Primary, false, "Depois").id;
  };
  b.window.frame();
  const ImGuiID alone = after;
  ASSERT_NE(alone, 0u);
  for (int n : {1, 3, 0, 5}) {
    rows = n;
    b.window.frame();
    EXPECT_EQ(after, alone) << n << " rows";
  }
  ASSERT_EQ(inner.size(), 5u);
  for (std::size_t i = 0; i < inner.size(); ++i)
    for (std::size_t j = i + 1; j < inner.size(); ++j)
      EXPECT_NE(inner[i], inner[j]) << "the salt tells rows " << i << " and " << j << " apart";
}

TEST(ChildScope, SaltsOfEveryKindSeparateOneLabelAndTheResponseCoversWhatWasUsed) {
  Bench b;
  std::vector<ImGuiID> ids;
  Response first;
  float next_top = 0;
  int result = 0;
  b.app->body = [&](framework::Context&) {
    ids.clear();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    auto [value, response] = child_scope(salted(IdSalt(std::string("a"))), [&] {
      ids.push_back(ImGui::GetID("campo"));
      ImGui::Dummy(ImVec2(100, 40));
      return 7;
    });
    result = value;
    first = response;
    EXPECT_FLOAT_EQ(first.min.y, start.y);
    next_top = ImGui::GetCursorScreenPos().y;
    child_scope(salted(IdSalt(std::uint8_t{7})), [&] { ids.push_back(ImGui::GetID("campo")); });
    child_scope(salted(IdSalt(std::uint64_t{7})), [&] { ids.push_back(ImGui::GetID("campo")); });
    child_scope(ScopeDescription{}, [&] { ids.push_back(ImGui::GetID("campo")); });
    ids.push_back(ImGui::GetID("campo"));
  };
  b.window.frame();
  EXPECT_EQ(result, 7);
  EXPECT_FLOAT_EQ(first.max.x - first.min.x, 100);
  EXPECT_FLOAT_EQ(first.max.y - first.min.y, 40);
  EXPECT_FLOAT_EQ(next_top, first.max.y + ImGui::GetStyle().ItemSpacing.y) << "the parent's cursor moved past it";
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]) << "a byte and a 64-bit number of one value are different salts";
  EXPECT_NE(ids[0], ids[4]);
  EXPECT_EQ(ids[3], ids[4]) << "no salt: the parent's ids";
}

TEST(ChildScope, AWidthLimitNarrowsTheItemsAndLeavesTheParentsWidth) {
  Bench b;
  float inside = 0;
  float outside = 0;
  float parent = 0;
  b.app->body = [&](framework::Context&) {
    parent = ImGui::CalcItemWidth();
    child_scope(ScopeDescription{std::nullopt, 120.0f, false}, [&] { inside = ImGui::CalcItemWidth(); });
    outside = ImGui::CalcItemWidth();
  };
  b.window.frame();
  EXPECT_FLOAT_EQ(inside, 120);
  EXPECT_EQ(outside, parent);
  EXPECT_GT(parent, 120);
}

TEST(EnabledToggleScope, ADisabledSwitchReportsDisabledAndIgnoresTheClick) {
  for (const bool enabled : {true, false}) {
    Bench b;
    bool on = false;
    Response r;
    bool after_enabled = false;
    b.app->body = [&](framework::Context&) {
      r = enabled_toggle_scope(enabled, on);
      after_enabled = layout_enabled();
    };
    b.window.frame();
    ASSERT_EQ(b.access().nodes.size(), 1u);
    const auto node = b.access().nodes[0];
    EXPECT_EQ(node.description.role, ControlRole::CheckBox);
    EXPECT_EQ(node.description.enabled, enabled);
    EXPECT_EQ(r.enabled, enabled);
    EXPECT_TRUE(after_enabled) << "the parent stays enabled";
    b.window.click(node.centre());
    b.window.frames_until_idle();
    EXPECT_EQ(on, enabled) << (enabled ? "enabled" : "disabled");
  }
}

}  // namespace
}  // namespace zorvane::ui
