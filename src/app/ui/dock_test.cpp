// Icons and icon buttons, edge handles and the floating transmission dock, in a headless window (virtual input
// time) and through the application record with its stand-in session.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/edge.hpp"
#include "app/ui/framework/frame_core.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/framework/textures.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/test_support.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/icons.hpp"
#include "app/ui/transmit_dock.hpp"

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;

using test::Bench;

// The draw commands of the last frame that sample the texture.
int draws_of(ImDrawData* data, ImTextureID texture) {
  int n = 0;
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const auto& cmd : data->CmdLists[l]->CmdBuffer)
      n += cmd.TextureId == texture && cmd.ElemCount > 0 ? 1 : 0;
  return n;
}

// The vertex colours of the quads drawn from the texture.
std::vector<ImU32> colours_of(ImDrawData* data, ImTextureID texture) {
  std::vector<ImU32> out;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const auto* list = data->CmdLists[l];
    for (const auto& cmd : list->CmdBuffer) {
      if (cmd.TextureId != texture || cmd.ElemCount == 0) continue;
      out.push_back(
          list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset)])].col);
    }
  }
  return out;
}

std::size_t textures_named(framework::Context& ctx, std::string_view name) {
  const auto& all = ctx.textures.textures();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const auto& entry) { return entry.second.name == name; }));
}

const framework::TextureHandle* cached(framework::Context& ctx, std::string_view name, bool whitened) {
  return ctx.memory.get_temp<framework::TextureHandle>(theme::icon_cache_id(name, whitened));
}

TEST(Icons, EveryBuiltInIconIsA48PixelRgbaImage) {
  for (auto name :
       {"obs",   "key",   "tune",   "stop",   "info",   "stats",   "share",   "leave",    "audio",    "close",
        "check", "start", "source", "window", "camera", "speaker", "monitor", "settings", "audience", "analytics"}) {
    const auto px = theme::icon_pixels(name);
    ASSERT_EQ(px.size(), 9216u) << name;
    // Transparent corners, something drawn.
    EXPECT_EQ(px[3], 0) << name;
    EXPECT_TRUE(std::any_of(px.begin(), px.end(), [](std::uint8_t v) { return v == 255; })) << name;
  }
  EXPECT_TRUE(theme::icon_pixels("Stop").empty());
}

TEST(Icons, PaintingUploadsEachVariantOnceWithTheRightColours) {
  Bench b;
  b.app->body = [](framework::Context&) {
    auto* dl = ImGui::GetWindowDrawList();
    const ImRect r(ImVec2(10, 10), ImVec2(30, 30));
    theme::paint_icon(dl, "Stop", r, std::nullopt);
    theme::paint_icon(dl, "share", r, std::nullopt);
    theme::paint_icon(dl, "audio", r, std::nullopt);
    theme::paint_icon(dl, "audio", r, theme::Color32::rgb(0x102030));
  };
  b.window.frame();
  b.window.frame();
  auto& ctx = b.window.context();
  EXPECT_EQ(textures_named(ctx, "Stop"), 0u);
  EXPECT_EQ(textures_named(ctx, "share"), 1u);
  EXPECT_EQ(textures_named(ctx, "audio"), 2u);
  // "share" is stored dark navy and always drawn from its white copy.
  ASSERT_NE(cached(ctx, "share", true), nullptr);
  EXPECT_EQ(cached(ctx, "share", false), nullptr);
  // The uploaded pixels: white for share, green kept for untinted audio (premultiplied: colour ≤ alpha).
  const auto& pending = ctx.textures.textures();
  (void)pending;
  auto* data = b.window.draw_data();
  const auto untinted = colours_of(data, cached(ctx, "audio", false)->imgui_id());
  ASSERT_EQ(untinted.size(), 1u);
  EXPECT_EQ(untinted[0], IM_COL32_WHITE);
  const auto tinted = colours_of(data, cached(ctx, "audio", true)->imgui_id());
  ASSERT_EQ(tinted.size(), 1u);
  EXPECT_EQ(tinted[0], theme::Color32::rgb(0x102030).packed());
  EXPECT_EQ(draws_of(data, cached(ctx, "share", true)->imgui_id()), 1);
}

