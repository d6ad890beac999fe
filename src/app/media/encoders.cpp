#include "app/media/encoders.hpp"

#include <fmt/format.h>
#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "app/cli/gst_checks.hpp"
#include "app/media/pipeline_checks.hpp"

namespace zorvane::capture {

namespace {

const std::array<EncoderCandidate, 5> kH264 = {
    {{"vah264enc", true}, {"vaapih264enc", true}, {"nvh264enc", true}, {"qsvh264enc", true}, {"x264enc", false}}};
const std::array<EncoderCandidate, 5> kH265 = {
    {{"vah265enc", true}, {"vaapih265enc", true}, {"nvh265enc", true}, {"qsvh265enc", true}, {"x265enc", false}}};
const std::array<EncoderCandidate, 3> kVp9 = {{{"vavp9enc", true}, {"vaapivp9enc", true}, {"vp9enc", false}}};
const std::array<EncoderCandidate, 4> kAv1 = {
    {{"vaav1enc", true}, {"vaapiav1enc", true}, {"nvav1enc", true}, {"qsvav1enc", true}}};

constexpr const char* kAudioSendElements[] = {"pulsesrc", "audioconvert", "audioresample", "volume",
                                              "level",    "opusenc",      "rtpopuspay"};

bool factory_exists(const std::string& name) {
  return cli::has_gst_element(name);
}

// The preset the probes encode with: the codec at 30 fps, no height limit, no audio.
settings::Preset probe_preset(VideoCodec codec, std::uint32_t kbps) {
  settings::Preset preset;
  preset.codec = codec;
  preset.fps = 30;
  preset.kbps = kbps;
  preset.height.reset();
  preset.audio = false;
  return preset;
}

}  // namespace

std::span<const EncoderCandidate> encoder_candidates(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::H264:
      return kH264;
    case VideoCodec::H265:
      return kH265;
    case VideoCodec::Vp9:
      return kVp9;
    case VideoCodec::Av1:
      return kAv1;
    case VideoCodec::Vp8:
      return {};
  }
  return {};
}

std::string_view codec_name(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::H264:
      return "H.264";
    case VideoCodec::H265:
      return "H.265";
    case VideoCodec::Vp9:
      return "VP9";
    case VideoCodec::Av1:
      return "AV1";
    case VideoCodec::Vp8:
      return "VP8";
  }
  return "?";
}

std::string encoder_label(const EncoderCandidate& candidate) {
  return fmt::format("{} ({})", candidate.element, candidate.hardware ? "hardware" : "software");
}

EncoderFamily encoder_family_of(std::string_view e) {
  if (e.size() >= 5 && e.starts_with("vaapi")) return EncoderFamily::Vaapi;
  if (e.starts_with("vah") || e.starts_with("vav") || e.starts_with("vaa")) return EncoderFamily::Va;
  if (e.starts_with("nv")) return EncoderFamily::Nvenc;
  if (e.starts_with("qsv")) return EncoderFamily::Qsv;
  if (e.size() >= 4 && e.starts_with("x264")) return EncoderFamily::X264;
  if (e.starts_with("x265")) return EncoderFamily::X265;
  if (e.starts_with("vp")) return EncoderFamily::Vpx;
  return EncoderFamily::Other;
}

