#include "app/desktop/obs_profile.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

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

using Encoders = std::vector<std::pair<C, capture::EncoderCandidate>>;

capture::EncoderCandidate software(std::string element) {
  return {std::move(element), false};
}
capture::EncoderCandidate hardware(std::string element) {
  return {std::move(element), true};
}

TEST(ObsEncoderChoice, HardwareH265OrAv1ElseTheH264EncodersFamily) {
  struct Row {
    std::string_view what;
    C requested;
    Encoders encoders;
    F family;
    C codec;
  };
  const Row rows[] = {
      {"VA H.265", C::H265, {{C::H265, hardware("vah265enc")}}, F::VaApi, C::H265},
      {"VA-API H.265", C::H265, {{C::H265, hardware("vaapih265enc")}}, F::VaApi, C::H265},
      {"NVENC AV1", C::Av1, {{C::Av1, hardware("nvav1enc")}}, F::Nvenc, C::Av1},
      {"QSV AV1", C::Av1, {{C::Av1, hardware("qsvav1enc")}}, F::Qsv, C::Av1},
      {"software H.265 beside NVENC H.264",
       C::H265,
       {{C::H265, software("x265enc")}, {C::H264, hardware("nvh264enc")}},
       F::Nvenc,
       C::H264},
      {"software AV1 beside x264",
       C::Av1,
       {{C::Av1, software("av1enc")}, {C::H264, software("x264enc")}},
       F::X264,
       C::H264},
      // Only the first entry of the codec counts, even when a later one is hardware.
      {"first H.265 entry is software",
       C::H265,
       {{C::H265, software("x265enc")}, {C::H265, hardware("vah265enc")}},
       F::X264,
       C::H264},
      {"H.265 without any entry", C::H265, {{C::H264, hardware("qsvh264enc")}}, F::Qsv, C::H264},
      {"H.264 on QSV", C::H264, {{C::H264, hardware("qsvh264enc")}}, F::Qsv, C::H264},
      {"H.264 on VA", C::H264, {{C::H264, hardware("vah264enc")}}, F::VaApi, C::H264},
      {"H.264 ignores a hardware H.265", C::H264, {{C::H265, hardware("nvh265enc")}}, F::X264, C::H264},
      {"VP9 goes to the H.264 encoder",
       C::Vp9,
       {{C::Vp9, software("vp9enc")}, {C::H264, hardware("vah264enc")}},
       F::VaApi,
       C::H264},
      {"VP8 without encoders", C::Vp8, {}, F::X264, C::H264},
      {"x264", C::H264, {{C::H264, software("x264enc")}}, F::X264, C::H264},
      {"another software H.264", C::H264, {{C::H264, software("openh264enc")}}, F::X264, C::H264},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(choose_encoder(row.requested, row.encoders), std::make_pair(row.family, row.codec)) << row.what;
  }
  // No encoder entries at all: x264 for every requested codec.
  for (C requested : {C::H264, C::H265, C::Vp9, C::Av1, C::Vp8}) {
    const auto [family, codec] = choose_encoder(requested, Encoders{});
    EXPECT_EQ(family, F::X264);
    EXPECT_EQ(encoder_id(family, codec), "obs_x264");
  }
}

settings::Preset preset_of(C codec, std::optional<std::uint32_t> height) {
  settings::Preset p;
  p.codec = codec;
  p.height = height;
  return p;
}

std::optional<capture::CaptureSource> monitor_source(std::uint64_t index, std::uint32_t w, std::uint32_t h) {
  return capture::CaptureSource{capture::source::Monitor{"DP-1", index, w, h, 0, 0}};
}

