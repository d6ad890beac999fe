#include "app/ui/app.hpp"

#include <SDL2/SDL_keyboard.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/session/state_writers.hpp"
#include "app/ui/test_support.hpp"

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
using test::AppHarness;

using test::of_kind;

void push_notice(AppHarness& h, std::string text) {
  h.write_state([&](session::SharedSessionState& s) {
    while (s.notices.size() >= 20)
      s.notices.pop_front();
    s.notices.push_back(std::move(text));
    ++s.notice_count;
  });
}

TEST(NoticeKind, FirstMatchingRuleWins) {
  struct Case {
    const char* text;
    ToastKind kind;
  } cases[] = {
      {"erro ao entrar", ToastKind::Error},
      {"Ana saiu e a transmissão falhou", ToastKind::Error},
      {"você foi removido da sala pela moderação", ToastKind::Error},
      {"não foi possível abrir", ToastKind::Error},
      {"Não foi possível abrir", ToastKind::Error},
      {"transmissão encerrada", ToastKind::Warning},
      {"Ana saiu", ToastKind::Warning},
      {"conexão perdida: tentando de novo", ToastKind::Warning},
      {"a conexão perdida voltou", ToastKind::Info},
      {"sala conectada", ToastKind::Success},
      {"transmitindo em 1080p", ToastKind::Success},
      {"Transmitindo em 1080p", ToastKind::Info},
      {"Bia entrou", ToastKind::Info},
  };
  for (const auto& c : cases)
    EXPECT_EQ(notice_kind(c.text), c.kind) << c.text;
}

// Frames without a write take over the last frame's copy; each write must still reach the next frame whole.
TEST(FrameCopy, EveryWriteReachesTheNextFrame) {
  AppHarness h;
  h.frame();
  for (int round = 1; round <= 3; ++round) {
    h.write_state([&](session::SharedSessionState& s) { s.own_name = "nome " + std::to_string(round); });
    h.frame();
    ASSERT_TRUE(h.app().last_copy);
    EXPECT_EQ(h.app().last_copy->own_name, "nome " + std::to_string(round));
    h.frame();
    h.frame();
    ASSERT_TRUE(h.app().last_copy);
    EXPECT_EQ(h.app().last_copy->own_name, "nome " + std::to_string(round));
  }
}

TEST(Toasts, SixInOneFrameKeepTheNewestFourForFiveSeconds) {
  AppHarness h;
  h.frame();
  const auto start = h.app().toasts.size();
  for (int i = 0; i < 6; ++i)
    push_notice(h, "aviso " + std::to_string(i));
  h.frame();
  ASSERT_EQ(h.app().toasts.size(), 4u) << start;
  EXPECT_EQ(h.app().toasts.front().text, "aviso 2");
  EXPECT_EQ(h.app().toasts.back().text, "aviso 5");
  h.advance(4900ms);
  h.frame();
  EXPECT_EQ(h.app().toasts.size(), 4u);
  h.advance(100ms);
  h.frame();
  EXPECT_TRUE(h.app().toasts.empty());
}

TEST(Toasts, EveryNoticeThroughAFullRingBecomesAToast) {
  AppHarness h;
  h.frame();
  for (int i = 0; i < 25; ++i) {
    push_notice(h, "aviso " + std::to_string(i));
    h.frame();
    ASSERT_FALSE(h.app().toasts.empty()) << i;
    EXPECT_EQ(h.app().toasts.back().text, "aviso " + std::to_string(i));
    h.advance(6s);
  }
}

TEST(Toasts, ARefilledShorterRingIsToastedAgainFromItsStart) {
  AppHarness h;
  for (int i = 0; i < 3; ++i)
    push_notice(h, "velho " + std::to_string(i));
  h.frame();
  h.advance(6s);
  h.frame();
  // A new session: the count starts again below what was consumed.
  h.write_state([](session::SharedSessionState& s) {
    s.notices = {"novo 0", "novo 1"};
    s.notice_count = 2;
  });
  h.frame();
  ASSERT_EQ(h.app().toasts.size(), 2u);
  EXPECT_EQ(h.app().toasts[0].text, "novo 0");
}

TEST(Join, TypedRoomAndNameClickedJoin) {
  AppHarness h;
  h.frame();
  h.fake.drain();
  h.app().settings.room.clear();
  h.click(ControlRole::TextInput, "Sala");
  h.window().type("  equipe  ");
  h.frame();
  h.click(ControlRole::TextInput, "Seu nome");
  h.window().type("Ana");
  h.frame();
  h.click(ControlRole::Button, "Entrar na sala");
  auto joins = of_kind<session::command::Join>(h.fake.drain());
  ASSERT_EQ(joins.size(), 1u) << a11y::to_json(h.access());
  EXPECT_EQ(joins[0].room, "equipe");
  EXPECT_EQ(joins[0].name, "Ana");
  EXPECT_EQ(joins[0].device, h.app().settings.device_id);
  EXPECT_EQ(h.app().settings.device_id.size(), 32u);
}

