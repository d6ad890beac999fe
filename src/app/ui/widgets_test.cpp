// The shell's widgets and labels drawn in a headless window: their sizes, colours by state, what they report to
// the accessibility output, and the pointer and keyboard paths.
#include "app/ui/widgets.hpp"

#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/ui/framework/cursors.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/stats/draw.hpp"
#include "app/ui/test_support.hpp"

namespace zorvane::ui {
namespace {

using test::Bench;
namespace w = theme::widgets;
using theme::Color32;
using theme::Palette;

// Every vertex colour of the last frame.
std::vector<ImU32> vertex_colours(ImDrawData* data) {
  std::vector<ImU32> out;
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const auto& v : data->CmdLists[l]->VtxBuffer)
      out.push_back(v.col);
  return out;
}

bool drawn_in(ImDrawData* data, Color32 colour) {
  const auto all = vertex_colours(data);
  return std::find(all.begin(), all.end(), colour.packed()) != all.end();
}

// The bounding box of the vertices of one colour.
ImRect box_of(ImDrawData* data, Color32 colour) {
  ImRect box(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const auto& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == colour.packed()) box.Add(v.pos);
  return box;
}

float text_w(theme::Style style, std::string_view text) {
  const auto s = theme::text_style(style);
  return text_width(theme::font(s.family, s.size), s.size, text);
}

TEST(Button, CompactAndRegularSizes) {
  Bench b;
  Response compact, regular;
  b.app->body = [&](framework::Context&) {
    compact = w::button(w::ButtonVariant::Secondary, true, "Copiar link");
    regular = w::button(w::ButtonVariant::Primary, false, "Copiar link");
  };
  b.window.frame();
  b.window.frame();
  struct Case {
    const Response& r;
    float width;
    float height;
  } cases[] = {
      {compact, text_w(theme::Style::CaptionStrong, "Copiar link") + 24, 28},
      {regular, text_w(theme::Style::Button, "Copiar link") + 32, 32},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(c.r.max.x - c.r.min.x, c.width);
    EXPECT_FLOAT_EQ(c.r.max.y - c.r.min.y, c.height);
  }
}

TEST(Button, ADisabledPrimaryButtonIsGreyAndIgnoresClicks) {
  Bench b;
  Response r;
  int clicks = 0;
  b.app->body = [&](framework::Context&) {
    ImGui::BeginDisabled(true);
    r = w::button(w::ButtonVariant::Primary, false, "Entrar");
    ImGui::EndDisabled();
    clicks += r.clicked ? 1 : 0;
  };
  b.window.frame();
  const Palette p = Palette::DARK;
  // Disabled scopes also fade by the style's alpha; compare the colours' channels, not their alpha.
  auto opaque = [](ImU32 c) { return c | IM_COL32_A_MASK; };
  const auto colours = vertex_colours(b.window.draw_data());
  auto has = [&](Color32 c) {
    return std::any_of(colours.begin(), colours.end(), [&](ImU32 v) { return opaque(v) == opaque(c.packed()); });
  };
  EXPECT_TRUE(has(p.surface_hover));
  EXPECT_TRUE(has(p.text_faint));
  EXPECT_FALSE(has(p.accent));
  b.window.click(ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2));
  b.window.frames_until_idle();
  EXPECT_EQ(clicks, 0);
}

TEST(Button, AKeyboardActivationReportsAClickNotAFocus) {
  Bench b;
  int clicks = 0;
  b.app->body = [&](framework::Context&) {
    if (w::button(w::ButtonVariant::Primary, false, "Entrar").clicked) ++clicks;
  };
  b.window.frame();
  // An arrow key puts the keyboard focus on the first control; then Space activates it.
  b.window.key(SDL_SCANCODE_DOWN);
  b.window.frames_until_idle();
  ASSERT_EQ(clicks, 0);
  std::vector<ControlEventKind> kinds;
  for (int attempt = 0; attempt < 3 && clicks == 0; ++attempt) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_SPACE;
    b.window.push(e);
    b.window.frame();
    kinds.clear();
    for (const auto& event : b.access().events)
      kinds.push_back(event.kind);
    e.type = SDL_KEYUP;
    b.window.push(e);
    if (clicks == 0) b.window.frame();
  }
  EXPECT_EQ(clicks, 1) << "Space activates the focused button";
  EXPECT_EQ(kinds, std::vector<ControlEventKind>{ControlEventKind::Clicked}) << a11y::to_json(b.access());
}

