#include <gtest/gtest.h>

#include <memory>

#include "rtc/base/ring.hpp"
#include "rtc/base/seq.hpp"
#include "rtc/base/socket_addr.hpp"

namespace zorvane::rtc {
namespace {

struct AddrCase {
  const char* name;
  const char* text;
  bool ok;
  const char* printed;
};

class SocketAddrParse : public ::testing::TestWithParam<AddrCase> {};

TEST_P(SocketAddrParse, RoundTripsOrRefuses) {
  auto a = SocketAddr::parse(GetParam().text);
  ASSERT_EQ(a.has_value(), GetParam().ok);
  if (a) {
    EXPECT_EQ(a->to_string(), GetParam().printed);
  }
}

INSTANTIATE_TEST_SUITE_P(Base, SocketAddrParse,
                         ::testing::Values(AddrCase{"v4", "127.0.0.1:5000", true, "127.0.0.1:5000"},
                                           AddrCase{"v6", "[::1]:9", true, "[::1]:9"},
                                           AddrCase{"v6_without_brackets", "::1:9", false, ""},
                                           AddrCase{"port_too_large", "1.2.3.4:65536", false, ""},
                                           AddrCase{"no_port", "1.2.3.4", false, ""},
                                           AddrCase{"name", "example.org:80", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketAddr, MappedV4BecomesV4) {
  auto a = SocketAddr::parse("[::ffff:192.0.2.7]:3478");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->is_v4_mapped());
  EXPECT_EQ(a->canonical().to_string(), "192.0.2.7:3478");
}

TEST(SeqExtender, FollowsWrapBothWays) {
  SeqExtender ext;
  auto first = ext.extend(65534);
  EXPECT_EQ(ext.extend(65535), first + 1);
  EXPECT_EQ(ext.extend(0), first + 2);
  EXPECT_EQ(ext.extend(1), first + 3);
  // A late packet from before the wrap keeps its place.
  EXPECT_EQ(ext.extend(65533), first - 1);
  EXPECT_EQ(*ext.max(), first + 3);
}

TEST(Ring, KeepsOrderAcrossWrapAndGrowth) {
  Ring<int> r;
  int next_in = 0;
  int next_out = 0;
  // Fill and drain at shifting levels, so the head wraps at every size the ring grows through.
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < round + 3; ++i)
      r.push_back(next_in++);
    for (int i = 0; i < round + 1; ++i) {
      ASSERT_EQ(r.front(), next_out++);
      r.pop_front();
    }
    ASSERT_EQ(r.size(), static_cast<std::size_t>(next_in - next_out));
    for (std::size_t i = 0; i < r.size(); ++i)
      ASSERT_EQ(r[i], next_out + static_cast<int>(i));
    ASSERT_EQ(r.back(), next_in - 1);
  }
}

TEST(Ring, PopLetsGoOfTheElement) {
  auto shared = std::make_shared<int>(7);
  Ring<std::shared_ptr<int>> r;
  r.push_back(shared);
  r.push_back(shared);
  EXPECT_EQ(shared.use_count(), 3);
  r.pop_front();
  EXPECT_EQ(shared.use_count(), 2);
  r.clear();
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(shared.use_count(), 1);
}

}  // namespace
}  // namespace zorvane::rtc