std::string encoder_settings(std::string_view element, std::uint32_t kbps, std::uint32_t gop) {
  switch (encoder_family_of(element)) {
    case EncoderFamily::Va:
      return fmt::format(" rate-control=cbr bitrate={} key-int-max={} target-usage=7 b-frames=0", kbps, gop);
    case EncoderFamily::Vaapi:
      return fmt::format(" rate-control=cbr bitrate={} keyframe-period={}", kbps, gop);
    case EncoderFamily::Nvenc:
      return fmt::format(" rc-mode=cbr bitrate={0} max-bitrate={0} gop-size={1} zerolatency=true bframes=0", kbps, gop);
    case EncoderFamily::Qsv:
      return fmt::format(" rate-control=cbr bitrate={0} max-bitrate={0} gop-size={1} idr-interval={1} b-frames=0", kbps,
                         gop);
    case EncoderFamily::X265:
      // Closed groups: every key frame is an IDR, which the payloader precedes with VPS/SPS/PPS, so a viewer
      // joining mid-stream and a clip can start at any key frame (x265's default open groups give CRA frames
      // without them).
      return fmt::format(" tune=zerolatency speed-preset=ultrafast bitrate={} key-int-max={} option-string=open-gop=0",
                         kbps, gop);
    case EncoderFamily::X264:
    case EncoderFamily::Vpx:
    case EncoderFamily::Other:
      return fmt::format(" rate-control=cbr bitrate={0} max-bitrate={0} gop-size={1}", kbps, gop);
  }
  return {};
}

std::string encoder_chain(const settings::Preset& preset, const EncoderCandidate& candidate, std::uint32_t kbps,
                          std::uint32_t gop, std::string_view caps_suffix, std::string_view name_suffix) {
  std::string name = name_suffix.empty() ? std::string("name=enc") : fmt::format("name=enc_{}", name_suffix);
  std::string converter;
  switch (encoder_family_of(candidate.element)) {
    case EncoderFamily::X264:
    case EncoderFamily::X265:
    case EncoderFamily::Vpx:
      converter = fmt::format("videoconvert ! videoscale ! video/x-raw,format=I420{}", caps_suffix);
      break;
    case EncoderFamily::Nvenc:
    case EncoderFamily::Qsv:
    case EncoderFamily::Other:
      converter = fmt::format("videoconvert ! videoscale ! video/x-raw,format=NV12{}", caps_suffix);
      break;
    // Each VA plug-in names its GPU memory its own way: "va" calls it VAMemory, the older "vaapi" VASurface.
    case EncoderFamily::Va:
      converter = fmt::format("videoconvert ! vapostproc ! video/x-raw(memory:VAMemory),format=NV12{}", caps_suffix);
      break;
    case EncoderFamily::Vaapi:
      converter =
          fmt::format("videoconvert ! vaapipostproc ! video/x-raw(memory:VASurface),format=NV12{}", caps_suffix);
      break;
  }
  std::string encoder;
  // Bits per second for the VPx encoders; 64 bits so that no kb/s value wraps.
  std::uint64_t bps = std::uint64_t{kbps} * 1000;
  switch (preset.codec) {
    case VideoCodec::H264:
      encoder = candidate.hardware ? fmt::format("{} {}{} ! video/x-h264,profile=main", candidate.element, name,
                                                 encoder_settings(candidate.element, kbps, gop))
                                   : fmt::format(
                                         "x264enc {} tune=zerolatency speed-preset=veryfast bitrate={} "
                                         "key-int-max={} ! video/x-h264,profile=main",
                                         name, kbps, gop);
      break;
    case VideoCodec::H265:
    case VideoCodec::Av1:
      encoder = fmt::format("{} {}{}", candidate.element, name, encoder_settings(candidate.element, kbps, gop));
      break;
    case VideoCodec::Vp9:
      encoder = fmt::format("vp9enc {} deadline=1 cpu-used=8 end-usage=cbr target-bitrate={} keyframe-max-dist={}",
                            name, bps, gop);
      break;
    case VideoCodec::Vp8:
      encoder = fmt::format("vp8enc {} deadline=1 cpu-used=8 end-usage=cbr target-bitrate={} keyframe-max-dist={}",
                            name, bps, gop);
      break;
  }
  return fmt::format("{} ! {}", converter, encoder);
}

std::string encoder_probe_pipeline(VideoCodec codec, const EncoderCandidate& candidate, std::uint32_t kbps) {
  kbps = std::max<std::uint32_t>(kbps, 100);
  return fmt::format("videotestsrc num-buffers=2 ! video/x-raw,width=640,height=360,framerate=30/1 ! {} ! fakesink",
                     encoder_chain(probe_preset(codec, kbps), candidate, kbps, 60, "", ""));
}

