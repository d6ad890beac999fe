// Source-to-decoded latency per frame, in one run on this machine:
// (A) one GStreamer pipeline, the ball test source at 1280×720, 60 fps, x264enc zerolatency/ultrafast, parsed and
//     decoded at once; each frame timed from the source's pad to the encoder's and the decoder's with pad probes;
// (A') the same pipeline converting a 32-bit RGB picture, as a screen gives it, and encoding with the converter and
//     encoder the program builds for the remote-control mode, to tell the program's own costs from those of its
//     encoder settings;
// (B) the program itself: `zorvane-app --publish` transmitting an Xvfb screen on which the same source plays, and
//     `zorvane-app --watch` receiving it over loopback on a direct route through tools/roomserver, both in the
//     remote-control mode (no jitter buffer); each frame timed from the host's capture stamp to the viewer's
//     decoder output, as the viewer's latency trace writes it into its telemetry ("frame_rx"), and cut into the
//     stages of both sides with the host's own record of the frame ("frame_tx").
// Prints p50 and p95 of both, their differences against the goals, the per-stage table of (B), the frame rates
// both delivered over their traced windows, and the viewer's peak RSS at 720p and at 1080p.
// The logs and telemetry of both programs stay in the temporary folder when a part gives nothing, or with E2E_KEEP set.
#include <fmt/format.h>
#include <gst/gst.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_stats.hpp"
#include "app/media/encoders.hpp"
#include "bench/latency_split.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zorvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto kRun = 12s;
// Frames of the first seconds (encoder start, first key frame, route set-up) are left out.
constexpr std::size_t kWarmUpFrames = 120;

using zorvane::bench::percentile;

// ---- (A) one pipeline ----

// Frames are matched by their place in the stream: the encoder restamps its output (x264enc starts it at a
// thousand hours), but keeps the distance between frames.
struct ProbeTimes {
  std::mutex mutex;
  std::optional<GstClockTime> first_sourced;
  std::optional<GstClockTime> first_encoded;
  std::optional<GstClockTime> first_decoded;
  std::map<std::int64_t, Clock::time_point> sourced;
  std::map<std::int64_t, Clock::time_point> encoded;
  std::vector<double> latencies_ms;
  std::vector<double> to_encoded_ms;
  std::vector<double> encoded_to_decoded_ms;
  std::vector<Clock::time_point> decoded_at;
};

std::int64_t frame_index(GstClockTime pts, std::optional<GstClockTime>& first) {
  if (!first) first = pts;
  return std::llround(static_cast<double>(pts - *first) * 60.0 / static_cast<double>(GST_SECOND));
}

GstPadProbeReturn on_source(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* times = static_cast<ProbeTimes*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  std::lock_guard lock(times->mutex);
  times->sourced[frame_index(GST_BUFFER_PTS(buffer), times->first_sourced)] = Clock::now();
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_encoded(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const auto now = Clock::now();
  auto* times = static_cast<ProbeTimes*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  std::lock_guard lock(times->mutex);
  times->encoded[frame_index(GST_BUFFER_PTS(buffer), times->first_encoded)] = now;
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_decoded(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const auto now = Clock::now();
  auto* times = static_cast<ProbeTimes*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  std::lock_guard lock(times->mutex);
  const auto index = frame_index(GST_BUFFER_PTS(buffer), times->first_decoded);
  auto it = times->sourced.find(index);
  if (it == times->sourced.end()) return GST_PAD_PROBE_OK;
  times->latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
  times->decoded_at.push_back(now);
  if (auto enc = times->encoded.find(index); enc != times->encoded.end()) {
    times->to_encoded_ms.push_back(std::chrono::duration<double, std::milli>(enc->second - it->second).count());
    times->encoded_to_decoded_ms.push_back(std::chrono::duration<double, std::milli>(now - enc->second).count());
    times->encoded.erase(times->encoded.begin(), std::next(enc));
  }
  times->sourced.erase(times->sourced.begin(), std::next(it));
  return GST_PAD_PROBE_OK;
}

void probe(GstElement* pipeline, const char* element, const char* pad_name, GstPadProbeCallback callback,
           ProbeTimes* times) {
  GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), element);
  GstPad* pad = gst_element_get_static_pad(e, pad_name);
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, callback, times, nullptr);
  gst_object_unref(pad);
  gst_object_unref(e);
}

