// The transmit form's rules as tables: frame-rate choices, the remote-control switch, the bit rate, HDR, the
// section title, the overlay box and the OBS card's colour descriptions and countdown.
#include <gtest/gtest.h>

#include <limits>

#include "app/ui/transmit/dialog.hpp"
#include "app/ui/transmit/form.hpp"
#include "app/ui/transmit/obs_card.hpp"

namespace zorvane::ui::transmit {
namespace {

using settings::ColorPolicy;
using settings::PresetMode;
using settings::VideoCodec;

std::vector<std::uint32_t> rates(const std::vector<FpsChoice>& choices) {
  std::vector<std::uint32_t> out;
  for (const auto& c : choices)
    out.push_back(c.fps);
  return out;
}

TEST(TransmitRules, FrameRateChoicesAndTheirControl) {
  struct Case {
    PresetMode mode;
    bool experimental;
    std::optional<std::uint32_t> refresh;
    std::uint32_t stored;
    std::vector<std::uint32_t> choices;
    bool buttons;
  };
  const auto share = PresetMode::Share;
  const auto remote = PresetMode::RemoteControl;
  const std::vector<Case> cases = {
      {share, false, 60, 30, {15, 30, 60}, true},
      {share, false, 144, 60, {15, 30, 60}, true},
      {share, false, 144, 120, {15, 30, 60}, false},  // 120 is not among the three: combo box
      {share, false, std::nullopt, 45, {15, 30, 60}, false},
      {share, true, 60, 30, {15, 30, 60, 120}, false},
      {share, true, 144, 120, {15, 30, 60, 120}, false},
      {remote, false, 60, 60, {15, 30, 60, 120}, false},
      {remote, false, 120, 120, {15, 30, 60, 120}, false},
      {remote, false, 121, 120, {15, 30, 60, 120, 121}, false},
      {remote, true, 144, 144, {15, 30, 60, 120, 144}, false},
      {remote, false, std::nullopt, 30, {15, 30, 60, 120}, false},
  };
  for (const auto& c : cases) {
    const auto choices = fps_choices(c.mode, c.experimental, c.refresh);
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << " 120 " << c.experimental
                                      << " refresh " << c.refresh.value_or(0) << " stored " << c.stored);
    EXPECT_EQ(rates(choices), c.choices);
    EXPECT_EQ(fps_as_buttons(choices, c.stored), c.buttons);
  }
  const auto remote_144 = fps_choices(remote, false, 144);
  EXPECT_EQ(remote_144[3].label, "Controle");
  EXPECT_EQ(remote_144[4].label, "Taxa do monitor");
  EXPECT_EQ(fps_choices(share, true, std::nullopt)[3].label, "Experimental");
}

TEST(TransmitRules, RemoteControlSwitch) {
  const EncoderList with_av1 = {{VideoCodec::H264, {"x264enc", false}}, {VideoCodec::Av1, {"av1-hw", true}}};
  const EncoderList without_av1 = {{VideoCodec::H264, {"x264enc", false}}, {VideoCodec::H265, {"x265enc", false}}};
  struct Case {
    std::uint32_t kbps;
    VideoCodec codec;
    const EncoderList* encoders;
    std::uint32_t want_kbps;
    VideoCodec want_codec;
  };
  for (const auto& c : std::vector<Case>{{6000, VideoCodec::H264, &with_av1, 20000, VideoCodec::Av1},
                                         {30000, VideoCodec::H264, &with_av1, 30000, VideoCodec::Av1},
                                         {6000, VideoCodec::H265, &without_av1, 20000, VideoCodec::H264},
                                         {30000, VideoCodec::H265, &without_av1, 30000, VideoCodec::H264}}) {
    settings::Preset p;
    p.kbps = c.kbps;
    p.codec = c.codec;
    remote_control_switched(p, true, *c.encoders);
    EXPECT_EQ(p.mode, PresetMode::RemoteControl);
    EXPECT_EQ(p.kbps, c.want_kbps);
    EXPECT_EQ(p.codec, c.want_codec);
  }
  for (auto [fps, want] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{144, 120}, {60, 60}, {120, 120}}) {
    settings::Preset p;
    p.mode = PresetMode::RemoteControl;
    p.fps = fps;
    p.kbps = 25000;
    remote_control_switched(p, false, with_av1);
    EXPECT_EQ(p.mode, PresetMode::Share);
    EXPECT_EQ(p.fps, want);
    EXPECT_EQ(p.kbps, 25000u) << "switching off leaves the bit rate";
  }
}