TEST(Icons, WhitenedAndStoredPixels) {
  // The texture of untinted audio keeps its stored green; a whitened copy is white where drawn.
  const auto px = theme::icon_pixels("audio");
  std::size_t solid = 0;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    if (px[i + 3] == 255) {
      EXPECT_EQ((theme::Color32{px[i], px[i + 1], px[i + 2], 255}.hex()), 0x4EDEA3u);
      ++solid;
    }
  }
  EXPECT_GT(solid, 50u);
}

TEST(IconButton, KeysOfStateChangingTexts) {
  struct Row {
    std::string_view text;
    std::string_view key;
  };
  for (const auto& row :
       {Row{"Transmitir minha tela (Alt+S)", "transmit-modal-opener"},
        Row{"Consultar configuração da transmissão", "Consultar configuração da transmissão"},
        Row{"Alterar fonte e configuração da transmissão", "transmit-modal-opener"},
        Row{"Transmissão iniciada sem áudio; habilite o áudio antes de iniciar", "publish-audio-toggle"},
        Row{"Áudio compartilhado ligado — silenciar", "publish-audio-toggle"},
        Row{"Áudio compartilhado silenciado — ativar", "publish-audio-toggle"},
        Row{"Áudio da sala ligado — silenciar (Alt+M)", "room-audio-toggle"},
        Row{"Áudio da sala silenciado — ativar (Alt+M)", "room-audio-toggle"}, Row{"Sair da sala", "Sair da sala"}}) {
    EXPECT_EQ(theme::button_key(row.text), row.key) << row.text;
  }
}

TEST(IconButton, WidthsLooksAndTheOnOffMarks) {
  EXPECT_EQ(theme::icon_button_block_width(true, 0), 20.0f);
  EXPECT_EQ(theme::icon_button_block_width(true, 50), 76.0f);
  EXPECT_EQ(theme::icon_button_block_width(false, 50), 50.0f);
  const auto& p = theme::Palette::DARK;
  using M = theme::IconButtonMode;
  EXPECT_EQ(theme::icon_button_look(p, 0x262A32, true, M::Toggle, true, false, false).fill, p.accent_tint);
  EXPECT_EQ(theme::icon_button_look(p, 0x262A32, true, M::OnOff, false, false, false).content, p.error);
  EXPECT_EQ(theme::icon_button_look(p, 0x4D8EFF, true, M::Plain, false, false, false).content,
            theme::Color32::rgb(0xFFFFFF));
  EXPECT_EQ(theme::icon_button_look(p, 0xDC2626, true, M::Plain, false, false, false).fill, p.danger);
  EXPECT_EQ(theme::icon_button_look(p, 0x262A32, false, M::OnOff, true, true, true).content, p.text_faint);
  const auto hovered = theme::icon_button_look(p, 0x262A32, true, M::Plain, false, true, false);
  EXPECT_EQ(hovered.fill, theme::blend(p.resolve(0x262A32), p.text_muted, 0.14f));
  EXPECT_EQ(hovered.outline, p.text_muted);

  // On-off: the corner dot while active, the slash over the icon once inactive, switched within one frame.
  Bench b;
  bool active = true;
  b.app->body = [&](framework::Context&) {
    const ImRect r(ImVec2(20, 20), ImVec2(60, 60));
    theme::icon_button(r, r, "speaker", "Áudio da sala ligado — silenciar (Alt+M)", {}, 0x262A32, true, M::OnOff,
                       active);
  };
  // Vertices of one colour near a point: the dot (success colour) at (54, 54); the slash (error colour) ending
  // at the icon box's corner (30, 30).
  auto near = [&](ImVec2 at, theme::Color32 c) {
    auto* data = b.window.draw_data();
    for (int l = 0; l < data->CmdListsCount; ++l) {
      for (const auto& v : data->CmdLists[l]->VtxBuffer) {
        const bool same = (v.col & 0x00FFFFFF) == (c.packed() & 0x00FFFFFF);
        if (same && std::hypot(v.pos.x - at.x, v.pos.y - at.y) < 3.5f) return true;
      }
    }
    return false;
  };
  const auto& dark = theme::Palette::current();
  b.window.frame();
  b.window.frame();
  EXPECT_TRUE(near(ImVec2(54, 54), dark.success));
  EXPECT_FALSE(near(ImVec2(30, 30), dark.error));
  active = false;
  b.window.frame();
  EXPECT_FALSE(near(ImVec2(54, 54), dark.success));
  EXPECT_TRUE(near(ImVec2(30, 30), dark.error));
  const auto* node =
      b.window.context().access.last().find(ControlRole::Button, "Áudio da sala ligado — silenciar (Alt+M)");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->description.selected, std::optional<bool>(false));
}

