#include "app/session/leg_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/runtime/test_env.hpp"
#include "app/session/test_log_capture.hpp"
#include "client/endpoint.hpp"
#include "client/peer_sdp.hpp"
#include "client/rtc_config.hpp"

namespace zorvane::session {
namespace {

namespace asio = boost::asio;
using settings::VideoCodec;
using ::testing::ElementsAreArray;

std::vector<int> pts_of(const rtc::Config& config) {
  std::vector<int> out;
  for (const auto& entry : config.codecs().entries())
    out.push_back(entry.pt);
  return out;
}

std::vector<int> rtx_of(const rtc::Config& config) {
  std::vector<int> out;
  for (const auto& entry : config.codecs().entries())
    out.push_back(entry.rtx ? *entry.rtx : -1);
  return out;
}

struct ConfigCase {
  const char* name;
  VideoCodec codec;
  std::optional<VideoCodec> fallback;
  bool audio;
  bool main10;
  std::vector<int> pts;
  std::vector<int> rtx;
};

class LegConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(LegConfig, OffersOneFamilyWithFixedPayloadTypes) {
  const auto& c = GetParam();
  const rtc::Config config = c.fallback ? leg_rtc_config_with_fallback(c.codec, c.fallback, c.audio, c.main10)
                                        : leg_rtc_config(c.codec, c.audio, c.main10);
  EXPECT_THAT(pts_of(config), ElementsAreArray(c.pts));
  EXPECT_THAT(rtx_of(config), ElementsAreArray(c.rtx));
  EXPECT_TRUE(config.rtp_mode());
  EXPECT_EQ(config.stats_interval(), std::chrono::seconds(1));
  EXPECT_EQ(config.send_buffer_video(), 4096u);
  EXPECT_EQ(config.extensions().lookup(5), rtc::Extension::AbsCaptureTime);
  EXPECT_EQ(config.extensions().lookup(3), rtc::Extension::TransportCc);
}

const std::vector<int> kH264{127, 125, 108, 124, 123, 35, 114};
const std::vector<int> kH264Rtx{121, 107, 109, 120, 119, 36, 115};

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Legs, LegConfig,
    ::testing::Values(
        ConfigCase{"h264", VideoCodec::H264, {}, false, false, kH264, kH264Rtx},
        ConfigCase{"h265_sdr_has_no_106", VideoCodec::H265, {}, false, false, {102}, {103}},
        ConfigCase{"h265_main10", VideoCodec::H265, {}, false, true, {102, 106}, {103, 110}},
        ConfigCase{"main10_only_for_h265", VideoCodec::Vp9, {}, false, true, {98, 100}, {99, 101}},
        ConfigCase{"av1_with_audio", VideoCodec::Av1, {}, true, false, {45, 111}, {46, 112}},
        ConfigCase{"vp8", VideoCodec::Vp8, {}, false, false, {96}, {97}},
        ConfigCase{"vp9_fallback_h264_after_opus", VideoCodec::Vp9, VideoCodec::H264, true, false,
                   join({{98, 100, 111}, kH264}), join({{99, 101, 112}, kH264Rtx})},
        ConfigCase{"h265_main10_fallback_h264", VideoCodec::H265, VideoCodec::H264, false, true,
                   join({{102, 106}, kH264}), join({{103, 110}, kH264Rtx})},
        ConfigCase{"av1_fallback_h265", VideoCodec::Av1, VideoCodec::H265, false, false, {45, 102}, {46, 103}},
        ConfigCase{"own_family_as_fallback_adds_nothing", VideoCodec::H264, VideoCodec::H264, false, false, kH264,
                   kH264Rtx},
        ConfigCase{"vp8_fallback_adds_nothing", VideoCodec::Vp9, VideoCodec::Vp8, false, false, {98, 100}, {99, 101}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PaceCase {
  const char* name;
  settings::PresetMode mode;
  std::uint32_t kbps;
  std::vector<std::uint32_t> layer_kbps;
  std::optional<std::string> env;
  client::SendLimit expected;
};

class KeyframePace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(KeyframePace, FollowsModeLayersAndVariable) {
  const auto& c = GetParam();
  settings::Preset preset;
  preset.mode = c.mode;
  preset.kbps = c.kbps;
  preset.audio_kbps = 96;
  std::vector<protocol::Layer> layers;
  for (auto kbps : c.layer_kbps)
    layers.push_back(protocol::Layer{"l", 0, 0, kbps});
  const auto got = keyframe_pace_rate(preset, layers, c.env);
  ASSERT_EQ(got.index(), c.expected.index());
  if (const auto* a = std::get_if<client::send_limit::Adaptive>(&got)) {
    EXPECT_EQ(a->rate_bps, std::get<client::send_limit::Adaptive>(c.expected).rate_bps);
  }
  if (const auto* f = std::get_if<client::send_limit::Fixed>(&got)) {
    EXPECT_EQ(f->rate_bps, std::get<client::send_limit::Fixed>(c.expected).rate_bps);
    EXPECT_EQ(f->burst_bytes, std::get<client::send_limit::Fixed>(c.expected).burst_bytes);
  }
}

using client::send_limit::Adaptive;
using client::send_limit::Fixed;
using client::send_limit::Off;
using settings::PresetMode;

INSTANTIATE_TEST_SUITE_P(
    Pacing, KeyframePace,
    ::testing::Values(
        PaceCase{"share_one_layer", PresetMode::Share, 6000, {6000}, {}, Adaptive{12'096'000}},
        PaceCase{"share_floor", PresetMode::Share, 1000, {}, {}, Adaptive{3'000'000}},
        PaceCase{"share_sums_layers", PresetMode::Share, 6000, {6000, 2500, 800}, {}, Adaptive{18'696'000}},
        PaceCase{"share_ignores_variable", PresetMode::Share, 6000, {}, "0", Adaptive{12'096'000}},
        PaceCase{"control_default", PresetMode::RemoteControl, 6000, {}, {}, Fixed{200'000'000, 65536}},
        PaceCase{"control_zero_is_off", PresetMode::RemoteControl, 6000, {}, "0", Off{}},
        PaceCase{"control_letters", PresetMode::RemoteControl, 6000, {}, "fast", Fixed{200'000'000, 65536}},
        PaceCase{"control_plus", PresetMode::RemoteControl, 6000, {}, "+50", Fixed{50'000'000, 65536}},
        PaceCase{"control_empty", PresetMode::RemoteControl, 6000, {}, "", Fixed{200'000'000, 65536}},
        PaceCase{"control_minus", PresetMode::RemoteControl, 6000, {}, "-", Fixed{200'000'000, 65536}},
        PaceCase{"control_overflow",
                 PresetMode::RemoteControl,
                 6000,
                 {},
                 "99999999999999999999",
                 Fixed{200'000'000, 65536}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two peers on loopback sockets that negotiate without sending anything.
class Negotiation : public ::testing::Test {
 protected:
  client::Peer peer(rtc::Config config) {
    auto bound = client::bind_udp_socket(io_.get_executor(), rtc::SocketAddr::v4({127, 0, 0, 1}, 0));
    auto socket = std::make_shared<asio::ip::udp::socket>(std::move(*bound));
    const auto local = *client::from_endpoint(socket->local_endpoint());
    return client::Peer(config.build(rtc::Clock::now()), std::move(socket), local);
  }

  // The viewer's answer to the host's send-only offer.
  std::string answer_of(client::Peer& host, client::Peer& viewer, bool with_audio) {
    auto offer = client::create_offer(host, rtc::Direction::SendOnly, with_audio, {});
    EXPECT_TRUE(offer.has_value());
    auto answer = client::accept_offer(viewer, *offer);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : fmt::format("{}", answer.error()));
    return answer.value_or("");
  }

  asio::io_context io_;
};

TEST_F(Negotiation, Main10WantedAndAnsweredSendsOn106) {
  auto host = peer(leg_rtc_config(VideoCodec::H265, false, true));
  auto viewer = peer(client::build_rtc(true));
  testing::LogCapture log;
  auto answer = take_viewer_answer(host, answer_of(host, viewer, false), VideoCodec::H265, {}, true, false, {});
  ASSERT_TRUE(answer.has_value()) << fmt::format("{}", answer.error());
  EXPECT_EQ(answer->video_pt, 106);
  EXPECT_EQ(viewer_answer_notice(4, *answer), "answer aceita (época 4), payload 106");
  EXPECT_TRUE(log.saw("main10=true"));
  EXPECT_FALSE(log.saw("H.265 Main 10 não negociado"));
}

TEST_F(Negotiation, Main10WantedButOnlyMainAnsweredWarns) {
  auto host = peer(leg_rtc_config(VideoCodec::H265, false, true));
  auto viewer = peer(leg_rtc_config(VideoCodec::H265, false, false));
  testing::LogCapture log;
  auto answer = take_viewer_answer(host, answer_of(host, viewer, false), VideoCodec::H265, {}, true, false, {});
  ASSERT_TRUE(answer.has_value()) << fmt::format("{}", answer.error());
  EXPECT_EQ(answer->video_pt, 102);
  EXPECT_TRUE(log.saw("main10=false"));
  EXPECT_TRUE(log.saw("H.265 Main 10 não negociado pelo outro lado: enviando no payload Main"));
}

TEST_F(Negotiation, FallbackOnlyAnsweredFailsTheVideoLookup) {
  auto host = peer(leg_rtc_config_with_fallback(VideoCodec::Vp9, VideoCodec::H264, false, false));
  auto viewer = peer(leg_rtc_config(VideoCodec::H264, false, false));
  auto answer =
      take_viewer_answer(host, answer_of(host, viewer, false), VideoCodec::Vp9, VideoCodec::H264, false, false, {});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(fmt::format("{}", answer.error()), "rtc: Vp9 not negotiated");
}

TEST_F(Negotiation, LightLayerAndAudioPayloadsAreRecorded) {
  auto host = peer(leg_rtc_config_with_fallback(VideoCodec::Vp9, VideoCodec::H264, true, false));
  auto viewer = peer(client::build_rtc(true));
  auto answer =
      take_viewer_answer(host, answer_of(host, viewer, true), VideoCodec::Vp9, VideoCodec::H264, false, true, {});
  ASSERT_TRUE(answer.has_value()) << fmt::format("{}", answer.error());
  EXPECT_EQ(answer->video_pt, 98);
  EXPECT_EQ(answer->light_pt, std::optional<std::uint8_t>(127));
  EXPECT_EQ(answer->audio_pt, std::optional<std::uint8_t>(111));
  EXPECT_EQ(viewer_answer_notice(9, *answer), "answer aceita (época 9), payload 98, áudio 111");
}

TEST_F(Negotiation, AudioWantedButNotOfferedBecomesTheSuffix) {
  auto host = peer(leg_rtc_config(VideoCodec::H264, true, false));
  auto viewer = peer(client::build_rtc(true));
  auto answer = take_publish_answer(host, answer_of(host, viewer, false), VideoCodec::H264, false, true, {}, nullptr);
  ASSERT_TRUE(answer.has_value()) << fmt::format("{}", answer.error());
  EXPECT_TRUE(answer->audio_dropped);
  EXPECT_EQ(publish_answer_notice(*answer), "answer aceita, payload 127 (sem áudio: rtc: no Audio media on this leg)");
}

TEST_F(Negotiation, AnswerWithoutPendingOfferFails) {
  auto host = peer(leg_rtc_config(VideoCodec::H264, false, false));
  auto answer = take_publish_answer(host, "v=0\r\n", VideoCodec::H264, false, false, {}, nullptr);
  ASSERT_FALSE(answer.has_value());
}

TEST(Payloaders, RetargetByLayerRidAndSkipMissing) {
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "fakesrc ! rtpvp8pay name=pay_h ! fakesink  fakesrc ! rtpvp8pay name=pay_l ! fakesink  fakesrc ! rtpopuspay "
      "name=apay ! fakesink",
      &error);
  ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
  retarget_video_payloaders(pipeline, {{"h", 0, 0, 0}, {"m", 0, 0, 0}, {"l", 0, 0, 0}}, 98);
  auto pt_of = [&](const char* name) {
    GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name);
    guint pt = 0;
    g_object_get(e, "pt", &pt, nullptr);
    gst_object_unref(e);
    return pt;
  };
  EXPECT_EQ(pt_of("pay_h"), 98u);
  EXPECT_EQ(pt_of("pay_l"), 98u);
  EXPECT_NE(pt_of("apay"), 98u);
  gst_object_unref(pipeline);
}

}  // namespace
}  // namespace zorvane::session
