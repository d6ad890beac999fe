// What the user chose in the real window on Xvfb holds where it is noticed, against the local room server and real
// sessions: the room's audio switch silences streams watched after it on a sound server of the test's own, and
// leaving the room turns it back; a paused capture holds the viewer's game pads back from the host, which gets one
// neutral release; a start the session refuses leaves app.ron as it was, one it runs saves the form and closes it.
#include <X11/keysym.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>

#include "app/gamepad/linux/guest_reader.hpp"
#include "app/gamepad/session_options.hpp"
#include "app/media/capture_source.hpp"
#include "app/runtime/test_env.hpp"
#include "app/session/injector.hpp"
#include "app/session/session_options.hpp"
#include "app/settings/storage.hpp"
#include "app/ui/app.hpp"
#include "app/ui/screens.hpp"
#include "tests/support/access_output.hpp"
#include "tests/support/fake_encoders.hpp"
#include "tests/support/fake_kernel.hpp"
#include "tests/support/host_viewer_room.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/rtp_test_sender.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/sound_server.hpp"
#include "tests/support/test_host.hpp"
#include "tests/ui/xtest_input.hpp"
#include "tests/ui/xvfb_fixture.hpp"

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace cmd = session::command;

constexpr const char* kRoomAudioOn = "Áudio da sala ligado — silenciar (Alt+M)";
constexpr const char* kRoomAudioOff = "Áudio da sala silenciado — ativar (Alt+M)";

class HeldChoices : public XvfbWindowTest {
 protected:
  HeldChoices() : XvfbWindowTest("choices") {}

  App& app() { return static_cast<App&>(window->app()); }

  // Joins the room from the settings; true once in it.
  bool join(const zorvane::test::RoomServerProcess& server, const std::string& room, const std::string& name) {
    app().settings.url = server.url();
    app().settings.room = room;
    app().settings.nickname = name;
    app().join_room();
    return in_room();
  }
  bool in_room() {
    return pump([&] { return app().last_copy && app().last_copy->phase == session::SessionPhase::InRoom; }, 60s);
  }
  bool lists_stream(std::uint64_t member) {
    return pump(
        [&] {
          const auto& c = app().last_copy;
          return c && std::find(c->streams.begin(), c->streams.end(), member) != c->streams.end();
        },
        60s);
  }
  const session::MemberView* view_of(std::uint64_t member) {
    if (!app().last_copy) return nullptr;
    for (const auto& v : app().last_copy->member_views)
      if (v.member == member) return &v;
    return nullptr;
  }
  // Clicks a point of the window (points) through the X server.
  void click_at(Xtest& xtest, ImVec2 point) {
    const auto [ox, oy] = xtest.origin(x11_window());
    const float ppp = window->context().pixels_per_point();
    xtest.click(ox + static_cast<int>(point.x * ppp), oy + static_cast<int>(point.y * ppp));
    pump([] { return false; }, 300ms);
  }
  void move_to(Xtest& xtest, ImVec2 point) {
    const auto [ox, oy] = xtest.origin(x11_window());
    const float ppp = window->context().pixels_per_point();
    xtest.move(ox + static_cast<int>(point.x * ppp), oy + static_cast<int>(point.y * ppp));
    pump([] { return false; }, 300ms);
  }
  // A drawn frame shows the control (frames are asked for: a changed switch asks for none itself).
  bool shows(ControlRole role, std::string_view label) {
    return pump([&] {
      window->context().repaint->request();
      return find(role, label) != nullptr;
    });
  }
  // Points at a described control first, then clicks it: some controls take a click only under a pointer that was
  // already over them.
  void press(Xtest& xtest, ControlRole role, std::string_view label) {
    // The frame before may still show the control as it was before the last click was taken.
    ASSERT_TRUE(shows(role, label)) << dump();
    const auto* node = find(role, label);
    ASSERT_NE(node, nullptr) << dump();
    move_to(xtest, node->centre());
    click(xtest, role, label);
  }
  std::string dump() { return zorvane::test::access_dump(window->context().access.last()); }

  // The pads' stand-in kernel, for the tests that plug one. A member, not a local of the test: the window's session
  // reads the pads on its own thread until the window closes, which is after the test's own locals are gone.
  std::optional<zorvane::test::FakeKernel> pad_kernel;
};

// --- The room's audio switch ---

