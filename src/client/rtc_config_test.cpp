#include "client/rtc_config.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorvane::client {
namespace {

using rtc::Codec;

struct Entry {
  Codec codec;
  std::uint8_t pt;
  std::uint8_t rtx;
  std::string fmtp;
};

// The offered table, in order of preference.
const std::vector<Entry> kTable = {
    {Codec::H264, 127, 121, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f"},
    {Codec::H264, 125, 107, "level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f"},
    {Codec::H264, 108, 109, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"},
    {Codec::H264, 124, 120, "level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f"},
    {Codec::H264, 123, 119, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f"},
    {Codec::H264, 35, 36, "level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=4d001f"},
    {Codec::H264, 114, 115, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=64001f"},
    {Codec::H265, 102, 103, "level-id=180;profile-id=1;tier-flag=0"},
    {Codec::VP9, 98, 99, "profile-id=0"},
    {Codec::VP9, 100, 101, "profile-id=2"},
    {Codec::AV1, 45, 46, ""},
    {Codec::VP8, 96, 97, ""},
    {Codec::H265, 106, 110, "level-id=180;profile-id=2;tier-flag=0"},
    {Codec::Opus, 111, 112, "minptime=10;useinbandfec=1"},
};

class BuildRtc : public ::testing::TestWithParam<bool> {};

TEST_P(BuildRtc, OffersTheFourteenEntriesInOrder) {
  const bool retransmission = GetParam();
  const auto config = build_rtc(retransmission);
  const auto entries = config.codecs().entries();
  ASSERT_EQ(entries.size(), kTable.size());
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const auto& e = entries[i];
    const auto& want = kTable[i];
    EXPECT_EQ(e.codec, want.codec);
    EXPECT_EQ(e.pt, want.pt);
    EXPECT_EQ(e.fmtp.to_fmtp(), want.fmtp);
    const bool opus = want.codec == Codec::Opus;
    EXPECT_EQ(e.clock, opus ? 48000u : 90000u);
    EXPECT_EQ(e.channels, opus ? 2 : 0);
    // Opus keeps retransmission and NACK either way; video only with retransmission.
    const bool rtx = opus || retransmission;
    EXPECT_EQ(e.rtx, rtx ? std::optional<std::uint8_t>(want.rtx) : std::nullopt);
    EXPECT_EQ(e.fb.nack, rtx);
    EXPECT_TRUE(e.fb.transport_cc);
    EXPECT_EQ(e.fb.nack_pli, !opus);
    EXPECT_EQ(e.fb.ccm_fir, !opus);
    EXPECT_EQ(e.fb.goog_remb, !opus);
  }
}

TEST_P(BuildRtc, TunesTheEngine) {
  const auto config = build_rtc(GetParam());
  EXPECT_TRUE(config.rtp_mode());
  EXPECT_EQ(config.stats_interval(), std::chrono::seconds(1));
  EXPECT_EQ(config.nack_window(), 4096);
  EXPECT_EQ(config.send_buffer_audio(), 100u);
  EXPECT_EQ(config.send_buffer_video(), 1000u);
  const std::vector<std::pair<std::uint8_t, rtc::Extension>> extensions = {
      {1, rtc::Extension::AudioLevel},   {2, rtc::Extension::AbsSendTime},      {3, rtc::Extension::TransportCc},
      {4, rtc::Extension::Mid},          {5, rtc::Extension::AbsCaptureTime},   {10, rtc::Extension::Rid},
      {11, rtc::Extension::RepairedRid}, {13, rtc::Extension::VideoOrientation}};
  EXPECT_EQ(config.extensions().entries(), extensions);
}

INSTANTIATE_TEST_SUITE_P(Client, BuildRtc, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "retransmission" : "no_retransmission"; });

TEST(BuildRtcWithOpus, ReplacesTheStockOpusAtTheEnd) {
  rtc::Config config;  // the engine's defaults: Opus first, without RTX or NACK
  config.codecs().enable_opus();
  const auto out = build_rtc_with_opus(config);
  const auto entries = out.codecs().entries();
  int opus = 0;
  for (const auto& e : entries)
    opus += e.codec == Codec::Opus;
  EXPECT_EQ(opus, 1);
  ASSERT_FALSE(entries.empty());
  const auto& last = entries.back();
  EXPECT_EQ(last.codec, Codec::Opus);
  EXPECT_EQ(last.pt, 111);
  EXPECT_EQ(last.rtx, std::optional<std::uint8_t>(112));
  EXPECT_TRUE(last.fb.nack);
  EXPECT_EQ(out.send_buffer_audio(), 100u);
}

}  // namespace
}  // namespace zorvane::client
