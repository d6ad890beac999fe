// The audio mixer's cost beside a bare encoder: a live tone straight into Opus RTP, the mix pipeline with no
// branch (its silent source alone), and the mixer with one and with four branches of the same tone heads. For
// each: process CPU per second of audio produced (Opus packets counted), the CPU of each kind of thread, and the
// time from a tone's onset (the heads switch from silence to a sine) to the first Opus packet that carries it.
//
// The machine may be shared: the paths run in rounds, in a rotating order, and every figure is the median over
// rounds; the ratios are taken within a round, so that a load that changes between rounds cancels out.
#include <dirent.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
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

constexpr auto kRun = 3s;
constexpr int kRounds = 5;
constexpr int kOnsets = 3;
// A silent Opus frame is a few bytes; one carrying a tone at 128 kbit/s is hundreds.
constexpr std::size_t kToneBytes = 40;
// Every path encodes 20 ms frames.
constexpr double kFrameSeconds = 0.020;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A thread's kind: its name without the running numbers GStreamer gives unnamed elements.
std::string thread_kind(std::string name) {
  while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
    name.pop_back();
  std::string kind;
  for (char c : name)
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) kind += c;
  return kind;
}

struct ThreadTime {
  std::string kind;
  double seconds = 0;
};

// CPU time of each live thread of the process, from the scheduler's nanosecond count.
std::map<long, ThreadTime> thread_times() {
  std::map<long, ThreadTime> out;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(base + "/comm");
    std::ifstream sched(base + "/schedstat");
    std::string name;
    double ns = 0;
    if (!std::getline(comm, name) || !(sched >> ns)) continue;
    out[std::stol(entry->d_name)] = ThreadTime{thread_kind(name), ns / 1e9};
  }
  closedir(dir);
  return out;
}

// CPU by thread kind between two snapshots; a thread gone before the second is not counted.
std::map<std::string, double> by_kind(const std::map<long, ThreadTime>& before,
                                      const std::map<long, ThreadTime>& after) {
  std::map<std::string, double> out;
  for (const auto& [tid, t] : after) {
    auto was = before.find(tid);
    out[t.kind] += t.seconds - (was != before.end() && was->second.kind == t.kind ? was->second.seconds : 0.0);
  }
  return out;
}

struct Figures {
  double cpu_per_audio_second = 0;
  double wall_per_audio_second = 0;
  std::map<std::string, double> threads_per_audio_second;
  // Of the bench's own thread: the pass's work (buses and packets), without the waking between passes.
  double pass_work_per_audio_second = 0;
  std::vector<double> onsets_ms;
};

// Switches every head to a sine, then waits for the first large packet; repeated.
template <class Heads, class Next>
std::vector<double> onset_latency(Heads&& set_wave, Next&& next_packet_size) {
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
  // The heads stay on the sine: the measured run encodes a tone.
  return samples;
}

// Runs `pass` (which returns the packets it took) for the measured time and divides by the audio they carry.
template <class Pass>
Figures measure(Pass&& pass, const double* pass_work = nullptr) {
  Figures f;
  std::uint64_t packets = 0;
  const auto threads0 = thread_times();
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < kRun)
    packets += pass();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  const auto threads1 = thread_times();
  const double audio = std::max(1.0, static_cast<double>(packets)) * kFrameSeconds;
  f.cpu_per_audio_second = cpu / audio;
  f.wall_per_audio_second = wall / audio;
  if (pass_work != nullptr) f.pass_work_per_audio_second = *pass_work / audio;
  for (auto& [kind, seconds] : by_kind(threads0, threads1))
    f.threads_per_audio_second[kind] = seconds / audio;
  return f;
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
  auto onsets = onset_latency([&](int wave) { g_object_set(tone, "wave", wave, nullptr); },
                              [&](std::chrono::milliseconds w) { return pull_size(sink, w); });
  Figures f = measure([&]() -> std::uint64_t { return pull_size(sink, 100ms) ? 1 : 0; });
  f.onsets_ms = std::move(onsets);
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
  for (auto& [key, source] : mix.sources)
    tones.push_back(gst_bin_get_by_name(GST_BIN(source.capture.get()), "tone"));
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
  std::vector<double> onsets;
  if (branches > 0)
    onsets = onset_latency(
        [&](int wave) {
          for (auto* t : tones)
            g_object_set(t, "wave", wave, nullptr);
        },
        next);
  while (rx.try_receive()) {
  }
  double pass_work = 0;
  Figures f = measure(
      [&]() -> std::uint64_t {
        const double work0 = thread_cpu_seconds();
        zorvane::audio_mixer::runtime::poll_capture_buses(mix, Clock::now());
        std::uint64_t taken = 0;
        while (rx.try_receive())
          ++taken;
        pass_work += thread_cpu_seconds() - work0;
        std::this_thread::sleep_for(10ms);
        return taken;
      },
      &pass_work);
  f.onsets_ms = std::move(onsets);
  for (auto* t : tones)
    gst_object_unref(t);
  return f;
}