TEST(TransmitRules, BitRateFromMegabits) {
  for (auto [mbps, kbps] : std::vector<std::pair<double, std::uint32_t>>{{2.5, 2500},
                                                                         {0.4, 1000},
                                                                         {150, 100000},
                                                                         {100, 100000},
                                                                         {1, 1000},
                                                                         {2.0625, 2063},
                                                                         {-3, 1000}}) {
    EXPECT_EQ(kbps_from_mbps(mbps), kbps) << mbps;
  }
  EXPECT_EQ(kbps_from_mbps(std::numeric_limits<double>::quiet_NaN()), 1000u);
}

TEST(TransmitRules, HdrPossibleAndTheFallback) {
  const std::set<std::string> ten_bit = {"x264-10", "x265-10"};
  const EncoderList encoders = {
      {VideoCodec::H264, {"x264-10", false}}, {VideoCodec::H265, {"x265-8", false}}, {VideoCodec::H265, {"x265-10", true}}};
  EXPECT_FALSE(hdr_possible(VideoCodec::H264, encoders, ten_bit)) << "H.264 never carries HDR";
  EXPECT_TRUE(hdr_possible(VideoCodec::H265, encoders, ten_bit)) << "a later 10-bit encoder of the codec counts";
  EXPECT_FALSE(hdr_possible(VideoCodec::Av1, encoders, ten_bit));
  EXPECT_FALSE(hdr_possible(VideoCodec::H265, encoders, {}));

  settings::Preset p;
  p.codec = VideoCodec::H265;
  p.color = ColorPolicy::PreserveHdr;
  hdr_fallback(p, true, false);
  EXPECT_EQ(p.color, ColorPolicy::PreserveHdr) << "while live the colour stays";
  hdr_fallback(p, false, true);
  EXPECT_EQ(p.color, ColorPolicy::PreserveHdr);
  hdr_fallback(p, false, false);
  EXPECT_EQ(p.color, ColorPolicy::Sdr) << "not live and no 10-bit encoder: back to SDR";

  EXPECT_EQ(encoder_line(VideoCodec::H265, encoders, ten_bit), "Codificador por software · até 8 bits")
      << "the first encoder of the codec";
  EXPECT_EQ(encoder_line(VideoCodec::H264, encoders, ten_bit), "Codificador por software · até 10 bits");
  EXPECT_EQ(encoder_line(VideoCodec::Vp9, encoders, ten_bit), std::nullopt);
}

TEST(TransmitRules, SectionTitle) {
  settings::Preset p;
  p.kbps = 6000;
  EXPECT_EQ(advanced_title(p), "Opções avançadas · 6 Mb/s · SDR");
  p.kbps = 6500;
  p.color = ColorPolicy::PreserveHdr;
  EXPECT_EQ(advanced_title(p), "Opções avançadas · 6.5 Mb/s · HDR");
  p.kbps = 100000;
  p.color = ColorPolicy::Sdr;
  EXPECT_EQ(advanced_title(p), "Opções avançadas · 100 Mb/s · SDR");
}

TEST(TransmitRules, CodecHoverTexts) {
  settings::Preset p;
  p.codec = VideoCodec::H264;
  const EncoderList av1 = {{VideoCodec::Av1, {"av1enc", true}}};
  EXPECT_EQ(codec_hover(p, av1), "Escolha o codec usado para transmitir. Fixo durante a transmissão.");
  p.codec = VideoCodec::H265;
  EXPECT_NE(codec_hover(p, av1).find("sem decodificador H.265"), std::string::npos);
  p.color = ColorPolicy::PreserveHdr;
  EXPECT_NE(codec_hover(p, av1).find("tone mapping"), std::string::npos);
  EXPECT_EQ(codec_hover(p, av1).find("sem decodificador H.265"), std::string::npos);
  p.codec = VideoCodec::Vp9;
  EXPECT_NE(codec_hover(p, {}).find("AV1 indisponível"), std::string::npos) << "no AV1 encoder";
}