// Watching `member` until its audio reaches the playback pipeline, and what the private sink then plays.
class RoomAudioOnXvfb : public HeldChoices {
 protected:
  bool audio_flows(std::uint64_t member) {
    return pump(
        [&] {
          const auto* v = view_of(member);
          return v != nullptr && v->audio_playing && v->audio_bitrate_bps > 0;
        },
        60s);
  }
  double loudest(zorvane::testing::SoundServer& sound, std::chrono::milliseconds span) {
    return sound.loudest_played_db(span);
  }
  // Loud enough to be the host's sine (about -6 dB), tried for a while: the sink takes a moment to link.
  bool heard(zorvane::testing::SoundServer& sound) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (loudest(sound, 1000ms) > -30) return true;
    }
    return false;
  }
  bool watch(std::uint64_t member) {
    return app().send_session_command(cmd::WatchMember{member, false}) && audio_flows(member);
  }
};

TEST_F(RoomAudioOnXvfb, TheSwitchSilencesStreamsWatchedAfterItAndLeavingTheRoomTurnsItBack) {
  gst_init(nullptr, nullptr);
  zorvane::testing::SoundServer sound;
  ASSERT_TRUE(sound.ready()) << sound.why_not();
  runtime::testing::EnvGuard env;
  env.set("PULSE_SERVER", sound.pulse_server());
  auto audio = zorvane::testing::record_rtp(
      "audiotestsrc num-buffers=100 wave=sine freq=440 volume=0.5 ! audio/x-raw,rate=48000,channels=2",
      "opusenc frame-size=20 ! rtpopuspay name=pay pt=111");
  ASSERT_TRUE(audio.has_value()) << audio.error();
  auto video = zorvane::testing::record_rtp(
      "videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1 ! videoconvert",
      "x264enc tune=zerolatency key-int-max=30 ! video/x-h264,profile=constrained-baseline ! rtph264pay name=pay "
      "config-interval=-1 pt=96");
  ASSERT_TRUE(video.has_value()) << video.error();
  zorvane::test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(server.ready());
  zorvane::testing::TestHost host({.port = server.port(),
                                   .room = "sala-som",
                                   .video = std::move(*video),
                                   .audio = std::move(*audio),
                                   .serve_again = true});
  ASSERT_TRUE(zorvane::testing::wait_until([&] { return host.session().has_value(); }));
  const auto host_id = *host.session();

  open();
  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  ASSERT_TRUE(wait_placed(xtest));
  ASSERT_TRUE(join(server, "sala-som", "Ana"));
  ASSERT_TRUE(lists_stream(host_id));
  // The switch goes off before anything is watched.
  ASSERT_TRUE(shows(ControlRole::Button, kRoomAudioOn)) << dump();
  press(xtest, ControlRole::Button, kRoomAudioOn);
  ASSERT_TRUE(shows(ControlRole::Button, kRoomAudioOff)) << dump();

  ASSERT_TRUE(watch(host_id)) << "host: " << host.failure();
  EXPECT_LT(loudest(sound, 2000ms), -60) << "a stream watched after the switch plays silence";

  // Watched again, the stream is new to the switch and silenced again.
  ASSERT_TRUE(app().send_session_command(cmd::UnwatchMember{host_id}));
  ASSERT_TRUE(pump([&] { return view_of(host_id) == nullptr; }));
  ASSERT_TRUE(watch(host_id)) << "host: " << host.failure();
  EXPECT_LT(loudest(sound, 2000ms), -60) << "watched again while the switch is off";

  // Back on, the stream gets its own wish: sound.
  press(xtest, ControlRole::Button, kRoomAudioOff);
  EXPECT_TRUE(heard(sound)) << "the switch back on gives the stream its sound";

  // Off again, then out of the room: the next room starts with the switch on and the stream heard.
  press(xtest, ControlRole::Button, kRoomAudioOn);
  ASSERT_TRUE(shows(ControlRole::Button, kRoomAudioOff)) << dump();
  press(xtest, ControlRole::Button, "Desconectar da sala");
  ASSERT_TRUE(pump([&] { return app().last_copy && app().last_copy->phase == session::SessionPhase::Idle; }));
  app().join_room();
  ASSERT_TRUE(in_room());
  ASSERT_TRUE(lists_stream(host_id));
  EXPECT_TRUE(shows(ControlRole::Button, kRoomAudioOn)) << dump();
  ASSERT_TRUE(watch(host_id)) << "host: " << host.failure();
  EXPECT_TRUE(heard(sound)) << "a new room's stream plays";
}

// --- Game pads while the capture is paused ---

// The game-pad states the host's injector got from `sender`, in order.
std::vector<protocol::GamepadState> pad_states(const session::host_input::InjectionLog& log, std::uint64_t sender) {
  std::vector<protocol::GamepadState> out;
  for (const auto& e : log.snapshot()) {
    if (e.sender != sender) continue;
    if (const auto* pad = std::get_if<protocol::control::Gamepad>(&e.message)) out.push_back(pad->state);
  }
  return out;
}

