#include "rtc/rtp/twcc_feedback.hpp"

#include <gtest/gtest.h>

#include <random>

namespace zorvane::rtc {
namespace {

using Deltas = std::vector<std::optional<std::int16_t>>;
constexpr auto L = std::nullopt;  // not received

TwccFeedback feedback(std::uint16_t base, std::uint32_t reference, std::uint8_t count, Deltas packets) {
  return TwccFeedback{0x11223344, 0x55667788, base, reference, count, std::move(packets)};
}

Deltas run(std::size_t n, std::optional<std::int16_t> d) {
  return Deltas(n, d);
}

Deltas concat(std::initializer_list<Deltas> parts) {
  Deltas out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct TwccFixtureCase {
  const char* name;
  TwccFeedback fb;
  std::vector<std::uint8_t> bytes;
};

class TwccFeedbackFixtures : public ::testing::TestWithParam<TwccFixtureCase> {};

TEST_P(TwccFeedbackFixtures, EncodesToTheFixture) {
  std::vector<std::uint8_t> out{0xee};  // appends after what is already there
  ASSERT_TRUE(write_twcc_feedback(out, GetParam().fb));
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1, out.end()), GetParam().bytes);
  EXPECT_EQ(twcc_feedback_size(GetParam().fb), GetParam().bytes.size());
}

TEST_P(TwccFeedbackFixtures, DecodesTheFixture) {
  auto fb = parse_twcc_feedback(GetParam().bytes);
  ASSERT_TRUE(fb) << fb.error().text;
  EXPECT_EQ(*fb, GetParam().fb);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Twcc, TwccFeedbackFixtures, ::testing::Values(
    // Three arrivals with small deltas: one run-length chunk; 3 bytes of padding with the P bit.
    TwccFixtureCase{"run_length_small", feedback(100, 0x123456, 7, {4, 8, 255}),
        {0xaf, 0xcd, 0x00, 0x06, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
         0x00, 0x64, 0x00, 0x03, 0x12, 0x34, 0x56, 0x07,
         0x20, 0x03, 0x04, 0x08, 0xff, 0x00, 0x00, 0x03}},
    // Mixed arrivals and losses across the 16-bit wrap: one 1-bit status vector of 14 symbols.
    TwccFixtureCase{"one_bit_vector_across_wrap",
        feedback(65530, 1, 0, {1, L, 2, 3, L, L, 4, L, 5, 6, 7, L, L, 8}),
        {0xaf, 0xcd, 0x00, 0x07, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
         0xff, 0xfa, 0x00, 0x0e, 0x00, 0x00, 0x01, 0x00,
         0xac, 0xb9, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x02}},
    // A negative and a long delta need 2-bit symbols; no padding needed.
    TwccFixtureCase{"two_bit_vector_negative_delta", feedback(7, 0xfffffe, 255, {10, -4, L, 1000, 0}),
        {0x8f, 0xcd, 0x00, 0x06, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
         0x00, 0x07, 0x00, 0x05, 0xff, 0xff, 0xfe, 0xff,
         0xd8, 0x90, 0x0a, 0xff, 0xfc, 0x03, 0xe8, 0x00}},
    // An arrival, a long loss run, then a run of arrivals: vector, run of losses, run of small deltas.
    TwccFixtureCase{"long_loss_run", feedback(1000, 2, 3, concat({{1}, run(300, L), run(20, 1)})),
        [] {
          std::vector<std::uint8_t> b{0xaf, 0xcd, 0x00, 0x0b, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                      0x03, 0xe8, 0x01, 0x41, 0x00, 0x00, 0x02, 0x03,
                                      0xa0, 0x00, 0x01, 0x1f, 0x20, 0x14};
          b.insert(b.end(), 21, 0x01);
          b.push_back(0x01);  // one byte of padding holding its own count
          return b;
        }()}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(TwccFeedback, ReadsChunksOtherEncodersChoose) {
  // A run of two large deltas (the first small enough for one byte), then a 2-bit vector holding one symbol,
  // then zero padding without the P bit.
  // clang-format off
  const std::vector<std::uint8_t> bytes{0x8f, 0xcd, 0x00, 0x07, 0, 0, 0, 1, 0, 0, 0, 2,
                                        0x00, 0x10, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,
                                        0x40, 0x02, 0xd0, 0x00,
                                        0x00, 0x05, 0xff, 0x00, 0x01,
                                        0x00, 0x00, 0x00};
  // clang-format on
  auto fb = parse_twcc_feedback(bytes);
  ASSERT_TRUE(fb) << fb.error().text;
  EXPECT_EQ(fb->base_seq, 16);
  EXPECT_EQ(fb->packets, (Deltas{5, -256, 1}));
}

TEST(TwccFeedback, ReadsOnlyItsOwnLengthInsideACompound) {
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(write_twcc_feedback(bytes, feedback(1, 0, 0, {1, 2})));
  const std::size_t first = bytes.size();
  bytes.insert(bytes.end(), {0x81, 0xc9, 0x00, 0x01, 0xde, 0xad, 0xbe, 0xef});  // an RR after it
  auto fb = parse_twcc_feedback(bytes);
  ASSERT_TRUE(fb);
  EXPECT_EQ(fb->packets, (Deltas{1, 2}));
  EXPECT_EQ(twcc_feedback_size(*fb), first);
}

TEST(TwccFeedback, RoundTripsRandomReports) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    TwccFeedback fb =
        feedback(static_cast<std::uint16_t>(rng()), rng() & 0xffffff, static_cast<std::uint8_t>(rng()), {});
    const std::size_t n = 1 + rng() % 400;
    const unsigned mode = rng() % 3;  // mostly arrivals, mostly losses, or anything
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned r = rng() % 100;
      const bool lost = mode == 0 ? r < 5 : mode == 1 ? r < 90 : r < 40;
      if (lost)
        fb.packets.emplace_back(std::nullopt);
      else if (rng() % 10 == 0)
        fb.packets.emplace_back(static_cast<std::int16_t>(static_cast<int>(rng() % 65536) - 32768));
      else
        fb.packets.emplace_back(static_cast<std::int16_t>(rng() % 256));
    }
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(write_twcc_feedback(bytes, fb));
    ASSERT_EQ(bytes.size() % 4, 0u);
    auto back = parse_twcc_feedback(bytes);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, fb) << "round " << round;
  }
}

