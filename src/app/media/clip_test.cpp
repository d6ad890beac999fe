// The replay buffer, the key-frame test, the AV1 rewrite and the writer's failures that need no media.
#include "app/media/clip.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <set>

#include "app/runtime/test_env.hpp"

namespace zorvane::clip {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using runtime::testing::TempDir;

// Far enough from the clock's origin that every window subtraction exists.
const MonoTime kT0 = MonoTime{std::chrono::hours(10)};

rtc::SharedBytes bytes(Bytes b) {
  return rtc::SharedBytes(std::move(b));
}

const Bytes kIdr = {0x65, 0x88, 0x84};
const Bytes kSlice = {0x41, 0x9A, 0x00};

struct KeyCase {
  const char* name;
  VideoCodec codec;
  Bytes payload;
  bool key;
};

class KeyframeStart : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyframeStart, FollowsTheCodecsPacketForm) {
  EXPECT_EQ(payload_starts_keyframe(GetParam().codec, GetParam().payload), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Clip, KeyframeStart,
    ::testing::Values(
        KeyCase{"h264_empty", VideoCodec::H264, {}, false}, KeyCase{"h264_idr", VideoCodec::H264, {0x65, 1}, true},
        KeyCase{"h264_sps", VideoCodec::H264, {0x67, 0x42}, true},
        KeyCase{"h264_pps", VideoCodec::H264, {0x68, 0xCE}, false},
        KeyCase{"h264_slice", VideoCodec::H264, {0x41, 0x9A}, false},
        KeyCase{"h264_stap_sps", VideoCodec::H264, {0x78, 0, 2, 0x67, 0x42, 0, 2, 0x68, 0xCE}, true},
        KeyCase{"h264_stap_pps_then_idr", VideoCodec::H264, {0x78, 0, 1, 0x68, 0, 1, 0x65}, true},
        KeyCase{"h264_stap_pps_only", VideoCodec::H264, {0x78, 0, 2, 0x68, 0xCE}, false},
        KeyCase{"h264_stap_zero_size_skipped", VideoCodec::H264, {0x78, 0, 0, 0, 1, 0x67}, true},
        KeyCase{"h264_stap_size_too_large", VideoCodec::H264, {0x78, 0, 9, 0x67, 0x42}, false},
        KeyCase{"h264_stap_too_short", VideoCodec::H264, {0x78, 0}, false},
        KeyCase{"h264_fu_start_idr", VideoCodec::H264, {0x7C, 0x85}, true},
        KeyCase{"h264_fu_start_sps", VideoCodec::H264, {0x7C, 0x87}, true},
        KeyCase{"h264_fu_middle_idr", VideoCodec::H264, {0x7C, 0x05}, false},
        KeyCase{"h264_fu_start_slice", VideoCodec::H264, {0x7C, 0x81}, false},
        KeyCase{"h264_fu_short", VideoCodec::H264, {0x7C}, false},
        KeyCase{"h264_stap_b", VideoCodec::H264, {0x79, 0, 0, 0, 1, 0x65}, false},
        KeyCase{"h265_empty", VideoCodec::H265, {}, false}, KeyCase{"h265_idr", VideoCodec::H265, {0x26, 0x01}, true},
        KeyCase{"h265_cra", VideoCodec::H265, {0x2A, 0x01}, true},
        KeyCase{"h265_vps", VideoCodec::H265, {0x40, 0x01}, true},
        KeyCase{"h265_pps", VideoCodec::H265, {0x44, 0x01}, true},
        KeyCase{"h265_trail", VideoCodec::H265, {0x02, 0x01}, false},
        KeyCase{"h265_sei", VideoCodec::H265, {0x4E, 0x01}, false},
        KeyCase{"h265_ap_vps", VideoCodec::H265, {0x60, 0x01, 0, 2, 0x40, 0x01}, true},
        KeyCase{"h265_ap_trail_only", VideoCodec::H265, {0x60, 0x01, 0, 2, 0x02, 0x01}, false},
        KeyCase{"h265_ap_size_too_large", VideoCodec::H265, {0x60, 0x01, 0, 7, 0x40, 0x01}, false},
        KeyCase{"h265_ap_too_short", VideoCodec::H265, {0x60, 0x01, 0}, false},
        KeyCase{"h265_fu_start_idr", VideoCodec::H265, {0x62, 0x01, 0x93}, true},
        KeyCase{"h265_fu_middle_idr", VideoCodec::H265, {0x62, 0x01, 0x13}, false},
        KeyCase{"h265_fu_start_trail", VideoCodec::H265, {0x62, 0x01, 0x81}, false},
        KeyCase{"h265_fu_short", VideoCodec::H265, {0x62, 0x01}, false},
        KeyCase{"h265_paci", VideoCodec::H265, {0x64, 0x01, 0x93}, false},
        KeyCase{"vp9_start_intra", VideoCodec::Vp9, {0x08, 0}, true},
        KeyCase{"vp9_start_intra_with_picture_id", VideoCodec::Vp9, {0x88, 0x01}, true},
        KeyCase{"vp9_start_inter", VideoCodec::Vp9, {0x48, 0}, false},
        KeyCase{"vp9_middle", VideoCodec::Vp9, {0x00, 0}, false}, KeyCase{"vp9_empty", VideoCodec::Vp9, {}, false},
        KeyCase{"av1_new_sequence", VideoCodec::Av1, {0x18, 0x0A}, true},
        KeyCase{"av1_sequence_header_without_n", VideoCodec::Av1, {0x10, 0x0A, 0x0B}, false},
        KeyCase{"av1_empty", VideoCodec::Av1, {}, false}, KeyCase{"vp8_key", VideoCodec::Vp8, {0x10, 0x00}, true},
        KeyCase{"vp8_inter", VideoCodec::Vp8, {0x10, 0x01}, false},
        KeyCase{"vp8_not_start", VideoCodec::Vp8, {0x00, 0x00}, false},
        KeyCase{"vp8_second_partition", VideoCodec::Vp8, {0x11, 0x00}, false},
        KeyCase{"vp8_picture_id_15_bits", VideoCodec::Vp8, {0x90, 0x80, 0x81, 0x23, 0x00}, true},
        KeyCase{"vp8_picture_id_7_bits", VideoCodec::Vp8, {0x90, 0x80, 0x05, 0x00}, true},
        KeyCase{"vp8_tl0_and_tid", VideoCodec::Vp8, {0x90, 0x60, 0x05, 0x01, 0x00}, true},
        KeyCase{"vp8_header_past_end", VideoCodec::Vp8, {0x90, 0x60, 0x05, 0x01}, false},
        KeyCase{"vp8_extension_missing", VideoCodec::Vp8, {0x90}, false},
        KeyCase{"vp8_picture_id_missing", VideoCodec::Vp8, {0x90, 0x80}, false},
        KeyCase{"vp8_empty", VideoCodec::Vp8, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// 30 frames per second, one packet each, a key frame every `gop` frames.
void push_frames(ReplayBuffer& b, MonoTime from, int frames, int gop, std::chrono::nanoseconds window,
                 std::uint32_t ts0 = 0) {
  for (int i = 0; i < frames; ++i) {
    const auto at = from + std::chrono::nanoseconds(std::int64_t{i} * 1'000'000'000 / 30);
    b.push_video(at, std::nullopt, ts0 + static_cast<std::uint32_t>(i) * 3000, true,
                 bytes(i % gop == 0 ? kIdr : kSlice), window);
  }
}

TEST(ReplayBuffer, WithoutCodecVideoIsDroppedAndAudioKept) {
  ReplayBuffer b;
  b.push_video(kT0, 1, 0, true, bytes(kIdr), 30s);
  b.push_audio(kT0, std::nullopt, 0, false, bytes({1, 2}), 30s);
  EXPECT_TRUE(b.video.empty());
  EXPECT_EQ(b.video_bytes, 0u);
  ASSERT_EQ(b.audio.size(), 1u);
  EXPECT_EQ(b.audio[0].sequence, 0);
  EXPECT_EQ(b.next_audio_sequence, 1);
  EXPECT_FALSE(b.snapshot(kT0, 30s));
}

TEST(ReplayBuffer, BeforeTheFirstKeyFrameEverythingIsKeptButNoSnapshot) {
  ReplayBuffer b;
  b.set_codec(VideoCodec::H264);
  for (int i = 0; i < 100; ++i)
    b.push_video(kT0 + i * 100ms, std::nullopt, static_cast<std::uint32_t>(i) * 9000, true, bytes(kSlice), 5s);
  EXPECT_EQ(b.video.size(), 100u);
  EXPECT_EQ(b.video_bytes, 300u);
  EXPECT_FALSE(b.snapshot(kT0 + 10s, 5s));
}

TEST(ReplayBuffer, OnlyTheFirstPacketOfAKeyFrameIsMarked) {
  ReplayBuffer b;
  b.set_codec(VideoCodec::H264);
  // SPS, PPS and two IDR slices of one frame, then the next key frame.
  b.push_video(kT0, std::nullopt, 1000, false, bytes({0x67, 0x42}), 30s);
  b.push_video(kT0, std::nullopt, 1000, false, bytes({0x68, 0xCE}), 30s);
  b.push_video(kT0, std::nullopt, 1000, false, bytes(kIdr), 30s);
  b.push_video(kT0, std::nullopt, 1000, true, bytes(kIdr), 30s);
  b.push_video(kT0 + 33ms, std::nullopt, 4000, true, bytes(kIdr), 30s);
  std::vector<bool> marks;
  for (const auto& p : b.video)
    marks.push_back(p.keyframe_start);
  EXPECT_EQ(marks, (std::vector<bool>{true, false, false, false, true}));
  EXPECT_EQ(b.video[3].sequence, 3);
  EXPECT_EQ(b.video[3].marker, 1);
}

TEST(ReplayBuffer, ThirtySecondWindowWithTenSecondKeyFramesHoldsThirtyToFortySeconds) {
  ReplayBuffer b;
  b.set_codec(VideoCodec::H264);
  push_frames(b, kT0, 30 * 100, 300, 30s);
  const auto span = b.video.back().arrival - b.video.front().arrival;
  EXPECT_GE(span, 30s);
  EXPECT_LE(span, 40s);
  EXPECT_TRUE(b.video.front().keyframe_start);
  std::uint64_t sum = 0;
  for (const auto& p : b.video)
    sum += p.payload.size();
  EXPECT_EQ(b.video_bytes, sum);
}

TEST(ReplayBuffer, AGopLongerThanTheWindowIsNotCut) {
  ReplayBuffer b;
  b.set_codec(VideoCodec::H264);
  push_frames(b, kT0, 30 * 60, 30 * 60, 10s);
  EXPECT_EQ(b.video.size(), 30u * 60);
  // The next key frame lets the window cut everything older than the newest key at or before the cut-off.
  b.push_video(kT0 + 60s, std::nullopt, 30 * 60 * 3000, true, bytes(kIdr), 10s);
  EXPECT_EQ(b.video.size(), 30u * 60 + 1);
  b.push_video(kT0 + 71s, std::nullopt, 30 * 71 * 3000, true, bytes(kIdr), 10s);
  EXPECT_EQ(b.video.size(), 2u);
}

TEST(ReplayBuffer, CapBoundsTheVideoOfOneSharedPayloadPushedManyTimes) {
  ReplayBuffer b;
  b.set_codec(VideoCodec::H264);
  Bytes big(1 << 20, 0);
  big[0] = 0x41;
  const rtc::SharedBytes shared{std::move(big)};
  b.push_video(kT0, std::nullopt, 0, true, bytes(kIdr), 3600s);
  for (int i = 1; i <= 1000; ++i)
    b.push_video(kT0 + i * 1ms, std::nullopt, static_cast<std::uint32_t>(i) * 90, true, shared, 3600s);
  EXPECT_LE(b.video_bytes, kVideoCap);
  EXPECT_EQ(b.video_bytes, 400u * (1 << 20));
  EXPECT_EQ(b.video.size(), 400u);
  EXPECT_EQ(shared.use_count(), 401) << "the payload is shared, never copied";
  // The key frame went with the cap: nothing to snapshot until the next one.
  EXPECT_FALSE(b.snapshot(kT0 + 2s, 30s));
}

TEST(ReplayBuffer, SameCodecKeepsAndAnotherEmptiesBothQueues) {
  ReplayBuffer b;
  b.set_codec(VideoCodec::Vp8);
  b.push_video(kT0, std::nullopt, 0, true, bytes({0x10, 0x00}), 30s);
  b.push_audio(kT0, std::nullopt, 0, false, bytes({1}), 30s);
  b.set_codec(VideoCodec::Vp8);
  EXPECT_EQ(b.video.size(), 1u);
  EXPECT_EQ(b.audio.size(), 1u);
  b.set_codec(VideoCodec::Vp9);
  EXPECT_TRUE(b.video.empty());
  EXPECT_TRUE(b.audio.empty());
  EXPECT_EQ(b.video_bytes, 0u);
  EXPECT_EQ(b.next_video_sequence, 0);
  EXPECT_EQ(b.next_audio_sequence, 0);
  EXPECT_EQ(b.codec, VideoCodec::Vp9);
}

TEST(ReplayBuffer, AudioFollowsTheOldestVideoOrTheWindow) {
  ReplayBuffer b;
  b.set_codec(VideoCodec::H264);
  for (int i = 0; i < 100; ++i)
    b.push_audio(kT0 + i * 1s, std::nullopt, static_cast<std::uint32_t>(i) * 48000, false, bytes({1}), 10s);
  // No video: now − (10 s + 30 s).
  EXPECT_EQ(b.audio.front().arrival, kT0 + 59s);
  b.push_video(kT0 + 95s, std::nullopt, 0, true, bytes(kIdr), 10s);
  EXPECT_EQ(b.audio.front().arrival, kT0 + 94s);
}

TEST(ReplayBuffer, SnapshotStartsAtTheLastKeyFrameBeforeTheLength) {
  ReplayBuffer b;
  b.set_codec(VideoCodec::H264);
  push_frames(b, kT0, 30 * 40, 30 * 5, 60s);
  for (int i = 0; i < 40 * 50; ++i)
    b.push_audio(kT0 + i * 20ms, std::nullopt, static_cast<std::uint32_t>(i) * 960, false, bytes({1}), 60s);
  const MonoTime now = kT0 + 40s;
  auto snap = b.snapshot(now, 12s);
  ASSERT_TRUE(snap);
  // Keys at 0, 5, … 35 s; now − 12 s = 28 s: the clip starts at the key of 25 s.
  EXPECT_EQ(snap->video.front().timestamp, 25u * 90000);
  EXPECT_TRUE(snap->video.front().keyframe_start);
  EXPECT_EQ(snap->video.size(), 15u * 30);
  EXPECT_EQ(snap->audio.front().arrival, kT0 + 25s);
  EXPECT_EQ(snap->codec, VideoCodec::H264);
  // Longer than the buffer: the oldest key frame.
  EXPECT_EQ(b.snapshot(now, 100s)->video.front().timestamp, 0u);
  // The buffer is unchanged.
  EXPECT_EQ(b.video.size(), 30u * 40);
}

TEST(ReplayBuffer, SnapshotOrdersWrappedSequencesAndDropsDuplicates) {
  ReplayBuffer b;
  b.set_codec(VideoCodec::H264);
  const std::vector<std::uint16_t> arrival_order = {65533, 65535, 65534, 65535, 1, 0, 2};
  std::uint32_t ts = 0;
  for (std::size_t i = 0; i < arrival_order.size(); ++i) {
    const bool key = i == 0;
    b.push_video(kT0 + i * 1ms, arrival_order[i], ts, false,
                 bytes(key ? kIdr : Bytes{0x41, static_cast<std::uint8_t>(i)}), 30s);
  }
  auto snap = b.snapshot(kT0 + 1s, 30s);
  ASSERT_TRUE(snap);
  std::vector<std::uint16_t> seqs;
  for (const auto& p : snap->video)
    seqs.push_back(p.sequence);
  EXPECT_EQ(seqs, (std::vector<std::uint16_t>{65533, 65534, 65535, 0, 1, 2}));
  // The first copy of the retransmitted 65535 is the one kept.
  EXPECT_EQ(snap->video[2].payload.span()[1], 1);
}

TEST(ReplayBuffer, SnapshotStartsAtTheKeyFramesFirstPacketWhenAnOlderOneCameLate) {
  ReplayBuffer b;
  b.set_codec(VideoCodec::H264);
  b.push_video(kT0, 10, 3000, false, bytes(kIdr), 30s);       // the key frame, first packet
  b.push_video(kT0 + 1ms, 9, 0, true, bytes(kSlice), 30s);    // the frame before it, late
  b.push_video(kT0 + 2ms, 11, 3000, true, bytes(kIdr), 30s);  // the key frame's second packet
  b.push_video(kT0 + 30ms, 12, 6000, true, bytes(kSlice), 30s);
  auto snap = b.snapshot(kT0 + 1s, 30s);
  ASSERT_TRUE(snap);
  std::vector<std::uint16_t> seqs;
  for (const auto& p : snap->video)
    seqs.push_back(p.sequence);
  EXPECT_EQ(seqs, (std::vector<std::uint16_t>{10, 11, 12}));
}

TEST(ReplayBuffer, ClearVideoKeepsAudio) {
  ReplayBuffer b;
  b.set_codec(VideoCodec::H264);
  b.push_video(kT0, std::nullopt, 0, true, bytes(kIdr), 30s);
  b.push_audio(kT0, std::nullopt, 0, false, bytes({1}), 30s);
  b.clear_video();
  EXPECT_TRUE(b.video.empty());
  EXPECT_EQ(b.video_bytes, 0u);
  EXPECT_EQ(b.audio.size(), 1u);
  EXPECT_EQ(b.next_video_sequence, 1) << "the own numbering runs on";
}

struct ObuCase {
  const char* name;
  Bytes payload;
  std::optional<Bytes> out;
};

class Av1Elements : public ::testing::TestWithParam<ObuCase> {};

TEST_P(Av1Elements, RewriteOrLeave) {
  EXPECT_EQ(av1_obu_elements(GetParam().payload), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Clip, Av1Elements,
    ::testing::Values(
        ObuCase{"empty", {}, std::nullopt}, ObuCase{"header_only", {0x18}, std::nullopt},
        ObuCase{"no_size_field", {0x10, 0x30, 1, 2, 3}, std::nullopt},
        ObuCase{"one_with_size", {0x10, 0x32, 0x03, 1, 2, 3}, Bytes{0x10, 0x30, 1, 2, 3}},
        ObuCase{"two_elements",
                {0x20, 0x03, 0x0A, 0x01, 0xAA, 0x32, 0x02, 0xBB, 0xCC},
                Bytes{0x20, 0x02, 0x08, 0xAA, 0x30, 0xBB, 0xCC}},
        ObuCase{"count_free", {0x00, 0x03, 0x0A, 0x01, 0xAA}, Bytes{0x00, 0x02, 0x08, 0xAA}},
        ObuCase{"count_free_not_filled", {0x00, 0x05, 0x0A, 0x01, 0xAA}, std::nullopt},
        ObuCase{"count_free_empty_element", {0x00, 0x00}, std::nullopt},
        ObuCase{"forbidden_bit", {0x10, 0xB2, 0x01, 0x00}, std::nullopt},
        ObuCase{"size_shorter_than_data", {0x10, 0x32, 0x01, 1, 2}, std::nullopt},
        ObuCase{"size_longer_than_data", {0x10, 0x32, 0x05, 1, 2}, std::nullopt},
        ObuCase{"continues_in_next_packet", {0x50, 0x32, 0x05, 1, 2}, Bytes{0x50, 0x30, 1, 2}},
        ObuCase{
            "continuation_kept", {0xA0, 0x02, 0xFF, 0xFF, 0x32, 0x01, 0x07}, Bytes{0xA0, 0x02, 0xFF, 0xFF, 0x30, 0x07}},
        ObuCase{"only_continuation", {0x90, 0xFF, 0xFF}, std::nullopt},
        ObuCase{"extension_byte", {0x10, 0x36, 0xE8, 0x01, 0x09}, Bytes{0x10, 0x34, 0xE8, 0x09}},
        ObuCase{"extension_missing", {0x10, 0x36}, std::nullopt},
        ObuCase{"size_of_nine_bytes", {0x10, 0x32, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, std::nullopt},
        ObuCase{"element_length_beyond_payload", {0x20, 0x09, 0x0A, 0x01}, std::nullopt},
        ObuCase{"long_length_prefix", {0x00, 0x83, 0x00, 0x0A, 0x01, 0xAA}, Bytes{0x00, 0x02, 0x08, 0xAA}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClipLabel, KeepsAsciiLettersDigitsSpacesDashAndUnderscore) {
  EXPECT_EQ(sanitize_label("Zé"), "Z_");
  EXPECT_EQ(sanitize_label("a/b"), "a_b");
  EXPECT_EQ(sanitize_label("../../x"), "______x");
  EXPECT_EQ(sanitize_label("  Ana Lú 2/x  "), "Ana L_ 2_x");
  EXPECT_EQ(sanitize_label("minha-transmissao"), "minha-transmissao");
  EXPECT_EQ(sanitize_label("   "), "clipe");
  EXPECT_EQ(sanitize_label(""), "clipe");
  EXPECT_EQ(sanitize_label("a\xC3"), "a_");
  EXPECT_EQ(sanitize_label("😀x"), "_x");
}

TEST(ClipPipeline, TextPerCodec) {
  EXPECT_EQ(clip_pipeline_description(VideoCodec::Vp8, false),
            "appsrc name=v format=time caps=\"application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,"
            "payload=96\" ! rtpvp8depay ! webmmux name=mux ! fdsink name=file");
  EXPECT_EQ(clip_pipeline_description(VideoCodec::H264, true),
            "appsrc name=v format=time caps=\"application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,"
            "payload=96\" ! rtph264depay ! h264parse ! video/x-h264,stream-format=avc,alignment=au ! mp4mux "
            "name=mux faststart=true ! fdsink name=file appsrc name=a format=time caps=\"application/x-rtp,"
            "media=audio,encoding-name=OPUS,clock-rate=48000,payload=111\" ! rtpopusdepay ! opusparse ! mux.");
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

ClipSnapshot key_only_snapshot() {
  ClipSnapshot s;
  s.video.push_back(ReplayPacket{kT0, bytes(kIdr), 0, 0, 1, true});
  return s;
}

TEST(WriteClip, AFolderThatIsAFileIsRefused) {
  TempDir tmp;
  const auto file = tmp.path() / "clips";
  std::ofstream(file) << "x";
  auto r = write_clip(ClipRequest{key_only_snapshot(), file, "Ana"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind(fmt::format("não foi possível criar a pasta {}: ", file.string()), 0), 0u) << r.error();
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"clips"}));
}

std::string stamp_at(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
  return text;
}

TEST(WriteClip, NinetyNineTakenNamesRefuseTheClip) {
  TempDir tmp;
  // Every name of the next seconds is taken, so the second the writer reads does not matter.
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 1; t <= now + 5; ++t) {
    const std::string base = "Ana_" + stamp_at(t);
    std::ofstream(tmp.path() / (base + ".mp4")) << "x";
    for (int n = 2; n <= 99; ++n)
      std::ofstream(tmp.path() / fmt::format("{}-{}.mp4", base, n)) << "x";
  }
  const auto before = names_in(tmp.path());
  auto r = write_clip(ClipRequest{key_only_snapshot(), tmp.path(), "Ana"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("já existem 99 clipes chamados Ana_", 0), 0u) << r.error();
  EXPECT_EQ(names_in(tmp.path()), before);
}

}  // namespace
}  // namespace zorvane::clip