TEST_F(HeldChoices, APausedCaptureHoldsTheGamePadsBackAndReleasesThemOnce) {
  gst_init(nullptr, nullptr);
  namespace k = input::kernel;
  auto& kernel = pad_kernel.emplace();
  const auto pad = kernel.plug("/dev/input/event7", zorvane::test::FakeKernel::pad());

  zorvane::test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(server.ready());
  auto injections = std::make_shared<session::host_input::InjectionLog>();
  session::SessionOptions host_options;
  host_options.injector = session::host_input::recording_injectors(injections);
  zorvane::testing::SessionMember host(std::move(host_options));
  ASSERT_TRUE(host.join(server, "sala-jogo", "Bia"));
  const auto host_id = host.state().own_session.value_or(0);
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  ASSERT_TRUE(host.send(cmd::StartLive{sources.front(), zorvane::testing::test_preset(), std::nullopt}));
  ASSERT_TRUE(host.wait_for([](const session::SharedSessionState& s) {
    return s.phase == session::SessionPhase::Live;
  })) << zorvane::testing::notices_of(host.state());

  // The window's session reads the local pads, as the program's does.
  open([](AppOptions& options) {
    options.services.session_spawn = [](session::WakeHook now, session::WakeHook soon, bool) {
      return session::spawn(std::move(now), std::move(soon),
                            gamepad::session_options(runtime::desktop_env_from_environment()));
    };
  });
  app().settings.send_gamepad = true;
  // The grant leaves the tile in the grid, where a click captures.
  app().settings.auto_fullscreen_on_control = false;
  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  ASSERT_TRUE(wait_placed(xtest));
  ASSERT_TRUE(join(server, "sala-jogo", "Ana"));
  ASSERT_TRUE(lists_stream(host_id));
  const auto viewer_id = app().last_copy->own_session.value_or(0);
  ASSERT_TRUE(app().send_session_command(cmd::WatchMember{host_id, false}));
  ASSERT_TRUE(pump(
      [&] {
        auto found = app().stream_videos.records().find(VideoKey::stream(host_id));
        return found != app().stream_videos.records().end() && found->second.last_counter > 5;
      },
      90s))
      << zorvane::testing::notices_of(*app().last_copy);

  ASSERT_TRUE(app().send_session_command(cmd::RequestControl{host_id, false}));
  ASSERT_TRUE(host.wait_for([&](const session::SharedSessionState& s) {
    return std::any_of(s.control_requests.begin(), s.control_requests.end(),
                       [&](const session::ControlRequestEntry& r) { return r.session == viewer_id; });
  }));
  ASSERT_TRUE(host.send(cmd::GrantControl{viewer_id, {true, true, true}}));
  // Controlled, with the local pad found by the reader.
  ASSERT_TRUE(pump(
      [&] {
        const auto* v = view_of(host_id);
        return v != nullptr && v->control && v->control->channels_open && v->control->gamepads == 1;
      },
      60s))
      << zorvane::testing::notices_of(*app().last_copy);

  // A click on the picture captures.
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImRect tile = room::fit_16_9(ImRect(ImVec2(324 + 16, 16), ImVec2(display.x - 16, display.y - 112 - 16)));
  click_at(xtest, tile.GetCenter());
  ASSERT_TRUE(pump([&] { return app().input_capture && app().input_capture->target == host_id; }, 10s)) << dump();

  // A held button reaches the host.
  protocol::GamepadState held;
  held.buttons = 1U << 12;
  kernel.feed(pad, {{k::kEvKey, 304, 1}, {k::kEvSyn, 0, 0}});
  ASSERT_TRUE(zorvane::testing::wait_until([&] {
    const auto states = pad_states(*injections, viewer_id);
    return !states.empty() && states.back() == held;
  }));

  // Ctrl+Alt+Shift+F9 pauses the capture (the X server keeps Ctrl+Alt+F9 for itself): the host gets the pad released.
  xtest.chord({XK_Control_L, XK_Alt_L, XK_Shift_L, XK_F9});
  ASSERT_TRUE(pump([&] { return app().input_capture && app().input_capture->paused; }, 10s)) << [&] {
    std::string kinds;
    for (const auto& e : injections->snapshot())
      kinds += fmt::format(" {}:{}", e.sender == viewer_id ? "v" : "?", e.message.index());
    return kinds + fmt::format(" focused={}", window->context().viewport.focused.value_or(true));
  }();
  ASSERT_TRUE(zorvane::testing::wait_until(
      [&] {
        pump([] { return false; }, 40ms);
        const auto states = pad_states(*injections, viewer_id);
        return states.size() >= 2 && states.back() == protocol::GamepadState{};
      },
      std::chrono::seconds(20)))
      << "no release after the pause; the host got " << pad_states(*injections, viewer_id).size() << " states";

  // The stick moves while paused; the reader takes every move in.
  for (const std::int32_t x : {4000, 9000, 16384})
    kernel.feed(pad, {{k::kEvAbs, 0, x}, {k::kEvSyn, 0, 0}});
  ASSERT_TRUE(pump([&] { return kernel.with(pad, [](const auto& f) { return f.reads.empty(); }); }, 10s));

  // Resumed, the pad's state at that moment goes out again.
  xtest.chord({XK_Control_L, XK_Alt_L, XK_Shift_L, XK_F9});
  ASSERT_TRUE(pump([&] { return app().input_capture && !app().input_capture->paused; }, 10s));
  protocol::GamepadState resumed = held;
  resumed.left_x = gamepad::linux::scale_stick(16384, -32768, 32767);
  ASSERT_TRUE(zorvane::testing::wait_until(
      [&] {
        pump([] { return false; }, 40ms);
        const auto states = pad_states(*injections, viewer_id);
        return !states.empty() && states.back() == resumed;
      },
      std::chrono::seconds(20)));
  // A neutral state may come first (the pad as forwarding began, ahead of the control channel or not).
  auto states = pad_states(*injections, viewer_id);
  const auto first_held = std::find(states.begin(), states.end(), held);
  ASSERT_NE(first_held, states.end());
  EXPECT_EQ(std::vector<protocol::GamepadState>(first_held, states.end()),
            (std::vector<protocol::GamepadState>{held, {}, resumed}))
      << "nothing from the paused time, and one release";
}

