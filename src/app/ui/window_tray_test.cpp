// The window's life beside the tray and the updater: hiding, showing again, quitting, and what the frame loop
// does with the update worker's status.
#include <gtest/gtest.h>

#include <deque>

#include "app/runtime/logging.hpp"
#include "app/ui/test_support.hpp"
#include "tests/support/log_capture.hpp"

using zorvane::test::LogCapture;

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
using test::AppHarness;

// A tray whose menu events and host answer the test scripts.
struct TrayScript {
  std::deque<std::uint8_t> events;
  bool host = true;
};

class ScriptedTray final : public TrayLink {
 public:
  explicit ScriptedTray(std::shared_ptr<TrayScript> script) : script_(std::move(script)) {}
  std::uint8_t poll() override {
    if (script_->events.empty()) return 255;
    const auto e = script_->events.front();
    script_->events.pop_front();
    return e;
  }
  bool poll_host() override { return script_->host; }

 private:
  std::shared_ptr<TrayScript> script_;
};

struct World {
  std::shared_ptr<TrayScript> tray = std::make_shared<TrayScript>();
  bool self_install = false;
  bool updated = false;
  std::vector<std::filesystem::path> opened;
};

std::function<void(AppOptions&)> with(World& setup) {
  return [&setup](AppOptions& o) {
    o.updated = setup.updated;
    o.services.tray_new =
        [tray = setup.tray](std::function<void()>) -> std::expected<std::unique_ptr<TrayLink>, std::string> {
      return std::make_unique<ScriptedTray>(tray);
    };
    o.services.can_replace_appimage = [&setup] { return setup.self_install; };
    o.services.open_folder = [&setup](const std::filesystem::path& p) -> std::expected<void, std::error_code> {
      setup.opened.push_back(p);
      return {};
    };
  };
}

template <class T>
std::size_t count_of(const std::vector<session::SessionCommand>& commands) {
  return static_cast<std::size_t>(
      std::count_if(commands.begin(), commands.end(), [](const auto& c) { return std::holds_alternative<T>(c); }));
}

template <class T>
std::vector<T> commands_of(framework::Context& ctx) {
  return test::of_kind<T>(std::exchange(ctx.viewport_commands, {}));
}

std::vector<std::string> toast_texts(const App& app) {
  std::vector<std::string> out;
  for (const auto& t : app.toasts) {
    out.push_back(t.text);
  }
  return out;
}

// The program ended once, after writing its settings and leaving the room.
void expect_exit_path(AppHarness& h, const std::string& room) {
  EXPECT_EQ(h.exits, 1);
  EXPECT_TRUE(h.app().quitting);
  EXPECT_EQ(count_of<session::command::Leave>(h.fake.drain()), 1u);
  auto saved = settings::load_settings_file(h.dir);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->room, room);
}

TEST(WindowStart, StartsHiddenOnlyWhenAskedWithATrayHostAndNotAfterAnUpdate) {
  struct Case {
    bool start_minimized, host, updated, hidden;
  } cases[] = {
      {true, true, false, true},
      {true, true, true, false},
      {true, false, false, false},
      {false, true, false, false},
  };
  for (const auto& c : cases) {
    World setup;
    setup.tray->host = c.host;
    setup.updated = c.updated;
    // The setting is read at the first frame, after the record has loaded its settings.
    AppHarness h({1280, 720}, with(setup));
    h.app().settings.start_minimized = c.start_minimized;
    h.frame();
    EXPECT_EQ(h.app().hidden_in_tray, c.hidden)
        << "minimised " << c.start_minimized << " host " << c.host << " updated " << c.updated;
  }
}

TEST(WindowStart, TheFirstFrameSizesTheWindowTo1280By720Pixels) {
  World setup;
  AppHarness h({1280, 720}, with(setup));
  h.ctx().display_scale = 2.0f;
  h.frame();
  const auto sizes = commands_of<framework::viewport::InnerSize>(h.ctx());
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_FLOAT_EQ(sizes[0].width, 640.0f);
  EXPECT_FLOAT_EQ(sizes[0].height, 360.0f);
}

TEST(WindowTray, MinimisingHidesOnlyOnceTheWindowWasShownForTwoSeconds) {
  struct Case {
    std::chrono::milliseconds after;
    bool hidden;
  } cases[] = {{1000ms, false}, {2000ms, false}, {2001ms, true}};
  for (const auto& c : cases) {
    World setup;
    AppHarness h({1280, 720}, with(setup));
    h.app().settings.close_to_tray = true;
    h.frame();
    h.advance(c.after);
    h.ctx().viewport.minimized = true;
    h.frame();
    EXPECT_EQ(h.app().hidden_in_tray, c.hidden) << c.after.count() << " ms";
  }
}

