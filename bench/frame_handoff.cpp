// One decoded RGBA picture from the frame sink into the stream's frame slot and out to a reader, beside one
// memcpy of the same picture, for 1280×720 and 1920×1080. Goal: the hand-off costs at most 1.2 × the memcpy.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/media/frame_sink.hpp"
#include "app/runtime/logging.hpp"

namespace zorvane::decode {
namespace {

// A sample as the "frames" sink hands it over: one RGBA picture, rows `stride` bytes apart.
GstSample* picture(int width, int height, int stride) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, static_cast<gsize>(stride) * height, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  std::memset(map.data, 0x5a, map.size);
  gst_buffer_unmap(buffer, &map);
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_RGBA, width, height);
  if (stride != GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)) {
    gsize offset[GST_VIDEO_MAX_PLANES] = {0};
    gint strides[GST_VIDEO_MAX_PLANES] = {stride};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_RGBA, width, height, 1, offset,
                                   strides);
  }
  GST_BUFFER_PTS(buffer) = 0;
  GstCaps* caps = gst_video_info_to_caps(&info);
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  gst_buffer_unref(buffer);
  gst_caps_unref(caps);
  return sample;
}

// The frame sink's work for one picture, then the reader taking it and touching its last byte.
void handoff(benchmark::State& state, int padding) {
  gst_init(nullptr, nullptr);
  auto width = static_cast<int>(state.range(0));
  auto height = static_cast<int>(state.range(1));
  GstSample* sample = picture(width, height, width * 4 + padding);
  FrameSink sink;
  std::uint64_t pts = 0;
  for (auto _ : state) {
    GST_BUFFER_PTS(gst_sample_get_buffer(sample)) = ++pts;
    if (publish_sample(sample, sink) != GST_FLOW_OK) {
      state.SkipWithError("picture not published");
      break;
    }
    auto frame = sink.slot->latest();
    benchmark::DoNotOptimize(frame->pixels.data()[frame->pixels.size() - 1]);
  }
  gst_sample_unref(sample);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * height * 4);
}

void BM_Handoff(benchmark::State& state) {
  handoff(state, 0);
}

// Rows with padding cannot be handed on as they are: the sink copies them row by row.
void BM_HandoffPaddedRows(benchmark::State& state) {
  handoff(state, 256);
}

void BM_Memcpy(benchmark::State& state) {
  std::size_t size = static_cast<std::size_t>(state.range(0)) * state.range(1) * 4;
  std::vector<std::uint8_t> from(size, 0x5a);
  std::vector<std::uint8_t> to(size);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data()[size - 1]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK(BM_Memcpy)->Args({1280, 720})->Args({1920, 1080});
BENCHMARK(BM_Handoff)->Args({1280, 720})->Args({1920, 1080});
BENCHMARK(BM_HandoffPaddedRows)->Args({1280, 720})->Args({1920, 1080});

// The console report, then each hand-off as a multiple of the memcpy of the same size (wall time).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      seen_[r.run_name.str()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nframe hand-off beside one memcpy of the same picture (wall time):\n");
    for (const char* size : {"1280/720", "1920/1080"}) {
      auto base = seen_.find(std::string("BM_Memcpy/") + size);
      if (base == seen_.end() || base->second <= 0) continue;
      for (const char* name : {"BM_Handoff", "BM_HandoffPaddedRows"}) {
        auto run = seen_.find(std::string(name) + "/" + size);
        if (run == seen_.end()) continue;
        std::printf("  %-32s %9.2f us = %5.3f x memcpy (%.2f us)  goal <= 1.20\n", run->first.c_str(),
                    run->second * 1e6, run->second / base->second, base->second * 1e6);
      }
    }
  }

 private:
  std::map<std::string, double> seen_;  // seconds per iteration
};

}  // namespace
}  // namespace zorvane::decode

int main(int argc, char** argv) {
  // Every new frame sink logs its first picture; that is not what is measured.
  zorvane::runtime::logger("zorvane_app::decode")->set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zorvane::decode::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
