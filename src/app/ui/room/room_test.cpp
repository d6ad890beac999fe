// The room screen from hand-built state: who is listed where, what each row and menu offers, which command each
// choice sends, and the layouts by width and mode.
#include <SDL2/SDL_keyboard.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>

#include "app/runtime/logging.hpp"
#include "app/session/state_writers.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/room/actions.hpp"
#include "app/ui/room/member_row.hpp"
#include "app/ui/room/sidebar.hpp"
#include "app/ui/room/toolbar.hpp"
#include "app/ui/test_support.hpp"
#include "tests/support/log_capture.hpp"

using zorvane::test::LogCapture;

namespace zorvane::ui {
namespace {

using room::RoomAction;
namespace A = room::action;
using test::AppHarness;
using C = MemberActionCode;
namespace cmd = session::command;

using test::of_kind;

protocol::Member room_member(std::uint64_t id, std::string name,
                             protocol::ClientKind kind = protocol::ClientKind::App) {
  protocol::Member m;
  m.session = id;
  m.name = std::move(name);
  m.client = kind;
  return m;
}

std::vector<std::string> texts(const std::vector<MemberMenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(e.text);
  return out;
}

TEST(MemberMenu, EntriesByRowAndForm) {
  MemberRow self;
  self.self = true;
  self.transmitting = true;
  EXPECT_TRUE(member_menu_entries(self, true).empty());

  MemberRow quiet;  // not transmitting, nothing asked
  EXPECT_TRUE(member_menu_entries(quiet, false).empty());
  EXPECT_TRUE(member_menu_entries(quiet, true).empty());

  MemberRow live;
  live.transmitting = true;
  live.control_available = true;
  live.my_pending_request = 0;
  EXPECT_EQ(texts(member_menu_entries(live, false)), (std::vector<std::string>{"Link para OBS"}));
  EXPECT_EQ(texts(member_menu_entries(live, true)),
            (std::vector<std::string>{"Link para OBS", "Assistir", "Pedir controle (enviado)", "Pedir para jogar"}));
  live.my_pending_request = 1;
  live.watched_by_me = true;
  EXPECT_EQ(
      texts(member_menu_entries(live, true)),
      (std::vector<std::string>{"Link para OBS", "Parar de assistir", "Pedir controle", "Pedir para jogar (enviado)"}));
  live.controlled_by_me = true;
  EXPECT_EQ(texts(member_menu_entries(live, true)),
            (std::vector<std::string>{"Link para OBS", "Parar de assistir", "Soltar controle"}));

  MemberRow viewer;  // watches the own stream and may be granted
  viewer.request_to_me = true;
  EXPECT_EQ(texts(member_menu_entries(viewer, true)),
            (std::vector<std::string>{"Permitir controle", "Permitir jogar"}));
  viewer.controls_my_stream = true;
  EXPECT_EQ(texts(member_menu_entries(viewer, true)), (std::vector<std::string>{"Revogar controle"}));
  const auto codes = member_menu_entries(live, true);
  EXPECT_EQ(codes.front().code, C::CopyObsLink);
  EXPECT_EQ(codes.back().code, C::ReleaseControl);
}

TEST(MemberBadges, ItemsAndLabels) {
  MemberRow row;
  EXPECT_TRUE(room::member_badge_items(row).empty());
  row.transmitting = true;
  EXPECT_EQ(room::member_badge_items(row), (std::vector<BadgeItem>{{false, false, BadgeKind::Watch}}));
  row.control_available = true;
  row.my_pending_request = 1;
  EXPECT_EQ(room::member_badge_items(row),
            (std::vector<BadgeItem>{
                {false, false, BadgeKind::Watch}, {false, true, BadgeKind::Play}, {false, false, BadgeKind::Control}}));
  row.controlled_by_me = true;
  row.full_control = true;
  row.my_pending_request = 0;
  const auto items = room::member_badge_items(row);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2], (BadgeItem{true, true, BadgeKind::Control}));
  // Active wins over pending.
  EXPECT_EQ(badge_label(items[2]), "Soltar o controle (teclado, mouse e controle de jogo)");
  EXPECT_EQ(badge_label({false, true, BadgeKind::Play}),
            "Pedido para jogar enviado, esperando o dono da transmissão · clique para pedir de novo");
  row.self = true;
  EXPECT_TRUE(room::member_badge_items(row).empty());
}

