// The heads-up display over a watched tile: its texts and glyph helpers, the view's keys, and in the app the
// display's appearance and 3 s timeout, the bar that keeps it, the volume slider's ends and the full-screen switch
// to another member.
#include "app/ui/preview/hud.hpp"

#include <SDL2/SDL_keyboard.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/ui/framework/memory.hpp"
#include "app/ui/framework/textures.hpp"
#include "app/ui/preview/telemetry.hpp"
#include "app/ui/room/toolbar.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/test_support.hpp"

namespace zorvane::ui {
namespace {

namespace A = room::action;
using test::AppHarness;

TEST(HudTexts, ChipFiguresAndHdrTag) {
  session::MemberView v;
  EXPECT_EQ(preview::chip_figures(v, true), "—");
  v.height = 1080;
  v.fps = 59.6f;
  EXPECT_EQ(preview::chip_figures(v, true), "1080p60 · —");
  v.codec = "H264";
  v.color.transfer = protocol::TransferFunction::Pq;
  EXPECT_EQ(preview::chip_figures(v, true), "1080p60 · H264 · HDR10");
  v.color.transfer = protocol::TransferFunction::Hlg;
  EXPECT_EQ(preview::hdr_tag(v), " · HLG");
  EXPECT_EQ(preview::chip_figures(v, false), "1080p");
  v.fps = std::nanf("");
  v.color.transfer = protocol::TransferFunction::Bt709;
  EXPECT_EQ(preview::chip_figures(v, true), "1080p0 · H264") << "never nan on screen";
  // The announced transfer stands in when the received one is neither PQ nor HLG.
  const std::tuple<protocol::TransferFunction, protocol::TransferFunction, std::string_view> tags[] = {
      {protocol::TransferFunction::Unknown, protocol::TransferFunction::Pq, " · HDR10"},
      {protocol::TransferFunction::Bt709, protocol::TransferFunction::Hlg, " · HLG"},
      {protocol::TransferFunction::Pq, protocol::TransferFunction::Hlg, " · HDR10"},
      {protocol::TransferFunction::Unknown, protocol::TransferFunction::Bt709, ""},
  };
  for (const auto& [received, announced, tag] : tags) {
    v.color.transfer = received;
    v.announced_color.transfer = announced;
    EXPECT_EQ(preview::hdr_tag(v), tag) << static_cast<int>(received) << " " << static_cast<int>(announced);
  }
}

TEST(HudTexts, GradeOnlyWhilePlayingWithStatistics) {
  session::MemberView v;
  v.rtt_ms = 90;
  v.loss_pct = 0;
  EXPECT_EQ(preview::hud_grade(v), 0) << "not playing";
  v.state = session::playback::Playing{};
  EXPECT_EQ(preview::hud_grade(v), 0) << "no reception statistics";
  v.reception_history.push_back(nlohmann::json::object());
  EXPECT_EQ(preview::hud_grade(v), 4);
  v.rtt_ms = 20;
  EXPECT_EQ(preview::hud_grade(v), 1);
}

TEST(HudGlyphs, CursorArrowEyeArcAndIconNames) {
  const auto small = preview::default_cursor_points(10, 20, 0.2f);
  ASSERT_EQ(small.size(), 7u);
  EXPECT_FLOAT_EQ(small[0].x, 10);
  EXPECT_FLOAT_EQ(small[0].y, 20);
  EXPECT_FLOAT_EQ(small[3].y, 20 + 19.5f * 0.5f) << "scale never below 0.5";
  EXPECT_FLOAT_EQ(small[6].x, 10 + 12 * 0.5f);
  const auto arc = preview::eye_arc(ImVec2(50, 60), 7.5f, 4.5f, -1, 0, 16);
  ASSERT_EQ(arc.size(), 17u);
  EXPECT_FLOAT_EQ(arc.front().x, 57.5f);
  EXPECT_FLOAT_EQ(arc.front().y, 60);
  EXPECT_NEAR(arc.back().x, 42.5f, 1e-4);
  EXPECT_NEAR(arc.back().y, 60, 1e-4);
  EXPECT_LT(arc[8].y, 60) << "sign -1 is the upper lid";
  EXPECT_TRUE(preview::eye_arc(ImVec2(0, 0), 1, 1, 1, 3, 2).empty());
  EXPECT_TRUE(preview::is_hud_icon("compress"));
  EXPECT_FALSE(preview::is_hud_icon("zoom-in"));
}

TEST(QuickTelemetry, ColoursWordsAndCells) {
  using preview::TelemetryCell;
  using preview::TelemetryColours;
  EXPECT_EQ(preview::telemetry_colours(0), (TelemetryColours{0x94A3B8, 0x1E293B, 0x181C26}));
  EXPECT_EQ(preview::telemetry_colours(3), (TelemetryColours{0xFBBF24, 0x1E293B, 0x181C26}));
  EXPECT_EQ(preview::telemetry_colours(4), (TelemetryColours{0xF87171, 0x7F1D1D, 0x280B0E}));
  EXPECT_EQ(preview::telemetry_popup_colours(4), (TelemetryColours{0xF87171, 0x7F1D1D, 0x1C1113}));
  EXPECT_EQ(preview::telemetry_popup_colours(1), (TelemetryColours{0x34D399, 0x334155, 0x121620}));
  EXPECT_EQ(preview::grade_word(0), "Sem medição");
  EXPECT_EQ(preview::grade_word(4), "Crítico");

  const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  session::MemberView v;
  v.member = 20;
  v.shown_fps = 59.6f;
  v.bitrate_bps = 6'250'000;
  // Not playing, no statistics: the grey grade, "—" for the rates, only the first two rows.
  EXPECT_EQ(preview::telemetry_bitrate_text(v), "—");
  EXPECT_EQ(preview::telemetry_cells(v, 0x94A3B8, 0, now),
            (std::vector<TelemetryCell>{{"FPS REAL", "—", "", 0x94A3B8},
                                        {"RESOLUÇÃO", "—", "", 0xFFFFFF},
                                        {"CODEC", "—", "", 0x60A5FA},
                                        {"ATÉ O SERVIDOR", "—", "Jitter: 0.0ms", 0x94A3B8}}));
  v.state = session::playback::Playing{};
  v.reception_history.push_back(nlohmann::json::object());
  v.width = 1920;
  v.height = 1080;
  v.codec = "H264";
  v.color.transfer = protocol::TransferFunction::Hlg;
  v.rtt_ms = 31.4f;
  v.jitter_ms = std::nanf("");
  v.loss_pct = 7.25f;
  EXPECT_EQ(preview::hud_grade(v), 4);
  EXPECT_EQ(preview::telemetry_bitrate_text(v), "6.2 Mb/s");
  auto cells = preview::telemetry_cells(v, 0xF87171, 4, now);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0], (TelemetryCell{"FPS REAL", "60", "", 0xF87171}));
  EXPECT_EQ(cells[1].value, "1920×1080");
  EXPECT_EQ(cells[2], (TelemetryCell{"PERDA PACOTES", "7.2%", "", 0xF87171})) << "a bad link shows the loss";
  EXPECT_EQ(cells[3], (TelemetryCell{"ATÉ O SERVIDOR", "31 ms", "Jitter: —", 0xF87171})) << "never nan";
  cells = preview::telemetry_cells(v, 0xFBBF24, 3, now);
  EXPECT_EQ(cells[2], (TelemetryCell{"CODEC", "H264 · HLG", "", 0x60A5FA}));
  // A control link adds the host, video and input rows; the clock offset keeps its sign.
  v.control.emplace();
  v.control->clock_offset_us = -1500;
  v.control->control_rtt_ms = 8.25f;
  v.control->input_latency = std::make_tuple(12.4f, 20.6f, 30u);
  v.latency.emplace();
  v.latency->stages.push_back({"captura → textura", {41.6f, 60.2f, 10}});
  cells = preview::telemetry_cells(v, 0xFBBF24, 3, now);
  ASSERT_EQ(cells.size(), 7u);
  EXPECT_EQ(cells[4], (TelemetryCell{"ATÉ O HOST", "8.2 ms", "Relógio: -1.5 ms", 0xFFFFFF}));
  EXPECT_EQ(cells[5], (TelemetryCell{"VÍDEO", "42 ms", "p95 60 ms", 0xFFFFFF}));
  EXPECT_EQ(cells[6], (TelemetryCell{"ENTRADA", "12 ms", "p95 21 ms", 0xFFFFFF}));
  v.control->clock_offset_us = 2000;
  v.control->control_rtt_ms.reset();
  v.latency.reset();
  v.control->input_latency.reset();
  cells = preview::telemetry_cells(v, 0xFBBF24, 3, now);
  EXPECT_EQ(cells[4], (TelemetryCell{"ATÉ O HOST", "—", "Relógio: +2.0 ms", 0xFFFFFF}));
  EXPECT_EQ(cells[5], (TelemetryCell{"VÍDEO", "—", "p95 —", 0xFFFFFF}));
  EXPECT_EQ(cells[6], (TelemetryCell{"ENTRADA", "—", "p95 —", 0xFFFFFF}));
}