TEST(Edge, ZoneMarginLingerAndFade) {
  // 400 × 200 points at 2 pixels a point, so half points reach the pointer.
  Bench b({800, 400});
  b.window.context().zoom_factor = 2.0f;
  EdgeRevealState left_state;
  EdgeRevealState bottom_state;
  bottom_state.panel = ImRect(ImVec2(100, 120), ImVec2(200, 150));
  float left = -1;
  float bottom = -1;
  bool auto_hide = true;
  b.app->body = [&](framework::Context& ctx) {
    left = edge::reveal(left_state, ctx, framework::Memory::id_of("floating-list"), true, auto_hide, false);
    bottom = edge::reveal(bottom_state, ctx, framework::Memory::id_of("floating-dock"), false, auto_hide, false);
  };
  auto frames = [&](double seconds) {
    for (double t = 0; t < seconds; t += 0.05)
      b.window.frame(0.05f);
  };
  // Past the first half second of input time, away from both.
  b.window.move_to(ImVec2(300, 50));
  frames(1.0);
  EXPECT_EQ(left, 0.0f);
  EXPECT_EQ(bottom, 0.0f);
  // 28 points reveal, 28.5 do not.
  b.window.move_to(ImVec2(28, 50));
  frames(0.3);
  EXPECT_EQ(left, 1.0f);
  b.window.move_to(ImVec2(28.5f, 50));
  frames(1.0);
  EXPECT_EQ(left, 0.0f);
  // 8 points beyond the panel's right edge keep it, 8.5 do not.
  b.window.move_to(ImVec2(208, 130));
  frames(0.3);
  EXPECT_EQ(bottom, 1.0f);
  b.window.move_to(ImVec2(208.5f, 130));
  frames(0.3);
  EXPECT_EQ(bottom, 1.0f);  // still lingering
  frames(0.7);
  EXPECT_EQ(bottom, 0.0f);

  // Leaving the window: shown for 0.5 s, then faded over 0.22 s with no input at all.
  b.window.move_to(ImVec2(10, 50));
  frames(0.2);
  SDL_Event leave{};
  leave.type = SDL_WINDOWEVENT;
  leave.window.event = SDL_WINDOWEVENT_LEAVE;
  b.window.push(leave);
  b.window.frame(0.01f);
  for (int i = 0; i < 4; ++i)
    b.window.frame(0.1f);  // 0.41 s
  EXPECT_EQ(left, 1.0f);
  b.window.frame(0.1f);  // 0.51 s: the fade starts
  EXPECT_GT(left, 0.0f);
  b.window.frame(0.1f);
  b.window.frame(0.1f);
  b.window.frame(0.1f);  // 0.81 s
  EXPECT_EQ(left, 0.0f);

  // Without auto-hide: 1 and stays there.
  auto_hide = false;
  frames(0.5);
  EXPECT_EQ(left, 1.0f);
  frames(2.0);
  EXPECT_EQ(left, 1.0f);
}