struct PipelineRun {
  std::vector<double> latencies_ms;
  // Source to the encoder's output and from there to the decoder's, of the same frames.
  std::vector<double> to_encoded_ms;
  std::vector<double> encoded_to_decoded_ms;
  // Frames per second decoded over the measured frames.
  double fps = 0;
};

// Frames per second between the first and the last of `times` (sorted).
template <class T, class Seconds>
double rate(const std::vector<T>& times, Seconds seconds) {
  if (times.size() < 2) return 0;
  const double span = seconds(times.back()) - seconds(times.front());
  return span > 0 ? static_cast<double>(times.size() - 1) / span : 0;
}

// The floor: the test source in the encoder's own format, the fastest x264 preset.
constexpr const char* kFloor =
    "videotestsrc name=src is-live=true pattern=ball ! video/x-raw,width=1280,height=720,framerate=60/1 ! "
    "videoconvert ! x264enc name=enc tune=zerolatency speed-preset=ultrafast ! h264parse ! avdec_h264 name=dec ! "
    "fakesink";
// The same with what the program's capture chain does to a screen in the remote-control mode: a 32-bit RGB picture
// converted for the encoder, and the encoder as the program sets it up for software H.264 at 6000 kb/s and 60 fps.
std::string programs_chain() {
  settings::Preset preset;
  preset.codec = settings::VideoCodec::H264;
  preset.kbps = 6000;
  preset.fps = 60;
  preset.mode = settings::PresetMode::RemoteControl;
  return "videotestsrc name=src is-live=true pattern=ball ! "
         "video/x-raw,format=BGRx,width=1280,height=720,framerate=60/1 ! " +
         capture::encoder_chain(preset, {"x264enc", false}, preset.kbps, 2 * preset.fps, "", "") +
         " ! h264parse ! avdec_h264 name=dec ! fakesink";
}

PipelineRun one_pipeline(const char* description) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description, &error);
  if (pipeline == nullptr) {
    fmt::print(stderr, "(A): {}\n", error ? error->message : "no pipeline");
    if (error) g_error_free(error);
    return {};
  }
  ProbeTimes times;
  probe(pipeline, "src", "src", on_source, &times);
  probe(pipeline, "enc", "src", on_encoded, &times);
  probe(pipeline, "dec", "src", on_decoded, &times);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::this_thread::sleep_for(kRun);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  std::lock_guard lock(times.mutex);
  PipelineRun out;
  auto cut = [](std::vector<auto>& v) {
    if (v.size() > kWarmUpFrames) v.erase(v.begin(), v.begin() + kWarmUpFrames);
  };
  cut(times.latencies_ms);
  cut(times.to_encoded_ms);
  cut(times.encoded_to_decoded_ms);
  cut(times.decoded_at);
  out.latencies_ms = std::move(times.latencies_ms);
  out.to_encoded_ms = std::move(times.to_encoded_ms);
  out.encoded_to_decoded_ms = std::move(times.encoded_to_decoded_ms);
  out.fps = rate(times.decoded_at, [](Clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
  });
  return out;
}

// ---- (B) the program ----

// A child whose end is awaited; stdout and stderr go to `log`. Its peak RSS is the kernel's high-water mark of its
// own address space, read while it runs: the rusage of a spawned child also counts the parent's image it started
// from.
struct Finished {
  int status = -1;
  long peak_rss_kb = 0;
};

