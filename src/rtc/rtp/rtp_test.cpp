#include "rtc/rtp/rtp.hpp"

#include <gtest/gtest.h>

namespace zorvane::rtc {
namespace {

ExtensionValues all_values() {
  ExtensionValues v;
  v.audio_level = AudioLevel{true, 42};
  v.abs_send_time = 0x123456;
  v.transport_cc = 0xbeef;
  v.mid = Mid("video0");
  v.rid = Rid("h");
  v.video_orientation = 3;
  v.abs_capture_time = AbsCaptureTime{0x0102030405060708ULL, std::nullopt};
  return v;
}

struct RoundTripCase {
  const char* name;
  std::vector<std::pair<std::uint8_t, Extension>> map;
  bool two_byte_allowed;
  ExtensionValues values;
  ExtensionValues expected;
  std::uint16_t profile;  // 0 when no extension block is expected
};

class RtpHeaderRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RtpHeaderRoundTrip, WritesAndReadsBack) {
  ExtensionMap map;
  for (auto [id, e] : GetParam().map)
    map.set(id, e);
  std::vector<std::uint8_t> packet;
  write_rtp_header(packet, true, 96, 0xfffe, 0xdeadbeef, 0x01020304, GetParam().values, map,
                   GetParam().two_byte_allowed);
  const std::size_t header = packet.size();
  for (int i = 0; i < 100; ++i)
    packet.push_back(static_cast<std::uint8_t>(i));
  auto h = parse_rtp(packet, map);
  ASSERT_TRUE(h) << h.error().text;
  EXPECT_TRUE(h->marker);
  EXPECT_EQ(h->pt, 96);
  EXPECT_EQ(h->seq, 0xfffe);
  EXPECT_EQ(h->timestamp, 0xdeadbeefu);
  EXPECT_EQ(h->ssrc, 0x01020304u);
  EXPECT_EQ(h->header_len, header);
  EXPECT_EQ(h->payload_len, 100u);
  EXPECT_EQ(h->ext, GetParam().expected);
  if (GetParam().profile == 0) {
    EXPECT_EQ(header, 12u);
  } else {
    EXPECT_EQ(packet[12] << 8 | packet[13], GetParam().profile);
    EXPECT_EQ((header - 12) % 4, 0u);
  }
}

ExtensionValues only_tcc_and_mid() {
  ExtensionValues v;
  v.transport_cc = 0xbeef;
  v.mid = Mid("video0");
  return v;
}

INSTANTIATE_TEST_SUITE_P(Rtp, RtpHeaderRoundTrip,
                         ::testing::Values(RoundTripCase{"no_extensions", {}, false, all_values(), {}, 0},
                                           RoundTripCase{"one_byte_defaults_plus_capture_time",
                                                         {{1, Extension::AudioLevel},
                                                          {2, Extension::AbsSendTime},
                                                          {3, Extension::TransportCc},
                                                          {4, Extension::Mid},
                                                          {5, Extension::AbsCaptureTime},
                                                          {10, Extension::Rid},
                                                          {13, Extension::VideoOrientation}},
                                                         false,
                                                         all_values(),
                                                         all_values(),
                                                         0xBEDE},
                                           RoundTripCase{"id_above_14_needs_two_byte",
                                                         {{3, Extension::TransportCc}, {15, Extension::Mid}},
                                                         true,
                                                         all_values(),
                                                         only_tcc_and_mid(),
                                                         0x1000},
                                           RoundTripCase{"id_above_14_dropped_without_allow_mixed",
                                                         {{3, Extension::TransportCc}, {15, Extension::Mid}},
                                                         false,
                                                         all_values(),
                                                         [] {
                                                           ExtensionValues v;
                                                           v.transport_cc = 0xbeef;
                                                           return v;
                                                         }(),
                                                         0xBEDE},
                                           RoundTripCase{"values_without_ids_are_left_out",
                                                         {{3, Extension::TransportCc}},
                                                         false,
                                                         ExtensionValues{},
                                                         {},
                                                         0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Rtp, ReadsChromiumStyleTwoByteBlockWithPaddingAndCsrc) {
  // V=2 P=1 X=1 CC=1; two-byte profile 0x1000; id 9 (mid "1"), a padding byte, id 4 (twcc 0x0102).
  std::vector<std::uint8_t> p = {0xb1, 0xe0, 0x00, 0x05, 0, 0,   0, 9, 0xaa, 0xbb, 0xcc, 0xdd, 1,    2, 3, 4, 0x10,
                                 0x00, 0x00, 0x02, 9,    1, '1', 0, 4, 2,    1,    2,    0xde, 0xad, 0, 0, 3};
  ExtensionMap map;
  map.set(9, Extension::Mid);
  map.set(4, Extension::TransportCc);
  auto h = parse_rtp(p, map);
  ASSERT_TRUE(h) << h.error().text;
  EXPECT_EQ(h->csrc_count, 1);
  EXPECT_TRUE(h->marker);
  EXPECT_EQ(h->pt, 96);
  EXPECT_EQ(h->ext.mid, Mid("1"));
  EXPECT_EQ(h->ext.transport_cc, 0x0102);
  EXPECT_EQ(h->header_len, 28u);
  EXPECT_EQ(h->payload_len, 2u);  // 0xde 0xad, then three bytes of padding
}

// The writer's exact bytes after what the buffer already holds: element heads, values in id order, the length in
// words and zero padding, in both forms.
TEST(Rtp, WritesTheExtensionBlockByteForByteAfterExistingBytes) {
  ExtensionValues v;
  v.transport_cc = 0x0102;
  v.mid = Mid("1");
  v.abs_send_time = 0x0a0b0c;
  struct Case {
    std::uint8_t mid_id;
    std::vector<std::uint8_t> block;  // from the profile on
  };
  const Case cases[] = {
      // 0xBEDE, 3 words: id 2 len 3, id 3 len 2, id 4 len 1, three bytes of padding.
      {4, {0xbe, 0xde, 0, 3, 0x22, 0x0a, 0x0b, 0x0c, 0x31, 0x01, 0x02, 0x40, '1', 0, 0, 0}},
      // 0x1000, 3 words: (2, 3), (3, 2), (15, 1), each with a two-byte head, no padding.
      {15, {0x10, 0x00, 0, 3, 2, 3, 0x0a, 0x0b, 0x0c, 3, 2, 0x01, 0x02, 15, 1, '1'}},
  };
  for (const auto& c : cases) {
    ExtensionMap map;
    map.set(2, Extension::AbsSendTime);
    map.set(3, Extension::TransportCc);
    map.set(c.mid_id, Extension::Mid);
    std::vector<std::uint8_t> out = {0xee, 0xee};
    write_rtp_header(out, false, 96, 7, 9, 0x11223344, v, map, true);
    std::vector<std::uint8_t> want = {0xee, 0xee, 0x90, 96, 0, 7, 0, 0, 0, 9, 0x11, 0x22, 0x33, 0x44};
    want.insert(want.end(), c.block.begin(), c.block.end());
    EXPECT_EQ(out, want) << "mid id " << int{c.mid_id};
  }
}

struct RtpBadCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* error;
};

class RtpMalformed : public ::testing::TestWithParam<RtpBadCase> {};

TEST_P(RtpMalformed, RejectedWithText) {
  auto h = parse_rtp(GetParam().bytes, ExtensionMap::defaults());
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().text, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Rtp, RtpMalformed,
    ::testing::Values(
        RtpBadCase{"short", {0x80, 96, 0, 1}, "RTP: packet too short"},
        RtpBadCase{"version_1", {0x40, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "RTP: not version 2"},
        RtpBadCase{
            "csrc_overrun", {0x82, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}, "RTP: CSRC list overruns the packet"},
        RtpBadCase{"extension_overrun",
                   {0x90, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xbe, 0xde, 0, 2, 0x10, 1, 0, 0},
                   "RTP: extension overruns the packet"},
        RtpBadCase{"element_overrun",
                   {0x90, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xbe, 0xde, 0, 1, 0x1f, 1, 2, 3},
                   "RTP: extension element overruns the block"},
        RtpBadCase{"padding_too_large", {0xa0, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 9}, "RTP: bad padding"},
        RtpBadCase{"padding_zero", {0xa0, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, "RTP: bad padding"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rtp, AbsSendTimeIsSixPointEighteen) {
  using namespace std::chrono;
  EXPECT_EQ(abs_send_time_of(seconds(1)), 1u << 18);
  EXPECT_EQ(abs_send_time_of(milliseconds(500)), 1u << 17);
  EXPECT_EQ(abs_send_time_of(seconds(64)), 0u);  // wraps every 64 s
}

}  // namespace
}  // namespace zorvane::rtc