session::SharedSessionState room_state() {
  auto s = session::new_shared_state();
  s.phase = session::SessionPhase::InRoom;
  s.own_session = 5;
  s.members = {room_member(12, "Caio"), room_member(5, "Eu"), room_member(9, "Bia"),
               room_member(20, "Duda", protocol::ClientKind::Whip)};
  s.streams = {20};
  return s;
}

TEST(Participants, OrderAndGroups) {
  auto s = room_state();
  std::vector<std::uint64_t> ids;
  for (const auto* m : room::member_order(s))
    ids.push_back(m->session);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{20, 5, 9, 12}));
  // Once live the own member leads the transmitting group.
  s.phase = session::SessionPhase::Live;
  ids.clear();
  for (const auto* m : room::member_order(s))
    ids.push_back(m->session);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{5, 20, 9, 12}));
}

TEST(Participants, RowDescriptor) {
  auto s = room_state();
  s.members.push_back(room_member(30, "Bia"));
  s.members[2].device_tag = "ab12";
  s.members.back().device_tag = "cd34";
  s.members[0].device_tag = "ff00";
  s.remote_control = true;
  s.watchers = {{5, {9}}};
  s.control_asks = {{std::nullopt, 20, protocol::ControlKind::Play}};
  session::MemberView view;
  view.member = 20;
  view.height = 720;
  view.received_fps = 29.6f;
  view.codec = "H264";
  s.member_views = {view};

  const auto duda = room::member_row_for(s, s.members[3], true, true);
  EXPECT_TRUE(duda.watched_by_me);
  EXPECT_TRUE(duda.control_available);
  EXPECT_EQ(duda.my_pending_request, 1);
  EXPECT_EQ(duda.details, "720p30 · H264");
  EXPECT_EQ(duda.client_label, std::optional<std::string>("OBS"));
  EXPECT_EQ(duda.device_tag, std::nullopt);

  const auto bia = room::member_row_for(s, s.members[2], false, true);
  EXPECT_EQ(bia.device_tag, std::optional<std::string>("ab12"));
  EXPECT_TRUE(bia.watching_me);
  EXPECT_FALSE(bia.request_to_me) << "the own stream is not live";
  s.phase = session::SessionPhase::Live;
  EXPECT_TRUE(room::member_row_for(s, s.members[2], false, true).request_to_me);
  EXPECT_FALSE(room::member_row_for(s, s.members[2], false, false).request_to_me) << "no injection here";

  const auto caio = room::member_row_for(s, s.members[0], false, true);
  EXPECT_EQ(caio.device_tag, std::nullopt) << "a unique name carries no tag";

  const auto self = room::member_row_for(s, s.members[1], true, true);
  EXPECT_TRUE(self.self);
  EXPECT_EQ(self.client_label, std::optional<std::string>("Linux 0.8.4"));
  EXPECT_EQ(self.details, "Iniciando captura");
  // Once captured: the capture's height and rate, also while nobody watches and nothing is sent.
  s.live.emplace();
  s.live->height = 1080;
  s.live->fps = 30;
  s.live_fps = 0;
  s.live_encoder_label = "x264enc (software)";
  EXPECT_EQ(room::member_row_for(s, s.members[1], true, true).details, "1080p30 · x264enc (software)");

  // A guest asks for nothing.
  s.guest = true;
  EXPECT_FALSE(room::member_row_for(s, s.members[3], true, true).control_available);
  s.guest = false;
  s.remote_control = false;
  EXPECT_FALSE(room::member_row_for(s, s.members[3], true, true).control_available);
  // Holding a grant: keyboard or mouse is full control.
  s.control_players = {{{session::PlayerEntry{5, false, false, true}}, 20}};
  const auto playing = room::member_row_for(s, s.members[3], true, true);
  EXPECT_TRUE(playing.controlled_by_me);
  EXPECT_FALSE(playing.full_control);
}

