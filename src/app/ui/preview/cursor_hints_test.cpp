// The host cursor's setting gate and position, and the capture hints' chip, as tables.
#include <gtest/gtest.h>

#include "app/ui/preview/view.hpp"

namespace zorvane::ui {
namespace {

using settings::HostCursor;

TEST(HostCursor, SettingGate) {
  struct Case {
    HostCursor setting;
    bool image, inside, visible;
    bool drawn;
  };
  const Case cases[] = {
      {HostCursor::Auto, true, true, true, true},      {HostCursor::Auto, false, true, true, false},
      {HostCursor::Auto, true, false, true, false},    {HostCursor::Always, false, true, true, true},
      {HostCursor::Always, false, false, false, true}, {HostCursor::Always, true, false, true, false},
      {HostCursor::Hidden, true, true, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(preview::host_cursor_gate(c.setting, c.image, c.inside, c.visible), c.drawn)
        << int(c.setting) << c.image << c.inside << c.visible;
}

TEST(HostCursor, PositionOverTheShownPartOfThePicture) {
  preview::ViewGeometry g;
  g.video = ImRect(ImVec2(100, 50), ImVec2(740, 410));
  g.texture = ImRect(ImVec2(0, 0), ImVec2(1, 1));
  auto p = preview::host_cursor_point(g, 65535, 0);
  EXPECT_FLOAT_EQ(p.x, 740);
  EXPECT_FLOAT_EQ(p.y, 50);
  // The right and bottom halves stay positive (no signed reading of the 16 bits).
  p = preview::host_cursor_point(g, 49151, 49151);
  EXPECT_NEAR(p.x, 100 + 0.75f * 640, 0.05f);
  EXPECT_NEAR(p.y, 50 + 0.75f * 360, 0.05f);
  // Zoomed on the right half: the centre of the picture is at the left edge.
  g.texture = ImRect(ImVec2(0.5f, 0), ImVec2(1, 1));
  p = preview::host_cursor_point(g, 32768, 32768);
  EXPECT_NEAR(p.x, 100, 0.05f);
}

TEST(CaptureHints, ChipByState) {
  using M = input::capture::PointerMode;
  struct Case {
    bool paused;
    M mode;
    bool auto_relative;
    preview::HintChip chip;
  };
  const Case cases[] = {
      {true, M::Relative, false, {"PAUSADA", 0x1D4ED8, 0}},      {false, M::Relative, false, {"RELATIVO", 0x334155, 1}},
      {false, M::Auto, true, {"AUTO · RELATIVO", 0x334155, 1}},  {false, M::Absolute, true, {"ABSOLUTO", 0x334155, 2}},
      {false, M::Auto, false, {"AUTO · ABSOLUTO", 0x334155, 2}},
  };
  for (const auto& c : cases) {
    input::capture::InputCapture capture;
    capture.paused = c.paused;
    capture.pointer_mode = c.mode;
    capture.auto_relative = c.auto_relative;
    EXPECT_EQ(preview::hint_chip(capture), c.chip) << c.chip.label;
  }
  EXPECT_EQ(preview::hint_text(0),
            "Captura pausada · clique no vídeo ou Ctrl+Alt+Shift+F9 retoma · Ctrl+Alt+Shift+F11 solta");
  EXPECT_EQ(preview::hint_text(2),
            "Mouse no botão do topo abre o menu · Ctrl+Alt+Shift+F9 pausa · Ctrl+Alt+Shift+F11 solta");
}

}  // namespace
}  // namespace zorvane::ui