TEST(Join, NameAndTokenTable) {
  struct Case {
    std::string url, nickname, token;
    std::string server;
    std::optional<std::string> sent_token, sent_name;
  } cases[] = {
      {"  ws://h:1  ", "  Ana  ", "", "ws://h:1", std::nullopt, "Ana"},
      {"ws://h:1", "Ana", "v2.1.QW5h.x.y.z", "ws://h:1", "v2.1.QW5h.x.y.z", std::nullopt},
      {"ws://h:1", "Ana", "  s1.abc  ", "ws://h:1", "s1.abc", "Ana"},
      {"ws://h:1", "   ", "", "ws://h:1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    AppHarness h;
    h.fake.drain();
    h.app().settings.url = c.url;
    h.app().settings.nickname = c.nickname;
    h.app().settings.token = c.token;
    h.app().settings.room = "";
    h.app().join_room();
    auto joins = of_kind<session::command::Join>(h.fake.drain());
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].server, c.server);
    EXPECT_EQ(joins[0].room, "");
    EXPECT_EQ(joins[0].token, c.sent_token) << c.token;
    EXPECT_EQ(joins[0].name, c.sent_name) << c.nickname << " / " << c.token;
  }
}

TEST(Commands, TheSeventeenthOfAFrameIsDropped) {
  AppHarness h;
  h.fake.drain();
  int queued = 0;
  for (int i = 0; i < 17; ++i)
    queued +=
        h.app().send_session_command(session::command::SetStreamMuted{static_cast<std::uint64_t>(i), true}) ? 1 : 0;
  EXPECT_EQ(queued, 16);
  auto sent = of_kind<session::command::SetStreamMuted>(h.fake.drain());
  ASSERT_EQ(sent.size(), 16u);
  EXPECT_EQ(sent.front().member, 0u);
  EXPECT_EQ(sent.back().member, 15u);
}

TEST(PendingLink, InARoomLeavesFirstAndJoinsAtPhaseZero) {
  AppHarness h;
  h.write_state([](auto& s) { s.phase = session::SessionPhase::InRoom; });
  h.frame();
  h.fake.drain();
  ui::store_pending_link(*h.pending, "zorvane://join?server=ws://127.0.0.1:9&room=nova");
  h.frame();
  auto first = h.fake.drain();
  EXPECT_EQ(of_kind<session::command::Leave>(first).size(), 1u);
  EXPECT_TRUE(of_kind<session::command::Join>(first).empty());
  h.frame();
  EXPECT_TRUE(of_kind<session::command::Join>(h.fake.drain()).empty());
  h.write_state([](auto& s) { s.phase = session::SessionPhase::Idle; });
  h.frame();
  auto joins = of_kind<session::command::Join>(h.fake.drain());
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].server, "ws://127.0.0.1:9");
  EXPECT_EQ(joins[0].room, "nova");
  EXPECT_EQ(joins[0].token, std::nullopt);
}

TEST(PendingLink, WhileHiddenShowsTheWindowAndJoinsInTheSameFrame) {
  AppHarness h;
  h.frame();
  h.app().hidden_in_tray = true;
  h.fake.drain();
  ui::store_pending_link(*h.pending, "zorvane://join?server=ws://127.0.0.1:9&room=nova");
  h.window().frame();
  EXPECT_FALSE(h.app().hidden_in_tray);
  EXPECT_EQ(of_kind<session::command::Join>(h.fake.drain()).size(), 1u);
}

TEST(PendingLink, ABadLinkIsToasted) {
  AppHarness h;
  h.frame();
  ui::store_pending_link(*h.pending, "zorvane://leave?server=ws://h&room=x");
  h.frame();
  ASSERT_FALSE(h.app().toasts.empty());
  EXPECT_TRUE(h.app().toasts.back().text.starts_with("link ignorado: ")) << h.app().toasts.back().text;
  EXPECT_EQ(h.app().toasts.back().kind, ToastKind::Error);
}

TEST(Shortcuts, CtrlZeroEvenWhileTypingAltSOnlyWithoutAField) {
  AppHarness h;
  h.write_state([](auto& s) { s.phase = session::SessionPhase::InRoom; });
  h.frame();
  h.app().settings.ui_scale = 150;
  h.window().key(SDL_SCANCODE_0, KMOD_LCTRL);
  h.frame();
  EXPECT_EQ(h.app().settings.ui_scale, 100u);
  h.window().key(SDL_SCANCODE_S, KMOD_LALT);
  h.frame();
  EXPECT_TRUE(h.app().transmit_window.open);
}

