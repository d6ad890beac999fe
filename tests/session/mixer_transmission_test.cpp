// A host transmits an Xvfb monitor with the sound of chosen applications, mixed on a PipeWire daemon of the
// test's own, to a viewer session through the local room server. The viewer plays into a sink of its own on that
// daemon, whose monitor the test records and measures at the players' frequencies: what the viewer hears.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/audio_mixer/prerequisites.hpp"
#include "app/media/capture_source.hpp"
#include "app/runtime/test_env.hpp"
#include "app/session/session.hpp"
#include "tests/support/host_viewer_room.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/sound_server.hpp"
#include "tests/support/tone_player.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;
using audio_mixer::Application;
using audio_mixer::MixerMode;
using Room = zorvane::testing::HostViewerRoom;
using zorvane::testing::notices_of;
using zorvane::testing::power_at;
using zorvane::testing::TonePlayer;

constexpr const char* kViewerSink = "zorvane-viewer-sink";
// The sound server's default sink: what the desktop plays into.
constexpr const char* kDesktopSink = "zorvane-test-sink";

std::size_t mixer_notices_starting(const SharedSessionState& s, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(s.notices.begin(), s.notices.end(), [&](const std::string& n) { return n.starts_with(prefix); }));
}

// The daemon's objects as `pw-dump` lists them; empty when it cannot be run.
nlohmann::json pw_dump() {
  std::string text;
  for (int attempt = 0; attempt < 5; ++attempt) {
    FILE* out = ::popen("pw-dump 2>/dev/null", "r");
    if (out == nullptr) continue;
    text.clear();
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, out))
      text.append(chunk, n);
    const int status = ::pclose(out);
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_array() && !parsed.empty()) return parsed;
    std::fprintf(stderr, "pw-dump gave no list (status %d): %.200s\n", status, text.c_str());
  }
  return nlohmann::json::array();
}

std::string prop_text(const nlohmann::json& props, const char* key) {
  if (!props.contains(key)) return {};
  const auto& v = props.at(key);
  return v.is_string() ? v.get<std::string>() : v.dump();
}

struct Recording {
  std::string name;    // the recording application's name
  std::string target;  // what it records: the node it names, empty when none
};

// Every recording stream of the daemon (the program's captures among them), and the serials of the playback
// streams of `application`.
struct Streams {
  std::vector<Recording> recordings;
  std::vector<std::string> playing_serials;
};
Streams streams_of(const nlohmann::json& dump, const std::string& application) {
  Streams out;
  for (const auto& object : dump) {
    if (object.value("type", "") != "PipeWire:Interface:Node") continue;
    const auto props = object.contains("info") && object["info"].contains("props") ? object["info"]["props"]
                                                                                   : nlohmann::json::object();
    const auto media_class = prop_text(props, "media.class");
    if (media_class == "Stream/Input/Audio") {
      // The test's own listening is not the program's.
      if (prop_text(props, "application.name") == zorvane::testing::kListenerName) continue;
      out.recordings.push_back({prop_text(props, "application.name"), prop_text(props, "target.object")});
    } else if (media_class == "Stream/Output/Audio" && prop_text(props, "application.name") == application) {
      out.playing_serials.push_back(prop_text(props, "object.serial"));
    }
  }
  return out;
}

std::string describe(const Streams& s) {
  std::string out;
  for (const auto& r : s.recordings)
    out += "recording by '" + r.name + "' of '" + r.target + "'\n";
  for (const auto& serial : s.playing_serials)
    out += "playing serial " + serial + "\n";
  return out;
}

// What the viewer played in one stretch: the power at each player's frequency and between them.
struct Heard {
  double low = 0;   // 440 Hz
  double high = 0;  // 1000 Hz
  double gap = 0;   // 700 Hz
  bool loud() const { return low > 1e-4 || high > 1e-4; }
};

// The sound levels each side measures (dB), for failure messages: where on its way the sound was lost.
std::string levels(Room& room) {
  auto text = [](const std::optional<std::pair<float, float>>& l) {
    return l ? "rms " + std::to_string(l->first) + " peak " + std::to_string(l->second) : std::string("none");
  };
  const auto host = room.host.state();
  const auto viewer = room.viewer.state();
  std::string out = "host's capture: " + text(host.live_audio_level) + ", " +
                    std::to_string(host.live_audio_bitrate_bps) + " bit/s\n";
  for (const auto& [label, peak] : host.mixer_tables.levels)
    out += "mixer's input '" + label + "': peak " + std::to_string(peak) + "\n";
  for (const auto& [label, why] : host.mixer_tables.ended)
    out += "mixer's input '" + label + "' ended: " + why + "\n";
  for (const auto& v : viewer.member_views)
    out += "viewer's playback: " + text(v.audio_level) + ", " + std::to_string(v.audio_bitrate_bps) + " bit/s\n";
  return out;
}