TEST(OptionChip, TheSelectedChipChangesNothingAndAnotherSelectsItself) {
  Bench b;
  std::uint32_t bound = 100;
  bool first = false, second = false;
  b.app->body = [&](framework::Context&) {
    first = w::option_chip(bound, 100u, "100 %") || first;
    ImGui::SameLine();
    second = w::option_chip(bound, 125u, "125 %") || second;
  };
  b.window.frame();
  const auto* chip = b.access().find(ControlRole::Selectable, "100 %");
  const auto* other = b.access().find(ControlRole::Selectable, "125 %");
  ASSERT_NE(chip, nullptr) << a11y::to_json(b.access());
  ASSERT_NE(other, nullptr);
  EXPECT_FLOAT_EQ(chip->max.y - chip->min.y, 28);
  const auto first_centre = chip->centre(), second_centre = other->centre();
  b.window.click(first_centre);
  b.window.frames_until_idle();
  EXPECT_FALSE(first);
  EXPECT_EQ(bound, 100u);
  b.window.click(second_centre);
  b.window.frames_until_idle();
  EXPECT_TRUE(second);
  EXPECT_EQ(bound, 125u);
  EXPECT_EQ(b.access().find(ControlRole::Selectable, "100 %")->description.selected, std::optional<bool>(false));
}

TEST(ToggleSwitch, ACheckBoxWithAnEmptyLabelThatTurnsOnInTheFrameOfTheClick) {
  Bench b;
  bool on = false;
  Response r;
  b.app->body = [&](framework::Context&) { r = w::toggle_switch(on); };
  b.window.frame();
  ASSERT_EQ(b.access().nodes.size(), 1u);
  const auto& node = b.access().nodes[0];
  EXPECT_EQ(node.description.role, ControlRole::CheckBox);
  EXPECT_EQ(node.description.label, std::optional<std::string>("")) << "an empty label, not a missing one";
  EXPECT_EQ(node.description.selected, std::optional<bool>(false));
  EXPECT_FLOAT_EQ(node.max.x - node.min.x, 36);
  EXPECT_FLOAT_EQ(node.max.y - node.min.y, 20);
  // Press and release in one frame: the click's own frame paints the on colour, the knob still at the left.
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = static_cast<Sint32>(node.centre().x);
  e.motion.y = static_cast<Sint32>(node.centre().y);
  b.window.push(e);
  b.window.frame();
  e = {};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = static_cast<Sint32>(node.centre().x);
  e.button.y = static_cast<Sint32>(node.centre().y);
  b.window.push(e);
  b.window.frame();
  e.type = SDL_MOUSEBUTTONUP;
  b.window.push(e);
  b.window.frame();
  ASSERT_TRUE(on);
  EXPECT_TRUE(r.changed);
  const Palette p = Palette::DARK;
  EXPECT_TRUE(drawn_in(b.window.draw_data(), p.accent_hover) || drawn_in(b.window.draw_data(), p.accent));
  const ImRect knob = box_of(b.window.draw_data(), Color32::rgb(0xFFFFFF));
  EXPECT_LT((knob.Min.x + knob.Max.x) / 2, (r.min.x + r.max.x) / 2) << "the knob eases from the left";
}

TEST(Slider, PointerClampsAtBothEndsAndTheLeftArrowAt003GivesZero) {
  Bench b;
  float value = 0.5f;
  Response r;
  b.app->body = [&](framework::Context&) {
    ImGui::SetCursorScreenPos(ImVec2(100, 100));
    r = w::slider(value, Palette::DARK.border_strong, Palette::DARK.primary, 200);
  };
  b.window.frame();
  const auto* node = b.access().find(ControlRole::Slider, "Volume da transmissão");
  ASSERT_NE(node, nullptr);
  EXPECT_DOUBLE_EQ(*node->description.value, 50);
  struct Drag {
    float to_x;
    float value;
  } drags[] = {{20, 0.0f}, {700, 1.0f}, {150, 0.25f}};
  for (const auto& d : drags) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 200;
    e.motion.y = 110;
    b.window.push(e);
    b.window.frame();
    e = {};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 200;
    e.button.y = 110;
    b.window.push(e);
    b.window.frame();
    e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = static_cast<Sint32>(d.to_x);
    e.motion.y = 110;
    e.motion.state = SDL_BUTTON_LMASK;
    b.window.push(e);
    b.window.frame();
    EXPECT_FLOAT_EQ(value, d.value) << d.to_x;
    e = {};
    e.type = SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = static_cast<Sint32>(d.to_x);
    e.button.y = 110;
    b.window.push(e);
    b.window.frames_until_idle();
  }
  // Focused by the last press; the arrows step by 0.05 and stop at the ends.
  value = 0.03f;
  b.window.key(SDL_SCANCODE_LEFT);
  b.window.frames_until_idle();
  EXPECT_FLOAT_EQ(value, 0.0f);
  b.window.key(SDL_SCANCODE_RIGHT);
  b.window.frames_until_idle();
  EXPECT_FLOAT_EQ(value, 0.05f);
}

