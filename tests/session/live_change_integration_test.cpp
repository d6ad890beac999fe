// A host session changes its running transmission of an Xvfb monitor while a viewer session watches it on a
// direct route through the local room server: the viewer stays on its leg and keeps decoding. As root the test
// runs in a network namespace of its own, where a tap on the loopback reads the RTP headers of what the host sends.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/media/capture_source.hpp"
#include "app/media/clip.hpp"
#include "app/media/encoders.hpp"
#include "app/media/frame_slot.hpp"
#include "app/media/x11_errors.hpp"
#include "app/session/input_readers.hpp"
#include "app/session/live_prepare.hpp"
#include "app/session/session_options.hpp"
#include "app/session/transmission_commands.hpp"
#include "tests/support/fake_encoders.hpp"
#include "tests/support/host_viewer_room.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/rtp_tap.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/wire_continuity.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;

using Room = zorvane::testing::HostViewerRoom;
using zorvane::testing::expect_continuous;
using zorvane::testing::notices_of;
using zorvane::testing::open_tap;

std::size_t notices_starting(const SharedSessionState& s, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(s.notices.begin(), s.notices.end(), [&](const std::string& n) { return n.starts_with(prefix); }));
}

// Key frames the first watched view has received (0 without a view).
std::uint64_t keyframes_at(const SharedSessionState& s) {
  return s.member_views.empty() ? 0 : s.member_views.front().keyframes;
}

// A client's route frame ("route_connected", …) as the record holds it, inside the frame's text.
constexpr std::string_view kRouteFrame = R"(type\":\"route)";

std::size_t record_count(const std::string& path, std::string_view fragment) {
  std::size_t n = 0;
  for (const auto& line : test::read_lines(path)) {
    if (line.find(fragment) != std::string::npos) ++n;
  }
  return n;
}

class LiveChange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before any thread or socket: everything the test starts afterwards shares the namespace.
    if (::geteuid() == 0 && !isolated_) {
      const auto error = zorvane::testing::enter_private_network();
      ASSERT_EQ(error, "");
      isolated_ = true;
    }
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(
        4480, 1080,
        std::vector<test::MonitorSpec>{
            {"MON-A", {0, 0, 1280, 720}}, {"MON-B", {1280, 0, 1280, 720}}, {"MON-C", {2560, 0, 1920, 1080}}},
        true);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  static std::unique_ptr<test::XvfbDesktop> desktop_;
  static bool isolated_;
};

std::unique_ptr<test::XvfbDesktop> LiveChange::desktop_;
bool LiveChange::isolated_ = false;

capture::CaptureSource window_titled(std::string_view title) {
  for (auto& source :
       capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()))) {
    if (const auto* w = std::get_if<capture::source::Window>(&source); w != nullptr && w->title == title) return source;
  }
  return capture::source::Portal{};
}

