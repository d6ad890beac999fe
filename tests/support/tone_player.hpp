#pragma once
// Test support: tones played into a test's own PipeWire daemon as applications of their own, and what a sink of
// that daemon plays, recorded from its monitor and measured at single frequencies.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "app/runtime/test_env.hpp"
#include "tests/support/sound_server.hpp"

extern char** environ;

namespace zorvane::testing {

// Writes a tone of `frequency` at half volume as a 48 kHz stereo WAV file of `seconds`.
inline bool write_tone(const std::filesystem::path& file, int frequency, int seconds) {
  const std::string text = "audiotestsrc num-buffers=" + std::to_string(seconds * 48000 / 1024) +
                           " samplesperbuffer=1024 volume=0.5 freq=" + std::to_string(frequency) +
                           " ! audio/x-raw,rate=48000,channels=2 ! wavenc ! filesink location=" + file.string();
  GstElement* p = gst_parse_launch(text.c_str(), nullptr);
  if (p == nullptr) return false;
  gst_element_set_state(p, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(p);
  GstMessage* m = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                             static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool eos = m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
  if (m != nullptr) gst_message_unref(m);
  gst_object_unref(bus);
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(p);
  return eos;
}

// `pw-play` of a tone file, run from a copy named `name` so that its stream's process binary, and so its
// application, differs from other players'; it reaches the daemon the process's environment names when it starts.
// Stopped with this object.
class TonePlayer {
 public:
  TonePlayer(const std::filesystem::path& folder, const std::filesystem::path& file, const std::string& name) {
    const std::filesystem::path program = folder / name;
    std::filesystem::copy_file("/usr/bin/pw-play", program, std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> args = {program.string(), "--playback", "--properties",
                                     "{ application.name = \"" + name + "\" }", file.string()};
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~TonePlayer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

 private:
  pid_t pid_ = -1;
};

// Goertzel power of `frequency` in the left channel of interleaved 48 kHz stereo.
inline double power_at(const std::vector<float>& stereo, double frequency) {
  const double w = 2 * std::numbers::pi * frequency / 48000;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
    const double s0 = stereo[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = static_cast<double>(stereo.size() / 2);
  if (n == 0) return 0;
  return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (n * n);
}

// The application name of the recordings `record_sink` makes, so that a test can tell them from the program's.
inline constexpr const char* kListenerName = "zorvane-test-listener";

// What `sink` of the server plays during `span`, heard on its monitor: interleaved 48 kHz stereo floats.
inline std::vector<float> record_sink(const SoundServer& server, const std::string& sink,
                                      std::chrono::milliseconds span) {
  runtime::testing::EnvGuard env;
  env.set("PULSE_SERVER", server.pulse_server());
  const std::string text =
      "pulsesrc name=in ! audioconvert ! audioresample ! "
      "audio/x-raw,format=F32LE,rate=48000,channels=2 ! appsink name=out sync=false";
  GstElement* p = gst_parse_launch(text.c_str(), nullptr);
  if (p == nullptr) return {};
  GstElement* in = gst_bin_get_by_name(GST_BIN(p), "in");
  g_object_set(in, "device", (sink + ".monitor").c_str(), "client-name", kListenerName, nullptr);
  gst_object_unref(in);
  auto* out = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(p), "out"));
  gst_element_set_state(p, GST_STATE_PLAYING);
  std::vector<float> samples;
  const std::size_t wanted = static_cast<std::size_t>(span.count()) * 48 * 2;
  const auto end = std::chrono::steady_clock::now() + span + std::chrono::seconds(5);
  while (samples.size() < wanted && std::chrono::steady_clock::now() < end) {
    GstSample* s = gst_app_sink_try_pull_sample(out, 200 * GST_MSECOND);
    if (s == nullptr) continue;
    GstMapInfo map;
    if (gst_buffer_map(gst_sample_get_buffer(s), &map, GST_MAP_READ)) {
      const auto* f = reinterpret_cast<const float*>(map.data);
      samples.insert(samples.end(), f, f + map.size / sizeof(float));
      gst_buffer_unmap(gst_sample_get_buffer(s), &map);
    }
    gst_sample_unref(s);
  }
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(out);
  gst_object_unref(p);
  return samples;
}

}  // namespace zorvane::testing