TEST(Participants, FooterTexts) {
  auto s = room_state();
  EXPECT_EQ(room::footer_round_trip(s), "—");
  EXPECT_EQ(room::footer_status(s), "SFU conectado");
  session::MemberView a;
  a.member = 1;
  a.rtt_ms = 38.4f;
  session::MemberView b;
  b.member = 2;
  b.rtt_ms = 120.6f;
  session::MemberView c;
  c.member = 3;
  c.rtt_ms = std::nanf("");
  s.member_views = {a, b, c};
  EXPECT_EQ(room::footer_round_trip(s), "121ms");
  s.route_label = "aguardando rota";
  EXPECT_EQ(room::footer_status(s), "aguardando rota");
  s.route_label.reset();
  s.phase = session::SessionPhase::Reconnecting;
  EXPECT_EQ(room::footer_status(s), "Conectando");
}

TEST(MemberActions, EachCodeSendsItsCommand) {
  AppHarness h;
  h.fake.drain();
  h.app().settings.low_latency_watch = true;
  for (auto code : {C::Watch, C::StopWatching, C::CopyObsLink, C::RequestControl, C::RequestPlay, C::ReleaseControl,
                    C::AllowControl, C::AllowPlay, C::RevokeControl})
    room::dispatch_member_action(h.app(), 20, 5, {code, 20});
  const auto sent = h.fake.drain();
  ASSERT_EQ(sent.size(), 9u);
  EXPECT_EQ(std::get<cmd::WatchMember>(sent[0]).member, 20u);
  EXPECT_TRUE(std::get<cmd::WatchMember>(sent[0]).low_latency);
  EXPECT_EQ(std::get<cmd::UnwatchMember>(sent[1]).member, 20u);
  EXPECT_EQ(std::get<cmd::RequestShareToken>(sent[2]).member, 20u);
  EXPECT_FALSE(std::get<cmd::RequestControl>(sent[3]).gamepad_only);
  EXPECT_TRUE(std::get<cmd::RequestControl>(sent[4]).gamepad_only);
  EXPECT_EQ(std::get<cmd::RevokeControl>(sent[5]).controller, std::nullopt);
  EXPECT_EQ(std::get<cmd::RevokeControl>(sent[5]).stream, 20u);
  EXPECT_EQ(std::get<cmd::GrantControl>(sent[6]).permissions, (protocol::ControlPermissions{true, true, true}));
  EXPECT_EQ(std::get<cmd::GrantControl>(sent[7]).permissions, (protocol::ControlPermissions{false, false, true}));
  EXPECT_EQ(std::get<cmd::RevokeControl>(sent[8]).controller, std::optional<std::uint64_t>(20));
  EXPECT_EQ(std::get<cmd::RevokeControl>(sent[8]).stream, 5u);
  // Revoking outside a room sends nothing.
  room::dispatch_member_action(h.app(), 20, std::nullopt, {C::RevokeControl, 20});
  EXPECT_TRUE(h.fake.drain().empty());
}

TEST(MemberActions, AFullQueueDropsTheGrantWithTheLogLine) {
  AppHarness h;
  h.fake.drain();
  LogCapture log(runtime::logger(session::kLogTarget));
  for (int i = 0; i < 16; ++i)
    ASSERT_TRUE(h.app().send_session_command(cmd::UnwatchMember{static_cast<std::uint64_t>(i)}));
  room::dispatch_member_action(h.app(), 20, 5, {C::AllowControl, 20});
  EXPECT_TRUE(log.saw("sessão ocupada: comando descartado"));
  EXPECT_TRUE(of_kind<cmd::GrantControl>(h.fake.drain()).empty());
}

