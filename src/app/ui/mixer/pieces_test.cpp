// The mixer window's button and the rule of its "Limpar lista" button.
#include "app/ui/mixer/pieces.hpp"

#include <gtest/gtest.h>

#include "app/ui/test_support.hpp"

namespace zorvane::ui {
namespace {

TEST(MixerClearAppList, UnknownKeysAreRememberedAndEveryRememberedKeyLeaves) {
  struct Case {
    std::vector<std::string> list;
    std::set<std::string> known;
    std::set<std::string> removed;
    std::vector<std::string> list_after;
    std::set<std::string> removed_after;
  } cases[] = {
      {{"a", "b", "c"}, {"b"}, {}, {"b"}, {"a", "c"}},
      {{"a", "b", "c"}, {"a", "b", "c"}, {"b"}, {"a", "c"}, {"b"}},
      {{}, {"a"}, {"z"}, {}, {"z"}},
      {{"c", "a", "b"}, {"a", "b", "c"}, {}, {"c", "a", "b"}, {}},
  };
  for (auto& c : cases) {
    mixer::clear_app_list(c.list, c.known, c.removed);
    EXPECT_EQ(c.list, c.list_after);
    EXPECT_EQ(c.removed, c.removed_after);
  }
}

TEST(MixerIconButton, ShadesClampAndTheButtonIsDescribedAndClicked) {
  EXPECT_EQ(mixer::shade(theme::Color32::rgb(0x646464), true, false), (theme::Color32{112, 112, 112, 255}));
  EXPECT_EQ(mixer::shade(theme::Color32::rgb(0xF0F0F0), true, false), (theme::Color32{255, 255, 255, 255}));
  EXPECT_EQ(mixer::shade(theme::Color32::rgb(0x646464), true, true), (theme::Color32{85, 85, 85, 255}));
  EXPECT_EQ(mixer::shade(theme::Color32::rgb(0x646464), false, false), theme::Color32::rgb(0x646464));

  test::Bench b;
  int clicks = 0;
  b.app->body = [&](framework::Context&) {
    if (mixer::icon_button(ImRect(ImVec2(28, 40), ImVec2(128, 64)), "Limpar lista", 0, false, 0x1C2027, 0xC2C6D6))
      ++clicks;
  };
  b.window.frame();
  const auto* node = b.access().find(ControlRole::Button, "Limpar lista");
  ASSERT_NE(node, nullptr) << a11y::to_json(b.access());
  EXPECT_FLOAT_EQ(node->max.x - node->min.x, 100);
  EXPECT_FLOAT_EQ(node->max.y - node->min.y, 24);
  b.window.click(node->centre());
  b.window.frames_until_idle();
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace zorvane::ui
