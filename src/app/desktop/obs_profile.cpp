#include "app/desktop/obs_profile.hpp"

#include <algorithm>
#include <cmath>

#include "app/media/hdr_encoder.hpp"
#include "app/runtime/atomic_file.hpp"

namespace zorvane::obs {

namespace fs = std::filesystem;

namespace {

std::uint32_t video_kbps(const ObsProfile& p) {
  return std::max<std::uint32_t>(p.preset.kbps, 100);
}

std::uint32_t audio_kbps(const ObsProfile& p) {
  return std::clamp<std::uint32_t>(p.preset.audio_kbps, 32, 510);
}

bool fast_mode(const ObsProfile& p) {
  return p.preset.mode == settings::PresetMode::RemoteControl;
}

// Nearest integer, halves away from zero, held inside the u32 range.
std::uint32_t round_nits(float value) {
  double r = std::round(static_cast<double>(value));
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(r);
}

std::uint32_t sdr_white(const ObsProfile& p) {
  if (p.display && p.display->white_level && *p.display->white_level > 0) return round_nits(*p.display->white_level);
  return 300;
}

std::uint32_t hdr_peak(const ObsProfile& p) {
  if (p.display && p.display->peak > 0) return round_nits(p.display->peak);
  return 1000;
}

std::optional<ObsEncoderFamily> hardware_family(capture::EncoderFamily f) {
  switch (f) {
    case capture::EncoderFamily::Va:
    case capture::EncoderFamily::Vaapi:
      return ObsEncoderFamily::VaApi;
    case capture::EncoderFamily::Nvenc:
      return ObsEncoderFamily::Nvenc;
    case capture::EncoderFamily::Qsv:
      return ObsEncoderFamily::Qsv;
    case capture::EncoderFamily::X264:
    case capture::EncoderFamily::X265:
    case capture::EncoderFamily::Vpx:
    case capture::EncoderFamily::Other:
      return std::nullopt;
  }
  return std::nullopt;
}

const capture::EncoderCandidate* first_of(VideoCodec codec, EncoderList encoders) {
  for (const auto& [c, candidate] : encoders) {
    if (c == codec) return &candidate;
  }
  return nullptr;
}

std::uint32_t at_least_two(std::uint32_t v) {
  return v < 3 ? 2 : v;
}

std::string rate_text(std::uint32_t kbps) {
  double mbps = kbps / 1000.0;
  return mbps < 10 ? fmt::format("{:.1f} Mb/s", mbps) : fmt::format("{:.0f} Mb/s", mbps);
}

}  // namespace

std::string_view family_label(ObsEncoderFamily family) {
  switch (family) {
    case ObsEncoderFamily::Amf:
      return "AMF";
    case ObsEncoderFamily::Nvenc:
      return "NVENC";
    case ObsEncoderFamily::Qsv:
      return "QSV";
    case ObsEncoderFamily::VaApi:
      return "VA-API";
    case ObsEncoderFamily::X264:
      return "x264";
  }
  return "x264";
}

std::string_view codec_label(VideoCodec codec) {
  return capture::codec_name(codec);
}

std::pair<ObsEncoderFamily, VideoCodec> choose_encoder(VideoCodec requested, EncoderList encoders) {
  if (requested == VideoCodec::H265 || requested == VideoCodec::Av1) {
    if (const auto* candidate = first_of(requested, encoders)) {
      if (auto family = hardware_family(capture::encoder_family_of(candidate->element))) return {*family, requested};
    }
  }
  const auto* h264 = first_of(VideoCodec::H264, encoders);
  if (h264 == nullptr) return {ObsEncoderFamily::X264, VideoCodec::H264};
  return {hardware_family(capture::encoder_family_of(h264->element)).value_or(ObsEncoderFamily::X264),
          VideoCodec::H264};
}

ObsProfile build_profile(const std::optional<capture::CaptureSource>& source, const settings::Preset& preset,
                         EncoderList encoders, std::span<const capture::MonitorInfo> monitors) {
  ObsProfile p;
  p.preset = settings::clone_transmit_preset(preset);
  const auto* monitor = source ? std::get_if<capture::source::Monitor>(&*source) : nullptr;
  if (monitor != nullptr) {
    p.base_width = monitor->width;
    p.base_height = monitor->height;
    p.source_is_monitor = true;
    p.monitor_index = monitor->index;
  } else if (monitors.empty()) {
    p.base_width = 1920;
    p.base_height = 1080;
  } else {
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
    const auto& chosen = primary != monitors.end() ? *primary : monitors.front();
    p.base_width = chosen.width;
    p.base_height = chosen.height;
  }

  const std::uint32_t w = at_least_two(p.base_width);
  const std::uint32_t h = at_least_two(p.base_height);
  std::uint32_t out_w = w;
  std::uint32_t out_h = h;
  if (preset.height && *preset.height < h) {
    out_h = *preset.height;
    out_w = static_cast<std::uint32_t>(static_cast<std::uint64_t>(w) * *preset.height / h);
  }
  p.output_width = at_least_two(out_w & ~1U);
  p.output_height = at_least_two(out_h & ~1U);

  std::tie(p.family, p.codec) = choose_encoder(preset.codec, encoders);
  const auto* requested = first_of(preset.codec, encoders);
  p.hdr = p.codec != VideoCodec::H264 && p.family != ObsEncoderFamily::X264 && requested != nullptr && source &&
          capture::hdr_encoder_usable(*source, preset, requested->element);
  return p;
}

ObsProfile build_profile(const std::optional<capture::CaptureSource>& source, const settings::Preset& preset,
                         EncoderList encoders) {
  auto monitors = capture::list_monitors();
  return build_profile(source, preset, encoders, monitors);
}

std::string_view encoder_id(ObsEncoderFamily family, VideoCodec codec) {
  const int column = codec == VideoCodec::H265 ? 1 : codec == VideoCodec::Av1 ? 2 : 0;
  static constexpr std::string_view kIds[5][3] = {
      {"h264_texture_amf", "h265_texture_amf", "av1_texture_amf"},
      {"obs_nvenc_h264_tex", "obs_nvenc_hevc_tex", "obs_nvenc_av1_tex"},
      {"obs_qsv11_v2", "obs_qsv11_hevc", "obs_qsv11_av1"},
      {"ffmpeg_vaapi_tex", "hevc_ffmpeg_vaapi_tex", "av1_ffmpeg_vaapi_tex"},
      {"obs_x264", "obs_x264", "obs_x264"},
  };
  return kIds[static_cast<int>(family)][column];
}

std::string basic_ini(const ObsProfile& p) {
  const std::uint32_t fps = std::max<std::uint32_t>(p.preset.fps, 1);
  std::string out = "\xEF\xBB\xBF";
  out += "[General]\nName=Zorvane\n\n";
  out += "[Output]\nMode=Advanced\n\n";
  out += "[Stream1]\nEnableMultitrackVideo=false\n\n";
  out += fmt::format(
      "[AdvOut]\nEncoder={}\nApplyServiceSettings=true\nUseRescale=false\nTrackIndex=1\nAudioEncoder=ffmpeg_opus\n"
      "Track1Bitrate={}\n\n",
      encoder_id(p.family, p.codec), audio_kbps(p));
  out += fmt::format(
      "[Video]\nBaseCX={}\nBaseCY={}\nOutputCX={}\nOutputCY={}\nFPSType=1\nFPSCommon={}\nFPSInt={}\nFPSNum={}\n"
      "FPSDen=1\nScaleType=lanczos\nColorFormat={}\nColorSpace={}\nColorRange=Partial\nSdrWhiteLevel={}\n"
      "HdrNominalPeakLevel={}\n\n",
      p.base_width, p.base_height, p.output_width, p.output_height, fps, fps, fps, p.hdr ? "P010" : "NV12",
      p.hdr ? "2100PQ" : "709", sdr_white(p), hdr_peak(p));
  out += "[Audio]\nSampleRate=48000\nChannelSetup=Stereo\n";
  return out;
}

nlohmann::json stream_encoder_settings(const ObsProfile& p) {
  const bool fast = fast_mode(p);
  nlohmann::json s = {{"rate_control", "CBR"}, {"bitrate", video_kbps(p)}, {"keyint_sec", fast ? 1 : 2}};
  switch (p.family) {
    case ObsEncoderFamily::Amf:
      s["preset"] = fast ? "speed" : "quality";
      s["pre_analysis"] = false;
      break;
    case ObsEncoderFamily::Nvenc:
      s["preset2"] = fast ? "p1" : "p4";
      s["tune"] = "ll";
      s["lookahead"] = false;
      break;
    case ObsEncoderFamily::Qsv:
      s["target_usage"] = fast ? "speed" : "balanced";
      s["bframes"] = 0;
      break;
    case ObsEncoderFamily::VaApi:
      s["profile"] = p.codec == VideoCodec::H265 ? 1 : p.codec == VideoCodec::Av1 ? 0 : 100;
      break;
    case ObsEncoderFamily::X264:
      s["preset"] = "veryfast";
      s["tune"] = "zerolatency";
      break;
  }
  if (p.family != ObsEncoderFamily::VaApi) {
    if (p.codec == VideoCodec::H264) {
      s["profile"] = "high";
    } else if (p.codec == VideoCodec::Av1) {
      s["profile"] = "main";
    }
  }
  if (p.family != ObsEncoderFamily::Qsv && p.codec != VideoCodec::H265) s["bf"] = 0;
  return s;
}

nlohmann::json service_settings(const WhipGrant& grant) {
  return {{"settings", {{"bearer_token", grant.token}, {"server", grant.endpoint}, {"service", "WHIP"}}},
          {"type", "whip_custom"}};
}

std::string json_file_text(const nlohmann::json& value) {
  return value.dump(2);
}

std::string profile_summary(const ObsProfile& p) {
  std::string colour = p.hdr ? fmt::format("HDR10 (P010/PQ, {} nits)", hdr_peak(p)) : std::string("SDR (NV12/709)");
  return fmt::format("Perfil {}: {}p{} · {} {} · {} · áudio Opus {} kb/s · falta só a fonte no OBS", "Zorvane",
                     p.output_height, p.preset.fps,
                     fmt::format("{} ({})", codec_label(p.codec), family_label(p.family)), rate_text(video_kbps(p)),
                     colour, audio_kbps(p));
}

std::vector<std::string> profile_notes(const ObsProfile& p) {
  std::vector<std::string> notes;
  if (p.preset.codec == VideoCodec::Vp9 || p.preset.codec == VideoCodec::Vp8) {
    notes.emplace_back("O OBS não transmite VP9 por WHIP: o perfil usa H.264.");
  } else if (p.preset.codec != p.codec) {
    notes.push_back(
        fmt::format("O OBS não tem {} por software: o perfil usa H.264 (x264).", codec_label(p.preset.codec)));
  }
  if (p.preset.color == settings::ColorPolicy::PreserveHdr && !p.hdr) {
    std::string reason;
    if (!p.source_is_monitor) {
      reason = "janelas e câmeras saem em SDR";
    } else if (p.codec == VideoCodec::H264) {
      reason = "H.264 não leva HDR";
    } else if (p.display && p.display->hdr_active) {
      reason = "o codificador não aceita 10 bits";
    } else {
      reason = fmt::format("o monitor {} está em SDR", p.monitor_index + 1);
    }
    notes.push_back(fmt::format("HDR pedido, mas {}: o perfil sai em SDR.", reason));
  }
  return notes;
}

std::optional<std::string> webrtc_missing_note(const ObsRoots& roots) {
  auto install = linux::find_install(roots);
  if (!install || install->webrtc != WebrtcPluginState::Absent) return std::nullopt;
  return webrtc_absent_text(*install);
}

std::optional<std::string> version_gate_note(const std::optional<ObsVersion>& version, bool uses_nvenc,
                                             bool uses_h265) {
  if (!version) return std::nullopt;
  const std::string text = version_text(*version);
  if (*version < ObsVersion{30, 0, 0}) {
    return fmt::format("O OBS {} não tem saída WHIP: atualize para o 30 ou mais novo.", text);
  }
  if (uses_h265 && *version < ObsVersion{30, 2, 0}) {
    return fmt::format(
        "O OBS {} não transmite H.265 por WHIP: atualize para o 30.2 ou mais novo, ou escolha H.264 ou AV1.", text);
  }
  if (uses_nvenc && version->major < 31) {
    return fmt::format("O OBS {} no Linux não tem o NVENC nativo: atualize para o 31 ou mais novo.", text);
  }
  return std::nullopt;
}

std::expected<void, ObsError> write_profile(const WhipGrant& grant, const ObsProfile& profile, const ObsRoots& roots) {
  auto install = linux::find_install(roots);
  if (!install) return std::unexpected(ObsError{ObsError::Kind::NotFound, {}});
  if (install->webrtc == WebrtcPluginState::Absent) {
    return std::unexpected(ObsError{ObsError::Kind::Other, webrtc_absent_text(*install)});
  }
  // OBS rewrites its profile when it exits, which would undo the files written here.
  if (linux::running_obs(roots)) return std::unexpected(ObsError{ObsError::Kind::Running, {}});
  auto config = ensure_config_dir(*install);
  if (!config) return std::unexpected(config.error());

  fs::path dir = *config / "basic" / "profiles" / "Zorvane";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ObsError{ObsError::Kind::ConfigFolder, ec.message()});
  auto write = [&](const char* name, const std::string& text, mode_t mode) -> std::expected<void, ObsError> {
    auto written = runtime::write_file_atomic(dir / name, text, {.temp = {}, .mode = mode});
    if (!written) return std::unexpected(ObsError{ObsError::Kind::ConfigFolder, fmt::format("{}", written.error())});
    return {};
  };
  if (auto w = write("basic.ini", basic_ini(profile), 0644); !w) return w;
  if (auto w = write("streamEncoder.json", json_file_text(stream_encoder_settings(profile)), 0644); !w) return w;
  // The bearer token lets anyone send into the room: readable by the user alone.
  if (auto w = write("service.json", json_file_text(service_settings(grant)), 0600); !w) return w;
  return linux::launch(*install, roots.desktop.home);
}

}  // namespace zorvane::obs