// A tone played into the default sink (not the viewer's) by a pulse client of this process, as any desktop
// application plays; stopped with this object.
class DesktopTone {
 public:
  explicit DesktopTone(int frequency) {
    const std::string text = "audiotestsrc is-live=true volume=0.5 freq=" + std::to_string(frequency) +
                             " ! audio/x-raw,rate=48000,channels=2 ! pulsesink name=out client-name=desktop-tone";
    pipeline_ = gst_parse_launch(text.c_str(), nullptr);
    if (pipeline_ == nullptr) return;
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    g_object_set(out, "device", kDesktopSink, nullptr);
    gst_object_unref(out);
    playing_ = gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  }
  ~DesktopTone() {
    if (pipeline_ == nullptr) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  DesktopTone(const DesktopTone&) = delete;
  DesktopTone& operator=(const DesktopTone&) = delete;
  bool playing() const { return playing_; }

 private:
  GstElement* pipeline_ = nullptr;
  bool playing_ = false;
};

class MixerTransmission : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    desktop_ = std::make_unique<test::XvfbDesktop>(
        1280, 480, std::vector<test::MonitorSpec>{{"MON-A", {0, 0, 640, 480}}, {"MON-B", {640, 0, 640, 480}}}, true);
  }
  static void TearDownTestSuite() { desktop_.reset(); }

  // The daemon with the viewer's sink, the process pointed at it, the viewer's playback into its own sink, and
  // two tone files; why not when this machine cannot run it.
  std::optional<std::string> start_sound() {
    if (!desktop_->ready()) return "Xvfb did not start";
    for (const char* name : {"pipewiresrc", "pulsesrc", "audiomixer", "wavenc", "opusenc"}) {
      GstElementFactory* factory = gst_element_factory_find(name);
      if (factory == nullptr) return std::string(name) + " is not installed here";
      gst_object_unref(factory);
    }
    if (!std::filesystem::exists("/usr/bin/pw-play")) return "pw-play is not installed here";
    sound_.emplace(std::vector<std::string>{kViewerSink});
    if (!sound_->ready()) return sound_->why_not();
    for (const auto& [name, value] : sound_->environment())
      env_.set(name, value);
    env_.set("PULSE_SERVER", sound_->pulse_server());
    // Streams played without a device of their own, the viewer's among them, go to the viewer's sink.
    env_.set("PULSE_SINK", kViewerSink);
    EXPECT_TRUE(zorvane::testing::write_tone(files_.path() / "low.wav", 440, 300));
    EXPECT_TRUE(zorvane::testing::write_tone(files_.path() / "high.wav", 1000, 300));
    return std::nullopt;
  }

  Heard listen() {
    // The first half second may still hold what the viewer's playout buffered before.
    auto samples = zorvane::testing::record_sink(*sound_, kViewerSink, 2000ms);
    const std::size_t skip = std::min<std::size_t>(samples.size(), 48000);
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(skip));
    return Heard{power_at(samples, 440), power_at(samples, 1000), power_at(samples, 700)};
  }
  // What the viewer plays once its sink carries sound, within `limit`.
  std::optional<Heard> heard(std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      const Heard h = listen();
      if (h.loud()) return h;
    }
    return std::nullopt;
  }

  static std::unique_ptr<test::XvfbDesktop> desktop_;
  runtime::testing::TempDir files_;
  std::optional<zorvane::testing::SoundServer> sound_;
  runtime::testing::EnvGuard env_;
};

std::unique_ptr<test::XvfbDesktop> MixerTransmission::desktop_;