TEST(ObsProfileBuild, CanvasAndOutputSizes) {
  struct Row {
    std::string_view what;
    std::optional<capture::CaptureSource> source;
    std::vector<capture::MonitorInfo> monitors;
    std::optional<std::uint32_t> height;
    std::uint32_t base_w, base_h, out_w, out_h;
  };
  const std::vector<capture::MonitorInfo> two = {{"a", "A", 0, 0, 1280, 1024, false},
                                                 {"b", "B", 1280, 0, 1920, 1200, true}};
  const std::vector<capture::MonitorInfo> no_primary = {{"a", "A", 0, 0, 1280, 1024, false},
                                                        {"b", "B", 1280, 0, 1920, 1200, false}};
  const std::optional<capture::CaptureSource> window =
      capture::CaptureSource{capture::source::Window{7, "Editor", "editor", 42}};
  const Row rows[] = {
      {"1440p monitor cut to 1080", monitor_source(1, 2560, 1440), {}, 1080, 2560, 1440, 1920, 1080},
      {"a taller height keeps the monitor", monitor_source(1, 2560, 1440), {}, 2160, 2560, 1440, 2560, 1440},
      {"no height keeps the monitor", monitor_source(0, 2560, 1440), {}, std::nullopt, 2560, 1440, 2560, 1440},
      {"1366 x 768 to 720: 1280.6 truncated", monitor_source(0, 1366, 768), {}, 720, 1366, 768, 1280, 720},
      {"odd sizes rounded down to even", monitor_source(0, 1365, 767), {}, std::nullopt, 1365, 767, 1364, 766},
      {"a tiny canvas is stored as found, its output raised", monitor_source(0, 1, 1), {}, std::nullopt, 1, 1, 2, 2},
      {"a window uses the primary monitor", window, two, std::nullopt, 1920, 1200, 1920, 1200},
      {"without a primary the first monitor", window, no_primary, std::nullopt, 1280, 1024, 1280, 1024},
      {"without monitors 1920 x 1080", window, {}, 720, 1920, 1080, 1280, 720},
      {"without a source 1920 x 1080", std::nullopt, {}, std::nullopt, 1920, 1080, 1920, 1080},
  };
  for (const auto& row : rows) {
    const auto p = build_profile(row.source, preset_of(C::H264, row.height), Encoders{}, row.monitors);
    EXPECT_EQ(p.base_width, row.base_w) << row.what;
    EXPECT_EQ(p.base_height, row.base_h) << row.what;
    EXPECT_EQ(p.output_width, row.out_w) << row.what;
    EXPECT_EQ(p.output_height, row.out_h) << row.what;
  }
  const auto on_monitor = build_profile(monitor_source(1, 2560, 1440), preset_of(C::H264, 1080), Encoders{}, two);
  EXPECT_TRUE(on_monitor.source_is_monitor);
  EXPECT_EQ(on_monitor.monitor_index, 1u);
  const auto on_window = build_profile(window, preset_of(C::H264, 1080), Encoders{}, two);
  EXPECT_FALSE(on_window.source_is_monitor);
}

TEST(ObsProfileBuild, EncoderChoiceAndNotesReachTheFiles) {
  // H.265 asked with only a software H.265 encoder and an NVENC H.264 one.
  const Encoders encoders = {{C::H265, software("x265enc")}, {C::H264, hardware("nvh264enc")}};
  auto preset = preset_of(C::H265, 1080);
  const auto p = build_profile(monitor_source(0, 2560, 1440), preset, encoders, {});
  EXPECT_EQ(p.family, F::Nvenc);
  EXPECT_EQ(p.codec, C::H264);
  EXPECT_FALSE(p.hdr);
  EXPECT_NE(basic_ini(p).find("Encoder=obs_nvenc_h264_tex\n"), std::string::npos);
  EXPECT_EQ(profile_notes(p), std::vector<std::string>{"O OBS não tem H.265 por software: o perfil usa H.264 (x264)."});

  const auto vp8 = build_profile(monitor_source(0, 1920, 1080), preset_of(C::Vp8, std::nullopt), Encoders{}, {});
  EXPECT_EQ(vp8.codec, C::H264);
  EXPECT_EQ(profile_notes(vp8), std::vector<std::string>{"O OBS não transmite VP9 por WHIP: o perfil usa H.264."});

  // No 10-bit encoder is accepted here, so a hardware H.265 profile stays SDR and says why.
  auto hdr_asked = preset_of(C::H265, std::nullopt);
  hdr_asked.color = settings::ColorPolicy::PreserveHdr;
  const auto sdr =
      build_profile(monitor_source(1, 3840, 2160), hdr_asked, Encoders{{C::H265, hardware("vah265enc")}}, {});
  EXPECT_EQ(sdr.family, F::VaApi);
  EXPECT_EQ(sdr.codec, C::H265);
  EXPECT_FALSE(sdr.hdr);
  EXPECT_EQ(profile_notes(sdr),
            std::vector<std::string>{"HDR pedido, mas o monitor 2 está em SDR: o perfil sai em SDR."});
}