long high_water_kb(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

std::optional<Finished> run_to_end(std::vector<std::string> args, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  Finished out;
  for (;;) {
    out.peak_rss_kb = std::max(out.peak_rss_kb, high_water_kb(pid));
    const pid_t ended = ::waitpid(pid, &out.status, WNOHANG);
    if (ended == pid) return out;
    if (ended < 0) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

// The frames both traces recorded completely, in capture order, without those of the first seconds.
std::vector<bench::FrameSplit> traced_frames(const fs::path& host_telemetry, const fs::path& viewer_telemetry) {
  auto frames = bench::split_frames(bench::read_records(host_telemetry, "frame_tx"),
                                    bench::read_records(viewer_telemetry, "frame_rx"));
  if (frames.size() <= kWarmUpFrames) return {};
  frames.erase(frames.begin(), frames.begin() + kWarmUpFrames);
  return frames;
}

struct ProgramRun {
  std::vector<double> latencies_ms;
  std::vector<bench::FrameSplit> frames;
  // Frames per second arriving at the viewer over the traced frames.
  double fps = 0;
  long viewer_peak_rss_kb = 0;
  std::string why;
};

ProgramRun through_the_program(std::uint32_t width, std::uint32_t height, const fs::path& work) {
  ProgramRun run;
  test::XvfbDesktop desktop(width, height, {{"MON-A", {0, 0, width, height}}}, false);
  if (!desktop.ready()) return run.why = "Xvfb did not start", run;
  const std::string size = fmt::format("video/x-raw,width={},height={},framerate=60/1", width, height);
  test::ChildProcess ball({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=ball", "!", size, "!",
                           "videoconvert", "!", "ximagesink"},
                          test::ChildOutput::Read);
  std::this_thread::sleep_for(2s);
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  if (!rs.ready()) return run.why = "roomserver did not start", run;

  const fs::path host_state = work / fmt::format("host-{}", height);
  const fs::path viewer_state = work / fmt::format("viewer-{}", height);
  fs::create_directories(host_state);
  fs::create_directories(viewer_state);
  ::setenv("ZORVANE_TRACE_LATENCY", "1", 1);
  ::setenv("ZORVANE_CAPTURE", "x11", 1);
  ::setenv("XDG_STATE_HOME", host_state.c_str(), 1);
  test::ChildProcess host({ZORVANE_APP_BINARY, "--publish", rs.url(), "bench", "90", "-", "h264", "mudo", "6000",
                           "simples", "60", "controle"},
                          test::ChildOutput::Read);
  bool transmitting = false;
  const auto deadline = Clock::now() + 60s;
  while (!transmitting && Clock::now() < deadline) {
    auto line = host.line(5s);
    if (line && line->starts_with("transmitindo ")) transmitting = true;
  }
  if (!transmitting) return run.why = "the host did not start transmitting", run;

  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  ::setenv("XDG_STATE_HOME", viewer_state.c_str(), 1);
  const auto seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kRun).count());
  auto viewer = run_to_end({ZORVANE_APP_BINARY, "--watch", rs.url(), "bench", "-", seconds, "-", "mudo", "controle"},
                           work / fmt::format("viewer-{}.log", height));
  ::setenv("DISPLAY", display.c_str(), 1);
  if (!viewer) return run.why = "the viewer did not run", run;
  run.viewer_peak_rss_kb = viewer->peak_rss_kb;
  run.frames = traced_frames(host_state / "zorvane-app" / "telemetry", viewer_state / "zorvane-app" / "telemetry");
  for (const auto& f : run.frames)
    run.latencies_ms.push_back(f.total_ms);
  // The viewer writes the records of frames as its trace lets them go, so the frames of its last moments are not
  // among them: the rate is taken over the span the records cover.
  std::vector<std::uint64_t> arrivals;
  for (const auto& f : run.frames)
    arrivals.push_back(f.t_arrival_us);
  std::sort(arrivals.begin(), arrivals.end());
  run.fps = rate(arrivals, [](std::uint64_t us) { return static_cast<double>(us) / 1e6; });
  if (run.latencies_ms.empty())
    run.why = fmt::format("no traced frames (viewer log: {})", (work / fmt::format("viewer-{}.log", height)).string());
  return run;
}

}  // namespace

