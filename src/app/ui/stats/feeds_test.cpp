// The feed entries of the diagnostics sheet: row formats, colours and the quality of each kind of feed.
#include "app/ui/stats/feeds.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorvane::ui::stats {
namespace {

using namespace std::chrono_literals;

const runtime::MonoTime kNow = runtime::MonoTime{} + 1h;

TEST(FeedFormats, RowTexts) {
  EXPECT_EQ(fps_text(std::nullopt, 60u), "Aguardando medição");
  EXPECT_EQ(fps_text(std::numeric_limits<float>::quiet_NaN(), 60u), "Aguardando medição");
  EXPECT_EQ(fps_text(59.94F, 60u), "59.9 / 60");
  EXPECT_EQ(fps_text(29.97F, std::nullopt), "30.0 / —");
  EXPECT_EQ(percent2_text(0.126F), "0.13%");
  EXPECT_EQ(percent2_text(std::nullopt), "—");
  EXPECT_EQ(ms_text(12.26F), "12.3 ms");
  EXPECT_EQ(av_sync_text(45), "+45 ms");
  EXPECT_EQ(av_sync_text(-46), "-46 ms");
  EXPECT_EQ(av_sync_text(0), "+0 ms");
  EXPECT_EQ(av_sync_text(std::nullopt), "—");
  EXPECT_EQ(percent_comma(1.5F), "1,5%");
  EXPECT_EQ(percent_comma(std::numeric_limits<float>::infinity()), "—");
}

TEST(FeedFormats, AvSyncColour) {
  const std::pair<std::int64_t, std::uint32_t> cases[] = {
      {-45, 0x4EDEA3}, {45, 0x4EDEA3}, {-46, 0xFBBF24}, {90, 0xFBBF24}, {-90, 0xFBBF24}, {91, 0xFFB3AD},
      {std::numeric_limits<std::int64_t>::min(), 0xFFB3AD},
  };
  for (const auto& [offset, design] : cases)
    EXPECT_EQ(av_sync_design(offset), design) << offset;
}

session::SharedSessionState watching(std::optional<float> rtt, float loss, bool statistics) {
  auto s = session::new_shared_state();
  s.phase = session::SessionPhase::InRoom;
  s.own_session = 1;
  s.streams = {7};
  session::MemberView v;
  v.member = 7;
  v.rtt_ms = rtt;
  v.loss_pct = loss;
  if (statistics) v.reception_history = {nlohmann::json{{"t", 1}}};
  s.member_views = {v};
  return s;
}

TEST(FeedQuality, ReceivedStream) {
  const StreamKey key(std::uint64_t{7});
  struct Case {
    const char* name;
    session::SharedSessionState state;
    std::uint8_t quality;
  };
  const std::vector<Case> cases = {
      {"75 ms", watching(75, 0, true), 3},
      {"29 ms", watching(29, 0, true), 1},
      {"29 ms and 0.5 %", watching(29, 0.5F, true), 2},
      {"no statistics", watching(75, 0, false), 0},
      {"NaN round trip, no loss", watching(std::numeric_limits<float>::quiet_NaN(), 0, true), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(feed_quality(c.state, key, kNow), c.quality) << c.name;
    EXPECT_STREQ(kQualityTexts[feed_inspection_rows(c.state, key, {kNow}).quality], kQualityTexts[c.quality]);
  }
  EXPECT_STREQ(kQualityTexts[3], "Atenção");
  EXPECT_STREQ(kQualityTexts[0], "Sem medição");
}

TEST(FeedQuality, OwnTransmissionCountsStatisticsUpToFourWholeSeconds) {
  auto s = session::new_shared_state();
  s.phase = session::SessionPhase::Live;
  s.live.emplace();
  s.live->rtt_ms = 90;
  s.live->loss_pct = 0;
  s.live->stats_at = kNow - 4900ms;
  EXPECT_EQ(feed_quality(s, OwnStream{}, kNow), 4) << "4.9 s old still counts";
  s.live->stats_at = kNow - 5s;
  EXPECT_EQ(feed_quality(s, OwnStream{}, kNow), 0);
  s.live->stats_at.reset();
  EXPECT_EQ(feed_quality(s, OwnStream{}, kNow), 0);
}

TEST(FeedEntries, ListAndRows) {
  auto s = watching(20, 0.25F, true);
  protocol::Member caio;
  caio.session = 7;
  caio.name = "Caio";
  caio.client = protocol::ClientKind::Web;
  s.members = {caio};
  s.streams = {1, 7, 9};
  EXPECT_EQ(feed_keys(s), (std::vector<StreamKey>{std::uint64_t{7}, std::uint64_t{9}})) << "never the own id";
  s.phase = session::SessionPhase::Live;
  EXPECT_EQ(feed_keys(s).front(), StreamKey(OwnStream{}));

  auto& v = s.member_views[0];
  v.fps = 29.97F;
  v.width = 1280;
  v.height = 720;
  v.layer_heights = {720};
  v.codec = "H.264";
  v.bitrate_bps = 2'500'000;
  v.jitter_ms = 3.3F;
  v.av_offset_ms = -60;
  v.video_jitter_counters = session::JitterCounters{100, 4, 2};
  v.awaiting_keyframe_secs = 3;
  v.audio_loss_pct = 1;
  v.audio_jitter_ms = 5;
  v.audio_jitter_counters = session::JitterCounters{50, 1, 0};
  v.audio_nacks = 6;
  const auto e = feed_inspection_rows(s, StreamKey(std::uint64_t{7}), {kNow});
  EXPECT_EQ(e.title, "Caio · navegador");
  EXPECT_TRUE(e.live);
  EXPECT_EQ(e.fps, "30.0 / —");
  EXPECT_EQ(e.resolution, "1280×720");
  EXPECT_EQ(e.loss, "0.25%");
  EXPECT_EQ(e.jitter, "3.3 ms");
  EXPECT_EQ(e.server_rtt, "20.0 ms");
  EXPECT_EQ(e.video_buffer, "4 / 2 · 3 s");
  EXPECT_EQ(e.audio, "1.00% · 5.0 ms · 1 / 0 · 6");
  EXPECT_EQ(e.av_sync, "-60 ms");
  EXPECT_EQ(e.av_sync_design, 0xFBBF24u);
  EXPECT_EQ(e.rate_line, "H.264 • 2.5 Mb/s");
  EXPECT_EQ(e.subtitle, "720p30 · 2.5 Mb/s · H.264");
  EXPECT_EQ(e.bitrate_bps, std::optional<std::uint64_t>(2'500'000));
  EXPECT_EQ(e.signal_chip, "não informado (anunciado) · não informado (recebido) → reprodução SDR 8 bits");

  // Decoded on the CPU, with the colour the host announced and the decoder's own.
  v.software_notice = "Reprodução por software (CPU): forçada por ZORVANE_DECODER=software.";
  v.announced_color = protocol::ColorSpec{.depth = protocol::BitDepth::Ten,
                                          .primaries = protocol::ColorPrimaries::Bt2020,
                                          .transfer = protocol::TransferFunction::Pq,
                                          .mastering = protocol::MasteringDisplay{.max_luminance = 10'000'000}};
  v.color = protocol::ColorSpec{.depth = protocol::BitDepth::Eight,
                                .primaries = protocol::ColorPrimaries::Bt709,
                                .transfer = protocol::TransferFunction::Bt709};
  const auto software = feed_inspection_rows(s, StreamKey(std::uint64_t{7}), {kNow});
  EXPECT_EQ(software.rate_line, "H.264 • 2.5 Mb/s · reprodução por software");
  EXPECT_EQ(software.subtitle, "720p30 · 2.5 Mb/s · H.264") << "the notice is not part of the feed subtitle";
  EXPECT_EQ(software.signal_chip, "HDR10 · BT.2020 · 10 bits (anunciado) · SDR · BT.709 · 8 bits (recebido) → "
                                  "reprodução SDR 8 bits");

  const auto missing = feed_inspection_rows(s, StreamKey(std::uint64_t{9}), {kNow});
  EXPECT_EQ(missing.title, "membro 9");
  EXPECT_FALSE(missing.live);
  EXPECT_EQ(missing.bitrate_bps, std::nullopt);
}

}  // namespace
}  // namespace zorvane::ui::stats
