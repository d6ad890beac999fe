#include "app/media/reception_stats.hpp"

#include <gst/video/video.h>

#include <string>

#include "app/media/pipeline.hpp"
#include "app/runtime/logging.hpp"

namespace zorvane::decode {
namespace {

using namespace protocol;

constexpr std::string_view kTarget = "zorvane_app::decode";

// The jitter buffer's "stats" structure; none without the element.
std::optional<GstStructure*> jitter_stats(GstElement* pipeline, std::string_view name) {
  auto element = media::find_element(pipeline, name);
  if (!element) return std::nullopt;
  GstStructure* stats = nullptr;
  g_object_get(element.get(), "stats", &stats, nullptr);
  return stats;
}

std::uint64_t u64_or_zero(const GstStructure* s, const char* field) {
  guint64 value = 0;
  if (s == nullptr || !gst_structure_get_uint64(s, field, &value)) return 0;
  return value;
}

nlohmann::json u64_or_null(const GstStructure* s, const char* field) {
  guint64 value = 0;
  if (s == nullptr || !gst_structure_get_uint64(s, field, &value)) return nullptr;
  return static_cast<std::uint64_t>(value);
}

std::optional<JitterCounters> counters(GstElement* pipeline, std::string_view name) {
  auto stats = jitter_stats(pipeline, name);
  if (!stats) return std::nullopt;
  JitterCounters c{u64_or_zero(*stats, "num-pushed"), u64_or_zero(*stats, "num-lost"), u64_or_zero(*stats, "num-late")};
  if (*stats != nullptr) gst_structure_free(*stats);
  return c;
}

TransferFunction transfer_of(GstVideoTransferFunction t) {
  switch (t) {
    case GST_VIDEO_TRANSFER_GAMMA10:
      return TransferFunction::Linear;
    case GST_VIDEO_TRANSFER_BT709:
      return TransferFunction::Bt709;
    case GST_VIDEO_TRANSFER_SRGB:
      return TransferFunction::Srgb;
    case GST_VIDEO_TRANSFER_BT2020_12:
      return TransferFunction::Bt709;
    case GST_VIDEO_TRANSFER_BT2020_10:
      return TransferFunction::Bt709;
    case GST_VIDEO_TRANSFER_SMPTE2084:
      return TransferFunction::Pq;
    case GST_VIDEO_TRANSFER_ARIB_STD_B67:
      return TransferFunction::Hlg;
    case GST_VIDEO_TRANSFER_BT601:
      return TransferFunction::Bt709;
    default:
      return TransferFunction::Unknown;
  }
}

ChromaSubsampling chroma_of(const GstVideoFormatInfo* f) {
  if (GST_VIDEO_FORMAT_INFO_IS_RGB(f)) return ChromaSubsampling::C444;
  if (!GST_VIDEO_FORMAT_INFO_IS_YUV(f) && GST_VIDEO_FORMAT_INFO_N_PLANES(f) < 2) return ChromaSubsampling::C444;
  guint components = GST_VIDEO_FORMAT_INFO_N_COMPONENTS(f);
  if (components >= 2 && GST_VIDEO_FORMAT_INFO_W_SUB(f, 1) == 1 && GST_VIDEO_FORMAT_INFO_H_SUB(f, 1) == 1) {
    return ChromaSubsampling::C420;
  }
  for (guint i = 0; i < components; ++i) {
    if (GST_VIDEO_FORMAT_INFO_W_SUB(f, i) != 0) return ChromaSubsampling::Unknown;
  }
  return ChromaSubsampling::C444;
}

}  // namespace

std::optional<JitterCounters> video_jitter_counters(const VideoPlayout& playout) {
  return counters(playout.pipeline.get(), "video_jitter");
}

std::optional<JitterCounters> audio_jitter_counters(const AudioPlayout& playout) {
  return counters(playout.pipeline.get(), "audio_jitter");
}

std::optional<nlohmann::json> video_jitter_stats(const VideoPlayout& playout) {
  auto stats = jitter_stats(playout.pipeline.get(), "video_jitter");
  if (!stats) return std::nullopt;
  nlohmann::json out = {{"pushed", u64_or_null(*stats, "num-pushed")},
                        {"lost", u64_or_null(*stats, "num-lost")},
                        {"late", u64_or_null(*stats, "num-late")},
                        {"duplicates", u64_or_null(*stats, "num-duplicates")},
                        {"average_jitter_ns", u64_or_null(*stats, "avg-jitter")}};
  if (*stats != nullptr) gst_structure_free(*stats);
  return out;
}

std::optional<media::MiniRef<GstCaps>> decoder_output_caps(const VideoPlayout& playout) {
  auto dec = media::find_element(playout.pipeline.get(), "dec");
  if (!dec) return std::nullopt;
  auto pad = media::GstRef<GstPad>::adopt(gst_element_get_static_pad(dec.get(), "src"));
  if (!pad) return std::nullopt;
  GstCaps* caps = gst_pad_get_current_caps(pad.get());
  if (caps == nullptr) return std::nullopt;
  return media::MiniRef<GstCaps>::adopt(caps);
}

ColorSpec color_spec_from_caps(const GstCaps* caps) {
  ColorSpec out;
  GstVideoInfo info;
  if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) return out;
  const GstVideoFormatInfo* f = info.finfo;
  if (f == nullptr || GST_VIDEO_FORMAT_INFO_FORMAT(f) == GST_VIDEO_FORMAT_ENCODED) return out;