TEST(Keycaps, EachPartIsACapAndEmptyPartsAre24Wide) {
  Bench b;
  b.app->body = [&](framework::Context&) {
    w::keycaps("Ctrl++");
    w::keycaps("Ctrl+Alt+Shift+F8");
  };
  b.window.frame();
  const float ctrl = std::max(text_width(theme::font(theme::Family::Monospace, 11), 11, "Ctrl") + 12, 24.0f);
  struct Case {
    const char* text;
    float width;
  } cases[] = {
      {"Ctrl++", ctrl + 4 + 24 + 4 + 24},
      {"Ctrl+Alt+Shift+F8", -1},
  };
  for (const auto& c : cases) {
    const auto* node = b.access().find(ControlRole::Label, c.text);
    ASSERT_NE(node, nullptr) << "the whole combination is one label";
    EXPECT_FLOAT_EQ(node->max.y - node->min.y, 24);
    if (c.width > 0) {
      EXPECT_FLOAT_EQ(node->max.x - node->min.x, c.width);
    }
  }
  EXPECT_EQ(b.access().nodes.size(), 2u);
}

TEST(Badge, ToneColoursAndTheLiveDot) {
  const Palette p = Palette::DARK;
  EXPECT_EQ(w::badge_colours(p, 2), w::badge_colours(p, 4));
  EXPECT_EQ(w::badge_colours(p, 2), w::badge_colours(p, 5));
  EXPECT_EQ(w::badge_colours(p, 9), w::badge_colours(p, 2));
  EXPECT_EQ(w::badge_colours(p, 0), std::pair(p.danger, Color32::rgb(0xFFFFFF)));
  EXPECT_EQ(w::badge_colours(p, 7), std::pair(p.accent_tint, p.accent_text));
  // 18 % of the way from 0x101214 to 0xD7B779, per channel, rounded.
  ASSERT_EQ(p.background.hex(), 0x101214u);
  ASSERT_EQ(p.warning.hex(), 0xD7B779u);
  EXPECT_EQ(w::badge_colours(p, 6).first, (Color32{52, 48, 38, 255}));
  EXPECT_EQ(w::badge_colours(p, 6).second, p.warning);

  Bench b;
  Response live, plain;
  b.app->body = [&](framework::Context&) {
    live = w::badge(0, "AO VIVO", 16);
    plain = w::badge(1, "AO VIVO", 16);
  };
  b.window.frame();
  EXPECT_FLOAT_EQ((live.max.x - live.min.x) - (plain.max.x - plain.min.x), 10) << "a 6-point dot and a 4 gap";
  EXPECT_FLOAT_EQ(live.max.y - live.min.y, 20);
}

TEST(Avatar, ThirtyOneUsesAnElevenPointInitialThirtyTwoAFourteenPointOne) {
  EXPECT_EQ(w::initial_upper("élia"), "É");
  EXPECT_EQ(w::initial_upper("ana"), "A");
  EXPECT_EQ(w::initial_upper(""), "");
  float heights[2] = {};
  for (int i = 0; i < 2; ++i) {
    Bench b;
    const float size = i == 0 ? 31 : 32;
    b.app->body = [&](framework::Context&) { w::avatar("Maria", size); };
    b.window.frame();
    b.window.frame();
    heights[i] = box_of(b.window.draw_data(), Palette::DARK.text).GetHeight();
  }
  ASSERT_GT(heights[0], 0);
  EXPECT_NEAR(heights[1] / heights[0], 14.0f / 11.0f, 0.12f);
}