// The viewer hears the one selected player, also after a monitor switch and after a controller's grant took the
// pointer out of the picture (each a new capture pipeline); the new captures record nothing of the desktop.
TEST_F(MixerTransmission, TheSelectedApplicationAloneIsHeardAcrossLiveChanges) {
  if (auto why = start_sound()) GTEST_SKIP() << *why;
  ASSERT_FALSE(HasFailure());
  // This process's one prerequisite answer, made now that its daemon runs.
  ASSERT_TRUE(audio_mixer::runtime::check_prerequisites().has_value());
  TonePlayer low(files_.path(), files_.path() / "low.wav", "tone-low");
  TonePlayer high(files_.path(), files_.path() / "high.wav", "tone-high");

  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  Room room(rs, "sala-mixer");
  auto& host = room.host;
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_GE(sources.size(), 2u);
  ASSERT_EQ(std::get<capture::source::Monitor>(sources[0]).name, "MON-A");
  auto preset = zorvane::testing::test_preset();
  preset.fps = 30;
  preset.audio = true;
  preset.mixer.mode = MixerMode::Applications;
  preset.mixer.applications = {{"tone-low", Application{"tone-low", true, 100, false}}};
  ASSERT_TRUE(room.start_live(sources[0], preset));
  ASSERT_TRUE(room.watch(1));
  ASSERT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.live_revision >= 1; }));

  auto only_the_selected_tone = [&](const char* when) {
    SCOPED_TRACE(when);
    const auto h = heard();
    // Every recording stream of the daemon is the mix's capture of the selected player.
    const auto streams = streams_of(pw_dump(), "tone-low");
    EXPECT_FALSE(streams.playing_serials.empty()) << describe(streams);
    for (const auto& r : streams.recordings) {
      const auto& selected = streams.playing_serials;
      EXPECT_TRUE(std::find(selected.begin(), selected.end(), r.target) != selected.end())
          << "a recording of '" << r.target << "' beside the selected player's:\n"
          << describe(streams);
    }
    ASSERT_TRUE(h.has_value()) << "the viewer plays nothing\n" << room.notices() << levels(room);
    EXPECT_GT(h->low, 100 * h->high) << "440 Hz " << h->low << ", 1000 Hz " << h->high;
    EXPECT_GT(h->low, 100 * h->gap) << "440 Hz " << h->low << ", 700 Hz " << h->gap;
  };
  only_the_selected_tone("before any change");
  ASSERT_FALSE(HasFailure());

  auto committed = [&](std::size_t n) {
    return host.wait_for(
        [&](const SharedSessionState& s) { return mixer_notices_starting(s, "transmissão alterada:") >= n; }, 60s);
  };
  ASSERT_TRUE(host.send(command::SwitchMonitor{1}));
  ASSERT_TRUE(committed(1)) << notices_of(host.state());
  EXPECT_EQ(std::get<capture::source::Monitor>(host.state().live_config->source).name, "MON-B");
  only_the_selected_tone("after the monitor switch");

  // A controller with keyboard and mouse: the pointer leaves the picture through a new capture.
  ASSERT_TRUE(room.take_control({true, true, false}, false, 60s));
  ASSERT_TRUE(committed(2)) << notices_of(host.state());
  only_the_selected_tone("after the grant");
  EXPECT_EQ(notices_of(host.state()).find("não foi possível alterar"), std::string::npos) << notices_of(host.state());
}

// Where the mixer cannot run (a sound server without PipeWire behind it), a transmission of chosen applications
// still starts: with the capture's own sound, and the reason told.
TEST_F(MixerTransmission, WithoutPipeWireTheCapturesOwnSoundGoesOutWithTheReason) {
  if (auto why = start_sound()) GTEST_SKIP() << *why;
  ASSERT_FALSE(HasFailure());
  // Heard on the desktop's own sink, through PulseAudio's protocol. A pulse client of this process: a `pw-play`
  // stream that misses its first cycles on a busy machine can stay linked and running without being asked for
  // data again, and the desktop then plays silence.
  DesktopTone desktop(440);
  ASSERT_TRUE(desktop.playing());
  // The process loses sight of PipeWire; its PulseAudio clients keep their server.
  runtime::testing::TempDir no_pipewire;
  env_.set("XDG_RUNTIME_DIR", no_pipewire.path().string());
  const auto answer = audio_mixer::runtime::check_prerequisites();
  ASSERT_FALSE(answer.has_value());
  ASSERT_EQ(answer.error(), "Mixer requer PipeWire em execução.");

  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());
  Room room(rs, "sala-sem-pipewire");
  auto& host = room.host;
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  ASSERT_FALSE(sources.empty());
  auto preset = zorvane::testing::test_preset();
  preset.audio = true;
  preset.mixer.mode = MixerMode::Applications;
  preset.mixer.applications = {{"tone-low", Application{"tone-low", true, 100, false}}};
  ASSERT_TRUE(room.start_live(sources[0], preset));
  auto st = host.state();
  EXPECT_EQ(mixer_notices_starting(st, "Mixer requer PipeWire em execução."), 1u) << notices_of(st);
  EXPECT_EQ(st.mixer_instance, 0u);
  EXPECT_TRUE(st.mixer_absent);
  ASSERT_TRUE(room.watch(1));
  EXPECT_TRUE(host.wait_for([](const SharedSessionState& s) { return s.live_audio; })) << notices_of(host.state());

  const auto h = heard();
  ASSERT_TRUE(h.has_value()) << "the viewer plays nothing\n" << room.notices() << levels(room);
  EXPECT_GT(h->low, 100 * h->gap) << "440 Hz " << h->low << ", 700 Hz " << h->gap;
  EXPECT_EQ(notices_of(host.state()).find("não foi possível transmitir"), std::string::npos)
      << notices_of(host.state());
}

}  // namespace
}  // namespace zorvane::session
