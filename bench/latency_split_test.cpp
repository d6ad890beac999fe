#include "bench/latency_split.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

namespace zorvane::bench {
namespace {

using Records = std::vector<nlohmann::json>;

// "frame_tx" and "frame_rx" records of 40 consecutive frames (and two more host frames the viewer did not record),
// written by the host and the viewer of bench/e2e_latency at 1280×720, 60 fps, remote-control mode, direct route,
// on a busy machine.
struct Recorded {
  Records tx = read_records(ZORVANE_RECORDED_TRACE, "frame_tx");
  Records rx = read_records(ZORVANE_RECORDED_TRACE, "frame_rx");
};

// Frames of the recording that both sides traced completely.
constexpr std::size_t kJoined = 40;

struct Case {
  const char* name;
  std::function<void(Records& tx, Records& rx)> change;
  std::size_t frames;
};

void shift_host_capture(Records& tx, std::int64_t us) {
  for (auto& r : tx) {
    if (r["t_capture_us"].is_number())
      r["t_capture_us"] = static_cast<std::uint64_t>(r["t_capture_us"].get<std::int64_t>() + us);
  }
}

const Case kCases[] = {
    {"as recorded", [](Records&, Records&) {}, kJoined},
    {"without the host's records", [](Records& tx, Records&) { tx.clear(); }, 0},
    {"without the viewer's records", [](Records&, Records& rx) { rx.clear(); }, 0},
    {"host capture times 2 µs later", [](Records& tx, Records&) { shift_host_capture(tx, 2); }, kJoined},
    {"host capture times 2 µs earlier", [](Records& tx, Records&) { shift_host_capture(tx, -2); }, kJoined},
    {"host capture times 3 µs later", [](Records& tx, Records&) { shift_host_capture(tx, 3); }, 0},
    {"the first host frame never written",
     [](Records& tx, Records&) {
       tx.front()["complete"] = false;
       tx.front()["t_written_us"] = nullptr;
       tx.front()["ms"]["write"] = nullptr;
     },
     kJoined - 1},
    {"the first viewer frame not decoded", [](Records&, Records& rx) { rx.front()["ms"]["decode"] = nullptr; },
     kJoined - 1},
    {"the last viewer frame without its marker packet",
     [](Records&, Records& rx) { rx.back()["t_last_arrival_us"] = nullptr; }, kJoined - 1},
};

class SplitOfARecordedTrace : public ::testing::TestWithParam<Case> {};

TEST_P(SplitOfARecordedTrace, TheStagesOfEachFrameAddUpToItsTotalAndNoneIsNegative) {
  Recorded recorded;
  ASSERT_FALSE(recorded.tx.empty());
  ASSERT_FALSE(recorded.rx.empty());
  GetParam().change(recorded.tx, recorded.rx);
  const auto frames = split_frames(recorded.tx, recorded.rx);
  ASSERT_EQ(frames.size(), GetParam().frames);
  for (const auto& f : frames) {
    const double sum = std::accumulate(f.stages.begin(), f.stages.end(), 0.0);
    // The host's stages come from its own stamps, the total from the viewer's: they meet only if each frame was
    // joined to its own record and each stage is the right difference (a frame apart is 16.7 ms). Stamps are whole
    // microseconds, and each side reads its monotonic and its wall clock one after the other, which a busy machine
    // may hold apart by some tens of microseconds.
    EXPECT_NEAR(sum, f.total_ms, 0.05 + 1e-4 * f.total_ms) << "frame captured at " << f.t_capture_us;
    for (std::size_t i = 0; i < kStageCount; ++i)
      EXPECT_GE(f.stages[i], 0.0) << kStageNames[i] << " of the frame captured at " << f.t_capture_us;
    EXPECT_GT(f.total_ms, 0.0);
  }
  for (std::size_t i = 1; i < frames.size(); ++i)
    EXPECT_LT(frames[i - 1].t_capture_us, frames[i].t_capture_us);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitOfARecordedTrace, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           std::string name;
                           for (const char* c = row.param.name; *c != '\0'; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

}  // namespace
}  // namespace zorvane::bench
