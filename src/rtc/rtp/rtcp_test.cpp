#include "rtc/rtp/rtcp.hpp"

#include <gtest/gtest.h>

namespace zorvane::rtc {
namespace {

struct FixtureCase {
  const char* name;
  RtcpPacket packet;
  std::vector<std::uint8_t> bytes;
};

class RtcpFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(RtcpFixtures, WriteGivesTheBytesAndReadGivesThePacket) {
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(write_rtcp(out, GetParam().packet));
  EXPECT_EQ(out, GetParam().bytes);
  auto parsed = parse_rtcp(GetParam().bytes);
  ASSERT_TRUE(parsed) << parsed.error().text;
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ(parsed->front(), GetParam().packet);
}

INSTANTIATE_TEST_SUITE_P(
    Rtcp, RtcpFixtures,
    ::testing::Values(
        FixtureCase{
            "sender_report",
            SenderReport{0x01020304,
                         0xE1A2B3C480000000ULL,
                         0x11223344,
                         10,
                         12000,
                         {{0xAABBCCDD, 64, 3, 0x0001FFFF, 42, 0x12345678, 0x00010000}}},
            {0x81, 200,  0x00, 0x0c, 0x01, 0x02, 0x03, 0x04, 0xE1, 0xA2, 0xB3, 0xC4, 0x80, 0x00, 0x00, 0x00, 0x11, 0x22,
             0x33, 0x44, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x2e, 0xe0, 0xAA, 0xBB, 0xCC, 0xDD, 0x40, 0x00, 0x00, 0x03,
             0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x2A, 0x12, 0x34, 0x56, 0x78, 0x00, 0x01, 0x00, 0x00}},
        FixtureCase{"receiver_report_negative_loss",
                    ReceiverReport{0x05060708, {{0x01020304, 0, -1, 0x00020005, 0, 0, 0}}},
                    {0x81, 201,  0x00, 0x07, 0x05, 0x06, 0x07, 0x08, 0x01, 0x02, 0x03, 0x04, 0x00, 0xff, 0xff, 0xff,
                     0x00, 0x02, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        FixtureCase{"empty_receiver_report", ReceiverReport{0x05060708, {}}, {0x80, 201, 0x00, 0x01, 5, 6, 7, 8}},
        FixtureCase{"sdes_cname",
                    Sdes{{{0x01020304, "abc"}}},
                    {0x81, 202, 0x00, 0x03, 1, 2, 3, 4, 1, 3, 'a', 'b', 'c', 0, 0, 0}},
        // The item ends exactly on a boundary: a whole word of zeros terminates it.
        FixtureCase{"sdes_cname_on_boundary",
                    Sdes{{{0x01020304, "abcdef"}}},
                    {0x81, 202, 0x00, 0x04, 1, 2, 3, 4, 1, 6, 'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0, 0}},
        FixtureCase{"bye_with_reason", Bye{{0x01020304}, "bye"}, {0x81, 203, 0x00, 0x02, 1, 2, 3, 4, 3, 'b', 'y', 'e'}},
        FixtureCase{"nack_pairs_and_wrap",
                    Nack{1, 2, {100, 101, 116, 117, 65535, 0}},
                    {0x81, 205,  0x00, 0x05, 0,    0,    0,    1,    0,    0,    0,    2,
                     0x00, 0x64, 0x80, 0x01, 0x00, 0x75, 0x00, 0x00, 0xff, 0xff, 0x00, 0x01}},
        FixtureCase{"pli", Pli{1, 2}, {0x81, 206, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2}},
        FixtureCase{"fir", Fir{1, {{2, 7}}}, {0x84, 206, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 7, 0, 0, 0}},
        FixtureCase{"remb", Remb{1, 1000000, {2}}, {0x8f, 206, 0x00, 0x05, 0, 0,    0,    1,    0, 0, 0, 0,
                                                    'R',  'E', 'M',  'B',  1, 0x0b, 0xd0, 0x90, 0, 0, 0, 2}},
        FixtureCase{"xr_rrtr_and_dlrr",
                    ExtendedReport{1, 0x0102030405060708ULL, {{2, 0x11111111, 0x00008000}}},
                    {0x80, 207, 0x00, 0x08, 0, 0, 0, 1, 4, 0, 0,    2,    1,    2,    3, 4, 5,    6,
                     7,    8,   5,    0,    0, 3, 0, 0, 0, 2, 0x11, 0x11, 0x11, 0x11, 0, 0, 0x80, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rtcp, RembRoundsDownToItsMantissa) {
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(write_rtcp(out, Remb{1, 1000003, {}}));
  auto parsed = parse_rtcp(out);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::get<Remb>(parsed->at(0)).bitrate, 1000000u);
}

TEST(Rtcp, CompoundKeepsOrderSkipsUnknownAndHonoursPadding) {
  TwccFeedback fb;
  fb.sender_ssrc = 1;
  fb.media_ssrc = 2;
  fb.base_seq = 65534;
  fb.reference_time = 5;
  fb.packets = {std::int16_t{4}, std::nullopt, std::int16_t{300}, std::int16_t{-4}};
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(write_rtcp(out, ReceiverReport{9, {}}));
  ASSERT_TRUE(write_rtcp(out, Sdes{{{9, "cname"}}}));
  // An APP packet, which nobody here reads.
  for (std::uint8_t b : std::vector<std::uint8_t>{0x80, 204, 0x00, 0x02, 0, 0, 0, 9, 'n', 'a', 'm', 'e'})
    out.push_back(b);
  ASSERT_TRUE(write_rtcp(out, fb));
  // A PLI padded by four bytes, the count in the last one.
  for (std::uint8_t b : std::vector<std::uint8_t>{0xa1, 206, 0x00, 0x03, 0, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0, 4})
    out.push_back(b);
  auto parsed = parse_rtcp(out);
  ASSERT_TRUE(parsed) << parsed.error().text;
  ASSERT_EQ(parsed->size(), 4u);
  EXPECT_EQ(std::get<ReceiverReport>((*parsed)[0]).ssrc, 9u);
  EXPECT_EQ(std::get<Sdes>((*parsed)[1]).chunks.at(0).cname, "cname");
  EXPECT_EQ(std::get<TwccFeedback>((*parsed)[2]), fb);
  EXPECT_EQ(std::get<Pli>((*parsed)[3]), (Pli{9, 2}));
}

TEST(Rtcp, RefusesWhatCannotBeWritten) {
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(write_rtcp(out, Nack{1, 2, {}}));
  EXPECT_FALSE(write_rtcp(out, Fir{1, {}}));
  EXPECT_FALSE(write_rtcp(out, ReceiverReport{1, std::vector<ReportBlock>(32)}));
  EXPECT_FALSE(write_rtcp(out, Sdes{{{1, std::string(256, 'x')}}}));
  EXPECT_TRUE(out.empty());
}

struct ErrorCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* error;
};

class RtcpErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RtcpErrors, AreReportedNotCrashed) {
  auto r = parse_rtcp(GetParam().bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Rtcp, RtcpErrors,
    ::testing::Values(ErrorCase{"empty", {}, "RTCP packet truncated"},
                      ErrorCase{"version_1", {0x41, 201, 0, 1, 0, 0, 0, 1}, "RTCP: bad version"},
                      ErrorCase{"length_past_end", {0x80, 201, 0, 2, 0, 0, 0, 1}, "RTCP packet truncated"},
                      ErrorCase{"trailing_bytes", {0x80, 201, 0, 1, 0, 0, 0, 1, 0x80}, "RTCP packet truncated"},
                      ErrorCase{"padding_zero", {0xa0, 201, 0, 1, 0, 0, 0, 0}, "RTCP: bad padding"},
                      ErrorCase{"padding_past_header", {0xa0, 201, 0, 1, 0, 0, 0, 5}, "RTCP: bad padding"},
                      ErrorCase{"block_missing", {0x81, 201, 0, 1, 0, 0, 0, 1}, "RTCP report block truncated"},
                      ErrorCase{"sr_short", {0x80, 200, 0, 1, 0, 0, 0, 1}, "RTCP SR truncated"},
                      ErrorCase{
                          "sdes_unterminated", {0x81, 202, 0, 2, 0, 0, 0, 1, 1, 3, 'a', 'b'}, "RTCP SDES truncated"},
                      ErrorCase{"nack_short", {0x81, 205, 0, 1, 0, 0, 0, 1}, "RTCP NACK truncated"},
                      ErrorCase{"remb_ssrcs_missing",
                                {0x8f, 206, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 'R', 'E', 'M', 'B', 2, 0, 0, 1},
                                "RTCP REMB truncated"},
                      ErrorCase{"xr_block_past_end", {0x80, 207, 0, 2, 0, 0, 0, 1, 4, 0, 0, 2}, "RTCP XR truncated"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::rtc
