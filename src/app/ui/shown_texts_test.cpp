// Names and titles in other scripts drawn by the window: the draw lists carry each character's own glyph, baked
// from the embedded faces or the system's fallback faces, and no fallback glyph.
#include "app/ui/shown_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/ui/drawn_glyphs.hpp"
#include "app/ui/test_support.hpp"

namespace zorvane::ui {
namespace {

using glyphs::codepoints;
using glyphs::DrawnGlyphs;
using test::AppHarness;

protocol::Member shown_texts_member(std::uint64_t id, std::string name) {
  protocol::Member m;
  m.session = id;
  m.name = std::move(name);
  m.client = protocol::ClientKind::App;
  return m;
}

ImDrawData* draw_data() {
  return ImGui::GetDrawData();
}

// The characters of `text` missing from the frame's draw lists, as text for a failure message.
std::string missing(const DrawnGlyphs& drawn, std::string_view text) {
  std::string out;
  for (unsigned c : codepoints(text)) {
    if (!drawn.has(c)) out += fmt::format(" U+{:04X}", c);
  }
  return out;
}

bool has_cjk_fallback() {
  for (const auto& face : theme::system_fonts_list(runtime::desktop_env_from_environment())) {
    if (face.family == "Noto Sans CJK") return true;
  }
  return false;
}

TEST(ShownTexts, MembersInOtherScriptsDrawTheirOwnGlyphs) {
  ASSERT_TRUE(has_cjk_fallback()) << "no CJK face among the system fonts: scripts/setup installs fonts-wqy-microhei";
  AppHarness h({1280, 720});
  h.write_state([](auto& s) {
    s.phase = session::SessionPhase::InRoom;
    s.own_session = 5;
    s.own_name = "Ana";
    s.members = {shown_texts_member(5, "Ana"), shown_texts_member(7, "Дмитрий 李"), shown_texts_member(8, "Γιώργος"),
                 shown_texts_member(9, "محمد")};
  });
  h.frame();
  h.frame();
  const DrawnGlyphs drawn(draw_data());
  for (std::string_view name : {"Дмитрий 李", "Γιώργος", "محمد"})
    EXPECT_EQ(missing(drawn, name), "") << name << " in\n" << a11y::to_json(h.access());
  EXPECT_FALSE(drawn.has_fallback());
}

TEST(ShownTexts, AWindowTitleInGreekDrawsItsOwnGlyphs) {
  AppHarness h({1280, 900});
  h.sources = {capture::source::Window{77, "Σημειώσεις ταξιδιού", "Gedit", 4242}};
  h.app().refresh_capture_sources();
  h.write_state([](auto& s) {
    s.phase = session::SessionPhase::InRoom;
    s.own_session = 5;
    s.own_name = "Ana";
    s.members = {shown_texts_member(5, "Ana")};
  });
  h.frame();
  h.app().transmit_window.open = true;
  h.frame();
  // The window tile, then its list.
  h.click(ControlRole::Selectable, "Janela");
  const auto& nodes = h.access().nodes;
  const auto combo = std::find_if(nodes.begin(), nodes.end(),
                                  [](const AccessNode& n) { return n.description.role == ControlRole::ComboBox; });
  ASSERT_NE(combo, nodes.end()) << a11y::to_json(h.access());
  h.window().click(combo->centre());
  h.frame();
  h.frame();
  const DrawnGlyphs drawn(draw_data());
  EXPECT_EQ(missing(drawn, "Σημειώσεις ταξιδιού"), "") << a11y::to_json(h.access());
  EXPECT_FALSE(drawn.has_fallback());
}

// A toast and the text typed into a field ask for their characters too.
TEST(ShownTexts, AToastAndTypedTextAskForTheirCharacters) {
  AppHarness h({1280, 720});
  h.frame();
  h.app().push_toast("李 entrou na sala", ToastKind::Info);
  h.frame();
  h.frame();
  EXPECT_EQ(missing(DrawnGlyphs(draw_data()), "李"), "");

  const auto& nodes = h.access().nodes;
  const auto field = std::find_if(nodes.begin(), nodes.end(),
                                  [](const AccessNode& n) { return n.description.role == ControlRole::TextInput; });
  ASSERT_NE(field, nodes.end()) << a11y::to_json(h.access());
  h.window().click(field->centre());
  h.frame();
  h.window().type("娜");
  h.frame();
  h.frame();
  EXPECT_EQ(missing(DrawnGlyphs(draw_data()), "娜"), "") << a11y::to_json(h.access());
}

}  // namespace
}  // namespace zorvane::ui