TEST(RoomActions, EachKindTakesItsEffect) {
  AppHarness h;
  h.fake.drain();
  auto& app = h.app();
  auto act = [&](RoomAction a) { room::dispatch_room_action(app, h.ctx(), a); };
  act(A::SetQuality{7, 480});
  act(A::ToggleFocus{7});
  EXPECT_EQ(app.focused_member, std::optional<std::uint64_t>(7));
  act(A::ToggleFocus{7});
  EXPECT_EQ(app.focused_member, std::nullopt);
  app.focused_member = 8;
  act(A::Unwatch{7});
  EXPECT_EQ(app.focused_member, std::optional<std::uint64_t>(8)) << "another member's unwatch keeps the focus";
  act(A::Unwatch{8});
  EXPECT_EQ(app.focused_member, std::nullopt);
  act(A::OpenDiagnostics{7});
  EXPECT_TRUE(app.stats_sheet.open);
  EXPECT_EQ(app.stats_sheet.member, std::optional<std::uint64_t>(7));
  act(A::SaveClip{7});
  act(A::SetVolume{7, 0.25f});
  act(A::GiveBackControl{7});
  act(A::SetPointerMode{7, 1});
  EXPECT_EQ(app.pointer_modes.at(7), input::capture::PointerMode::Relative);
  act(A::SetHostCursor{2});
  EXPECT_EQ(app.settings.host_cursor, settings::HostCursor::Hidden);
  act(A::SetStatsOverlay{1});
  EXPECT_EQ(app.settings.stats_overlay, settings::Overlay::Compact);
  act(A::ToggleFullscreen{7});
  EXPECT_TRUE(app.fullscreen);
  EXPECT_EQ(app.focused_member, std::optional<std::uint64_t>(7));
  act(A::ToggleFullscreen{7});
  EXPECT_FALSE(app.fullscreen);
  EXPECT_EQ(app.focused_member, std::nullopt) << "the focus before full screen comes back";

  const auto sent = h.fake.drain();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(std::get<cmd::SetStreamQuality>(sent[0]).max_height, std::optional<std::uint32_t>(480));
  EXPECT_EQ(std::get<cmd::UnwatchMember>(sent[1]).member, 7u);
  EXPECT_EQ(std::get<cmd::UnwatchMember>(sent[2]).member, 8u);
  EXPECT_EQ(std::get<cmd::SaveClip>(sent[3]).member, std::optional<std::uint64_t>(7));
  EXPECT_FLOAT_EQ(std::get<cmd::SetStreamVolume>(sent[4]).volume, 0.25f);
  EXPECT_EQ(std::get<cmd::RevokeControl>(sent[5]).controller, std::nullopt);
  EXPECT_EQ(std::get<cmd::RevokeControl>(sent[5]).stream, 7u);

  // Kind 15: one input batch holding one switch to the next monitor.
  act(A::SwitchMonitor{7});
  auto batch = h.fake.input.try_receive();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->member, 7u);
  ASSERT_EQ(batch->messages.size(), 1u);
  EXPECT_EQ(std::get<protocol::control::SwitchMonitor>(batch->messages[0]).step, 1);
}

// Kind 12 stores the member's mode and, when that member's input is the one captured, the running capture's too.
TEST(RoomActions, APointerModeReachesTheCaptureOfThatMemberOnly) {
  AppHarness h;
  auto& app = h.app();
  app.input_capture.emplace();
  app.input_capture->target = 7;
  app.input_capture->pointer_mode = input::capture::PointerMode::Auto;
  room::dispatch_room_action(app, h.ctx(), A::SetPointerMode{8, 2});
  EXPECT_EQ(app.pointer_modes.at(8), input::capture::PointerMode::Absolute);
  EXPECT_EQ(app.input_capture->pointer_mode, input::capture::PointerMode::Auto) << "another member's capture";
  room::dispatch_room_action(app, h.ctx(), A::SetPointerMode{7, 1});
  EXPECT_EQ(app.pointer_modes.at(7), input::capture::PointerMode::Relative);
  EXPECT_EQ(app.input_capture->pointer_mode, input::capture::PointerMode::Relative);
}