TEST(Edge, HandleColourAndRectangle) {
  const auto hidden = edge::handle_color(false, 0.0f);
  EXPECT_EQ(hidden.a, 255);
  EXPECT_EQ(hidden.r, 51);
  EXPECT_EQ(hidden.g, 65);
  EXPECT_EQ(hidden.b, 85);
  const auto shown = edge::handle_color(true, 1.0f);
  EXPECT_EQ(shown.a, 0);
  EXPECT_EQ(edge::handle_color(true, 0.0f).r, 220);
  const auto r = edge::handle_rect(ImRect(ImVec2(0, 0), ImVec2(300, 100)), true);
  EXPECT_EQ(r.Min.y, 28.0f);
  EXPECT_EQ(r.Max.y, 72.0f);
  EXPECT_EQ(r.Min.x, 4.0f);
  EXPECT_EQ(r.Max.x, 8.0f);
  const auto bottom = edge::handle_rect(ImRect(ImVec2(0, 0), ImVec2(300, 100)), false);
  EXPECT_EQ(bottom.Min.x, 128.0f);
  EXPECT_EQ(bottom.Min.y, 92.0f);
}

// --- The dock ------------------------------------------------------------------------------------------------

session::SharedSessionState in_room() {
  auto s = session::new_shared_state();
  s.phase = session::SessionPhase::InRoom;
  s.own_session = 5;
  return s;
}

TEST(Dock, LayoutsAndWidths) {
  auto room = in_room();
  auto items = transmit::dock_items(room, false, false);
  EXPECT_EQ(items.size(), 7u);
  EXPECT_EQ(transmit::dock_width(items), 264.0f);
  EXPECT_EQ(transmit::dock_items(room, true, false).size(), 8u);

  auto live = in_room();
  live.phase = session::SessionPhase::Live;
  items = transmit::dock_items(live, false, false);
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items[0].kind, transmit::DockItem::Kind::StatusPill);
  EXPECT_EQ(items[6].hover, "Consultar configuração da transmissão");
  EXPECT_EQ(transmit::dock_width(items), 398.0f);
  EXPECT_EQ(items[3].hover, "Transmissão iniciada sem áudio; habilite o áudio antes de iniciar");
  EXPECT_FALSE(items[3].enabled);
  live.live_audio = true;
  live.live_audio_muted = true;
  items = transmit::dock_items(live, false, false);
  EXPECT_TRUE(items[3].enabled);
  EXPECT_EQ(items[3].hover, "Áudio compartilhado silenciado — ativar");
  EXPECT_EQ(items[3].design, 0x262A32u);

  // A reconnection after transmitting keeps the live layout.
  auto reconnecting = in_room();
  reconnecting.phase = session::SessionPhase::Reconnecting;
  reconnecting.reconnect = session::ReconnectView{};
  reconnecting.reconnect->resume_live = true;
  EXPECT_TRUE(transmit::dock_live(reconnecting));
  EXPECT_TRUE(transmit::pill_hover(reconnecting, 0s).starts_with("RECONECTANDO · 00:00:00 · 0 assistindo"));
}

TEST(Dock, RunningTimeAndThePillText) {
  EXPECT_EQ(transmit::running_time(3h + 5min + 9s), "03:05:09");
  EXPECT_EQ(transmit::running_time(25h), "25:00:00");
  auto live = in_room();
  live.phase = session::SessionPhase::Live;
  live.live_confirmed = true;
  live.watchers.push_back({5, {7, 8, 9}});
  live.members.push_back(protocol::Member{.session = 7, .name = "Caio"});
  session::StreamPlayers players;
  players.stream = 5;
  players.players.push_back({8, false, false, false});
  players.players.push_back({7, true, true, false});
  live.control_players.push_back(players);
  EXPECT_EQ(transmit::pill_hover(live, 61s), "AO VIVO · 00:01:01 · 3 assistindo · controlado por Caio");
  live.live_confirmed = false;
  live.control_players.clear();
  EXPECT_EQ(transmit::pill_hover(live, 0s), "INICIANDO · 00:00:00 · 3 assistindo");
}

// The dock belongs to the compact layout; the normal one has the toolbar.
class DockInApp : public ::testing::Test {
 protected:
  void SetUp() override { h.app().settings.compact_mode = true; }
  const AccessNode* button(std::string_view label) { return h.access().find(ControlRole::Button, label); }
  test::AppHarness h;
};