TEST_F(LiveChange, TheViewerKeepsItsLegAcrossRateChangesMonitorSwitchesAndARestart) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  ASSERT_EQ(std::system("xsetroot -solid '#2060a0'"), 0);
  const auto record =
      (std::filesystem::temp_directory_path() / ("zorvane-live-change-" + std::to_string(::getpid()) + ".jsonl"))
          .string();
  auto tap = open_tap();
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {"--record", record});
  ASSERT_TRUE(rs.ready());
  // Kept until the process ends: the captures of the window are released beside the sessions, after the test,
  // and Xlib ends a process whose capture finds its window gone.
  auto* windows = new test::TestWindows;
  ASSERT_TRUE(windows->ok());
  windows->window("janela-vga", "Editor", std::nullopt, 640, 480, 0x30a050);

  SessionOptions host_options;
  host_options.cursor_readers = recording_cursor_readers(std::make_shared<ReaderLog>());
  SessionOptions viewer_options;
  viewer_options.gamepad_readers = recording_gamepad_readers(std::make_shared<ReaderLog>());
  Room room(rs, "sala-viva", std::move(host_options), std::move(viewer_options));
  auto& host = room.host;
  auto& viewer = room.viewer;
  ASSERT_TRUE(room.host_joins());
  const SessionId host_id = room.host_id;
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_GE(sources.size(), 3u);
  ASSERT_EQ(std::get<capture::source::Monitor>(sources[0]).name, "MON-A");
  auto preset = zorvane::testing::test_preset();
  preset.fps = 30;
  ASSERT_TRUE(room.start_live(sources[0], preset));
  ASSERT_TRUE(room.watch(1));
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.live_revision >= 1; }));
  const auto offers = record_count(record, "p2p_offer");
  const auto failures = record_count(record, "p2p_failed");
  ASSERT_GE(offers, 1u);
  const auto route_records = record_count(record, kRouteFrame);
  // The decoder's own counter: a rebuilt decoder would bring a new one.
  const auto* counter = viewer.state().member_views.front().decoded_frames.get();

  auto committed = [&](std::size_t n) {
    return host.wait_for([&](const SharedSessionState& s) { return notices_starting(s, "transmissão alterada:") >= n; },
                         60s);
  };

  // Frame rate and bit rate.
  auto slower = preset;
  slower.fps = 15;
  slower.kbps = 1500;
  const auto revision = host.state().live_revision;
  ASSERT_TRUE(host.send(command::UpdateLive{LiveDescription{sources[0], slower, std::nullopt}, true, revision, 1}));
  ASSERT_TRUE(committed(1)) << notices_of(host.state());
  EXPECT_NE(notices_of(host.state()).find(fmt::format("transmissão alterada: pedido 1, revisão {}", revision + 1)),
            std::string::npos);
  auto st = host.state();
  ASSERT_TRUE(st.live_config.has_value());
  EXPECT_EQ(st.live_config->preset.fps, 15u);
  EXPECT_FALSE(st.live_change_pending);
  EXPECT_TRUE(room.more_frames(15)) << room.notices();

  // The next monitor of the same size.
  ASSERT_TRUE(host.send(command::SwitchMonitor{1}));
  ASSERT_TRUE(committed(2)) << notices_of(host.state());
  st = host.state();
  EXPECT_EQ(std::get<capture::source::Monitor>(st.live_config->source).name, "MON-B");
  EXPECT_TRUE(room.more_frames(15)) << room.notices();

  // The larger monitor needs a higher codec level than the viewers' decoders were set up for.
  ASSERT_TRUE(host.send(command::SwitchMonitor{1}));
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) {
    return notices_starting(s, "não foi possível alterar a transmissão: A configuração exige mudar o perfil") >= 1;
  })) << notices_of(host.state());
  EXPECT_EQ(std::get<capture::source::Monitor>(host.state().live_config->source).name, "MON-B");

  ASSERT_TRUE(host.send(command::RestartCapture{}));
  ASSERT_TRUE(committed(3)) << notices_of(host.state());
  EXPECT_NE(notices_of(host.state()).find("preparando reinício de captura (solicitado pelo usuário)"),
            std::string::npos);
  EXPECT_TRUE(room.more_frames(15)) << room.notices();
  auto frame = viewer.state().member_views.front().frame_slot->latest();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 1280u);
  EXPECT_EQ(frame->height, 720u);

  // A controller's step back to the first monitor, on its control channel.
  const auto before_grant = notices_starting(host.state(), "transmissão alterada:");
  ASSERT_TRUE(room.take_control({true, true, true}, false, 60s));
  // The grant takes the pointer out of the picture. ximagesrc cannot change that while playing, so it is a live
  // change of its own: the step waits until that one is committed.
  ASSERT_TRUE(committed(before_grant + 1)) << notices_of(host.state());
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return !s.live_change_pending; }));
  const auto before_step = notices_starting(host.state(), "transmissão alterada:");
  ASSERT_TRUE(viewer.send_input(InputBatch{{protocol::control::SwitchMonitor{-1}}, host_id}));
  ASSERT_TRUE(committed(before_step + 1)) << notices_of(host.state());
  EXPECT_EQ(std::get<capture::source::Monitor>(host.state().live_config->source).name, "MON-A");
  EXPECT_TRUE(room.more_frames(15)) << room.notices();

  // A smaller window: the same decoder gets pictures of the new size.
  const auto window = window_titled("janela-vga");
  ASSERT_TRUE(std::holds_alternative<capture::source::Window>(window));
  const auto before_window = notices_starting(host.state(), "transmissão alterada:");
  ASSERT_TRUE(host.send(
      command::UpdateLive{LiveDescription{window, slower, std::nullopt}, true, host.state().live_revision, 2}));
  ASSERT_TRUE(committed(before_window + 1)) << notices_of(host.state());
  EXPECT_TRUE(std::holds_alternative<capture::source::Window>(host.state().live_config->source));
  EXPECT_TRUE(viewer.wait_for(
      [](const SharedSessionState& s) {
        auto latest = s.member_views.front().frame_slot->latest();
        return latest && latest->width == 640 && latest->height == 480;
      },
      60s))
      << notices_of(viewer.state());
  EXPECT_TRUE(room.more_frames(15)) << room.notices();

  // The viewer never left its leg: no new direct route was offered or given up.
  EXPECT_EQ(record_count(record, "p2p_offer"), offers);
  EXPECT_EQ(record_count(record, "p2p_failed"), failures);
  EXPECT_EQ(record_count(record, kRouteFrame), route_records);
  const auto last = viewer.state();
  const auto& view = last.member_views.front();
  EXPECT_TRUE(std::holds_alternative<playback::Playing>(view.state));
  EXPECT_EQ(view.decoded_frames.get(), counter) << "the viewer's decoder was rebuilt";
  expect_continuous(tap.get(), rs.port());
  std::filesystem::remove(record);
}