TEST(WindowTray, TheMenuShowsRevokesAndQuits) {
  World setup;
  AppHarness h({1280, 720}, with(setup));
  h.app().settings.close_to_tray = true;
  h.app().settings.room = "sala-do-fim";
  h.frame();
  h.ctx().viewport.close_requested = true;
  h.frame();
  h.ctx().viewport.close_requested = false;
  ASSERT_TRUE(h.app().hidden_in_tray);
  (void)h.fake.drain();

  setup.tray->events = {0};
  h.frame();
  EXPECT_FALSE(h.app().hidden_in_tray);

  setup.tray->events = {1};
  h.frame();
  EXPECT_EQ(count_of<session::command::RevokeAllControl>(h.fake.drain()), 1u);
  EXPECT_EQ(h.exits, 0);

  // Any value but show, revoke and nothing quits: settings written, Leave sent, the process ends.
  setup.tray->events = {7};
  h.frame();
  expect_exit_path(h, "sala-do-fim");
}

TEST(WindowTray, ALostTrayHostReopensTheHiddenWindowOnce) {
  LogCapture log(runtime::logger("zorvane_app::ui"), {.level = spdlog::level::trace});
  World setup;
  AppHarness h({1280, 720}, with(setup));
  h.app().settings.close_to_tray = true;
  h.frame();
  h.ctx().viewport.close_requested = true;
  h.frame();
  h.ctx().viewport.close_requested = false;
  ASSERT_TRUE(h.app().hidden_in_tray);
  setup.tray->host = false;
  h.frame();
  h.frame();
  EXPECT_FALSE(h.app().hidden_in_tray);
  EXPECT_EQ(log.count("bandeja indisponível com a janela escondida: reabrindo"), 1u);
  // Without a host the close button goes ahead instead of hiding.
  h.ctx().viewport.close_requested = true;
  h.frame();
  EXPECT_FALSE(h.app().hidden_in_tray);
}

TEST(WindowTray, BeingControlledHidesTheWindowOnceAndItsEndShowsItAgain) {
  World setup;
  AppHarness h({1280, 720}, with(setup));
  h.frame();
  h.write_state([](session::SharedSessionState& s) {
    s.phase = session::SessionPhase::Live;
    s.own_session = 5;
    s.control_players = {session::StreamPlayers{{session::PlayerEntry{}}, 5}};
  });
  h.frame();
  EXPECT_TRUE(h.app().hidden_in_tray);
  EXPECT_TRUE(h.app().hidden_for_remote_control);
  // Shown by hand while still controlled: not hidden again.
  setup.tray->events = {0};
  h.frame();
  h.frame();
  EXPECT_FALSE(h.app().hidden_in_tray);
  // Hidden again by the tray user, then the last controller leaves: shown.
  h.app().hide_to_tray(h.ctx());
  h.write_state([](session::SharedSessionState& s) { s.control_players.clear(); });
  h.frame();
  EXPECT_FALSE(h.app().hidden_in_tray);
  EXPECT_FALSE(h.app().hidden_for_remote_control);
}

TEST(WindowTray, HidingStopsWatchingWhenTheSettingAsks) {
  for (const bool stop : {false, true}) {
    World setup;
    AppHarness h({1280, 720}, with(setup));
    h.app().settings.tray_stop_watching = stop;
    h.app().transmit_window.open = true;
    h.app().focused_member = 3;
    h.frame();
    h.write_state([](session::SharedSessionState& s) {
      s.phase = session::SessionPhase::InRoom;
      s.member_views.resize(2);
      s.member_views[0].member = 3;
      s.member_views[1].member = 4;
    });
    h.frame();
    (void)h.fake.drain();
    h.app().hide_to_tray(h.ctx());
    EXPECT_EQ(count_of<session::command::UnwatchMember>(h.fake.drain()), stop ? 2u : 0u);
    EXPECT_FALSE(h.app().transmit_window.open);
    EXPECT_FALSE(h.app().focused_member);
  }
}

update::UpdateOffer offer(std::string version) {
  update::UpdateOffer o;
  o.version = std::move(version);
  return o;
}

TEST(UpdateDuties, AutomaticChecksComeEverySixHours) {
  struct Case {
    bool check_updates;
    std::chrono::seconds later;
    std::size_t checks;  // after the first frame's
  } cases[] = {{true, 21599s, 0}, {true, 21600s, 1}, {false, 21600s, 0}};
  for (const auto& c : cases) {
    World setup;
    AppHarness h({1280, 720}, with(setup));
    h.app().settings.check_updates = c.check_updates;
    h.frame();
    EXPECT_EQ(h.update.drain().size(), c.check_updates ? 1u : 0u);
    h.advance(c.later);
    h.frame();
    EXPECT_EQ(h.update.drain().size(), c.checks) << c.later.count();
  }
}

