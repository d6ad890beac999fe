#include "relay/forwarder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace zorvane::roomserver::relay {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kViewer = 7;
const std::vector<Rung> kLadder = {{720, 2500}, {360, 600}, {180, 150}};
constexpr double kPlenty = 1e9;

rtc::Instant at(int ms) {
  return rtc::Instant{} + std::chrono::milliseconds(ms);
}

// One thing that happens to the forwarder.
struct Video {
  std::size_t rung;
  std::uint64_t seq;
  std::uint32_t ts;
  int ms;
  bool key = false;
};
struct Audio {
  std::uint64_t seq;
  std::uint32_t ts;
  int ms;
};
struct Cap {
  std::optional<std::uint32_t> height;
  int ms;
};
struct Replace {
  int ms;
};
using Step = std::variant<Video, Audio, Cap, Replace>;

// What the viewer got, in order: the input it came from and where it landed.
struct Got {
  Track track;
  std::uint64_t in_seq;
  std::uint64_t seq;
  std::uint32_t ts;
  friend bool operator==(const Got&, const Got&) = default;
};

void PrintTo(const Got& g, std::ostream* os) {
  *os << (g.track == Track::Video ? "video" : "audio") << " in " << g.in_seq << " -> seq " << g.seq << " ts " << g.ts;
}

struct ForwardCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<Got> got;
};

std::vector<Got> run(const std::vector<Step>& steps) {
  Forwarder f(kLadder, 64);
  f.add_viewer(kViewer, std::nullopt, kPlenty, at(0));
  std::vector<Got> got;
  auto deliver = [&](const Incoming& in) {
    for (const auto& d : f.on_packet(in)) {
      EXPECT_EQ(d.viewer, kViewer);
      got.push_back(Got{in.track, in.seq, d.seq, d.timestamp});
    }
  };
  for (const auto& step : steps) {
    if (auto* v = std::get_if<Video>(&step)) {
      deliver(Incoming{Track::Video, v->rung, v->seq, v->ts, v->key, at(v->ms)});
    } else if (auto* a = std::get_if<Audio>(&step)) {
      deliver(Incoming{Track::Audio, 0, a->seq, a->ts, false, at(a->ms)});
    } else if (auto* c = std::get_if<Cap>(&step)) {
      f.set_max_height(kViewer, c->height, at(c->ms));
    } else {
      f.replace_source(at(std::get<Replace>(step).ms));
    }
  }
  return got;
}

class ForwarderNumbering : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(ForwarderNumbering, PlacesEachPacketOnTheViewersOwnNumbers) {
  EXPECT_EQ(run(GetParam().steps), GetParam().got);
}