TEST(RoomAudio, TheSwitchRemembersEachStreamsWish) {
  AppHarness h;
  h.fake.drain();
  auto& app = h.app();
  // Off with nothing watched: nothing sent, the switch still off.
  room::toggle_room_audio(app, std::vector<session::MemberView>{});
  EXPECT_TRUE(app.room_audio_muted);
  EXPECT_TRUE(h.fake.drain().empty());
  room::toggle_room_audio(app, std::vector<session::MemberView>{});

  session::MemberView a;
  a.member = 1;
  session::MemberView b;
  b.member = 2;
  b.muted = true;
  room::toggle_room_audio(app, std::vector<session::MemberView>{a, b});
  auto off = of_kind<cmd::SetStreamMuted>(h.fake.drain());
  ASSERT_EQ(off.size(), 2u);
  EXPECT_TRUE(off[0].muted && off[1].muted);
  // Unmuting one stream while the room is off sends muted and remembers the wish.
  room::dispatch_room_action(app, h.ctx(), A::SetMuted{2, false});
  auto kept = of_kind<cmd::SetStreamMuted>(h.fake.drain());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].muted);
  room::toggle_room_audio(app, std::vector<session::MemberView>{a, b});
  auto on = of_kind<cmd::SetStreamMuted>(h.fake.drain());
  ASSERT_EQ(on.size(), 2u);
  for (const auto& c : on)
    EXPECT_FALSE(c.muted) << c.member;
  EXPECT_TRUE(app.room_audio_saved.empty());
}

// The room screen itself, in a headless window.
struct RoomScreen : ::testing::Test {
  void enter(AppHarness& h, std::function<void(session::SharedSessionState&)> more = {}) {
    h.write_state([&](session::SharedSessionState& s) {
      s = room_state();
      if (more) more(s);
    });
    h.frame();
    h.fake.drain();
  }
  static bool window_shown(const char* name) {
    auto* w = ImGui::FindWindowByName(name);
    return w != nullptr && w->Active;
  }
};

TEST_F(RoomScreen, SidebarByWidthAndSetting) {
  struct Case {
    float width;
    bool show;
    bool compact;
    bool panel, rail, floating_window, floating_list;
  };
  const Case cases[] = {
      {1024, true, false, true, false, false, false},  {1023, true, false, false, false, true, false},
      {1024, false, false, false, true, false, false}, {1023, false, false, false, false, false, false},
      {1024, true, true, false, false, false, true},   {1023, false, true, false, false, false, true},
  };
  for (const auto& c : cases) {
    AppHarness h(renderer::Extent{static_cast<std::uint32_t>(c.width), 720});
    h.app().settings.show_sidebar = c.show;
    h.app().settings.compact_mode = c.compact;
    enter(h);
    h.frame();
    auto* panel = ImGui::FindWindowByName("participants");
    const bool is_panel = window_shown("participants") && panel->Pos.x == 0 && panel->Size.y > 600;
    const bool is_window = window_shown("participantes###participants");
    EXPECT_EQ(is_panel, c.panel) << c.width << " " << c.show << " " << c.compact;
    EXPECT_EQ(window_shown("participants-rail"), c.rail) << c.width << " " << c.show << " " << c.compact;
    EXPECT_EQ(is_window, c.floating_window) << c.width << " " << c.show << " " << c.compact;
    EXPECT_EQ(window_shown("floating-list"), c.floating_list) << c.width << " " << c.show << " " << c.compact;
  }
}

// Below the sidebar's width the floating participants window stays above the bottom bar, and the empty-state
// hint moves right of it instead of lying under it.
TEST_F(RoomScreen, BelowTheSidebarWidthTheFloatingPanelKeepsClearOfTheHintAndTheBar) {
  for (const std::uint32_t height : {720u, 560u}) {
    AppHarness h(renderer::Extent{1000, height});
    enter(h, [](auto& s) {
      for (std::uint64_t id = 40; id < 52; ++id)
        s.members.push_back(room_member(id, fmt::format("Pessoa {}", id)));
    });
    h.frame();
    const auto* panel = ImGui::FindWindowByName("participantes###participants");
    ASSERT_TRUE(panel != nullptr && panel->Active) << height;
    const ImRect bar = room::toolbar_rect(ImRect(ImVec2(0, height - 112.0f), ImVec2(1000, height)));
    EXPECT_LE(panel->Pos.y + panel->Size.y, bar.Min.y) << height;
    for (const char* text :
         {"Escolha alguém para assistir", "Na lista à esquerda, clique em Assistir em quem está transmitindo."}) {
      const auto* line = h.access().find(ControlRole::Label, text);
      ASSERT_NE(line, nullptr) << text << "\n" << a11y::to_json(h.access());
      EXPECT_GE(line->min.x, panel->Pos.x + panel->Size.x) << text << " " << height;
      EXPECT_LE(line->max.x, 1000 - 16) << text;
    }
    // The hint has its full width: the title on one line, the body on a few.
    const auto* title = h.access().find(ControlRole::Label, "Escolha alguém para assistir");
    EXPECT_LT(title->max.y - title->min.y, 2 * 14.0f) << title->max.x - title->min.x;
    const auto* body =
        h.access().find(ControlRole::Label, "Na lista à esquerda, clique em Assistir em quem está transmitindo.");
    EXPECT_LT(body->max.y - body->min.y, 4 * 12.0f);
  }
}