int main() {
  gst_init(nullptr, nullptr);
  const fs::path work = fs::temp_directory_path() / fmt::format("e2e-latency-{}", ::getpid());
  fs::create_directories(work);

  const auto pipeline = one_pipeline(kFloor);
  const auto programs = one_pipeline(programs_chain().c_str());
  const auto& a = pipeline.latencies_ms;
  const auto ours = through_the_program(1280, 720, work);
  const auto full_hd = through_the_program(1920, 1080, work);

  if (a.empty()) fmt::print(stderr, "e2e_latency: no samples of the single pipeline\n");
  if (ours.latencies_ms.empty()) fmt::print(stderr, "e2e_latency: no samples of the program ({})\n", ours.why);
  // The logs stay for a look when a part gave nothing.
  if (a.empty() || ours.latencies_ms.empty()) return 1;
  const double a50 = percentile(a, 0.5);
  const double a95 = percentile(a, 0.95);
  const double b50 = percentile(ours.latencies_ms, 0.5);
  const double b95 = percentile(ours.latencies_ms, 0.95);
  fmt::print("(A) one pipeline, {} frames: p50 {:.2f} ms, p95 {:.2f} ms\n", a.size(), a50, a95);
  fmt::print("(B) host → viewer, {} frames: p50 {:.2f} ms, p95 {:.2f} ms\n", ours.latencies_ms.size(), b50, b95);
  fmt::print("p50(B) − p50(A) = {:+.2f} ms (goal ≤ 0.4 ms); p95(B) − p95(A) = {:+.2f} ms (goal ≤ 1.5 ms)\n", b50 - a50,
             b95 - a95);
  fmt::print("(A) source → encoded p50 {:.2f} ms, p95 {:.2f} ms; encoded → decoded p50 {:.2f} ms, p95 {:.2f} ms\n",
             percentile(pipeline.to_encoded_ms, 0.5), percentile(pipeline.to_encoded_ms, 0.95),
             percentile(pipeline.encoded_to_decoded_ms, 0.5), percentile(pipeline.encoded_to_decoded_ms, 0.95));
  fmt::print("(A') the program's conversion and encoder in one pipeline, {} frames: p50 {:.2f} ms, p95 {:.2f} ms; "
             "source → encoded p50 {:.2f} ms, p95 {:.2f} ms; {:.1f} fps\n",
             programs.latencies_ms.size(), percentile(programs.latencies_ms, 0.5),
             percentile(programs.latencies_ms, 0.95), percentile(programs.to_encoded_ms, 0.5),
             percentile(programs.to_encoded_ms, 0.95), programs.fps);
  fmt::print("(B) per stage, {} frames ({} key frames):\n{}", ours.frames.size(),
             std::count_if(ours.frames.begin(), ours.frames.end(), [](const auto& f) { return f.keyframe; }),
             bench::split_table(ours.frames));
  fmt::print("frames delivered: (A) {:.1f} fps, (B) {:.1f} fps: (B) = {:.0f} % of (A) (goal ≥ 95 %)\n", pipeline.fps,
             ours.fps, pipeline.fps > 0 ? 100.0 * ours.fps / pipeline.fps : 0.0);
  fmt::print("viewer peak RSS: {:.1f} MB at 1280x720", static_cast<double>(ours.viewer_peak_rss_kb) / 1024.0);
  if (full_hd.viewer_peak_rss_kb > 0) {
    fmt::print(", {:.1f} MB at 1920x1080 (goal ≤ 90 MB)\n", static_cast<double>(full_hd.viewer_peak_rss_kb) / 1024.0);
  } else {
    fmt::print("; 1920x1080 run failed ({})\n", full_hd.why);
  }
  std::error_code ec;
  if (!std::getenv("E2E_KEEP")) fs::remove_all(work, ec);
  return 0;
}
