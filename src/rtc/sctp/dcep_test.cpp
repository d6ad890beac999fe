#include "rtc/sctp/dcep.hpp"

#include <gtest/gtest.h>

namespace zorvane::rtc {
namespace {

TEST(Dcep, OpenHasTheWireLayout) {
  DcepOpen open;
  open.type = DcepChannelType::PartialReliableRexmitUnordered;
  open.priority = dcep_priority::kHigh;
  open.reliability_value = 0x01020304;
  open.label = "control-lossy";
  open.protocol = "p";
  const std::vector<std::uint8_t> expected = {0x03, 0x81, 0x02, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00,
                                              0x0d, 0x00, 0x01, 'c',  'o',  'n',  't',  'r',  'o',
                                              'l',  '-',  'l',  'o',  's',  's',  'y',  'p'};
  EXPECT_EQ(encode_dcep(open), expected);
  auto back = parse_dcep(expected);
  ASSERT_TRUE(back.has_value()) << back.error().text;
  EXPECT_EQ(std::get<DcepOpen>(*back), open);
  EXPECT_FALSE(open.ordered());
  EXPECT_EQ(open.reliability(), DataChannelReliability::MaxRetransmits);
}

TEST(Dcep, AckIsOneByte) {
  EXPECT_EQ(encode_dcep(DcepAck{}), std::vector<std::uint8_t>{0x02});
  auto m = parse_dcep(std::vector<std::uint8_t>{0x02});
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(std::holds_alternative<DcepAck>(*m));
}

struct TypeCase {
  const char* name;
  bool ordered;
  DataChannelReliability reliability;
  std::uint8_t wire;
};

class DcepChannelTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DcepChannelTypes, MapBothWays) {
  const auto& c = GetParam();
  EXPECT_EQ(static_cast<std::uint8_t>(dcep_channel_type(c.ordered, c.reliability)), c.wire);
  std::vector<std::uint8_t> bytes = {0x03, c.wire, 0x01, 0x00, 0, 0, 0, 7, 0, 0, 0, 0};
  auto m = parse_dcep(bytes);
  ASSERT_TRUE(m.has_value()) << m.error().text;
  const auto& open = std::get<DcepOpen>(*m);
  EXPECT_EQ(open.ordered(), c.ordered);
  EXPECT_EQ(open.reliability(), c.reliability);
  EXPECT_EQ(open.reliability_value, 7u);
  EXPECT_EQ(open.priority, dcep_priority::kNormal);
}

INSTANTIATE_TEST_SUITE_P(
    Dcep, DcepChannelTypes,
    ::testing::Values(TypeCase{"reliable", true, DataChannelReliability::Reliable, 0x00},
                      TypeCase{"reliable_unordered", false, DataChannelReliability::Reliable, 0x80},
                      TypeCase{"rexmit", true, DataChannelReliability::MaxRetransmits, 0x01},
                      TypeCase{"rexmit_unordered", false, DataChannelReliability::MaxRetransmits, 0x81},
                      TypeCase{"timed", true, DataChannelReliability::MaxPacketLifetime, 0x02},
                      TypeCase{"timed_unordered", false, DataChannelReliability::MaxPacketLifetime, 0x82}),
    [](const auto& info) { return std::string(info.param.name); });

struct DcepBadCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::string error;
};

class DcepRejects : public ::testing::TestWithParam<DcepBadCase> {};

TEST_P(DcepRejects, WithItsText) {
  auto m = parse_dcep(GetParam().bytes);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().text, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Dcep, DcepRejects,
                         ::testing::Values(DcepBadCase{"empty", {}, "data channel: empty control message"},
                                           DcepBadCase{
                                               "unknown_message", {0x04}, "data channel: unknown control message"},
                                           DcepBadCase{"short_open",
                                                       {0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0},
                                                       "data channel: short open message"},
                                           DcepBadCase{"unknown_channel_type",
                                                       {0x03, 0x03, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
                                                       "data channel: unknown channel type"},
                                           DcepBadCase{"label_past_end",
                                                       {0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 5, 0, 0, 'a', 'b'},
                                                       "data channel: open message shorter than its lengths"},
                                           DcepBadCase{"protocol_past_end",
                                                       {0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 1, 0, 2, 'a', 'b'},
                                                       "data channel: open message shorter than its lengths"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::rtc