// A row's hover card stands right of the panel, with margins, and covers none of the other rows.
TEST_F(RoomScreen, TheRowCardStandsBesideThePanel) {
  AppHarness h(renderer::Extent{1280, 800});
  enter(h);
  h.frame();
  const auto* caio = h.access().find(ControlRole::Button, "Caio");
  ASSERT_NE(caio, nullptr) << a11y::to_json(h.access());
  h.window().move_to(ImVec2(caio->min.x + 60, caio->min.y + 8));
  h.frame();
  h.frame();
  const ImGuiWindow* tip = nullptr;
  for (const ImGuiWindow* w : GImGui->Windows)
    if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip) != 0) tip = w;
  ASSERT_NE(tip, nullptr) << "the card is shown";
  EXPECT_GE(tip->WindowPadding.x, 8);
  EXPECT_GE(tip->WindowPadding.y, 8);
  const auto* panel = ImGui::FindWindowByName("participants");
  ASSERT_NE(panel, nullptr);
  EXPECT_GE(tip->Pos.x, panel->Pos.x + panel->Size.x);
  for (const char* other : {"Eu (você)", "Bia", "Duda"}) {
    const auto* row = h.access().find(ControlRole::Button, other);
    ASSERT_NE(row, nullptr) << other;
    EXPECT_FALSE(tip->Rect().Overlaps(ImRect(row->min, row->max))) << other;
  }
}

TEST_F(RoomScreen, CtrlBTogglesTheSidebarOrOnlyTheFloatingList) {
  AppHarness h(renderer::Extent{1280, 720});
  enter(h);
  h.window().key(SDL_SCANCODE_B, KMOD_LCTRL);
  h.frame();
  EXPECT_FALSE(h.app().settings.show_sidebar);
  h.frame();
  EXPECT_TRUE(window_shown("participants-rail"));
  h.app().settings.compact_mode = true;
  h.window().key(SDL_SCANCODE_B, KMOD_LCTRL);
  h.frame();
  EXPECT_FALSE(h.app().settings.show_sidebar);
  EXPECT_TRUE(h.app().floating_list_open);
}

TEST_F(RoomScreen, RowsShowTheirButtonsAndSendTheirCommands) {
  AppHarness h(renderer::Extent{1280, 800});
  enter(h, [](auto& s) { s.remote_control = true; });
  h.frame();
  const auto& frame = h.access();
  EXPECT_NE(frame.find(ControlRole::Button, "Eu (você)"), nullptr) << a11y::to_json(frame);
  EXPECT_NE(frame.find(ControlRole::Button, "Duda"), nullptr);
  EXPECT_NE(frame.find(ControlRole::Button, "Recolher participantes"), nullptr);
  EXPECT_NE(frame.find(ControlRole::Label, "Escolha alguém para assistir"), nullptr);
  EXPECT_NE(frame.find(ControlRole::Label, "Na lista à esquerda, clique em Assistir em quem está transmitindo."),
            nullptr);
  // Only the live member has buttons: watch, play, control.
  std::size_t watch_buttons = 0;
  for (const auto& node : frame.nodes)
    watch_buttons += node.description.label == "Assistir" ? 1 : 0;
  EXPECT_EQ(watch_buttons, 1u);
  h.click(ControlRole::Button, "Assistir");
  auto watched = of_kind<cmd::WatchMember>(h.fake.drain());
  ASSERT_EQ(watched.size(), 1u);
  EXPECT_EQ(watched[0].member, 20u);

  // Once watched the same button stops watching.
  h.write_state([](auto& s) {
    session::MemberView v;
    v.member = 20;
    s.member_views = {v};
  });
  h.frame();
  const auto* stop = h.access().find(ControlRole::Button, "Parar de assistir");
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->description.selected, std::optional<bool>(true));
  h.click(ControlRole::Button, "Parar de assistir");
  EXPECT_EQ(of_kind<cmd::UnwatchMember>(h.fake.drain()).size(), 1u);

  h.click(ControlRole::Button,
          "Pedir para jogar: só o controle de jogo, ao lado dos outros jogadores (começa a assistir se preciso)");
  auto asked = of_kind<cmd::RequestControl>(h.fake.drain());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].gamepad_only);

  // Without remote control in the room only the watch button remains.
  h.write_state([](auto& s) { s.remote_control = false; });
  h.frame();
  EXPECT_EQ(
      h.access().find(ControlRole::Button,
                      "Pedir controle completo: teclado, mouse e controle de jogo (começa a assistir se preciso)"),
      nullptr);
}

