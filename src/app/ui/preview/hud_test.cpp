// The heads-up display over a watched tile: its texts and glyph helpers, the view's keys, and in the app the
// display's appearance and 3 s timeout, the bar that keeps it, the volume slider's ends and the full-screen switch
// to another member.
#include "app/ui/preview/hud.hpp"

#include <SDL2/SDL_keyboard.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/ui/screens.hpp"
#include "app/ui/test_support.hpp"

namespace zorvane::ui {
namespace {

using RK = room::RoomActionKind;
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
    RK kind;
    std::uint8_t flag;
    float zoom_before;
    float zoom_after;
  };
  const std::vector<Case> cases = {
      {{{SDL_SCANCODE_F, 0}}, false, false, RK::ToggleFullscreen, 0, 1, 1},
      {{{SDL_SCANCODE_F, KMOD_LSHIFT}}, false, false, RK::ToggleFullscreen, 0, 1, 1},
      {{{SDL_SCANCODE_F, KMOD_LCTRL}}, false, false, RK::None, 0, 1, 1},
      {{{SDL_SCANCODE_M, 0}}, false, false, RK::None, 0, 1, 1},
      {{{SDL_SCANCODE_M, 0}}, true, true, RK::SetMuted, 0, 1, 1},
      {{{SDL_SCANCODE_M, 0}}, true, false, RK::SetMuted, 1, 1, 1},
      {{{SDL_SCANCODE_KP_PLUS, 0}, {SDL_SCANCODE_EQUALS, 0}}, false, false, RK::None, 0, 1, 1.25f},
      {{{SDL_SCANCODE_EQUALS, 0}}, false, false, RK::None, 0, 2, 2.5f},
      {{{SDL_SCANCODE_KP_PLUS, 0}}, false, false, RK::None, 0, 7, 8},
      {{{SDL_SCANCODE_MINUS, 0}}, false, false, RK::None, 0, 1, 1},
      {{{SDL_SCANCODE_MINUS, 0}}, false, false, RK::None, 0, 5, 4},
      {{{SDL_SCANCODE_0, 0}}, false, false, RK::None, 0, 5, 1},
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
    EXPECT_EQ(action ? action->kind : RK::None, c.kind) << c.keys.front().first;
    if (action) {
      EXPECT_EQ(action->flag, c.flag);
      EXPECT_EQ(action->member, 20u);
    }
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
  EXPECT_EQ(entries.back().action, RK::SetQuality);
  EXPECT_EQ(entries.back().value, 360u);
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
  EXPECT_FALSE(h.app().stats_sheet_open);
  h.click(ControlRole::Button, notice);
  EXPECT_TRUE(h.app().stats_sheet_open);
  EXPECT_EQ(h.app().stats_member, std::optional<std::uint64_t>(20));

  // A member with a control link and the display drawn: 34 px higher, clear of the control hint.
  h.app().stats_sheet_open = false;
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

}  // namespace
}  // namespace zorvane::ui
