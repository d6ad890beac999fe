#include "app/desktop/obs_profile.hpp"

#include <gtest/gtest.h>

namespace zorvane::obs {
namespace {

using F = ObsEncoderFamily;
using C = VideoCodec;

ObsProfile profile(F family, C codec, bool fast) {
  ObsProfile p;
  p.family = family;
  p.codec = codec;
  p.base_width = 2560;
  p.base_height = 1440;
  p.output_width = 1920;
  p.output_height = 1080;
  p.preset.fps = 60;
  p.preset.kbps = 50;         // raised to 100
  p.preset.audio_kbps = 600;  // cut to 510
  p.preset.mode = fast ? settings::PresetMode::RemoteControl : settings::PresetMode::Share;
  return p;
}

TEST(ObsProfileFiles, BasicIniGolden) {
  const std::string expected =
      "\xEF\xBB\xBF[General]\nName=Zorvane\n\n[Output]\nMode=Advanced\n\n[Stream1]\nEnableMultitrackVideo=false\n\n"
      "[AdvOut]\nEncoder=obs_nvenc_hevc_tex\nApplyServiceSettings=true\nUseRescale=false\nTrackIndex=1\n"
      "AudioEncoder=ffmpeg_opus\nTrack1Bitrate=510\n\n[Video]\nBaseCX=2560\nBaseCY=1440\nOutputCX=1920\n"
      "OutputCY=1080\nFPSType=1\nFPSCommon=60\nFPSInt=60\nFPSNum=60\nFPSDen=1\nScaleType=lanczos\nColorFormat=NV12\n"
      "ColorSpace=709\nColorRange=Partial\nSdrWhiteLevel=300\nHdrNominalPeakLevel=1000\n\n[Audio]\n"
      "SampleRate=48000\nChannelSetup=Stereo\n";
  EXPECT_EQ(basic_ini(profile(F::Nvenc, C::H265, false)), expected);
}

TEST(ObsProfileFiles, BasicIniHdrAndClamps) {
  ObsProfile p = profile(F::Amf, C::Av1, false);
  p.hdr = true;
  p.preset.fps = 0;
  p.preset.audio_kbps = 8;
  p.display = DisplayColor{"DP-1", 203.5f, 1499.5f, true};
  const std::string ini = basic_ini(p);
  for (std::string_view line :
       {"Encoder=av1_texture_amf\n", "Track1Bitrate=32\n", "FPSCommon=1\n", "FPSInt=1\n", "FPSNum=1\n",
        "ColorFormat=P010\n", "ColorSpace=2100PQ\n", "SdrWhiteLevel=204\n", "HdrNominalPeakLevel=1500\n"})
    EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
}

TEST(ObsProfileFiles, EncoderIds) {
  struct Row {
    F family;
    C codec;
    std::string_view id;
  };
  const Row rows[] = {
      {F::Amf, C::H264, "h264_texture_amf"},
      {F::Amf, C::H265, "h265_texture_amf"},
      {F::Amf, C::Av1, "av1_texture_amf"},
      {F::Nvenc, C::H264, "obs_nvenc_h264_tex"},
      {F::Nvenc, C::H265, "obs_nvenc_hevc_tex"},
      {F::Nvenc, C::Av1, "obs_nvenc_av1_tex"},
      {F::Qsv, C::H264, "obs_qsv11_v2"},
      {F::Qsv, C::H265, "obs_qsv11_hevc"},
      {F::Qsv, C::Av1, "obs_qsv11_av1"},
      {F::VaApi, C::H264, "ffmpeg_vaapi_tex"},
      {F::VaApi, C::H265, "hevc_ffmpeg_vaapi_tex"},
      {F::VaApi, C::Av1, "av1_ffmpeg_vaapi_tex"},
      {F::X264, C::H264, "obs_x264"},
      {F::X264, C::Av1, "obs_x264"},
      {F::Nvenc, C::Vp9, "obs_nvenc_h264_tex"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(encoder_id(row.family, row.codec), row.id) << static_cast<int>(row.family) << static_cast<int>(row.codec);
}

// The members of each family's encoder settings, written out from the table of members.
nlohmann::json expected_encoder(F family, C codec, bool fast) {
  nlohmann::json j = {{"rate_control", "CBR"}, {"bitrate", 100}, {"keyint_sec", fast ? 1 : 2}};
  switch (family) {
    case F::Amf:
      j["preset"] = fast ? "speed" : "quality";
      j["pre_analysis"] = false;
      break;
    case F::Nvenc:
      j["preset2"] = fast ? "p1" : "p4";
      j["tune"] = "ll";
      j["lookahead"] = false;
      break;
    case F::Qsv:
      j["target_usage"] = fast ? "speed" : "balanced";
      j["bframes"] = 0;
      break;
    case F::VaApi:
      j["profile"] = codec == C::H265 ? 1 : codec == C::Av1 ? 0 : 100;
      break;
    case F::X264:
      j["preset"] = "veryfast";
      j["tune"] = "zerolatency";
      break;
  }
  if (family != F::VaApi && codec == C::H264) j["profile"] = "high";
  if (family != F::VaApi && codec == C::Av1) j["profile"] = "main";
  if (family != F::Qsv && codec != C::H265) j["bf"] = 0;
  return j;
}

TEST(ObsProfileFiles, StreamEncoderPerFamilyCodecAndMode) {
  for (F family : {F::Amf, F::Nvenc, F::Qsv, F::VaApi, F::X264}) {
    for (C codec : {C::H264, C::H265, C::Av1}) {
      for (bool fast : {false, true}) {
        EXPECT_EQ(stream_encoder_settings(profile(family, codec, fast)), expected_encoder(family, codec, fast))
            << static_cast<int>(family) << " " << static_cast<int>(codec) << " " << fast;
      }
    }
  }
  EXPECT_EQ(json_file_text(stream_encoder_settings(profile(F::X264, C::H264, false))),
            "{\n  \"bf\": 0,\n  \"bitrate\": 100,\n  \"keyint_sec\": 2,\n  \"preset\": \"veryfast\",\n  \"profile\": "
            "\"high\",\n  \"rate_control\": \"CBR\",\n  \"tune\": \"zerolatency\"\n}");
}

TEST(ObsProfileFiles, ServiceGolden) {
  EXPECT_EQ(json_file_text(service_settings({"https://h/whip/r1", "tok\"en"})),
            "{\n  \"settings\": {\n    \"bearer_token\": \"tok\\\"en\",\n    \"server\": \"https://h/whip/r1\",\n"
            "    \"service\": \"WHIP\"\n  },\n  \"type\": \"whip_custom\"\n}");
}

}  // namespace
}  // namespace zorvane::obs
