// Names and a window title in other scripts, in the program's window on Xvfb drawn by llvmpipe, in a room of the
// local room server: the frame's draw lists carry each character's own glyph and no fallback glyph. The
// read-backs are kept as PNG files for a person to look at.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>

#include "app/ui/drawn_glyphs.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/xvfb_desktop.hpp"
#include "tests/ui/xvfb_window.hpp"

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kMember = "Дмитрий 李";
constexpr std::string_view kArabic = "محمد";
constexpr std::string_view kOwnName = "Γιώργος";
constexpr std::string_view kTitle = "Σημειώσεις ταξιδιού";

std::string missing(const glyphs::DrawnGlyphs& drawn, std::string_view text) {
  std::string out;
  for (unsigned c : glyphs::codepoints(text)) {
    if (!drawn.has(c)) out += fmt::format(" U+{:04X}", c);
  }
  return out;
}

TEST(ScriptsOnXvfb, NamesAndAWindowTitleDrawTheirOwnGlyphs) {
  gst_init(nullptr, nullptr);
  const fs::path dir = fs::path(::testing::TempDir()) / ("scripts-" + std::to_string(::getpid()));
  test_window::use_private_home(dir);
  zorvane::test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(server.ready());
  zorvane::test::XvfbDesktop desktop(1280, 800, {{"M1", {0, 0, 1280, 800}}}, true);
  ASSERT_TRUE(desktop.ready());
  zorvane::test::TestWindows windows;
  ASSERT_TRUE(windows.ok());
  const xcb_window_t notes = windows.window(kTitle, "Gedit", 4242, 400, 300, 0x336699);
  ASSERT_TRUE(zorvane::test::TestWindows::eventually([&] {
    auto list = windows.stacking();
    return std::find(list.begin(), list.end(), notes) != list.end();
  }));

  testing::SessionMember dmitry;
  ASSERT_TRUE(dmitry.join(server, "escritas", std::string(kMember)));
  testing::SessionMember muhammad;
  ASSERT_TRUE(muhammad.join(server, "escritas", std::string(kArabic)));

  test_window::Window w(dir);
  ASSERT_TRUE(w.open()) << w.error();
  auto& app = w.app();
  app.settings.url = server.url();
  app.settings.room = "escritas";
  app.settings.nickname = std::string(kOwnName);
  app.join_room();
  ASSERT_TRUE(w.pump([&] { return app.last_copy && app.last_copy->members.size() == 3; }, 60s)) << w.dump();
  // The frame that first shows a name asks for its characters; a later one draws them.
  auto all_drawn = [&](std::initializer_list<std::string_view> texts) {
    const glyphs::DrawnGlyphs drawn(ImGui::GetDrawData());
    for (std::string_view text : texts)
      if (!missing(drawn, text).empty()) return false;
    return true;
  };
  w.pump([&] { return all_drawn({kMember, kArabic, kOwnName}); }, 10s);
  const auto room = w.screenshot("scripts-room");
  ASSERT_TRUE(room);
  {
    const glyphs::DrawnGlyphs drawn(ImGui::GetDrawData());
    for (std::string_view text : {kMember, kArabic, kOwnName})
      EXPECT_EQ(missing(drawn, text), "") << text << "\n" << w.dump();
    EXPECT_FALSE(drawn.has_fallback()) << w.dump();
  }

  // The transmit form lists the window by its title: the window tile, then its list.
  app.refresh_capture_sources();
  app.transmit_window.open = true;
  ASSERT_TRUE(w.pump([&] { return w.access().find(ControlRole::Selectable, "Janela") != nullptr; }, 10s)) << w.dump();
  // The dialog settles where it stays: the tile is where it was a frame before.
  std::optional<ImVec2> last;
  w.pump(
      [&] {
        const auto* tile = w.access().find(ControlRole::Selectable, "Janela");
        if (tile == nullptr) return false;
        const ImVec2 at = tile->centre();
        const bool still = last && last->x == at.x && last->y == at.y;
        last = at;
        return still;
      },
      10s);
  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  ASSERT_TRUE(w.click(xtest, ControlRole::Selectable, "Janela")) << w.dump();
  w.screenshot("scripts-window-tile");
  const auto& nodes = w.access().nodes;
  const auto combo = std::find_if(nodes.begin(), nodes.end(),
                                  [](const AccessNode& n) { return n.description.role == ControlRole::ComboBox; });
  ASSERT_NE(combo, nodes.end()) << w.dump();
  w.click_at(xtest, combo->centre());
  w.pump([&] { return all_drawn({kTitle}); }, 10s);
  const auto form = w.screenshot("scripts-window-title");
  ASSERT_TRUE(form);
  EXPECT_EQ(missing(glyphs::DrawnGlyphs(ImGui::GetDrawData()), kTitle), "") << w.dump();
  std::cout << "screenshots in " << dir << std::endl;
  w.close();
}

}  // namespace
}  // namespace zorvane::ui