double load_average() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  constexpr std::array<int, 4> kPaths{-1, 0, 1, 4};  // -1: the bare encoder; otherwise the mixer's branches
  const std::array<const char*, 4> names{"bare", "mixer 0", "mixer 1", "mixer 4"};
  std::array<std::vector<Figures>, 4> runs;
  std::vector<double> ratio1, ratio4;
  // A first pass loads the plugins; it is not counted.
  (void)bare();
  (void)mixer(1);
  std::printf("load before: %.2f\n", load_average());
  for (int round = 0; round < kRounds; ++round) {
    std::array<Figures, 4> got;
    for (std::size_t k = 0; k < kPaths.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(round)) % kPaths.size();
      got[i] = kPaths[i] < 0 ? bare() : mixer(kPaths[i]);
    }
    ratio1.push_back(got[2].cpu_per_audio_second / got[0].cpu_per_audio_second);
    ratio4.push_back(got[3].cpu_per_audio_second / got[0].cpu_per_audio_second);
    std::printf("round %d, cpu ms per audio s: bare %.2f, mixer 0 %.2f, mixer 1 %.2f, mixer 4 %.2f (load %.2f)\n",
                round + 1, got[0].cpu_per_audio_second * 1000, got[1].cpu_per_audio_second * 1000,
                got[2].cpu_per_audio_second * 1000, got[3].cpu_per_audio_second * 1000, load_average());
    for (std::size_t i = 0; i < got.size(); ++i)
      runs[i].push_back(std::move(got[i]));
  }
  const auto median_of = [](const std::vector<Figures>& v, auto field) {
    std::vector<double> values;
    for (const auto& f : v)
      values.push_back(field(f));
    return zorvane::bench::percentile(values, 0.5);
  };
  std::printf("\nmedians of %d rounds\n", kRounds);
  std::printf("path      cpu_ms_per_audio_s  wall_s_per_audio_s  onset_ms\n");
  std::array<double, 4> onset{};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::vector<double> samples;
    for (const auto& f : runs[i])
      samples.insert(samples.end(), f.onsets_ms.begin(), f.onsets_ms.end());
    onset[i] = zorvane::bench::percentile(samples, 0.5);
    std::printf("%-9s %18.2f  %18.3f  %8.1f\n", names[i],
                median_of(runs[i], [](const Figures& f) { return f.cpu_per_audio_second * 1000; }),
                median_of(runs[i], [](const Figures& f) { return f.wall_per_audio_second; }), onset[i]);
  }
  std::printf("\ncpu ms per audio s by thread (median of rounds)\n");
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::map<std::string, bool> kinds;
    for (const auto& f : runs[i])
      for (const auto& [kind, s] : f.threads_per_audio_second)
        kinds[kind] = true;
    std::printf("%s:", names[i]);
    for (const auto& [kind, unused] : kinds) {
      const double ms = median_of(runs[i], [&](const Figures& f) {
        auto it = f.threads_per_audio_second.find(kind);
        return it == f.threads_per_audio_second.end() ? 0.0 : it->second * 1000;
      });
      if (ms >= 0.05) std::printf("  %s %.2f", kind.c_str(), ms);
    }
    std::printf("\n");
  }
  std::printf("of which the 10 ms pass's own work:");
  for (std::size_t i = 1; i < runs.size(); ++i)
    std::printf("  %s %.2f", names[i],
                median_of(runs[i], [](const Figures& f) { return f.pass_work_per_audio_second * 1000; }));
  std::printf("\n");
  std::printf("\ncpu ratio 1 branch  %.2f (goal <= 1.5)\n", zorvane::bench::percentile(ratio1, 0.5));
  std::printf("cpu ratio 4 branches %.2f (goal <= 2.5)\n", zorvane::bench::percentile(ratio4, 0.5));
  std::printf("onset ours - bare: 1 branch %.1f ms, 4 branches %.1f ms (goal <= 50)\n", onset[2] - onset[0],
              onset[3] - onset[0]);
  std::printf("load after: %.2f\n", load_average());
  return 0;
}