// 33 ms at 90 kHz is 2970 ticks.
INSTANTIATE_TEST_SUITE_P(
    Forwarder, ForwarderNumbering,
    ::testing::Values(
        ForwardCase{"steady",
                    {Video{0, 100, 9000, 0, true}, Video{1, 400, 7000, 1, true}, Video{0, 101, 9000, 2},
                     Video{0, 102, 11970, 33}},
                    {{Track::Video, 100, 100, 9000}, {Track::Video, 101, 101, 9000}, {Track::Video, 102, 102, 11970}}},
        ForwardCase{
            "no_keyframe_yet",
            {Video{0, 100, 9000, 0}, Video{0, 101, 9000, 1}, Video{0, 102, 11970, 33, true}, Video{0, 103, 11970, 34}},
            {{Track::Video, 102, 102, 11970}, {Track::Video, 103, 103, 11970}}},
        ForwardCase{"switch_at_a_keyframe",
                    {Video{0, 100, 9000, 0, true}, Video{0, 101, 9000, 1}, Cap{360, 10}, Video{1, 500, 70000, 20},
                     Video{0, 102, 11970, 33}, Video{1, 501, 72970, 66, true}, Video{0, 103, 14940, 67},
                     Video{1, 502, 72970, 68}},
                    {{Track::Video, 100, 100, 9000},
                     {Track::Video, 101, 101, 9000},
                     {Track::Video, 102, 102, 11970},
                     // The new rung goes on one number past the old one and 33 ms later.
                     {Track::Video, 501, 103, 14940},
                     {Track::Video, 502, 104, 14940}}},
        ForwardCase{"reordered_and_repaired_land_on_their_numbers",
                    {Video{0, 100, 9000, 0, true}, Video{0, 102, 9000, 2}, Video{0, 101, 9000, 3},
                     Video{0, 105, 11970, 33}, Video{0, 103, 9000, 40}, Video{0, 104, 11970, 41}},
                    {{Track::Video, 100, 100, 9000},
                     {Track::Video, 102, 102, 9000},
                     {Track::Video, 101, 101, 9000},
                     {Track::Video, 105, 105, 11970},
                     {Track::Video, 103, 103, 9000},
                     {Track::Video, 104, 104, 11970}}},
        ForwardCase{"old_rung_and_early_new_rung_packets_after_the_switch_are_dropped",
                    {Video{0, 100, 9000, 0, true}, Cap{360, 5}, Video{1, 501, 72970, 33, true}, Video{0, 101, 9000, 34},
                     Video{1, 500, 70000, 35}, Video{1, 502, 72970, 36}},
                    {{Track::Video, 100, 100, 9000}, {Track::Video, 501, 101, 11970}, {Track::Video, 502, 102, 11970}}},
        ForwardCase{"input_sequence_and_timestamp_wrap",
                    {Video{0, 65534, 0xFFFFF000u, 0, true}, Video{0, 65535, 0xFFFFF000u, 1},
                     Video{0, 65536, 0x00000100u, 33}, Video{0, 65537, 0x00000100u, 34}},
                    {{Track::Video, 65534, 65534, 0xFFFFF000u},
                     {Track::Video, 65535, 65535, 0xFFFFF000u},
                     {Track::Video, 65536, 65536, 0x00000100u},
                     {Track::Video, 65537, 65537, 0x00000100u}}},
        ForwardCase{"switch_when_the_output_timestamp_wraps",
                    {Video{0, 10, 0xFFFFFF00u, 0, true}, Cap{360, 5}, Video{1, 90000, 123, 33, true}},
                    {{Track::Video, 10, 10, 0xFFFFFF00u}, {Track::Video, 90000, 11, 2714}}},
        ForwardCase{"publishing_leg_replaced",
                    {Video{0, 100, 9000, 0, true}, Audio{20, 480, 0}, Video{0, 101, 11970, 33}, Replace{40},
                     Video{0, 7, 555, 50}, Audio{3000, 100, 53}, Video{0, 8, 555, 66, true}, Video{0, 9, 3525, 99}},
                    {{Track::Video, 100, 100, 9000},
                     {Track::Audio, 20, 20, 480},
                     {Track::Video, 101, 101, 11970},
                     // Audio goes on at once, 53 ms at 48 kHz later; video at the new leg's first keyframe.
                     {Track::Audio, 3000, 21, 3024},
                     {Track::Video, 8, 102, 14940},
                     {Track::Video, 9, 103, 17910}}},
        ForwardCase{"audio_keeps_its_own_numbers_across_a_video_switch",
                    {Audio{50, 960, 0}, Video{0, 100, 9000, 0, true}, Cap{360, 5}, Audio{51, 1920, 20},
                     Video{1, 501, 72970, 33, true}, Audio{52, 2880, 40}},
                    {{Track::Audio, 50, 50, 960},
                     {Track::Video, 100, 100, 9000},
                     {Track::Audio, 51, 51, 1920},
                     {Track::Video, 501, 101, 11970},
                     {Track::Audio, 52, 52, 2880}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ForwarderKeyframes, ViewerRequestsReachTheHostAtMostOncePerRungPer100Ms) {
  // Viewers whose own spacing would let every one of these through.
  Forwarder f(kLadder, 64, Forwarder::kLowLatencyRequestSpacing);
  f.add_viewer(1, std::nullopt, kPlenty, at(0));
  f.add_viewer(2, std::nullopt, kPlenty, at(0));
  // Both start on the top rung: one request for both.
  EXPECT_EQ(f.take_keyframe_requests(), std::vector<std::size_t>{0});
  f.on_packet(Incoming{Track::Video, 0, 1, 0, true, at(1)});
  for (int i = 0; i < 10; ++i)
    f.on_keyframe_request(i % 2 ? 1 : 2, at(1000 + i * 5));
  EXPECT_EQ(f.take_keyframe_requests(), std::vector<std::size_t>{0});
  f.on_keyframe_request(1, at(1150));
  EXPECT_EQ(f.take_keyframe_requests(), std::vector<std::size_t>{0});
}

struct BudgetCase {
  const char* name;
  rtc::Duration spacing;
  std::vector<int> asked_ms;  // one viewer's requests
  std::vector<int> through_ms;
};

class ForwarderRequestBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(ForwarderRequestBudget, AViewersOwnRequestsAreSpaced) {
  const auto& c = GetParam();
  Forwarder f(kLadder, 64, c.spacing);
  f.add_viewer(1, std::nullopt, kPlenty, at(0));
  (void)f.take_keyframe_requests();
  f.on_packet(Incoming{Track::Video, 0, 1, 0, true, at(1)});
  std::vector<int> through;
  for (int ms : c.asked_ms) {
    f.on_keyframe_request(1, at(ms));
    if (!f.take_keyframe_requests().empty()) through.push_back(ms);
  }
  EXPECT_EQ(through, c.through_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Spacing, ForwarderRequestBudget,
    ::testing::Values(BudgetCase{"once_a_second",
                                 Forwarder::kViewerRequestSpacing,
                                 {1000, 1002, 1500, 1999, 2000, 2001, 2600, 3000},
                                 {1000, 2000, 3000}},
                      BudgetCase{"remote_control_every_100ms",
                                 Forwarder::kLowLatencyRequestSpacing,
                                 {1000, 1050, 1099, 1100, 1150, 1200, 1350},
                                 {1000, 1100, 1200, 1350}},
                      // Within the spacing of the last one that went through, a request does not move it on.
                      BudgetCase{"a_refused_request_does_not_restart_the_wait",
                                 Forwarder::kViewerRequestSpacing,
                                 {1000, 1900, 2000},
                                 {1000, 2000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ForwarderKeyframes, AViewerWaitingForItsRungAsksAgainEverySecond) {
  Forwarder f(kLadder, 64);
  f.add_viewer(1, 360, kPlenty, at(0));
  EXPECT_EQ(f.take_keyframe_requests(), std::vector<std::size_t>{1});
  f.tick(at(999));
  EXPECT_TRUE(f.take_keyframe_requests().empty());
  ASSERT_TRUE(f.next_timer());
  f.tick(*f.next_timer());
  EXPECT_EQ(f.take_keyframe_requests(), std::vector<std::size_t>{1});
  f.on_packet(Incoming{Track::Video, 1, 5, 0, true, at(1100)});
  f.tick(at(5000));
  EXPECT_TRUE(f.take_keyframe_requests().empty());
}

TEST(ForwarderKeyframes, AFallingEstimateMovesTheViewerDownAndAsksForThatRung) {
  Forwarder f(kLadder, 64);
  f.add_viewer(1, std::nullopt, kPlenty, at(0));
  (void)f.take_keyframe_requests();
  EXPECT_FALSE(f.on_estimate(1, 700'000, at(100)));
  f.tick(at(100) + LayerChoice::kDownAfter);
  using Change = std::pair<std::uint64_t, std::size_t>;
  EXPECT_EQ(f.take_rung_changes(), (std::vector<Change>{{1, 1}}));
  EXPECT_EQ(f.take_keyframe_requests(), std::vector<std::size_t>{1});
}

}  // namespace
}  // namespace zorvane::roomserver::relay
