// The mixer on a PipeWire user daemon of the test's own: players of tones at 440 Hz and 1000 Hz, the mix decoded
// back from its Opus packets and measured at both frequencies.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_mixer/runtime.hpp"
#include "app/runtime/test_env.hpp"
#include "tests/support/sound_server.hpp"

namespace zorvane::audio_mixer::runtime {
namespace {

using namespace std::chrono_literals;

// A tone played as the application `name` (its name and process binary) with the further stream properties
// `more`, through PipeWire's PulseAudio service as a desktop application plays. Not through "pipewiresink": on a
// busy machine its streaming thread and PipeWire's loop can lock each other while the stream starts, and the
// stream then never runs.
class Player {
 public:
  Player(int frequency, const std::string& name, const std::string& more = "") {
    const std::string text = "audiotestsrc is-live=true volume=0.5 freq=" + std::to_string(frequency) +
                             " ! audio/x-raw,rate=48000,channels=2 ! pulsesink name=out";
    pipeline_ = gst_parse_launch(text.c_str(), nullptr);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    GstStructure* s = gst_structure_from_string(
        ("props,application.name=" + name + ",application.process.binary=" + name + more).c_str(), nullptr);
    g_object_set(out, "client-name", name.c_str(), "stream-properties", s, nullptr);
    gst_structure_free(s);
    gst_object_unref(out);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~Player() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

 private:
  GstElement* pipeline_ = nullptr;
};

// Goertzel power of `frequency` in the left channel of interleaved stereo.
double power_at(const std::vector<float>& stereo, double frequency) {
  const double w = 2 * std::numbers::pi * frequency / 48000;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
    const double s0 = stereo[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = static_cast<double>(stereo.size() / 2);
  return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (n * n);
}

// The Opus payloads decoded to 48 kHz stereo float; the channel count read back from the decoder.
std::vector<float> decode(const std::vector<capture::CapturedPacket>& packets, int& channels) {
  GstElement* p = gst_parse_launch(
      "appsrc name=in format=time caps=audio/x-opus,rate=48000,channels=2,channel-mapping-family=0 ! opusdec ! "
      "audioconvert ! audio/x-raw,format=F32LE,rate=48000 ! appsink name=out sync=false",
      nullptr);
  auto* in = GST_APP_SRC(gst_bin_get_by_name(GST_BIN(p), "in"));
  auto* out = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(p), "out"));
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstClockTime pts = 0;
  for (const auto& packet : packets) {
    GstBuffer* b = gst_buffer_new_memdup(packet.payload.data(), packet.payload.size());
    GST_BUFFER_PTS(b) = pts;
    GST_BUFFER_DURATION(b) = 20 * GST_MSECOND;
    pts += 20 * GST_MSECOND;
    gst_app_src_push_buffer(in, b);
  }
  gst_app_src_end_of_stream(in);
  std::vector<float> samples;
  channels = 0;
  while (GstSample* s = gst_app_sink_try_pull_sample(out, 2 * GST_SECOND)) {
    if (channels == 0) {
      gst_structure_get_int(gst_caps_get_structure(gst_sample_get_caps(s), 0), "channels", &channels);
    }
    GstMapInfo map;
    gst_buffer_map(gst_sample_get_buffer(s), &map, GST_MAP_READ);
    const auto* f = reinterpret_cast<const float*>(map.data);
    samples.insert(samples.end(), f, f + map.size / sizeof(float));
    gst_buffer_unmap(gst_sample_get_buffer(s), &map);
    gst_sample_unref(s);
  }
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(in);
  gst_object_unref(out);
  gst_object_unref(p);
  return samples;
}

// Whether a window carries the 440 Hz tone clear of 700 Hz: no gap chopped it.
bool whole(const std::vector<float>& samples) {
  return samples.size() > 48000 && power_at(samples, 440) > 100 * power_at(samples, 700);
}

class WithPipeWire : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    for (const char* name : {"pipewiresrc", "pulsesink", "opusdec", "audiomixer"}) {
      GstElementFactory* factory = gst_element_factory_find(name);
      if (factory == nullptr) GTEST_SKIP() << name << " is not installed here";
      gst_object_unref(factory);
    }
    server_ = std::make_unique<zorvane::testing::SoundServer>();
    if (!server_->ready()) GTEST_SKIP() << server_->why_not();
    for (const auto& [name, value] : server_->environment()) env_.set(name, value);
    env_.set("PULSE_SERVER", server_->pulse_server());
  }

