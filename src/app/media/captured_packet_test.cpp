#include "app/media/captured_packet.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::capture {
namespace {

using namespace std::chrono_literals;

using Ext = std::pair<std::uint64_t, std::uint64_t>;

const runtime::MonoTime kBase{std::chrono::hours(5)};

CapturedPacket captured_packet(PacketTrack track, std::chrono::nanoseconds elapsed, std::uint32_t rtp,
                               std::uint64_t epoch = 0) {
  CapturedPacket p;
  p.track = track;
  p.arrival = kBase + elapsed;
  p.rtp_timestamp = rtp;
  p.epoch = epoch;
  return p;
}

TEST(RtpClock, FollowsThePayloaderWithinOnePipeline) {
  RtpClockState state{kBase, {}};
  EXPECT_EQ(rtp_timestamp_extend(state, captured_packet(track::Video{0}, 1s, 1000)), Ext(90000, 90000));
  EXPECT_EQ(rtp_timestamp_extend(state, captured_packet(track::Video{0}, 5s, 4000)).first, 93000u)
      << "arrival time plays no part within one epoch";
}

TEST(RtpClock, WrapsForward) {
  RtpClockState state{kBase, {}};
  std::uint32_t near_wrap = std::numeric_limits<std::uint32_t>::max() - 295;  // 2^32 − 296
  auto first = rtp_timestamp_extend(state, captured_packet(track::Video{1}, 1s, near_wrap)).first;
  EXPECT_EQ(rtp_timestamp_extend(state, captured_packet(track::Video{1}, 1s, 200)).first, first + 496);
  // A step back counts as a long step forward.
  EXPECT_EQ(rtp_timestamp_extend(state, captured_packet(track::Video{1}, 1s, 100)).first,
            first + 496 + (1ULL << 32) - 100);
}

TEST(RtpClock, NewEpochJumpsToWallClockButNeverBack) {
  RtpClockState state{kBase, {}};
  rtp_timestamp_extend(state, captured_packet(track::Video{0}, 1s, 1000));
  rtp_timestamp_extend(state, captured_packet(track::Video{0}, 1s, 4000));  // highest 93000
  auto early = rtp_timestamp_extend(state, captured_packet(track::Video{0}, 500ms, 777, 1));
  EXPECT_EQ(early, Ext(93001, 93001));
  EXPECT_EQ(rtp_timestamp_extend(state, captured_packet(track::Video{0}, 600ms, 777 + 3000, 1)).first, 96001u);

  RtpClockState late{kBase, {}};
  rtp_timestamp_extend(late, captured_packet(track::Video{0}, 1s, 1000));
  rtp_timestamp_extend(late, captured_packet(track::Video{0}, 1s, 4000));
  EXPECT_EQ(rtp_timestamp_extend(late, captured_packet(track::Video{0}, 2s, 5, 1)).first, 180000u);
}

TEST(RtpClock, TracksKeepTheirOwnClocksAndRates) {
  RtpClockState state{kBase, {}};
  EXPECT_EQ(rtp_timestamp_extend(state, captured_packet(track::Audio{}, 1s, 7)).first, 48000u);
  EXPECT_EQ(rtp_timestamp_extend(state, captured_packet(track::Video{kLightLayerSlot}, 2s, 7)).first, 180000u);
  EXPECT_EQ(rtp_timestamp_extend(state, captured_packet(track::Audio{}, 3s, 967)).first, 48960u);
  EXPECT_EQ(rtp_timestamp_extend(state, captured_packet(track::Video{0}, -1s, 7)).first, 0u)
      << "before the base counts as 0";
}

TEST(PacketCounters, StartAtTheHookAndRunPerTrack) {
  PacketCounters counters(42);
  EXPECT_EQ(counters.next(track::Video{0}), 42u);
  EXPECT_EQ(counters.next(track::Video{0}), 43u);
  EXPECT_EQ(counters.next(track::Video{1}), 42u);
  EXPECT_EQ(counters.next(track::Audio{}), 42u);
}

struct SeqCase {
  const char* name;
  std::optional<std::string_view> value;
  std::uint64_t start;
  friend void PrintTo(const SeqCase& c, std::ostream* os) { *os << c.name; }
};

class SeqAdvance : public ::testing::TestWithParam<SeqCase> {};

TEST_P(SeqAdvance, ParsesOnlyAPlainNumber) {
  EXPECT_EQ(parse_seq_advance(GetParam().value), GetParam().start);
}

INSTANTIATE_TEST_SUITE_P(Packets, SeqAdvance,
                         ::testing::Values(SeqCase{"absent", std::nullopt, 0}, SeqCase{"plus", "+42", 42},
                                           SeqCase{"blanks", " 7 \t", 7}, SeqCase{"negative", "-1", 0},
                                           SeqCase{"letters", "abc", 0}, SeqCase{"lone_plus", "+", 0},
                                           SeqCase{"empty", "", 0}, SeqCase{"two_signs", "++3", 0},
                                           SeqCase{"max", "18446744073709551615", 18446744073709551615ULL},
                                           SeqCase{"above_u64", "18446744073709551616", 0},
                                           SeqCase{"trailing", "12x", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// An appsrc of RTP packets straight into an appsink that carries the real callback.
class RtpSink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  void SetUp() override {
    pipeline_ = gst_parse_launch(
        "appsrc name=in is-live=true format=time caps=application/x-rtp ! appsink name=out sync=false", nullptr);
    ASSERT_NE(pipeline_, nullptr);
    in_ = gst_bin_get_by_name(GST_BIN(pipeline_), "in");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    auto [tx, rx] = runtime::bounded<CapturedPacket>(capacity_);
    rx_ = std::move(rx);
    install_rtp_sink(GST_APP_SINK(out), RtpSinkContext{track::Video{2}, tx, dropped_, 9});
    gst_object_unref(out);
    ASSERT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  }
  void TearDown() override {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(in_);
    gst_object_unref(pipeline_);
  }

  void push(std::uint32_t timestamp, bool marker, std::size_t payload, std::optional<GstClockTime> pts) {
    GstBuffer* buffer = gst_rtp_buffer_new_allocate(static_cast<guint>(payload), 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
    gst_rtp_buffer_set_timestamp(&rtp, timestamp);
    gst_rtp_buffer_set_marker(&rtp, marker);
    gst_rtp_buffer_set_payload_type(&rtp, 96);
    auto* bytes = static_cast<std::uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
    for (std::size_t i = 0; i < payload; ++i)
      bytes[i] = static_cast<std::uint8_t>(i);
    gst_rtp_buffer_unmap(&rtp);
    GST_BUFFER_PTS(buffer) = pts ? *pts : GST_CLOCK_TIME_NONE;
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(in_), buffer), GST_FLOW_OK);
  }

  // Waits (generously) until the queue holds `count` packets or `dropped` reaches `drops`.
  void settle(std::function<bool()> done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
  }

  std::size_t capacity_ = 2;
  GstElement* pipeline_ = nullptr;
  GstElement* in_ = nullptr;
  runtime::Receiver<CapturedPacket> rx_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

TEST_F(RtpSink, CopiesPayloadAndHeaderFields) {
  push(1234, true, 5, 777);
  push(1300, false, 0, std::nullopt);
  std::vector<CapturedPacket> got;
  settle([&] {
    while (auto p = rx_.try_receive())
      got.push_back(std::move(*p));
    return got.size() == 2;
  });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<track::Video>(got[0].track).layer, 2u);
  EXPECT_EQ(got[0].epoch, 9u);
  EXPECT_EQ(got[0].rtp_timestamp, 1234u);
  EXPECT_TRUE(got[0].marker);
  EXPECT_EQ(got[0].pts, std::optional<std::uint64_t>(777));
  EXPECT_EQ(std::vector<std::uint8_t>(got[0].payload.span().begin(), got[0].payload.span().end()),
            (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(got[1].marker);
  EXPECT_FALSE(got[1].pts.has_value());
  EXPECT_TRUE(got[1].payload.empty()) << "an empty payload is still a packet";
  EXPECT_EQ(dropped_->load(), 0u);
}

TEST_F(RtpSink, FullQueueDropsAndCountsThenTakesAgain) {
  push(1, false, 3, 1);
  push(2, false, 3, 2);
  push(3, false, 3, 3);
  settle([&] { return dropped_->load() == 1; });
  EXPECT_EQ(dropped_->load(), 1u) << "the third packet found the queue of two full";
  ASSERT_TRUE(rx_.try_receive().has_value());
  push(4, false, 3, 4);
  std::vector<std::uint32_t> seen;
  settle([&] {
    while (auto p = rx_.try_receive())
      seen.push_back(p->rtp_timestamp);
    return seen.size() == 2;
  });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 4}));
  EXPECT_EQ(dropped_->load(), 1u);
}

TEST_F(RtpSink, ClosedQueueCountsAsDropped) {
  rx_.close();
  push(1, false, 3, 1);
  settle([&] { return dropped_->load() == 1; });
  EXPECT_EQ(dropped_->load(), 1u);
}

}  // namespace
}  // namespace zorvane::capture