TEST_F(DockInApp, LeaveStopAndSharedAudioReachTheSession) {
  h.write_state([](auto& s) {
    s.phase = session::SessionPhase::InRoom;
    s.own_session = 5;
  });
  h.frame();
  ASSERT_NE(button("Desconectar da sala"), nullptr) << a11y::to_json(h.access());
  h.fake.drain();
  h.click(ControlRole::Button, "Desconectar da sala");
  auto sent = h.fake.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<session::command::Leave>(sent[0]));

  h.write_state([](auto& s) {
    s.phase = session::SessionPhase::Live;
    s.live_audio = true;
  });
  h.frame();
  h.fake.drain();  // the control-idle limit a transmission sends
  h.click(ControlRole::Button, "Áudio compartilhado ligado — silenciar");
  h.click(ControlRole::Button, "Encerrar transmissão (Alt+E)");
  h.click(ControlRole::Button, "Sair da sala");
  sent = h.fake.drain();
  ASSERT_EQ(sent.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<session::command::SetCaptureAudioMuted>(sent[0]));
  EXPECT_TRUE(std::get<session::command::SetCaptureAudioMuted>(sent[0]).muted);
  EXPECT_TRUE(h.app().settings.preset.mixer.muted);
  EXPECT_TRUE(std::holds_alternative<session::command::StopLive>(sent[1]));
  EXPECT_TRUE(std::holds_alternative<session::command::Leave>(sent[2]));
}

TEST_F(DockInApp, LiveWithoutMixerTheTuneButtonOpensTheForm) {
  h.write_state([](auto& s) { s.phase = session::SessionPhase::Live; });
  h.frame();
  const auto* no_audio = button("Transmissão iniciada sem áudio; habilite o áudio antes de iniciar");
  ASSERT_NE(no_audio, nullptr) << a11y::to_json(h.access());
  EXPECT_FALSE(no_audio->description.enabled);
  h.click(ControlRole::Button, "Consultar configuração da transmissão");
  EXPECT_TRUE(h.app().transmit_window.open);
  const auto* opener = h.ctx().memory.get_temp<ImGuiID>(framework::Memory::id_of("transmit-opener"));
  ASSERT_NE(opener, nullptr);
}

TEST_F(DockInApp, AClosedTransmitFormGivesTheFocusBackToTheMainButtonOnce) {
  for (const bool live : {false, true}) {
    h.write_state([live](auto& s) { s.phase = live ? session::SessionPhase::Live : session::SessionPhase::InRoom; });
    h.frame();
    h.ctx().memory.insert_temp(framework::Memory::id_of("transmit-restore-focus"), ImGuiID{1});
    h.frame();
    const auto* main = button(live ? "Alterar fonte e configuração da transmissão" : "Transmitir minha tela (Alt+S)");
    ASSERT_NE(main, nullptr) << a11y::to_json(h.access());
    EXPECT_EQ(GImGui->NavId, main->id) << live;
    EXPECT_FALSE(take_restore_focus(h.ctx())) << "taken by the dock";
  }
}

TEST_F(DockInApp, AHiddenDockDrawsNothingAndForgetsItsRectangle) {
  h.app().dock_auto_hide = true;
  h.write_state([](auto& s) { s.phase = session::SessionPhase::InRoom; });
  h.window().move_to(ImVec2(640, 100));
  for (int i = 0; i < 30; ++i)
    h.window().frame(0.1f);
  EXPECT_FALSE(h.app().dock_edge.panel.has_value());
  EXPECT_EQ(button("Desconectar da sala"), nullptr);
  // Near the bottom edge it comes back.
  h.window().move_to(ImVec2(640, 710));
  for (int i = 0; i < 5; ++i)
    h.window().frame(0.1f);
  EXPECT_TRUE(h.app().dock_edge.panel.has_value());
  EXPECT_NE(button("Desconectar da sala"), nullptr);
}

}  // namespace
}  // namespace zorvane::ui
