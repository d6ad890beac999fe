// The audio mixer's cost beside a bare encoder: a live tone straight into Opus RTP, and the mixer with one and
// with four branches of the same tone heads. For each: process CPU per second of audio, and the time from a
// tone's onset (the heads switch from silence to a sine) to the first Opus packet that carries it.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_mixer/pipeline.hpp"
#include "bench_stats.hpp"

namespace {

using namespace std::chrono_literals;
using zorvane::audio_mixer::runtime::MixRuntime;
using zorvane::audio_mixer::runtime::WantedSource;
using Clock = std::chrono::steady_clock;

constexpr auto kRun = 4s;
constexpr int kOnsets = 5;
// A silent Opus frame is a few bytes; one carrying a tone at 128 kbit/s is hundreds.
constexpr std::size_t kToneBytes = 40;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Figures {
  double cpu_per_audio_second = 0;
  double onset_ms = 0;
};

// Switches every head to a sine, then waits for the first large packet; repeated, the median kept.
template <class Heads, class Next>
double onset_latency(Heads&& set_wave, Next&& next_packet_size) {
  std::vector<double> samples;
  for (int i = 0; i < kOnsets; ++i) {
    set_wave(4);  // silence
    std::this_thread::sleep_for(300ms);
    while (next_packet_size(0ms)) {
    }
    const auto onset = Clock::now();
    set_wave(0);  // sine
    for (;;) {
      auto size = next_packet_size(1000ms);
      if (!size) break;
      if (*size >= kToneBytes) {
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - onset).count());
        break;
      }
    }
  }
  return zorvane::bench::percentile(samples, 0.5);
}

std::optional<std::size_t> pull_size(GstAppSink* sink, std::chrono::milliseconds wait) {
  GstSample* sample = gst_app_sink_try_pull_sample(sink, static_cast<GstClockTime>(wait.count()) * GST_MSECOND);
  if (sample == nullptr) return std::nullopt;
  const std::size_t size = gst_buffer_get_size(gst_sample_get_buffer(sample));
  gst_sample_unref(sample);
  return size;
}

Figures bare() {
  GError* error = nullptr;
  GstElement* p = gst_parse_launch(
      "audiotestsrc name=tone is-live=true wave=silence ! audio/x-raw,format=F32LE,rate=48000,channels=2 ! "
      "audioconvert ! opusenc bitrate=128000 frame-size=20 audio-type=generic ! rtpopuspay pt=111 ! "
      "appsink name=rtp sync=false max-buffers=32 drop=true",
      &error);
  if (error != nullptr) {
    std::fprintf(stderr, "bare: %s\n", error->message);
    std::exit(1);
  }
  GstElement* tone = gst_bin_get_by_name(GST_BIN(p), "tone");
  auto* sink = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(p), "rtp"));
  gst_element_set_state(p, GST_STATE_PLAYING);
  Figures f;
  f.onset_ms = onset_latency([&](int wave) { g_object_set(tone, "wave", wave, nullptr); },
                             [&](std::chrono::milliseconds w) { return pull_size(sink, w); });
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < kRun) pull_size(sink, 100ms);
  f.cpu_per_audio_second =
      (cpu_seconds() - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
  gst_element_set_state(p, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(tone);
  gst_object_unref(p);
  return f;
}

Figures mixer(int branches) {
  auto [tx, rx] = zorvane::runtime::bounded<zorvane::capture::CapturedPacket>(256);
  auto built = zorvane::audio_mixer::runtime::build_pipeline(128, false, std::move(tx));
  if (!built) {
    std::fprintf(stderr, "mixer: %s\n", built.error().c_str());
    std::exit(1);
  }
  MixRuntime mix = std::move(*built);
  std::map<std::string, WantedSource> wanted;
  for (int i = 0; i < branches; ++i)
    wanted.emplace("node:" + std::to_string(i),
                   WantedSource{"app" + std::to_string(i), "audiotestsrc name=tone is-live=true wave=silence", 0.25,
                                false, std::nullopt, 0});
  zorvane::audio_mixer::runtime::reconcile_sources(mix, wanted, Clock::now());
  zorvane::audio_mixer::runtime::set_master(mix, 1.0, false);
  if (mix.sources.size() != static_cast<std::size_t>(branches)) {
    std::fprintf(stderr, "mixer: %s\n", mix.ended.empty() ? "branches missing" : mix.ended.begin()->second.c_str());
    std::exit(1);
  }
  std::vector<GstElement*> tones;
  for (auto& [key, source] : mix.sources) tones.push_back(gst_bin_get_by_name(GST_BIN(source.capture.get()), "tone"));
  // The mixer thread's pass: buses drained every 10 ms.
  auto next = [&](std::chrono::milliseconds wait) -> std::optional<std::size_t> {
    const auto end = Clock::now() + wait;
    for (;;) {
      zorvane::audio_mixer::runtime::poll_capture_buses(mix, Clock::now());
      if (auto p = rx.try_receive()) return p->payload.size();
      if (Clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(1ms);
    }
  };
  Figures f;
  f.onset_ms = onset_latency(
      [&](int wave) {
        for (auto* t : tones) g_object_set(t, "wave", wave, nullptr);
      },
      next);
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < kRun) {
    zorvane::audio_mixer::runtime::poll_capture_buses(mix, Clock::now());
    while (rx.try_receive()) {
    }
    std::this_thread::sleep_for(10ms);
  }
  f.cpu_per_audio_second =
      (cpu_seconds() - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
  for (auto* t : tones) gst_object_unref(t);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  const Figures b = bare();
  const Figures one = mixer(1);
  const Figures four = mixer(4);
  std::printf("path          cpu_ms_per_audio_s  onset_ms\n");
  std::printf("bare          %18.2f  %8.1f\n", b.cpu_per_audio_second * 1000, b.onset_ms);
  std::printf("mixer 1       %18.2f  %8.1f\n", one.cpu_per_audio_second * 1000, one.onset_ms);
  std::printf("mixer 4       %18.2f  %8.1f\n", four.cpu_per_audio_second * 1000, four.onset_ms);
  std::printf("cpu ratio 1 branch  %.2f (goal <= 1.5)\n", one.cpu_per_audio_second / b.cpu_per_audio_second);
  std::printf("cpu ratio 4 branches %.2f (goal <= 2.5)\n", four.cpu_per_audio_second / b.cpu_per_audio_second);
  std::printf("onset ours - bare: 1 branch %.1f ms, 4 branches %.1f ms (goal <= 50)\n", one.onset_ms - b.onset_ms,
              four.onset_ms - b.onset_ms);
  return 0;
}