  // Whether the players of `applications` all play into the sink within a minute.
  bool playing(const std::vector<std::string>& applications) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!server_->all_playing_into_sinks(applications)) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // Runs a mixer on `request` until the level of `wait_for` shows sound, then takes 3 s windows of packets until
  // one is whole, for at most a minute; the last window taken. On a busy machine a live input that misses
  // the mix's 40 ms wait is dropped, and a window chopped by such gaps spreads its tones over every frequency.
  struct Run {
    MixerStatus status;
    std::vector<float> samples;
    int channels = 0;
  };
  Run run(MixerRequest request, const std::string& wait_for) {
    auto started = start(std::move(request), 128, false);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    if (!started) return {};
    MixerHandle handle = std::move(*started);
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end && !handle.status.read([&](const MixerStatus& s) {
      // The desktop's monitor is silent until WirePlumber has linked the players to the sink.
      const auto level = s.levels.find(wait_for);
      return level != s.levels.end() && level->second > -60.0f;
    }))
      std::this_thread::sleep_for(20ms);
    // What the mix carried before the capture was linked is left out.
    while (handle.packets.try_receive()) {
    }
    const auto last_window = std::chrono::steady_clock::now() + 60s;
    Run r;
    do {
      std::vector<capture::CapturedPacket> packets;
      const auto window_end = std::chrono::steady_clock::now() + 20s;
      while (packets.size() < 150 && std::chrono::steady_clock::now() < window_end) {
        if (auto p = handle.packets.try_receive()) {
          packets.push_back(std::move(*p));
        } else {
          std::this_thread::sleep_for(5ms);
        }
      }
      r.status = handle.status.copy();
      r.samples = decode(packets, r.channels);
    } while (!whole(r.samples) && std::chrono::steady_clock::now() < last_window);
    return r;
  }

  std::unique_ptr<zorvane::testing::SoundServer> server_;
  zorvane::runtime::testing::EnvGuard env_;
};

TEST_F(WithPipeWire, ApplicationsModeCarriesOnlyTheSelectedTone) {
  Player low(440, "tone-low");
  Player high(1000, "tone-high");
  MixerRequest request;
  request.config.mode = MixerMode::Applications;
  request.config.applications = {{"tone-low", Application{"tone-low", true, 100, false}}};
  request.audio = true;
  request.live = true;
  const Run r = run(request, "tone-low");
  ASSERT_GT(r.samples.size(), 48000u) << "levels: " << r.status.levels.size();
  EXPECT_EQ(r.channels, 2);
  const double p440 = power_at(r.samples, 440);
  const double p1000 = power_at(r.samples, 1000);
  EXPECT_GT(p440, 100 * p1000) << p440 << " " << p1000;
  // Both were found; only the selected one is metered.
  EXPECT_TRUE(r.status.applications.contains("tone-high"));
  EXPECT_EQ(r.status.levels.size(), 1u);
  EXPECT_TRUE(r.status.levels.contains("tone-low"));
}

TEST_F(WithPipeWire, SourceModeTakesBothStreamsOfTheWindowsProcess) {
  const std::string pid = std::to_string(::getpid() + 100000);
  Player low(440, "tone-a", ",application.process.id=" + pid);
  Player high(1000, "tone-b", ",application.process.id=" + pid);
  MixerRequest request;
  request.source = capture::source::Window{1, "janela", "tone", static_cast<std::uint32_t>(::getpid() + 100000)};
  request.audio = true;
  request.live = true;
  const Run r = run(request, "tone-b");
  ASSERT_GT(r.samples.size(), 48000u);
  const double p440 = power_at(r.samples, 440);
  const double p1000 = power_at(r.samples, 1000);
  const double p700 = power_at(r.samples, 700);
  EXPECT_GT(p440, 100 * p700) << p440 << " " << p700;
  EXPECT_GT(p1000, 100 * p700) << p1000 << " " << p700;
}

TEST_F(WithPipeWire, DesktopFallbackCarriesBothTones) {
  Player low(440, "tone-a");
  Player high(1000, "tone-b");
  // The desktop's one level shows sound as soon as either player is linked.
  ASSERT_TRUE(playing({"tone-a", "tone-b"}));
  MixerRequest request;
  request.audio = true;
  request.live = true;
  const Run r = run(request, "source");
  ASSERT_GT(r.samples.size(), 48000u);
  const double p700 = power_at(r.samples, 700);
  EXPECT_GT(power_at(r.samples, 440), 100 * p700);
  EXPECT_GT(power_at(r.samples, 1000), 100 * p700);
}

}  // namespace
}  // namespace zorvane::audio_mixer::runtime