live::CapturePreparation preparation_of(capture::CaptureSource source) {
  live::CapturePreparation p;
  p.change.source = std::move(source);
  p.change.preset.audio = false;
  p.change.preset.layers = false;
  p.change.preset.kbps = 2000;
  p.encoder = capture::first_available_encoder(settings::VideoCodec::H264)->second;
  p.generation = 3;
  p.cancel = std::make_shared<std::atomic<bool>>(false);
  return p;
}

TEST_F(LiveChange, APreparationProvesTheNewCaptureOrSaysWhyNot) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_GE(sources.size(), 1u);

  auto prepared = live::prepare_capture_blocking(preparation_of(sources[0]));
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(prepared->capture.epoch, 3u);
  ASSERT_FALSE(prepared->collected.empty());
  EXPECT_TRUE(std::any_of(prepared->collected.begin(), prepared->collected.end(), [](const capture::CapturedPacket& p) {
    return p.marker && p.epoch == 3;
  })) << "a whole frame of the new epoch";
  for (const auto& mark : prepared->capture.keyframes)
    EXPECT_TRUE(mark->seen.load());
  // The packets open with a key frame asked for once the encoder ran: not the capture's first picture, which waited
  // for the encoder's start-up, so that the picture after it came a start-up later (a viewer would hold the
  // previous picture that long).
  const capture::PacketTrack main_track{capture::track::Video{0}};
  const auto first_video = std::find_if(prepared->collected.begin(), prepared->collected.end(),
                                        [&](const capture::CapturedPacket& p) { return p.track == main_track; });
  ASSERT_NE(first_video, prepared->collected.end());
  EXPECT_TRUE(clip::payload_starts_keyframe(settings::VideoCodec::H264, first_video->payload.span()));
  ASSERT_TRUE(first_video->pts.has_value());
  // x264enc moves its output a thousand hours ahead.
  constexpr std::uint64_t kThousandHours = 1000ULL * 3600 * 1'000'000'000ULL;
  const std::uint64_t media_pts =
      *first_video->pts >= kThousandHours ? *first_video->pts - kThousandHours : *first_video->pts;
  const std::uint64_t interval = 1'000'000'000ULL / preparation_of(sources[0]).change.preset.fps;
  EXPECT_GE(media_pts, interval) << "the first picture of the capture went out";
  const auto profiles = capture::payloader_profiles(prepared->capture.pipeline.get(), {});
  ASSERT_EQ(profiles.size(), 1u);

  // A recorded level below the new capture's.
  auto lower = preparation_of(sources[0]);
  lower.initial_profiles = {{profiles[0].first, "1"}};
  EXPECT_EQ(live::prepare_capture_blocking(std::move(lower)).error(),
            "A configuração exige mudar o perfil negociado do codec");

  auto gone = preparation_of(capture::source::Window{0x7fffff, "fechada", "x", 1});
  EXPECT_EQ(live::prepare_capture_blocking(std::move(gone)).error(), "A fonte escolhida não está mais disponível");

  auto cancelled = preparation_of(sources[0]);
  cancelled.cancel->store(true);
  EXPECT_EQ(live::prepare_capture_blocking(std::move(cancelled)).error(), "Alteração cancelada");

  // Through its thread: the result arrives on the queue.
  auto task = live::spawn_preparation({}, preparation_of(sources[0]));
  auto result = task.receive();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value()) << result->error();
}