TEST(Shortcuts, EscapeClosesThePreferences) {
  AppHarness h;
  h.frame();
  h.app().prefs_window.open = true;
  h.window().key(SDL_SCANCODE_ESCAPE);
  h.frame();
  EXPECT_FALSE(h.app().prefs_window.open);
}

class HostedTray final : public TrayLink {
 public:
  std::uint8_t poll() override { return 255; }
  bool poll_host() override { return true; }
};

TEST(Flags, GamePadsAreNotForwardedWhileHiddenInTheTray) {
  AppHarness h({1280, 720}, [](AppOptions& o) {
    o.services.tray_new = [](std::function<void()>) -> std::expected<std::unique_ptr<TrayLink>, std::string> {
      return std::make_unique<HostedTray>();
    };
  });
  h.app().settings.send_gamepad = true;
  h.frame();
  EXPECT_TRUE(session::gamepads_forwarded(h.app().session()));
  h.app().hide_to_tray(h.ctx());
  h.frame();
  EXPECT_FALSE(session::gamepads_forwarded(h.app().session()));
}

TEST(IdleLimit, SentOnceAndAgainAfterADroppedSend) {
  AppHarness h;
  h.write_state([](auto& s) { s.phase = session::SessionPhase::Live; });
  h.frame();
  auto first = of_kind<session::command::SetControlIdleLimit>(h.fake.drain());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].seconds, 600u);
  h.frame();
  EXPECT_TRUE(of_kind<session::command::SetControlIdleLimit>(h.fake.drain()).empty());
  // A full queue drops the next limit; it goes out once there is room.
  h.ctx().memory.insert_persisted(framework::Memory::id_of("prefs-control-idle-minutes"), std::uint32_t{5});
  for (int i = 0; i < 16; ++i)
    h.app().send_session_command(session::command::StopLive{});
  h.frame();
  EXPECT_TRUE(of_kind<session::command::SetControlIdleLimit>(h.fake.drain()).empty());
  h.frame();
  auto resent = of_kind<session::command::SetControlIdleLimit>(h.fake.drain());
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(resent[0].seconds, 300u);
}

TEST(IdleLimit, AStoredTextThatIsNoNumberGivesTenMinutes) {
  AppHarness h;
  h.ctx().memory.set_persisted_text(framework::Memory::id_of("prefs-control-idle-minutes"), "u32", "\"dez\"");
  h.write_state([](auto& s) { s.phase = session::SessionPhase::Live; });
  h.frame();
  auto sent = of_kind<session::command::SetControlIdleLimit>(h.fake.drain());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].seconds, 600u);
}

TEST(Exit, WritesTheSettingsClearsPresenceAndLeaves) {
  AppHarness h;
  h.frame();
  h.app().settings.room = "sala-final";
  h.fake.drain();
  h.app().on_exit();
  EXPECT_EQ(of_kind<session::command::Leave>(h.fake.drain()).size(), 1u);
  ASSERT_FALSE(h.presence.empty());
  EXPECT_EQ(h.presence.back(), std::nullopt);
  auto loaded = settings::load_settings_file(h.dir);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->room, "sala-final");
  EXPECT_FALSE(std::filesystem::exists(h.dir / "app.ron.tmp"));
}

TEST(Presence, OffSendsTheAbsentValueOnce) {
  AppHarness h;
  h.app().settings.discord_presence = false;
  h.frame();
  h.frame();
  h.frame();
  ASSERT_EQ(h.presence.size(), 1u);
  EXPECT_EQ(h.presence[0], std::nullopt);
}

class FakeTray final : public TrayLink {
 public:
  explicit FakeTray(bool host) : host_(host) {}
  std::uint8_t poll() override { return 255; }
  bool poll_host() override { return host_; }

 private:
  bool host_;
};

// A tray icon without a host to show it cannot bring the window back, so the window may only hide behind one
// that has a host.
TEST(AppTray, TheCloseButtonHidesTheWindowOnlyBehindATrayWithAHost) {
  struct Case {
    std::optional<bool> tray_host;  // none: no tray at all
    bool hidden;
  } cases[] = {{std::nullopt, false}, {false, false}, {true, true}};
  for (const auto& c : cases) {
    AppHarness h({1280, 720}, [&](AppOptions& o) {
      o.services.tray_new =
          [host = c.tray_host](std::function<void()>) -> std::expected<std::unique_ptr<TrayLink>, std::string> {
        if (!host) return std::unexpected(std::string("sem bandeja"));
        return std::make_unique<FakeTray>(*host);
      };
    });
    h.frame();
    ASSERT_FALSE(h.app().hidden_in_tray);
    h.ctx().viewport.close_requested = true;
    h.frame();
    EXPECT_EQ(h.app().hidden_in_tray, c.hidden) << (c.tray_host ? (*c.tray_host ? "host" : "no host") : "no tray");
  }
}

}  // namespace
}  // namespace zorvane::ui