TEST(TransmitRules, OverlayBox) {
  using settings::CameraCorner;
  using settings::OverlaySize;
  const settings::CameraMode hd{1280, 720, 30, false};
  struct Case {
    settings::CameraMode mode;
    OverlaySize size;
    CameraCorner corner;
    OverlayBox box;
  };
  for (const auto& c : std::vector<Case>{
           {hd, OverlaySize::Small, CameraCorner::TopLeft, {2, 2, 24, 12}},
           {hd, OverlaySize::Medium, CameraCorner::TopRight, {124, 2, 34, 18}},
           {hd, OverlaySize::Large, CameraCorner::BottomRight, {110, 62, 48, 26}},
           {hd, OverlaySize::Small, CameraCorner::BottomLeft, {2, 76, 24, 12}},
           {{640, 480, 30, false}, OverlaySize::Large, CameraCorner::BottomLeft, {2, 52, 48, 36}},
           {{0, 720, 30, false}, OverlaySize::Small, CameraCorner::BottomRight, {134, 0, 24, 17280}},
           {{1920, 10, 30, false}, OverlaySize::Small, CameraCorner::BottomRight, {134, 86, 24, 2}},
       }) {
    EXPECT_EQ(overlay_box(c.mode, c.size, c.corner), c.box)
        << c.mode.width << "x" << c.mode.height << " size " << static_cast<int>(c.size) << " corner "
        << static_cast<int>(c.corner);
  }
}

TEST(TransmitRules, DialogGeometry) {
  EXPECT_EQ(dialog_padding(419), 16);
  EXPECT_EQ(dialog_padding(420), 24);
  EXPECT_EQ(main_button_width(419), 180);
  EXPECT_EQ(main_button_width(420), 208);
  EXPECT_EQ(modal_size(ImVec2(1280, 800)).x, 560);
  EXPECT_EQ(modal_size(ImVec2(1280, 800)).y, 720);
  EXPECT_EQ(modal_size(ImVec2(20, 100)).x, 0);
  EXPECT_EQ(modal_size(ImVec2(20, 100)).y, 180);
}

TEST(ObsCardRules, Countdown) {
  using namespace std::chrono_literals;
  EXPECT_EQ(expiry_text(59min + 7s), "Expira em 59:07 se não for usado.");
  EXPECT_EQ(expiry_text(45s + 500ms), "Expira em 0:45 se não for usado.");
  EXPECT_EQ(expiry_text(0s), std::nullopt);
  EXPECT_EQ(expiry_text(-3s), std::nullopt);
}

TEST(ObsCardRules, ColourDescriptions) {
  using namespace protocol;
  EXPECT_EQ(plain_color_spec(), ColorSpec{}) << "a plain token names nothing";

  obs::ObsProfile sdr;
  const auto s = profile_color_spec(sdr);
  EXPECT_EQ(s.depth, BitDepth::Eight);
  EXPECT_EQ(s.primaries, ColorPrimaries::Bt709);
  EXPECT_EQ(s.transfer, TransferFunction::Bt709);
  EXPECT_EQ(s.matrix, MatrixCoefficients::Bt709);
  EXPECT_EQ(s.range, ColorRange::Limited);
  EXPECT_EQ(s.chroma, ChromaSubsampling::C420);
  EXPECT_FALSE(s.mastering.has_value());
  EXPECT_FALSE(s.light.has_value());

  struct Case {
    std::optional<float> peak;
    std::uint32_t max_luminance;
    std::uint16_t cll;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, 10000000, 1000},
                                         {0.0f, 10000000, 1000},
                                         {80000.0f, 800000000, 65535},
                                         {1e9f, std::numeric_limits<std::uint32_t>::max(), 65535},
                                         {602.5f, 6030000, 603}}) {
    obs::ObsProfile hdr;
    hdr.hdr = true;
    if (c.peak) hdr.display = obs::DisplayColor{"DP-1", std::nullopt, *c.peak, true};
    const auto h = profile_color_spec(hdr);
    SCOPED_TRACE(c.peak.value_or(-1));
    EXPECT_EQ(h.depth, BitDepth::Ten);
    EXPECT_EQ(h.primaries, ColorPrimaries::Bt2020);
    EXPECT_EQ(h.transfer, TransferFunction::Pq);
    EXPECT_EQ(h.matrix, MatrixCoefficients::Bt2020);
    EXPECT_EQ(h.range, ColorRange::Limited);
    EXPECT_EQ(h.chroma, ChromaSubsampling::C420);
    ASSERT_TRUE(h.mastering.has_value());
    EXPECT_EQ(h.mastering->red, (Chromaticity{34000, 16000}));
    EXPECT_EQ(h.mastering->green, (Chromaticity{13250, 34500}));
    EXPECT_EQ(h.mastering->blue, (Chromaticity{7500, 3000}));
    EXPECT_EQ(h.mastering->white, (Chromaticity{15635, 16450}));
    EXPECT_EQ(h.mastering->max_luminance, c.max_luminance);
    EXPECT_EQ(h.mastering->min_luminance, 0u);
    ASSERT_TRUE(h.light.has_value());
    EXPECT_EQ(h.light->max_cll, c.cll);
    EXPECT_EQ(h.light->max_fall, c.cll);
  }
}

}  // namespace
}  // namespace zorvane::ui::transmit
