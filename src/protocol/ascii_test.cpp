#include "protocol/ascii.hpp"

#include <gtest/gtest.h>

namespace zorvane::protocol {
namespace {

struct DecimalCase {
  const char* name;
  std::string_view text;
  std::uint64_t max;
  LeadingPlus plus;
  std::optional<std::uint64_t> value;
};

class Decimal : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(Decimal, ReadsDigitsWithinTheLimit) {
  EXPECT_EQ(parse_decimal(GetParam().text, GetParam().max, GetParam().plus), GetParam().value);
}

constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
constexpr auto kRefused = LeadingPlus::Refused;
constexpr auto kAllowed = LeadingPlus::Allowed;

INSTANTIATE_TEST_SUITE_P(Ascii, Decimal,
                         ::testing::Values(DecimalCase{"u64_max", "18446744073709551615", kU64, kRefused, kU64},
                                           DecimalCase{"u64_overflow", "18446744073709551616", kU64, kRefused,
                                                       std::nullopt},
                                           DecimalCase{"at_the_limit", "120", 120, kRefused, 120},
                                           DecimalCase{"above_the_limit", "121", 120, kRefused, std::nullopt},
                                           DecimalCase{"u16_limit", "65535", 65535, kAllowed, 65535},
                                           DecimalCase{"u16_overflow", "65536", 65535, kAllowed, std::nullopt},
                                           DecimalCase{"zero_limit_digit", "5", 0, kRefused, std::nullopt},
                                           DecimalCase{"leading_zeros", "000000000720", 0xFFFFFFFF, kAllowed, 720},
                                           DecimalCase{"plus_refused", "+1", kU64, kRefused, std::nullopt},
                                           DecimalCase{"plus_allowed", "+90", kU64, kAllowed, 90},
                                           DecimalCase{"lone_plus", "+", kU64, kAllowed, std::nullopt},
                                           DecimalCase{"two_plus", "++1", kU64, kAllowed, std::nullopt},
                                           DecimalCase{"minus", "-5", kU64, kAllowed, std::nullopt},
                                           DecimalCase{"space_before", " 1", kU64, kRefused, std::nullopt},
                                           DecimalCase{"trailing_letter", "720p", kU64, kAllowed, std::nullopt},
                                           DecimalCase{"empty", "", kU64, kAllowed, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AsciiLower, FoldsOnlyAsciiCapitals) {
  EXPECT_EQ(ascii_lower("H264 Áudio-Z"), "h264 Áudio-z");
  EXPECT_EQ(ascii_lower('Q'), 'q');
  EXPECT_EQ(ascii_lower('['), '[');
}

}  // namespace
}  // namespace zorvane::protocol