TEST(InfoBadge, AnOtherControlWithTheHelpCursorAndItsText) {
  Bench b;
  b.app->body = [&](framework::Context&) {
    ImGui::SetCursorScreenPos(ImVec2(50, 50));
    w::info_badge("Texto de ajuda");
  };
  b.window.frame();
  const auto* node = b.access().find(ControlRole::Other, "Mais informações");
  ASSERT_NE(node, nullptr);
  EXPECT_FLOAT_EQ(node->max.x - node->min.x, 18);
  EXPECT_NE(ImGui::GetMouseCursor(), framework::kHelpCursor);
  b.window.move_to(node->centre());
  b.window.frames_until_idle();
  EXPECT_EQ(ImGui::GetMouseCursor(), framework::kHelpCursor);
  EXPECT_TRUE(ImGui::FindWindowByName("##Tooltip_00") != nullptr && ImGui::FindWindowByName("##Tooltip_00")->Active);
}

TEST(HelpCursor, AnOutlinedOpaqueImagePointingAtItsHotSpot) {
  const auto image = framework::help_cursor_image();
  ASSERT_EQ(image.rgba.size(), static_cast<std::size_t>(image.width * image.height * 4));
  auto pixel = [&](int x, int y) { return &image.rgba[static_cast<std::size_t>(y * image.width + x) * 4]; };
  EXPECT_EQ(pixel(image.hot_x, image.hot_y)[3], 255);
  EXPECT_EQ(pixel(image.width - 1, image.height - 1)[3], 0);
  std::size_t white = 0, black = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const auto* px = pixel(x, y);
      ASSERT_TRUE(px[3] == 0 || px[3] == 255) << x << "," << y;
      if (px[3] == 255) (px[0] == 255 ? white : black) += 1;
    }
  }
  EXPECT_GT(white, 60u) << "an arrow and a question mark";
  EXPECT_GT(black, white / 2) << "outlined";
}

TEST(MetricRow, RowsStack16PointsAndTheValueEndsAtTheRightCutTo58Percent) {
  Bench b({400, 300});
  const std::string long_value(80, '9');
  b.app->body = [&](framework::Context&) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::SetNextItemWidth(300);
    ImGui::BeginChild("rows", ImVec2(300, 200));
    stats::metric_row("Taxa", "4,2 Mb/s", 0xDFE2ED);
    stats::metric_row("Perda", long_value, 0xDFE2ED);
    ImGui::EndChild();
    ImGui::PopStyleVar();
  };
  b.window.frame();
  b.window.frame();
  const auto* first = b.access().find(ControlRole::Label, "Taxa");
  const auto* second = b.access().find(ControlRole::Label, "Perda");
  const auto* value = b.access().find(ControlRole::Label, "4,2 Mb/s");
  ASSERT_TRUE(first && second && value) << a11y::to_json(b.access());
  EXPECT_FLOAT_EQ(second->min.y - first->min.y, 16);
  const float right = first->min.x + 300;
  EXPECT_NEAR(value->max.x, right, 0.5);
  const AccessNode* cut = nullptr;
  for (const auto& n : b.access().nodes)
    if (n.description.label && n.description.label->ends_with("…")) cut = &n;
  ASSERT_NE(cut, nullptr);
  EXPECT_LE(cut->max.x - cut->min.x, 300 * 0.58f);
  EXPECT_NEAR(cut->max.x, right, 0.5);
}