struct EncoderRow {
  const char* name;
  test::FakeEncoder behaviour;
  const char* error;
  std::chrono::seconds waits;
  friend void PrintTo(const EncoderRow& row, std::ostream* os) { *os << row.name; }
};

class PreparationEncoder : public LiveChange, public ::testing::WithParamInterface<EncoderRow> {};

// A hardware encoder that misbehaves only once it runs: the preparation says why and leaves nothing running.
TEST_P(PreparationEncoder, AnEncoderThatDoesNotDeliverEndsThePreparationWithItsText) {
  const auto& row = GetParam();
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", row.behaviour));
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_GE(sources.size(), 1u);
  auto preparation = preparation_of(sources[0]);
  preparation.encoder = capture::EncoderCandidate{"nvh264enc", true};
  const auto started = std::chrono::steady_clock::now();
  auto prepared = live::prepare_capture_blocking(std::move(preparation));
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error(), row.error);
  // Each rule waits its own time, not less.
  EXPECT_GE(std::chrono::steady_clock::now() - started, row.waits);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PreparationEncoder,
    ::testing::Values(EncoderRow{"never_playing", test::FakeEncoder::NeverPlays, "o pipeline não mudou de estado", 0s},
                      // Nothing at all: the five-second deadline.
                      EncoderRow{"no_picture", test::FakeEncoder::NoPictures,
                                 "A nova captura não produziu quadros a tempo; a transmissão anterior continua", 5s},
                      // Delta frames without their key frame: the two-second collection window runs out first.
                      EncoderRow{"no_key_frame", test::FakeEncoder::NoKeyFrames,
                                 "Limite de preparação da captura excedido", 2s}),
    [](const auto& info) { return std::string(info.param.name); });

// An encoder that gives up three seconds into every capture: three automatic restarts, and the fourth within a
// minute ends the transmission.
TEST_F(LiveChange, AnEncoderThatKeepsFailingEndsTheTransmissionAtTheFourthRestart) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", test::FakeEncoder::FailsAfterSeconds));
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  Room room(rs, "sala-falha");
  auto& host = room.host;
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_GE(sources.size(), 1u);
  ASSERT_TRUE(room.start_live(sources[0], zorvane::testing::test_preset()));
  EXPECT_EQ(host.state().live_encoder_label, "nvh264enc (hardware)");
  // The capture plays once the publication has its first route: a viewer's.
  ASSERT_TRUE(room.watch(0));
  ASSERT_TRUE(host.wait_for(
      [](const SharedSessionState& s) {
        return std::find(s.notices.begin(), s.notices.end(), "captura falhou repetidamente; transmissão encerrada") !=
               s.notices.end();
      },
      90s))
      << notices_of(host.state());
  const auto st = host.state();
  EXPECT_EQ(notices_starting(st, "preparando reinício de captura (falha simulada: o codificador parou em "), 3u)
      << notices_of(st);
  EXPECT_EQ(notices_starting(st, "transmissão alterada:"), 3u) << notices_of(st);
  EXPECT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::InRoom; }))
      << notices_of(host.state());
}