// A row scrolled out of the list is still described, and its buttons are drawn again once it is scrolled back.
TEST_F(RoomScreen, ARowScrolledBackIntoTheListIsDrawnAndDescribedAgain) {
  constexpr std::size_t kLive = 15;
  AppHarness h(renderer::Extent{1280, 720});
  enter(h, [](auto& s) {
    s.remote_control = true;
    for (std::uint64_t id = 40; id < 40 + kLive; ++id) {
      s.members.push_back(room_member(id, fmt::format("Pessoa {}", id)));
      s.streams.push_back(id);
    }
  });
  h.frame();
  const ImGuiWindow* list = nullptr;
  for (const ImGuiWindow* w : GImGui->Windows)
    if (w->Active && std::string_view(w->Name).find("sidebar-members") != std::string_view::npos) list = w;
  ASSERT_NE(list, nullptr);
  // The watch buttons of every live row (Duda's too), the lowest last.
  auto watch_buttons = [&] {
    std::vector<const AccessNode*> out;
    for (const auto& node : h.access().nodes)
      if (node.description.role == ControlRole::Button && node.description.label == "Assistir") out.push_back(&node);
    std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->min.y < b->min.y; });
    return out;
  };
  // How many of the list's vertices lie inside a button.
  auto drawn_inside = [&](const AccessNode& node) {
    std::size_t n = 0;
    for (const ImDrawVert& v : list->DrawList->VtxBuffer)
      n += ImRect(node.min, node.max).Contains(v.pos) ? 1 : 0;
    return n;
  };
  auto buttons = watch_buttons();
  ASSERT_EQ(buttons.size(), kLive + 1) << a11y::to_json(h.access());
  ASSERT_GE(buttons.back()->min.y, list->ClipRect.Max.y) << "the last row starts scrolled out";
  EXPECT_EQ(drawn_inside(*buttons.back()), 0u);
  EXPECT_GT(drawn_inside(*buttons.front()), 0u);

  h.window().move_to(list->ClipRect.GetCenter());
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = -100;
  h.window().push(wheel);
  h.frame();
  buttons = watch_buttons();
  ASSERT_EQ(buttons.size(), kLive + 1) << a11y::to_json(h.access());
  ASSERT_LE(buttons.back()->max.y, list->ClipRect.Max.y) << "the last row is scrolled into the list";
  EXPECT_GT(drawn_inside(*buttons.back()), 0u);
  EXPECT_EQ(drawn_inside(*buttons.front()), 0u);
}

TEST_F(RoomScreen, TheHeaderToggleCollapsesAndTheRailExpands) {
  AppHarness h(renderer::Extent{1280, 720});
  enter(h);
  h.click(ControlRole::Button, "Recolher participantes");
  EXPECT_FALSE(h.app().settings.show_sidebar);
  h.frame();
  h.click(ControlRole::Button, "Expandir participantes");
  EXPECT_TRUE(h.app().settings.show_sidebar);
}