std::string layered_probe_pipeline(VideoCodec codec, const EncoderCandidate& candidate, std::uint32_t branches,
                                   std::uint32_t kbps) {
  kbps = std::max<std::uint32_t>(kbps, 100);
  settings::Preset preset = probe_preset(codec, kbps);
  std::string text = "videotestsrc num-buffers=2 ! video/x-raw,width=1280,height=720,framerate=30/1 ! tee name=tee";
  for (std::uint32_t i = 0; i < std::max<std::uint32_t>(branches, 1); ++i) {
    text += fmt::format(" tee. ! queue ! {} ! fakesink",
                        encoder_chain(preset, candidate, kbps, 60, ",width=1280,height=720,pixel-aspect-ratio=1/1",
                                      fmt::format("p{}", i)));
  }
  return text;
}

std::optional<std::pair<VideoCodec, EncoderCandidate>> first_available_encoder(VideoCodec codec) {
  auto installed = decode::filter_available_encoders(encoder_candidates(codec));
  if (installed.empty()) return std::nullopt;
  return std::pair{codec, installed.front()};
}

std::vector<std::pair<VideoCodec, EncoderCandidate>> available_encoders(std::span<const VideoCodec> codecs) {
  std::vector<std::pair<VideoCodec, EncoderCandidate>> out;
  for (VideoCodec codec : codecs) {
    if (auto entry = first_available_encoder(codec)) out.push_back(std::move(*entry));
  }
  return out;
}

void retain_working_encoders(std::vector<std::pair<VideoCodec, EncoderCandidate>>& encoders) {
  std::erase_if(encoders, [](const auto& entry) {
    return entry.second.hardware && !probe_pipeline(encoder_probe_pipeline(entry.first, entry.second, 4000));
  });
}

bool encoder_accepts_p010(std::string_view element) {
  return cli::pads_list_p010(element, cli::PadSide::Sink);
}

bool audio_send_available() {
  return std::all_of(std::begin(kAudioSendElements), std::end(kAudioSendElements),
                     [](const char* name) { return factory_exists(name); });
}

bool audio_send_available_checked() {
  constexpr std::size_t n = std::size(kAudioSendElements);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (!factory_exists(kAudioSendElements[i])) return false;
  }
  return cli::has_gst_element(kAudioSendElements[n - 1]);
}

StartupEncoders startup_encoder_check() {
  auto found = available_encoders(kOfferedCodecs);
  if (std::getenv("ZORVANE_PROBE") != nullptr) retain_working_encoders(found);
  StartupEncoders out;
  for (auto& [codec, candidate] : found) {
    bool p010 = encoder_accepts_p010(candidate.element);
    out.encoders.push_back(StartupEncoder{codec, std::move(candidate), p010});
  }
  out.audio_send = audio_send_available();
  return out;
}

bool probe_capture_pipeline(VideoCodec codec, const EncoderCandidate& candidate, std::uint32_t branches,
                            std::uint32_t kbps) {
  return probe_pipeline(layered_probe_pipeline(codec, candidate, branches, kbps));
}

HwEncoderAnswer first_working_hw_encoder(bool ask) {
  if (!ask) return NotAsked{};
  for (const EncoderCandidate& c : decode::filter_available_encoders(encoder_candidates(VideoCodec::H265))) {
    if (c.hardware && probe_pipeline(encoder_probe_pipeline(VideoCodec::H265, c, 2000)))
      return std::optional<EncoderCandidate>(c);
  }
  return std::optional<EncoderCandidate>();
}

}  // namespace zorvane::capture

namespace zorvane::decode {

std::vector<capture::EncoderCandidate> filter_available_encoders(std::span<const capture::EncoderCandidate> rows) {
  std::vector<capture::EncoderCandidate> out;
  for (const auto& row : rows) {
    if (capture::factory_exists(row.element)) out.push_back(row);
  }
  return out;
}

}  // namespace zorvane::decode