  if (GST_VIDEO_FORMAT_INFO_N_COMPONENTS(f) > 0) {
    switch (GST_VIDEO_FORMAT_INFO_DEPTH(f, 0)) {
      case 8:
        out.depth = BitDepth::Eight;
        break;
      case 10:
        out.depth = BitDepth::Ten;
        break;
      default:
        break;
    }
  }
  out.chroma = chroma_of(f);
  switch (info.colorimetry.range) {
    case GST_VIDEO_COLOR_RANGE_16_235:
      out.range = ColorRange::Limited;
      break;
    case GST_VIDEO_COLOR_RANGE_0_255:
      out.range = ColorRange::Full;
      break;
    default:
      break;
  }
  switch (info.colorimetry.matrix) {
    case GST_VIDEO_COLOR_MATRIX_RGB:
      out.matrix = MatrixCoefficients::Rgb;
      break;
    case GST_VIDEO_COLOR_MATRIX_BT709:
      out.matrix = MatrixCoefficients::Bt709;
      break;
    case GST_VIDEO_COLOR_MATRIX_BT601:
      out.matrix = MatrixCoefficients::Bt601;
      break;
    case GST_VIDEO_COLOR_MATRIX_BT2020:
      out.matrix = MatrixCoefficients::Bt2020;
      break;
    default:
      break;
  }
  switch (info.colorimetry.primaries) {
    case GST_VIDEO_COLOR_PRIMARIES_BT709:
      out.primaries = ColorPrimaries::Bt709;
      break;
    case GST_VIDEO_COLOR_PRIMARIES_BT2020:
      out.primaries = ColorPrimaries::Bt2020;
      break;
    default:
      break;
  }
  out.transfer = transfer_of(info.colorimetry.transfer);

  GstVideoMasteringDisplayInfo mastering;
  if (gst_video_mastering_display_info_from_caps(&mastering, caps)) {
    auto point = [](const GstVideoMasteringDisplayInfoCoordinates& c) { return Chromaticity{c.x, c.y}; };
    out.mastering =
        MasteringDisplay{point(mastering.display_primaries[0]),     point(mastering.display_primaries[1]),
                         point(mastering.display_primaries[2]),     point(mastering.white_point),
                         mastering.max_display_mastering_luminance, mastering.min_display_mastering_luminance};
  }
  GstVideoContentLightLevel light;
  if (gst_video_content_light_level_from_caps(&light, caps)) {
    out.light = ContentLight{light.max_content_light_level, light.max_frame_average_light_level};
  }
  return out;
}

void set_jitter_latency(std::uint32_t latency_ms, bool low_latency, GstElement* pipeline,
                        std::string_view jitter_name) {
  if (pipeline == nullptr) return;
  if (auto jitter = media::find_element(pipeline, jitter_name))
    g_object_set(jitter.get(), "latency", guint{latency_ms}, nullptr);
  if (!low_latency) {
    gst_pipeline_set_latency(GST_PIPELINE(pipeline), (GstClockTime{latency_ms} + 60) * GST_MSECOND);
  }
  if (!gst_bin_recalculate_latency(GST_BIN(pipeline))) {
    runtime::log_event(kTarget, spdlog::level::warn, "latência do pipeline não recalculada",
                       runtime::kv("err", std::string_view("a consulta de latência falhou")));
  }
}

}  // namespace zorvane::decode
