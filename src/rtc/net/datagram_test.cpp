#include "rtc/net/datagram.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zorvane::rtc {
namespace {

struct DemuxCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::optional<Datagram::Kind> kind;
  const char* error;
};

class DatagramDemux : public ::testing::TestWithParam<DemuxCase> {};

TEST_P(DatagramDemux, ClassifiesByFirstByte) {
  auto bytes = GetParam().bytes;
  auto d = Datagram::parse(std::move(bytes));
  if (GetParam().kind) {
    ASSERT_TRUE(d.has_value()) << d.error().text;
    EXPECT_EQ(d->kind(), *GetParam().kind);
  } else {
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(fmt::format("{}", d.error()), GetParam().error);
  }
}

std::vector<std::uint8_t> filled(std::uint8_t first, std::uint8_t second, std::size_t n) {
  std::vector<std::uint8_t> v(n, 0);
  v[0] = first;
  v[1] = second;
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Net, DatagramDemux,
    ::testing::Values(DemuxCase{"stun", filled(0, 1, 20), Datagram::Kind::Stun, ""},
                      DemuxCase{"stun_short", filled(1, 1, 19), std::nullopt, "STUN datagram of 19 bytes"},
                      DemuxCase{"dtls_handshake", filled(22, 0xfe, 13), Datagram::Kind::Dtls, ""},
                      DemuxCase{"dtls_upper_edge", filled(63, 0, 13), Datagram::Kind::Dtls, ""},
                      DemuxCase{"rtp_vp8", filled(0x80, 96, 12), Datagram::Kind::Rtp, ""},
                      DemuxCase{"rtp_marker_set", filled(0x80, 0x80 | 111, 12), Datagram::Kind::Rtp, ""},
                      DemuxCase{"rtcp_sr", filled(0x80, 200, 8), Datagram::Kind::Rtcp, ""},
                      DemuxCase{"rtcp_psfb", filled(0x81, 206, 12), Datagram::Kind::Rtcp, ""},
                      DemuxCase{"turn_channel_data", filled(64, 0, 20), std::nullopt,
                                "unknown datagram (first byte 64)"},
                      DemuxCase{"zrtp_range", filled(16, 0, 20), std::nullopt, "unknown datagram (first byte 16)"},
                      DemuxCase{"empty", {}, std::nullopt, "empty datagram"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::rtc
