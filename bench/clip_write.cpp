// Writing a 30 s 1280×720 H.264 (6 Mb/s) + Opus clip from a real encode, beside the same packets through
// appsrc → depay → parser → fakesink. The figure is the time of one write ÷ the clip's length ("of_clip",
// goal ≤ 0.1).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/media/clip.hpp"

namespace zorvane::clip {
namespace {

using namespace std::chrono_literals;

constexpr int kSeconds = 30;
const MonoTime kT0 = MonoTime{std::chrono::hours(10)};

struct Packet {
  std::uint16_t seq;
  std::uint32_t ts;
  bool marker;
  rtc::SharedBytes payload;
};

std::vector<Packet> record(const std::string& text) {
  std::vector<Packet> out;
  GstElement* pipeline = gst_parse_launch((text + " ! appsink name=rtp sync=false max-buffers=0").c_str(), nullptr);
  if (pipeline == nullptr) return out;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "rtp");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstMapInfo map;
    GstBuffer* b = gst_sample_get_buffer(sample);
    gst_buffer_map(b, &map, GST_MAP_READ);
    const std::uint8_t* d = map.data;
    if (map.size > 12) {
      out.push_back(Packet{static_cast<std::uint16_t>(d[2] << 8 | d[3]),
                           static_cast<std::uint32_t>(d[4]) << 24 | d[5] << 16 | d[6] << 8 | d[7], (d[1] & 0x80) != 0,
                           rtc::SharedBytes(std::vector<std::uint8_t>(d + 12, d + map.size))});
    }
    gst_buffer_unmap(b, &map);
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return out;
}

// The snapshot of a real 30 s encode, made once.
const ClipSnapshot& snapshot() {
  static const ClipSnapshot snap = [] {
    gst_init(nullptr, nullptr);
    auto video = record(fmt::format(
        "videotestsrc num-buffers={} pattern=snow ! video/x-raw,format=I420,width=1280,height=720,framerate=30/1 ! "
        "x264enc bitrate=6000 speed-preset=ultrafast tune=zerolatency key-int-max=60 ! rtph264pay pt=96 "
        "config-interval=-1 mtu=1200",
        kSeconds * 30 + 30));
    auto audio = record(
        fmt::format("audiotestsrc num-buffers={} samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2 ! opusenc ! "
                    "rtpopuspay pt=111",
                    (kSeconds + 1) * 50));
    ReplayBuffer b;
    b.set_codec(VideoCodec::H264);
    std::size_t a = 0;
    MonoTime last = kT0;
    for (const auto& p : video) {
      const auto at = kT0 + std::chrono::nanoseconds(std::int64_t{p.ts - video.front().ts} * 100'000 / 9);
      while (a < audio.size()) {
        const auto aat = kT0 + std::chrono::nanoseconds(std::int64_t{audio[a].ts - audio.front().ts} * 62'500 / 3);
        if (aat > at) break;
        b.push_audio(aat, std::nullopt, audio[a].ts, audio[a].marker, audio[a].payload, 60s);
        ++a;
      }
      b.push_video(at, std::nullopt, p.ts, p.marker, p.payload, 60s);
      last = at;
    }
    return *b.snapshot(last, std::chrono::seconds(kSeconds));
  }();
  return snap;
}

double clip_seconds(const ClipSnapshot& s) {
  return (s.video.back().timestamp - s.video.front().timestamp) / 90000.0;
}

void write(benchmark::State& state) {
  const auto& snap = snapshot();
  const auto folder = std::filesystem::temp_directory_path() / "zorvane-bench-clips";
  std::filesystem::remove_all(folder);
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto written = write_clip(ClipRequest{snap, folder, "bench"});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!written) {
      state.SkipWithError(written.error().c_str());
      break;
    }
    state.SetIterationTime(took);
    total += took;
    std::filesystem::remove(*written);
  }
  std::filesystem::remove_all(folder);
  state.counters["of_clip"] = total / static_cast<double>(state.iterations()) / clip_seconds(snap);
  state.counters["clip_s"] = clip_seconds(snap);
  state.counters["video_packets"] = static_cast<double>(snap.video.size());
  double bytes = 0;
  for (const auto& p : snap.video)
    bytes += static_cast<double>(p.payload.size());
  state.counters["video_mbps"] = bytes * 8 / clip_seconds(snap) / 1e6;
}

// The same packets into appsrc → depay → parser → fakesink: what the writer costs beyond reading RTP back.
void depay_only(benchmark::State& state) {
  const auto& snap = snapshot();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=v format=time caps=\"application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,"
        "payload=96\" ! rtph264depay ! h264parse ! video/x-h264,stream-format=avc,alignment=au ! fakesink",
        nullptr);
    GstElement* v = gst_bin_get_by_name(GST_BIN(pipeline), "v");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::int64_t ticks = 0;
    for (std::size_t i = 0; i < snap.video.size(); ++i) {
      if (i > 0) ticks += static_cast<std::int32_t>(snap.video[i].timestamp - snap.video[i - 1].timestamp);
      if (ticks < 0) continue;
      build_packet_buffer(GST_APP_SRC(v), kVideoPayloadType, snap.video[i], std::nullopt,
                          static_cast<std::uint64_t>(ticks) * 100'000 / 9);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(v));
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (m) gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(v);
    gst_object_unref(pipeline);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    total += took;
  }
  state.counters["of_clip"] = total / static_cast<double>(state.iterations()) / clip_seconds(snap);
}

BENCHMARK(write)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(depay_only)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvane::clip

BENCHMARK_MAIN();