TEST(ObsProfileText, HdrNoteGivesTheFirstReason) {
  struct Row {
    bool monitor;
    C codec;
    std::optional<DisplayColor> display;
    std::string_view reason;
  };
  const Row rows[] = {
      {false, C::H265, std::nullopt, "janelas e câmeras saem em SDR"},
      {false, C::H264, DisplayColor{"DP-1", std::nullopt, 600, true}, "janelas e câmeras saem em SDR"},
      {true, C::H264, DisplayColor{"DP-1", std::nullopt, 600, true}, "H.264 não leva HDR"},
      {true, C::Av1, DisplayColor{"DP-1", std::nullopt, 600, true}, "o codificador não aceita 10 bits"},
      {true, C::Av1, DisplayColor{"DP-1", std::nullopt, 600, false}, "o monitor 3 está em SDR"},
      {true, C::Av1, std::nullopt, "o monitor 3 está em SDR"},
  };
  for (const auto& row : rows) {
    ObsProfile p = profile(F::VaApi, row.codec, false);
    p.preset.codec = row.codec;
    p.preset.color = settings::ColorPolicy::PreserveHdr;
    p.source_is_monitor = row.monitor;
    p.monitor_index = 2;
    p.display = row.display;
    EXPECT_EQ(profile_notes(p),
              std::vector<std::string>{fmt::format("HDR pedido, mas {}: o perfil sai em SDR.", row.reason)});
  }
  // An HDR profile, or SDR asked, has no note.
  ObsProfile hdr = profile(F::VaApi, C::Av1, false);
  hdr.preset.codec = C::Av1;
  hdr.preset.color = settings::ColorPolicy::PreserveHdr;
  hdr.hdr = true;
  EXPECT_TRUE(profile_notes(hdr).empty());
  hdr.hdr = false;
  hdr.preset.color = settings::ColorPolicy::Sdr;
  EXPECT_TRUE(profile_notes(hdr).empty());
}

TEST(ObsProfileText, Summary) {
  struct Row {
    std::uint32_t kbps;
    std::uint32_t fps;
    bool hdr;
    std::string_view text;
  };
  const Row rows[] = {
      {6000, 60, false,
       "Perfil Zorvane: 1080p60 · H.264 (NVENC) 6.0 Mb/s · SDR (NV12/709) · áudio Opus 510 kb/s · falta só a fonte no "
       "OBS"},
      {50, 60, false,
       "Perfil Zorvane: 1080p60 · H.264 (NVENC) 0.1 Mb/s · SDR (NV12/709) · áudio Opus 510 kb/s · falta só a fonte no "
       "OBS"},
      {12000, 0, false,
       "Perfil Zorvane: 1080p0 · H.264 (NVENC) 12 Mb/s · SDR (NV12/709) · áudio Opus 510 kb/s · falta só a fonte no "
       "OBS"},
      {9500, 30, true,
       "Perfil Zorvane: 1080p30 · H.264 (NVENC) 9.5 Mb/s · HDR10 (P010/PQ, 1000 nits) · áudio Opus 510 kb/s · falta "
       "só a fonte no OBS"},
  };
  for (const auto& row : rows) {
    ObsProfile p = profile(F::Nvenc, C::H264, false);
    p.preset.kbps = row.kbps;
    p.preset.fps = row.fps;
    p.hdr = row.hdr;
    EXPECT_EQ(profile_summary(p), row.text);
  }
}

TEST(ObsProfileText, VersionGates) {
  struct Row {
    std::optional<ObsVersion> version;
    bool nvenc;
    bool h265;
    std::optional<std::string> note;
  };
  const Row rows[] = {
      {std::nullopt, true, true, std::nullopt},
      {ObsVersion{29, 1, 3}, false, false, "O OBS 29.1.3 não tem saída WHIP: atualize para o 30 ou mais novo."},
      {ObsVersion{29, 1, 3}, true, true, "O OBS 29.1.3 não tem saída WHIP: atualize para o 30 ou mais novo."},
      {ObsVersion{30, 1, 9}, true, true,
       "O OBS 30.1.9 não transmite H.265 por WHIP: atualize para o 30.2 ou mais novo, ou escolha H.264 ou AV1."},
      {ObsVersion{30, 1, 9}, false, false, std::nullopt},
      {ObsVersion{30, 2, 0}, true, true,
       "O OBS 30.2.0 no Linux não tem o NVENC nativo: atualize para o 31 ou mais novo."},
      {ObsVersion{31, 0, 0}, true, true, std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(version_gate_note(row.version, row.nvenc, row.h265), row.note);
}

}  // namespace
}  // namespace zorvane::obs