// Three layers on a hardware encoder (a stand-in) under a lower height cap: the viewer stays on its leg and its
// pictures come no taller than the cap.
TEST_F(LiveChange, ThreeLayersUnderALowerHeightCapKeepTheViewerOnItsLeg) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", test::FakeEncoder::Works));
  auto tap = open_tap();
  const auto record =
      (std::filesystem::temp_directory_path() / ("zorvane-live-layers-" + std::to_string(::getpid()) + ".jsonl"))
          .string();
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {"--record", record});
  ASSERT_TRUE(rs.ready());
  Room room(rs, "sala-camadas");
  auto& host = room.host;
  auto& viewer = room.viewer;
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_GE(sources.size(), 3u);
  // The 1920×1080 monitor: tall enough for three layers.
  const auto monitor = sources[2];
  auto preset = zorvane::testing::test_preset(settings::VideoCodec::H264, 6000);
  preset.layers = true;
  preset.fps = 30;
  ASSERT_TRUE(room.start_live(monitor, preset));
  EXPECT_EQ(host.state().live_encoder_label, "nvh264enc (hardware)");
  ASSERT_EQ(host.state().live_layers.size(), 3u) << notices_of(host.state());
  ASSERT_TRUE(room.watch(5));
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.live_revision >= 1; }));
  const auto failures = record_count(record, "p2p_failed");
  const auto routes = record_count(record, kRouteFrame);
  const auto* counter = viewer.state().member_views.front().decoded_frames.get();

  auto capped = preset;
  capped.height = 360;
  ASSERT_TRUE(host.send(
      command::UpdateLive{LiveDescription{monitor, capped, std::nullopt}, true, host.state().live_revision, 1}));
  ASSERT_TRUE(
      host.wait_for([](const SharedSessionState& s) { return notices_starting(s, "transmissão alterada:") >= 1; }, 90s))
      << notices_of(host.state());
  EXPECT_TRUE(viewer.wait_for(
      [&](const SharedSessionState& s) {
        if (s.member_views.empty() || !s.member_views.front().frame_slot) return false;
        auto frame = s.member_views.front().frame_slot->latest();
        return frame && frame->height > 0 && frame->height <= 360;
      },
      60s))
      << notices_of(viewer.state());
  EXPECT_TRUE(room.more_frames(15)) << room.notices();
  EXPECT_EQ(viewer.state().member_views.front().decoded_frames.get(), counter) << "the decoder was not rebuilt";
  EXPECT_EQ(record_count(record, "p2p_failed"), failures);
  EXPECT_EQ(record_count(record, kRouteFrame), routes);
  expect_continuous(tap.get(), rs.port());
}

// A switch reads only the monitors: the same ones, in the same order and with the same indices, as the source list
// that also holds the desktop's windows; through the portal there is none to switch to.
TEST_F(LiveChange, TheMonitorSwitchFindsTheMonitorsOfTheSourceList) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  test::TestWindows windows;
  ASSERT_TRUE(windows.ok());
  windows.window("janela-ao-lado", "Editor", std::nullopt, 320, 240, 0x305080);
  for (int i = 0; i < 100 && !std::holds_alternative<capture::source::Window>(window_titled("janela-ao-lado")); ++i)
    std::this_thread::sleep_for(100ms);
  const auto switches = media::media_switches_from_environment(runtime::desktop_env_from_environment());
  const auto listed = capture::list_sources(switches);
  std::vector<capture::CaptureSource> monitors;
  std::copy_if(listed.begin(), listed.end(), std::back_inserter(monitors),
               [](const auto& s) { return std::holds_alternative<capture::source::Monitor>(s); });
  ASSERT_LT(monitors.size(), listed.size()) << "the list must hold a window beside the monitors";
  ASSERT_EQ(monitors.size(), 3U);
  EXPECT_EQ(monitor_sources(switches), monitors);

  auto portal = switches;
  portal.portal_capture = true;
  const auto& first = std::get<capture::source::Monitor>(monitors.front());
  EXPECT_EQ(next_monitor(monitor_sources(portal), first, 1), next_monitor(capture::list_sources(portal), first, 1));
  EXPECT_FALSE(next_monitor(monitor_sources(portal), first, 1).has_value());
}