TEST_F(RoomScreen, AFullScreenMemberWhoseStreamStopsLeavesFullScreenInThatFrame) {
  AppHarness h(renderer::Extent{1280, 720});
  enter(h, [](auto& s) {
    session::MemberView v;
    v.member = 20;
    s.member_views = {v};
  });
  h.app().enter_fullscreen(h.ctx(), 20, false);
  h.frame();
  EXPECT_TRUE(h.app().fullscreen);
  EXPECT_FALSE(window_shown("participants"));
  LogCapture log(runtime::logger("zorvane_app::ui"));
  h.write_state([](auto& s) { s.member_views.clear(); });
  h.window().frame();
  EXPECT_TRUE(log.saw("stream em foco acabou: saindo da tela cheia"));
  EXPECT_FALSE(h.app().fullscreen);
  EXPECT_TRUE(window_shown("participants")) << "the normal layout in the same frame";
}

// A live host who watches another member in full screen keeps the host panel's button, but not while that
// member's screen is captured (the pointer and keys belong to the other host then).
TEST_F(RoomScreen, NoHostPanelWhileCapturingInFullScreen) {
  AppHarness h;
  h.app().can_inject = [] { return true; };
  enter(h, [](session::SharedSessionState& s) {
    s.phase = session::SessionPhase::Live;
    s.remote_control = true;
    s.live.emplace();
    session::MemberView v;
    v.member = 20;
    v.state = session::playback::Playing{};
    v.control.emplace();
    s.member_views = {v};
  });
  h.app().focused_member = 20;
  h.app().fullscreen = true;
  h.frame();
  EXPECT_TRUE(window_shown("host-panel-button"));
  h.app().input_capture.emplace();
  h.app().input_capture->target = 20;
  h.frame();
  EXPECT_TRUE(h.app().fullscreen);
  EXPECT_FALSE(window_shown("host-panel-button"));
  EXPECT_EQ(h.access().find(ControlRole::Button, "Controle da sua tela"), nullptr);
}

TEST_F(RoomScreen, TheDiagnosticsWindowStaysAboveTheBottomBar) {
  struct Case {
    std::uint32_t width, height;
    bool compact;
    // The narrow sheet's expanded state.
    bool expanded;
    // The window's bottom edge: above the 112-pt bar, or near the screen's edge without a bar.
    float bottom;
  };
  const Case cases[] = {
      {1280, 800, false, false, 800 - 112 - 16}, {1280, 720, false, false, 720 - 112 - 16},
      {1920, 1080, false, false, 64 + 668},      {900, 800, false, false, 800 - 112 - 16},
      {900, 800, false, true, 800 - 112 - 16},   {1280, 800, true, false, 800 - 80},
      {900, 800, true, false, 800 - 72},
  };
  for (const auto& c : cases) {
    AppHarness h(renderer::Extent{c.width, c.height});
    h.app().settings.compact_mode = c.compact;
    enter(h);
    h.app().stats_sheet.open = true;
    h.ctx().memory.insert_temp(framework::Memory::id_of("stats-sheet-expanded"), c.expanded);
    h.frame();
    const auto* window = h.access().find(ControlRole::Window, "estatísticas");
    ASSERT_NE(window, nullptr) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(window->max.y, c.bottom) << c.width << "x" << c.height << " compact " << c.compact;
    if (!c.compact) {
      EXPECT_LE(window->max.y, static_cast<float>(c.height) - 112);
      EXPECT_GE(window->min.y, 64) << c.width << "x" << c.height << " expanded " << c.expanded;
    }
  }
}

TEST_F(RoomScreen, NoDiagnosticsWindowWhileTheTransmitFormOrPreferencesAreOpen) {
  AppHarness h(renderer::Extent{1280, 720});
  enter(h);
  h.app().stats_sheet.open = true;
  h.frame();
  EXPECT_TRUE(window_shown("estatísticas###stats"));
  h.app().prefs_window.open = true;
  h.frame();
  EXPECT_FALSE(window_shown("estatísticas###stats"));
  EXPECT_TRUE(h.app().stats_sheet.open);
}

}  // namespace
}  // namespace zorvane::ui