// --- A start the session answers ---

struct StartRow {
  const char* name;
  const char* encoder;
  zorvane::test::FakeEncoder behaviour;
  settings::VideoCodec codec;
  bool runs;
};

void PrintTo(const StartRow& row, std::ostream* os) {
  *os << row.name;
}

class PendingStart : public HeldChoices, public ::testing::WithParamInterface<StartRow> {};

TEST_P(PendingStart, TheStoredPresetFollowsTheSessionsAnswer) {
  const auto& row = GetParam();
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(zorvane::test::install_fake_encoder(row.encoder, row.behaviour));
  const fs::path storage = home / "data/zorvane-app";
  settings::Settings stored;
  stored.preset.codec = row.codec;
  stored.preset.fps = 30;
  stored.preset.layers = false;
  ASSERT_TRUE(settings::save_settings_file(storage, stored));

  zorvane::test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(server.ready());
  open();
  ASSERT_EQ(app().settings.preset.codec, row.codec) << "the stored preset is the form's start";
  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  ASSERT_TRUE(wait_placed(xtest));
  ASSERT_TRUE(join(server, "palco", "Bia"));
  press(xtest, ControlRole::Button, "Transmitir minha tela (Alt+S)");
  ASSERT_TRUE(pump(
      [&] {
        const auto* start = find(ControlRole::Button, "Iniciar Transmissão");
        return start != nullptr && start->description.enabled;
      },
      40s))
      << dump();
  ASSERT_NE(find(ControlRole::Button, "Fechar configuração de transmissão"), nullptr) << dump();
  press(xtest, ControlRole::Button, "60");
  ASSERT_EQ(app().transmit_window.form->preset.fps, 60u) << dump();
  press(xtest, ControlRole::Button, "Iniciar Transmissão");

  if (row.runs) {
    ASSERT_TRUE(pump([&] { return app().last_copy->phase == session::SessionPhase::Live; }, 90s))
        << zorvane::testing::notices_of(*app().last_copy);
    EXPECT_TRUE(pump([&] { return find(ControlRole::Button, "Fechar configuração de transmissão") == nullptr; }))
        << "the form closes once the transmission runs\n"
        << dump();
  } else {
    ASSERT_TRUE(pump(
        [&] {
          return zorvane::testing::SessionMember::count_notices(*app().last_copy, "não foi possível transmitir") > 0;
        },
        90s));
    ASSERT_TRUE(pump([&] {
      const auto* start = find(ControlRole::Button, "Iniciar Transmissão");
      return start != nullptr && start->description.enabled;
    })) << "the form stays open to try again\n"
        << dump();
    EXPECT_EQ(app().transmit_window.form->preset.fps, 60u) << "with the user's choices";
  }
  window.reset();
  const auto saved = settings::load_settings_file(storage);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->preset.codec, row.codec);
  EXPECT_EQ(saved->preset.fps, row.runs ? 60u : 30u);
}

INSTANTIATE_TEST_SUITE_P(Answers, PendingStart,
                         ::testing::Values(StartRow{"refused", "nvav1enc", zorvane::test::FakeEncoder::FailsToStart,
                                                    settings::VideoCodec::Av1, false},
                                           StartRow{"runs", "nvh264enc", zorvane::test::FakeEncoder::Works,
                                                    settings::VideoCodec::H264, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::ui