// The captured window is closed while a viewer watches: the X error of the capture's next request is logged
// instead of ending the process, and the capture's own error restarts it.
TEST_F(LiveChange, AClosedCapturedWindowRestartsTheCaptureInsteadOfEndingTheProcess) {
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  // The hardware stand-in may remain from an earlier test: one that works, so that only the window ends the capture.
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", test::FakeEncoder::Works));
  capture::install_x11_error_handler();
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  test::TestWindows windows;
  ASSERT_TRUE(windows.ok());
  const auto id = windows.window("janela-que-fecha", "Editor", std::nullopt, 640, 480, 0xa03050);
  capture::CaptureSource window = capture::source::Portal{};
  for (int i = 0; i < 100 && !std::holds_alternative<capture::source::Window>(window); ++i) {
    window = window_titled("janela-que-fecha");
    if (!std::holds_alternative<capture::source::Window>(window)) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(std::holds_alternative<capture::source::Window>(window));

  Room room(rs, "sala-janela");
  auto& host = room.host;
  ASSERT_TRUE(room.start_live(window, zorvane::testing::test_preset()));
  ASSERT_TRUE(room.watch(5));

  const auto errors_before = capture::x11_errors_seen();
  windows.destroy(id);
  EXPECT_TRUE(host.wait_for(
      [](const SharedSessionState& s) { return notices_starting(s, "preparando reinício de captura (") >= 1; }, 60s))
      << notices_of(host.state());
  EXPECT_GT(capture::x11_errors_seen(), errors_before) << "the capture asked about the closed window";
  // The session still answers after the restart's outcome, whatever it was.
  ASSERT_TRUE(host.send(command::StopLive{}));
  EXPECT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.phase == SessionPhase::InRoom; }, 60s))
      << notices_of(host.state());
}

struct AnswerRow {
  const char* name;
  std::vector<std::string> server_flags;
  const char* reason;
  friend void PrintTo(const AnswerRow& row, std::ostream* os) { *os << row.name; }
};

class ServerAnswer : public LiveChange, public ::testing::WithParamInterface<AnswerRow> {};

// The server does not take the change: the previous capture comes back and the viewer keeps decoding it.
TEST_P(ServerAnswer, AChangeTheServerDoesNotTakeIsRolledBack) {
  const auto& row = GetParam();
  ASSERT_TRUE(desktop_->ready()) << "Xvfb must start";
  // An earlier test's hardware stand-in may remain with a fault: this one encodes.
  ASSERT_TRUE(test::install_fake_encoder("nvh264enc", test::FakeEncoder::Works));
  auto tap = open_tap();
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, row.server_flags);
  ASSERT_TRUE(rs.ready());
  Room room(rs, "sala-recusa");
  auto& host = room.host;
  auto& viewer = room.viewer;
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_GE(sources.size(), 2u);
  ASSERT_TRUE(room.start_live(sources[0], zorvane::testing::test_preset()));
  ASSERT_TRUE(room.watch(1));
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.live_revision >= 1; }));
  // Every key frame since the first picture: the swapped-in capture starts with one, the restored one sends one.
  const auto keyframes = keyframes_at(viewer.state());

  ASSERT_TRUE(host.send(command::SwitchMonitor{1}));
  const std::string refused = std::string("não foi possível alterar a transmissão: ") + row.reason;
  ASSERT_TRUE(host.wait_for(
      [&](const SharedSessionState& s) {
        // The notice comes first, the change's status right after it.
        return std::find(s.notices.begin(), s.notices.end(), refused) != s.notices.end() && s.live_change_refused &&
               s.live_change_refused->reason == std::optional<std::string>(row.reason);
      },
      90s))
      << notices_of(host.state());
  auto st = host.state();
  EXPECT_EQ(std::get<capture::source::Monitor>(st.live_config->source).name, "MON-A");
  EXPECT_FALSE(st.live_change_pending);
  EXPECT_EQ(notices_starting(st, "transmissão alterada:"), 0u);
  EXPECT_TRUE(viewer.wait_for([&](const SharedSessionState& s) { return keyframes_at(s) >= keyframes + 2; }, 10s))
      << "key frames at the viewer: " << keyframes << " before the change, " << keyframes_at(viewer.state()) << " now";
  EXPECT_TRUE(room.more_frames(15)) << room.notices();
  expect_continuous(tap.get(), rs.port());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerAnswer,
    ::testing::Values(AnswerRow{"rejected", {"--reject-publication-updates", "não agora"}, "não agora"},
                      // Eight unanswered sends over 27 s, then the unchanged state the server repeats.
                      AnswerRow{"held",
                                {"--hold-publication-updates"},
                                "O servidor não confirmou a alteração; configuração anterior restaurada"},
                      // No state after `enable_live_updates` either: given up 10 s later.
                      AnswerRow{"held_and_unanswered",
                                {"--hold-publication-updates", "--ignore-enable-live-updates"},
                                "O servidor não confirmou a alteração; configuração anterior restaurada"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::session