TEST(TwccFeedback, RefusesToWriteAnEmptyReport) {
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(write_twcc_feedback(out, feedback(0, 0, 0, {})));
  EXPECT_FALSE(write_twcc_feedback(out, feedback(0, 0, 0, run(65536, 1))));
  EXPECT_TRUE(out.empty());
}

struct BadCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* error;
};

class TwccFeedbackErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(TwccFeedbackErrors, AreRefusedWithTheirText) {
  auto fb = parse_twcc_feedback(GetParam().bytes);
  ASSERT_FALSE(fb);
  EXPECT_EQ(fb.error().text, GetParam().error);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Twcc, TwccFeedbackErrors, ::testing::Values(
    BadCase{"short_header", {0x8f, 0xcd, 0x00, 0x04, 0, 0, 0, 1}, "transport-cc feedback truncated"},
    BadCase{"length_past_end", {0x8f, 0xcd, 0x00, 0x09, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 1, 0, 0, 0, 0, 0x20, 0x01,
        0x01, 0x00}, "transport-cc feedback truncated"},
    BadCase{"version_1", {0x4f, 0xcd, 0x00, 0x05, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 1, 0, 0, 0, 0, 0x20, 0x01, 0x01,
        0x00}, "transport-cc feedback: bad RTCP version"},
    BadCase{"generic_nack", {0x81, 0xcd, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 0, 0, 9, 0, 0},
        "not a transport-cc feedback"},
    BadCase{"no_packets", {0x8f, 0xcd, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0},
        "transport-cc feedback reports no packet"},
    BadCase{"chunks_missing", {0x8f, 0xcd, 0x00, 0x05, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 20, 0, 0, 0, 0, 0xc0, 0x00,
        0xc0, 0x00}, "transport-cc feedback truncated"},
    BadCase{"deltas_missing", {0x8f, 0xcd, 0x00, 0x05, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 3, 0, 0, 0, 0, 0x40, 0x03,
        0x01, 0x02}, "transport-cc feedback truncated"},
    BadCase{"reserved_in_vector", {0x8f, 0xcd, 0x00, 0x05, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 2, 0, 0, 0, 0, 0xf0, 0x00,
        0x01, 0x00}, "transport-cc feedback: reserved symbol"},
    BadCase{"reserved_run", {0x8f, 0xcd, 0x00, 0x05, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 2, 0, 0, 0, 0, 0x60, 0x02,
        0x00, 0x00}, "transport-cc feedback: reserved symbol"},
    BadCase{"padding_past_body", {0xaf, 0xcd, 0x00, 0x05, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 1, 0, 0, 0, 0, 0x20, 0x01,
        0x01, 0x09}, "transport-cc feedback: bad padding"},
    BadCase{"padding_eats_deltas", {0xaf, 0xcd, 0x00, 0x05, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 1, 0, 0, 0, 0, 0x20, 0x01,
        0x01, 0x02}, "transport-cc feedback truncated"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace zorvane::rtc