TEST(MetricRow, AValueOfSixTenthsOfTheRowStacksUnderItsLabel) {
  Bench b({400, 300});
  const float mono_9 = [] {
    Bench probe;
    float w = 0;
    probe.app->body = [&](framework::Context&) { w = text_width(theme::font(theme::Family::Monospace, 11), 11, "9"); };
    probe.window.frame();
    probe.window.frame();
    return w;
  }();
  ASSERT_GT(mono_9, 0);
  // A text 0.6 of the row wide, and one at 0.5.
  const std::string wide(static_cast<std::size_t>(std::ceil(0.6f * 300 / mono_9)), '9');
  const std::string narrow(static_cast<std::size_t>(0.5f * 300 / mono_9), '8');
  b.app->body = [&](framework::Context&) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::BeginChild("rows", ImVec2(300, 200));
    stats::adaptive_metric_row("Codificador", wide, 0xDFE2ED);
    stats::adaptive_metric_row("Rota", narrow, 0xDFE2ED);
    ImGui::EndChild();
    ImGui::PopStyleVar();
  };
  b.window.frame();
  b.window.frame();
  const auto* label = b.access().find(ControlRole::Label, "Codificador");
  const auto* value = b.access().find(ControlRole::Label, wide);
  const auto* next = b.access().find(ControlRole::Label, "Rota");
  const auto* inline_value = b.access().find(ControlRole::Label, narrow);
  ASSERT_TRUE(label && value && next && inline_value) << a11y::to_json(b.access());
  EXPECT_FLOAT_EQ(value->min.x, label->min.x) << "under the label, not beside it";
  EXPECT_FLOAT_EQ(value->min.y - label->min.y, 18 - (8 - 11.0f / 2));
  EXPECT_NEAR(next->min.y, label->min.y - (8 - 11.0f / 2) + (value->max.y - value->min.y) + 18 + (16 - 11.0f) / 2, 0.5);
  EXPECT_FLOAT_EQ(inline_value->min.y, next->min.y) << "a short value stays on its label's line";
}

TEST(ElementMemory, RestoreFocusIsTakenOnceAndABoolAndAnIdShareOneText) {
  framework::Context ctx;
  EXPECT_FALSE(take_restore_focus(ctx));
  ctx.memory.insert_temp(framework::Memory::id_of("transmit-restore-focus"), ImGuiID{77});
  EXPECT_TRUE(take_restore_focus(ctx));
  EXPECT_FALSE(take_restore_focus(ctx));

  const ImGuiID opener = framework::Memory::id_of("transmit-opener");
  ctx.memory.insert_temp(opener, ImGuiID{42});
  ctx.memory.insert_temp(opener, true);
  EXPECT_EQ(transmit_opener(ctx), std::optional<ImGuiID>(42));
  EXPECT_EQ(memory_flag(ctx, opener), std::optional<bool>(true));
  EXPECT_FALSE(transmit_was_open(ctx));
  EXPECT_FALSE(stats_sheet_expanded(ctx));
  ctx.memory.insert_temp(framework::Memory::id_of("stats-sheet-expanded"), false);
  EXPECT_EQ(stats_sheet_expanded(ctx), std::optional<bool>(false));
}

TEST(Collapsible, TheFirstFrameOfOpeningShowsAtMostTenPointsAndLaterTheWholeBody) {
  Bench b;
  bool open = false;
  std::optional<ImRect> shown;
  int drawn = 0;
  b.app->body = [&](framework::Context& ctx) {
    ++drawn;
    shown = collapsible_body(ctx, ImGui::GetID("section"), open, [] { ImGui::Dummy(ImVec2(100, 120)); });
  };
  b.window.frame();
  EXPECT_FALSE(shown) << "closed: nothing drawn";
  open = true;
  b.window.frame(0.02f);
  ASSERT_TRUE(shown);
  EXPECT_GT(shown->GetHeight(), 0);
  EXPECT_LE(shown->GetHeight(), 10) << "never measured yet";
  for (int i = 0; i < 20; ++i)
    b.window.frame(0.02f);
  EXPECT_FLOAT_EQ(shown->GetHeight(), 120);
  open = false;
  b.window.frame(0.05f);
  ASSERT_TRUE(shown);
  EXPECT_LT(shown->GetHeight(), 120);
  EXPECT_GT(shown->GetHeight(), 10) << "closing slides from the measured height";
}

TEST(WatchHint, WithTheListHiddenItPointsToCtrlBWithinThreeHundredTwentyPoints) {
  for (const bool reachable : {false, true}) {
    Bench b({1280, 720});
    b.app->body = [&](framework::Context&) { room::watch_hint(reachable); };
    b.window.frame();
    b.window.frame();
    const char* body = reachable ? "Na lista à esquerda, clique em Assistir em quem está transmitindo."
                                 : "Abra os participantes no ícone à esquerda (Ctrl+B) e clique em Assistir em quem "
                                   "transmite.";
    const auto* node = b.access().find(ControlRole::Label, body);
    ASSERT_NE(node, nullptr) << a11y::to_json(b.access());
    EXPECT_LE(node->max.x - node->min.x, 320);
  }
}

}  // namespace
}  // namespace zorvane::ui