TEST(UpdateDuties, AnAvailableVersionIsStagedOutsideARoomOrElseAnnounced) {
  struct Case {
    bool self_install;
    bool check_updates;
    bool toast;
  } cases[] = {{true, true, false}, {false, true, true}, {true, false, true}};
  for (const auto& c : cases) {
    World setup;
    setup.self_install = c.self_install;
    AppHarness h({1280, 720}, with(setup));
    h.app().settings.check_updates = c.check_updates;
    h.write_state([](session::SharedSessionState& s) { s.phase = session::SessionPhase::InRoom; });
    h.frame();
    if (!c.check_updates) h.app().request_update_check();
    (void)h.update.drain();
    h.update.publish(update::status::Available{offer("0.9.0")});
    h.frame();
    h.frame();
    // In a room nothing is staged yet.
    EXPECT_TRUE(h.update.drain().empty());
    const auto toasts = toast_texts(h.app());
    EXPECT_EQ(std::count(toasts.begin(), toasts.end(), "Versão 0.9.0 disponível: atualize em Configurações"),
              c.toast ? 1 : 0)
        << c.self_install << c.check_updates;
    h.write_state([](session::SharedSessionState& s) { s.phase = session::SessionPhase::Idle; });
    h.frame();
    h.frame();
    const auto staged = h.update.drain();
    const bool stages = c.self_install && c.check_updates;
    ASSERT_EQ(staged.size(), stages ? 1u : 0u) << c.self_install << c.check_updates;
    if (stages) {
      EXPECT_EQ(staged[0], update::UpdateCommand::Stage);
    }
  }
}

TEST(UpdateDuties, EachDistinctResultIsAnnouncedOnce) {
  World setup;
  AppHarness h({1280, 720}, with(setup));
  h.app().settings.check_updates = false;
  h.frame();
  const std::filesystem::path a = "/tmp/downloads-a/Zorvane-0.9.0.AppImage";
  const std::filesystem::path b = "/tmp/downloads-b/Zorvane-0.9.0.AppImage";
  // The same Available after an unannounced Checking is not told twice.
  for (update::UpdateStatus s : {update::UpdateStatus{update::status::Available{offer("0.9.0")}},
                                 update::UpdateStatus{update::status::Checking{}},
                                 update::UpdateStatus{update::status::Available{offer("0.9.0")}},
                                 update::UpdateStatus{update::status::Downloaded{"0.9.0", a}},
                                 update::UpdateStatus{update::status::Downloaded{"0.9.0", b}},
                                 update::UpdateStatus{update::status::Staged{"0.9.0", a}},
                                 update::UpdateStatus{update::status::Failed{"rede"}}}) {
    h.update.publish(s);
    h.frame();
    h.frame();
  }
  EXPECT_EQ(toast_texts(h.app()),
            (std::vector<std::string>{"Versão 0.9.0 disponível: atualize em Configurações",
                                      "Versão 0.9.0, baixada e conferida: feche este app e abra " + a.string(),
                                      "Versão 0.9.0, baixada e conferida: feche este app e abra " + b.string(),
                                      "Versão 0.9.0 instalada: vale quando o app reabrir"}));
  EXPECT_EQ(setup.opened, (std::vector<std::filesystem::path>{a.parent_path(), b.parent_path()}));
}

TEST(UpdateDuties, InstallingEndsTheProgramOnceEvenFromTheTray) {
  World setup;
  AppHarness h({1280, 720}, with(setup));
  h.app().settings.close_to_tray = true;
  h.app().settings.room = "sala-antes-da-troca";
  h.frame();
  h.app().hide_to_tray(h.ctx());
  h.frame();
  (void)h.fake.drain();
  h.update.publish(update::status::Installing{});
  h.frame();
  h.frame();
  expect_exit_path(h, "sala-antes-da-troca");
}

TEST(UpdateDuties, ABusyQueueTellsTheUserOnInstallAndOnlyLogsOnCheck) {
  LogCapture log(runtime::logger("zorvane_app::ui"), {.level = spdlog::level::trace});
  World setup;
  AppHarness h({1280, 720}, with(setup));
  h.app().settings.check_updates = false;
  h.frame();
  for (int i = 0; i < 4; ++i)
    h.app().request_update_restart();
  EXPECT_TRUE(h.app().toasts.empty());
  h.app().request_update_install();
  h.app().request_update_check();
  EXPECT_EQ(toast_texts(h.app()), (std::vector<std::string>{"atualização ocupada, tente de novo"}));
  EXPECT_TRUE(log.saw("verificação de atualização ocupada"));
  EXPECT_TRUE(h.app().update_check_requested);
}

}  // namespace
}  // namespace zorvane::ui