TEST(HudGlyphs, IconsAreUploadedOnceAndUnknownNamesNever) {
  test::Bench bench;
  int unknown_vertices = -1;
  int known_vertices = -1;
  bench.app->body = [&](framework::Context&) {
    auto* dl = ImGui::GetWindowDrawList();
    const int before = dl->VtxBuffer.Size;
    preview::icon(dl, "zoom-in", ImRect(ImVec2(10, 10), ImVec2(22, 22)));
    unknown_vertices = dl->VtxBuffer.Size - before;
    const int mid = dl->VtxBuffer.Size;
    preview::icon(dl, "stats", ImRect(ImVec2(30, 10), ImVec2(42, 22)));
    known_vertices = dl->VtxBuffer.Size - mid;
  };
  bench.window.frame();
  EXPECT_EQ(unknown_vertices, 0);
  EXPECT_EQ(known_vertices, 4) << "one textured quad";
  auto& memory = bench.window.context().memory;
  EXPECT_EQ(memory.get_temp<framework::TextureHandle>(framework::Memory::id_of("preview-iconzoom-in")), nullptr);
  const auto* first = memory.get_temp<framework::TextureHandle>(framework::Memory::id_of("preview-iconstats"));
  ASSERT_NE(first, nullptr);
  const auto id = first->imgui_id();
  bench.window.frame();
  const auto* second = memory.get_temp<framework::TextureHandle>(framework::Memory::id_of("preview-iconstats"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->imgui_id(), id) << "the second paint reuses the first upload";
}

TEST(HudTexts, LongTitleEndsInAnEllipsisAndKeepsOneCharacter) {
  test::Bench bench;
  std::string cut;
  std::string tiny;
  std::string fits;
  bench.app->body = [&](framework::Context&) {
    ImFont* f = theme::font(theme::Family::InterSemiBold, 12);
    cut = preview::fit_title(f, 12, "Transmissão de Éverton Conceição", 90);
    tiny = preview::fit_title(f, 12, "Ágata", 1);
    fits = preview::fit_title(f, 12, "Ana", 200);
    EXPECT_LE(text_width(f, 12, cut), 90);
  };
  bench.window.frame();
  EXPECT_TRUE(cut.ends_with("…")) << cut;
  EXPECT_EQ(cut.rfind("Transmiss", 0), 0u) << cut;
  EXPECT_EQ(tiny, "Á…") << "a whole code point is kept";
  EXPECT_EQ(fits, "Ana");
}

TEST(HudKeys, TheViewsShortcuts) {
  struct Case {
    std::vector<std::pair<int, unsigned>> keys;
    bool audio;
    bool muted;
    std::optional<room::RoomAction> want;
    float zoom_before;
    float zoom_after;
  };
  const std::vector<Case> cases = {
      {{{SDL_SCANCODE_F, 0}}, false, false, A::ToggleFullscreen{20}, 1, 1},
      {{{SDL_SCANCODE_F, KMOD_LSHIFT}}, false, false, A::ToggleFullscreen{20}, 1, 1},
      {{{SDL_SCANCODE_F, KMOD_LCTRL}}, false, false, std::nullopt, 1, 1},
      {{{SDL_SCANCODE_M, 0}}, false, false, std::nullopt, 1, 1},
      {{{SDL_SCANCODE_M, 0}}, true, true, A::SetMuted{20, false}, 1, 1},
      {{{SDL_SCANCODE_M, 0}}, true, false, A::SetMuted{20, true}, 1, 1},
      {{{SDL_SCANCODE_KP_PLUS, 0}, {SDL_SCANCODE_EQUALS, 0}}, false, false, std::nullopt, 1, 1.25f},
      {{{SDL_SCANCODE_EQUALS, 0}}, false, false, std::nullopt, 2, 2.5f},
      {{{SDL_SCANCODE_KP_PLUS, 0}}, false, false, std::nullopt, 7, 8},
      {{{SDL_SCANCODE_MINUS, 0}}, false, false, std::nullopt, 1, 1},
      {{{SDL_SCANCODE_MINUS, 0}}, false, false, std::nullopt, 5, 4},
      {{{SDL_SCANCODE_0, 0}}, false, false, std::nullopt, 5, 1},
  };
  for (const auto& c : cases) {
    test::Bench bench;
    std::optional<room::RoomAction> action;
    preview::ZoomState z;
    z.zoom = c.zoom_before;
    z.u = 0.3f;
    bench.app->body = [&](framework::Context& ctx) {
      for (const auto& [sc, mods] : c.keys)
        ctx.key_presses.push_back(framework::KeyPress{sc, mods, false});
      session::MemberView v;
      v.member = 20;
      v.audio_playing = c.audio;
      v.muted = c.muted;
      preview::view_shortcuts(ctx, v, z, action);
    };
    bench.window.frame();
    EXPECT_EQ(action, c.want) << c.keys.front().first;
    EXPECT_FLOAT_EQ(z.zoom, c.zoom_after) << c.keys.front().first << " from " << c.zoom_before;
  }
}

TEST(TileMenu, EntriesByViewLayersAndControl) {
  using K = preview::ContextEntry::Kind;
  session::MemberView v;
  v.member = 20;
  v.layer_heights = {1080};
  auto texts = [](const std::vector<preview::ContextEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
      out.push_back(e.kind == K::Separator ? "---" : e.text + (e.selected ? "*" : ""));
    return out;
  };
  EXPECT_EQ(texts(preview::context_entries(v, false, input::capture::PointerMode::Auto)),
            (std::vector<std::string>{"Destacar", "Diagnóstico completo", "Salvar clipe"}));
  v.layer_heights = {1080, 720, 360};
  v.max_height = 720;
  v.control.emplace();
  const auto entries = preview::context_entries(v, true, input::capture::PointerMode::Relative);
  EXPECT_EQ(texts(entries), (std::vector<std::string>{"Diagnóstico completo", "Salvar clipe", "---", "Mouse",
                                                      "Automático", "Relativo (jogo)*", "Absoluto (desktop)",
                                                      "Qualidade", "Auto", "1080p", "720p*", "360p"}));
  EXPECT_EQ(entries.back().action, room::RoomAction(A::SetQuality{v.member, 360}));
  v.max_height.reset();
  EXPECT_TRUE(preview::context_entries(v, true, input::capture::PointerMode::Auto)[8].selected) << "Auto";
}

// One watched member in a 1023-point window without a sidebar: the tile is the 16:9 fit of the central area.
class HudInApp : public ::testing::Test {
 protected:
  HudInApp() : h(renderer::Extent{1023, 720}) { h.app().settings.show_sidebar = false; }
  void enter(int watched = 1, bool audio = false) {
    h.write_state([&](session::SharedSessionState& s) {
      s.phase = session::SessionPhase::InRoom;
      s.own_session = 5;
      protocol::Member duda;
      duda.session = 20;
      duda.name = "Duda";
      protocol::Member bia;
      bia.session = 9;
      bia.name = "Bia";
      s.members = {duda, bia};
      s.streams = {20, 9};
      s.member_views.clear();
      for (std::uint64_t id : {20ull, 9ull}) {
        if (static_cast<int>(s.member_views.size()) == watched) break;
        session::MemberView v;
        v.member = id;
        v.state = session::playback::Playing{};
        v.audio_playing = audio;
        v.volume = 0.5f;
        s.member_views.push_back(v);
      }
    });
    h.frame();
    h.fake.drain();
  }
  ImRect tile() const {
    const ImRect inner(ImVec2(16, 16), ImVec2(1023 - 16, 720 - 112 - 16));
    return room::watch_layout(inner, 1, std::nullopt)[0];
  }
  void step(float seconds) {
    for (float t = 0; t < seconds - 1e-4f; t += 0.1f)
      h.window().frame(0.1f);
  }
  bool title_shown(std::string_view name) { return h.access().find(ControlRole::Label, name) != nullptr; }
  AppHarness h;
};

TEST_F(HudInApp, ShownOnMovementAndGoneThreeSecondsLater) {
  enter();
  h.window().move_to(ImVec2(20, 650));  // over the toolbar, not the tile
  step(0.5f);
  EXPECT_FALSE(title_shown("Duda"));
  h.window().move_to(tile().GetCenter());
  step(0.3f);
  EXPECT_TRUE(title_shown("Duda")) << a11y::to_json(h.access());
  step(2.5f);
  EXPECT_TRUE(title_shown("Duda")) << "still within 3 s of the last movement";
  step(0.7f);
  EXPECT_FALSE(title_shown("Duda")) << "gone 3 s after the movement and its 0.2 s fade";
  // Resting on the bar keeps it.
  h.window().move_to(ImVec2(tile().Max.x - 12 - 152 + 20, tile().Max.y - 30));
  step(4.0f);
  EXPECT_TRUE(title_shown("Duda"));
}

TEST_F(HudInApp, QuickTelemetryOpensFromTheHudAndClosesOnTheNextClickAnywhereAndOnEscape) {
  enter();
  const ImRect t = tile();
  auto open = [&] { return h.access().find(ControlRole::Label, "Telemetria WebRTC") != nullptr; };
  // A movement from a known place shows the display.
  auto open_by_button = [&] {
    h.window().move_to(ImVec2(t.GetCenter().x - 20, t.GetCenter().y));
    step(0.1f);
    h.window().move_to(t.GetCenter());
    step(0.2f);
    h.click(ControlRole::Button, "Telemetria rápida");
    step(0.1f);
  };
  open_by_button();
  ASSERT_TRUE(open()) << "the click that opens it does not close it\n" << a11y::to_json(h.access());
  EXPECT_NE(h.access().find(ControlRole::Label, "Sem medição"), nullptr);
  // Left open with the pointer still, past the display's 3 s: it stays, and keeps the display up.
  step(4.0f);
  EXPECT_TRUE(open());
  EXPECT_TRUE(title_shown("Duda"));
  // A click on the video closes it.
  h.window().click(ImVec2(t.Min.x + 40, t.GetCenter().y));
  h.frame();
  step(0.1f);
  EXPECT_FALSE(open());
  // A click inside it closes it too.
  open_by_button();
  const auto* heading = h.access().find(ControlRole::Label, "Telemetria WebRTC");
  ASSERT_NE(heading, nullptr);
  h.window().click(heading->centre());
  h.frame();
  step(0.1f);
  EXPECT_FALSE(open());
  // And Escape.
  open_by_button();
  ASSERT_TRUE(open());
  h.window().key(SDL_SCANCODE_ESCAPE);
  h.frame();
  step(0.1f);
  EXPECT_FALSE(open());
  // The health chip toggles it: one click opens, the next closes.
  h.window().move_to(ImVec2(t.GetCenter().x - 20, t.GetCenter().y));
  step(0.1f);
  h.window().move_to(t.GetCenter());
  step(0.2f);
  const auto* chip = h.access().find(ControlRole::Button, "—");
  ASSERT_NE(chip, nullptr) << a11y::to_json(h.access());
  const ImVec2 at = chip->centre();
  // Off the chip before looking, so that its tooltip (the same panel) is not what is seen.
  auto click_chip = [&] {
    h.window().click(at);
    h.frame();
    h.window().move_to(t.GetCenter());
    step(0.1f);
  };
  click_chip();
  EXPECT_TRUE(open());
  const auto* popup = h.access().find(ControlRole::Label, "Telemetria WebRTC");
  ASSERT_NE(popup, nullptr);
  EXPECT_GE(popup->min.y, at.y) << "below the chip";
  click_chip();
  EXPECT_FALSE(open());
}

// The grid's two columns of cells stay inside the quick-telemetry panel.
TEST_F(HudInApp, TheQuickTelemetryCellsFitThePanel) {
  enter();
  h.write_state([](session::SharedSessionState& s) {
    auto& v = s.member_views[0];
    v.fps = 60;
    v.shown_fps = 58;
    v.rtt_ms = 12;
    v.loss_pct = 0.4f;
  });
  const ImRect t = tile();
  h.window().move_to(ImVec2(t.GetCenter().x - 20, t.GetCenter().y));
  step(0.1f);
  h.window().move_to(t.GetCenter());
  step(0.2f);
  h.click(ControlRole::Button, "Telemetria rápida");
  step(0.1f);
  const auto* heading = h.access().find(ControlRole::Label, "Telemetria WebRTC");
  ASSERT_NE(heading, nullptr) << a11y::to_json(h.access());
  const ImGuiWindow* popup = nullptr;
  for (const ImGuiWindow* w : GImGui->Windows)
    if (w->Active && (w->Flags & ImGuiWindowFlags_Popup) != 0 && w->Rect().Contains(heading->centre())) popup = w;
  ASSERT_NE(popup, nullptr);
  EXPECT_FLOAT_EQ(popup->Size.x, 258);
  // Content wider than the inner width is cut at the right edge.
  EXPECT_LE(popup->ContentSize.x, 258 - 24 + 0.5f);
  const auto* caption = h.access().find(ControlRole::Label, "ATÉ O SERVIDOR");
  ASSERT_NE(caption, nullptr);
  EXPECT_LT(caption->max.x, popup->Pos.x + 258 - 12);
}

TEST_F(HudInApp, TheSoftwareDecodingPillOpensTheDiagnosticsOnTheMember) {
  const std::string notice = "Reprodução por software (CPU): forçada por ZORVANE_DECODER=software.";
  enter();
  h.write_state([&](session::SharedSessionState& s) { s.member_views[0].software_notice = notice; });
  h.frame();
  // Shown outside full screen without the display, centred on the tile 62 px above its bottom.
  const auto* pill = h.access().find(ControlRole::Button, notice);
  ASSERT_NE(pill, nullptr) << a11y::to_json(h.access());
  EXPECT_FLOAT_EQ(pill->centre().x, tile().GetCenter().x);
  EXPECT_NEAR(pill->centre().y, tile().Max.y - 62, 0.5f);
  EXPECT_FALSE(h.app().stats_sheet.open);
  h.click(ControlRole::Button, notice);
  EXPECT_TRUE(h.app().stats_sheet.open);
  EXPECT_EQ(h.app().stats_sheet.member, std::optional<std::uint64_t>(20));

  // A member with a control link and the display drawn: 34 px higher, clear of the control hint.
  h.app().stats_sheet.open = false;
  h.write_state([&](session::SharedSessionState& s) { s.member_views[0].control.emplace(); });
  h.window().move_to(tile().GetCenter());
  step(0.3f);
  pill = h.access().find(ControlRole::Button, notice);
  ASSERT_NE(pill, nullptr);
  EXPECT_NEAR(pill->centre().y, tile().Max.y - 62 - 34, 0.5f);

  // Not while the stream is not playing.
  h.write_state([&](session::SharedSessionState& s) { s.member_views[0].state = session::playback::Recovering{}; });
  h.frame();
  EXPECT_EQ(h.access().find(ControlRole::Button, notice), nullptr);
}

// Toasts rise above the bottom bar and the software-decoding notice instead of covering them.
TEST_F(HudInApp, ToastsKeepClearOfTheBarAndTheSoftwareNotice) {
  const std::string notice = "Reprodução por software (CPU): forçada por ZORVANE_DECODER=software.";
  enter();
  h.write_state([&](session::SharedSessionState& s) { s.member_views[0].software_notice = notice; });
  h.app().push_toast("Link do OBS copiado: cole numa Fonte de navegador", ToastKind::Success);
  h.app().push_toast("transmissão alterada: revisão 2", ToastKind::Info);
  h.frame();
  h.frame();
  const auto* pill = h.access().find(ControlRole::Button, notice);
  ASSERT_NE(pill, nullptr);
  const ImGuiWindow* toasts = ImGui::FindWindowByName("toasts");
  ASSERT_NE(toasts, nullptr);
  const ImRect column = toasts->Rect();
  const ImRect bar = room::toolbar_rect(ImRect(ImVec2(0, 720 - 112), ImVec2(1023, 720)));
  EXPECT_GT(column.GetHeight(), 40);
  EXPECT_LE(column.Max.x, 1023 - 16 + 0.5f);
  ASSERT_TRUE(column.Max.x > pill->min.x && column.Min.x < pill->max.x) << "the case shows the overlap";
  EXPECT_FALSE(column.Overlaps(ImRect(pill->min, pill->max)))
      << column.Min.y << "–" << column.Max.y << " over the notice at " << pill->min.y;
  EXPECT_FALSE(column.Overlaps(bar)) << column.Max.y << " over the bar at " << bar.Min.y;
}

TEST_F(HudInApp, TheVolumeSliderEndsSendTheirVolumes) {
  enter(1, true);
  const ImRect t = tile();
  const ImVec2 left(t.Min.x + 12 + 38, t.Max.y - 50 + 18);
  h.window().move_to(t.GetCenter());
  step(0.1f);
  h.window().move_to(left);
  step(0.2f);
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = static_cast<Sint32>(left.x);
  e.button.y = static_cast<Sint32>(left.y);
  h.window().push(e);
  h.window().frame();
  auto volumes = test::of_kind<session::command::SetStreamVolume>(h.fake.drain());
  ASSERT_FALSE(volumes.empty());
  EXPECT_FLOAT_EQ(volumes.back().volume, 0);
  e = SDL_Event{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = static_cast<Sint32>(left.x + 300);
  e.motion.y = static_cast<Sint32>(left.y);
  h.window().push(e);
  h.window().frame();
  volumes = test::of_kind<session::command::SetStreamVolume>(h.fake.drain());
  ASSERT_FALSE(volumes.empty());
  EXPECT_FLOAT_EQ(volumes.back().volume, 1);
  EXPECT_EQ(volumes.back().member, 20u);
}

TEST_F(HudInApp, TheVolumeSliderTakesTheArrowsWhileHoveredOrAfterAPress) {
  enter(1, true);
  const ImRect t = tile();
  const ImVec2 on_slider(t.Min.x + 12 + 78, t.Max.y - 50 + 18);
  // The state keeps 0.5 (nothing applies the commands), so every step starts from there.
  auto arrow = [&](int scancode) -> std::optional<float> {
    h.fake.drain();
    h.window().key(scancode);
    h.frame();
    const auto volumes = test::of_kind<session::command::SetStreamVolume>(h.fake.drain());
    if (volumes.empty()) return std::nullopt;
    EXPECT_EQ(volumes.back().member, 20u);
    return volumes.back().volume;
  };
  h.window().move_to(t.GetCenter());
  step(0.1f);
  h.window().move_to(on_slider);
  step(0.2f);
  EXPECT_NEAR(arrow(SDL_SCANCODE_RIGHT).value_or(-1), 0.55f, 1e-6f) << "hovered";
  EXPECT_NEAR(arrow(SDL_SCANCODE_LEFT).value_or(-1), 0.45f, 1e-6f) << "hovered";
  // A press gives it the keys, which it keeps with the pointer elsewhere on the tile, arrow after arrow.
  h.window().click(on_slider);
  h.frame();
  h.window().move_to(ImVec2(t.GetCenter().x, t.Max.y - 120));
  step(0.2f);
  EXPECT_NEAR(arrow(SDL_SCANCODE_RIGHT).value_or(-1), 0.55f, 1e-6f) << "after a press";
  EXPECT_NEAR(arrow(SDL_SCANCODE_RIGHT).value_or(-1), 0.55f, 1e-6f) << "still after the first arrow";
  EXPECT_NEAR(arrow(SDL_SCANCODE_LEFT).value_or(-1), 0.45f, 1e-6f) << "after a press";
  // A click elsewhere takes them away.
  h.window().click(ImVec2(t.GetCenter().x, t.Max.y - 120));
  h.frame();
  step(0.2f);
  EXPECT_EQ(arrow(SDL_SCANCODE_RIGHT), std::nullopt);
}

TEST_F(HudInApp, TabKeepsTheDisplayUntilTheMouseMoves) {
  enter();
  h.window().move_to(ImVec2(20, 650));
  step(0.2f);
  h.window().move_to(tile().GetCenter());
  step(0.2f);
  ASSERT_TRUE(title_shown("Duda"));
  h.window().key(SDL_SCANCODE_TAB);
  step(4.0f);
  EXPECT_TRUE(title_shown("Duda")) << "keyboard mode outlasts the 3 s";
  h.window().move_to(ImVec2(tile().GetCenter().x + 10, tile().GetCenter().y));
  step(3.5f);
  EXPECT_FALSE(title_shown("Duda")) << "the mouse ends keyboard mode";
}

TEST_F(HudInApp, FIsInertWhileTheTileIsCaptured) {
  enter();
  h.write_state([](session::SharedSessionState& s) { s.member_views[0].control.emplace(); });
  h.frame();
  h.window().move_to(tile().GetCenter());
  step(0.1f);
  h.window().click(tile().GetCenter());
  h.frame();
  ASSERT_TRUE(h.app().input_capture.has_value());
  h.window().key(SDL_SCANCODE_F);
  h.frame();
  EXPECT_FALSE(h.app().fullscreen);
  h.app().input_capture_stop(h.ctx());
  step(0.6f);
  h.window().key(SDL_SCANCODE_F);
  h.frame();
  EXPECT_TRUE(h.app().fullscreen) << "the same key once the capture ended";
}

TEST_F(HudInApp, VerSwitchesTheFullScreenMember) {
  enter(2);
  h.app().focused_member = 20;
  h.app().fullscreen = true;
  // A pointer that moves (from a known place) shows the display.
  h.window().move_to(ImVec2(480, 280));
  step(0.1f);
  h.window().move_to(ImVec2(500, 300));
  step(0.3f);
  h.click(ControlRole::Button, "Ver Bia");
  EXPECT_EQ(h.app().focused_member, 9u);
  EXPECT_TRUE(h.app().fullscreen);
}

// In full screen the chip names the delay the viewer feels: the picture's capture-to-screen time, else the
// network's round trip, else nothing known.
TEST_F(HudInApp, TheFullScreenChipShowsTheVideoDelayElseTheNetworkElseADash) {
  struct Row {
    std::optional<float> video_p50;
    std::optional<float> rtt;
    const char* chip;
  };
  const Row rows[] = {
      {41.6f, 17.0f, "vídeo 42 ms"}, {std::nullopt, 17.2f, "rede 17 ms"}, {std::nullopt, std::nullopt, "—"}};
  enter();
  for (const auto& row : rows) {
    h.write_state([&](session::SharedSessionState& s) {
      auto& v = s.member_views[0];
      v.height = 1080;
      v.fps = 60;
      v.codec = "H264";
      v.rtt_ms = row.rtt;
      v.latency.reset();
      if (row.video_p50) {
        latency_trace::LatencySummary summary;
        summary.stages.emplace_back("captura → textura", latency_trace::StageLatency{*row.video_p50, 60, 30});
        summary.frames = 30;
        v.latency = summary;
      }
    });
    h.app().focused_member = 20;
    h.app().fullscreen = true;
    h.window().move_to(ImVec2(480, 280));
    step(0.1f);
    h.window().move_to(ImVec2(500, 300));
    step(0.3f);
    EXPECT_NE(h.access().find(ControlRole::Button, row.chip), nullptr) << row.chip << "\n" << a11y::to_json(h.access());
    EXPECT_EQ(h.access().find(ControlRole::Button, "1080p60 · H264"), nullptr) << "no picture figures in full screen";
  }
}

}  // namespace
}  // namespace zorvane::ui
