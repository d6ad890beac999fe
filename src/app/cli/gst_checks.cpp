#include "app/cli/gst_checks.hpp"

#include <fmt/format.h>
#include <gst/gst.h>

#include <initializer_list>
#include <string>

namespace zorvane::cli {

namespace {

constexpr const char* kPlayoutElements[] = {"rtpopusdepay", "opusdec", "audioconvert", "audioresample",
                                            "level",        "volume",  "pulsesink"};

void element_lines(std::FILE* out, std::initializer_list<const char*> names) {
  for (const char* name : names)
    fmt::print(out, "  {}: {}\n", name, has_gst_element(name) ? "ok" : "AUSENTE");
}

void section(std::FILE* out, const std::function<void(std::FILE*)>& part, std::string_view prefix) {
  if (part) {
    part(out);
  } else {
    fmt::print(out, "{}não disponível nesta versão\n", prefix);
  }
}

}  // namespace

bool has_gst_element(std::string_view name) {
  std::string n(name);
  GstElementFactory* factory = gst_element_factory_find(n.c_str());
  if (factory == nullptr) return false;
  gst_object_unref(factory);
  return true;
}

namespace {

bool lists_p010(const GValue* format) {
  if (format == nullptr) return false;
  if (G_VALUE_HOLDS_STRING(format)) return std::string_view(g_value_get_string(format)) == "P010_10LE";
  if (GST_VALUE_HOLDS_LIST(format)) {
    for (guint i = 0; i < gst_value_list_get_size(format); ++i) {
      if (lists_p010(gst_value_list_get_value(format, i))) return true;
    }
  }
  return false;
}

}  // namespace

bool pads_list_p010(std::string_view element, PadSide side) {
  std::string n(element);
  GstElementFactory* factory = gst_element_factory_find(n.c_str());
  if (factory == nullptr) return false;
  auto direction = side == PadSide::Source ? GST_PAD_SRC : GST_PAD_SINK;
  bool found = false;
  for (const GList* l = gst_element_factory_get_static_pad_templates(factory); l != nullptr && !found; l = l->next) {
    auto* templ = static_cast<GstStaticPadTemplate*>(l->data);
    if (templ->direction != direction) continue;
    GstCaps* caps = gst_static_pad_template_get_caps(templ);
    for (guint i = 0; i < gst_caps_get_size(caps) && !found; ++i) {
      found = lists_p010(gst_structure_get_value(gst_caps_get_structure(caps, i), "format"));
    }
    gst_caps_unref(caps);
  }
  gst_object_unref(factory);
  return found;
}

bool decoder_outputs_p010(std::string_view name) {
  return pads_list_p010(name, PadSide::Source);
}

bool audio_playout_available() {
  for (const char* name : kPlayoutElements) {
    if (!has_gst_element(name)) return false;
  }
  return true;
}

void print_version(std::FILE* out) {
  fmt::print(out, "zorvane-app {}\n", kAppVersion);
}

void dry_run_report(std::FILE* out, const DryRunMedia& media) {
  fmt::print(out, "fontes:\n");
  section(out, media.sources, "  ");
  fmt::print(out, "elementos obrigatórios:\n");
  element_lines(out, {"ximagesrc", "pipewiresrc", "v4l2src", "compositor", "jpegdec", "videoconvert", "videoscale",
                      "videorate", "h264parse", "rtph264pay", "h265parse", "rtph265pay", "appsink", "tee", "queue"});
  fmt::print(out, "codificadores:\n");
  section(out, media.encoders, "  ");
  fmt::print(out, "elementos de áudio:\n");
  element_lines(out, {"pulsesrc", "audioconvert", "audioresample", "volume", "level", "opusenc", "rtpopuspay"});
  section(out, media.audio_send, "áudio: ");
  fmt::print(out, "elementos de decodificação:\n");
  element_lines(out, {"appsrc", "rtpjitterbuffer", "rtph264depay", "rtph265depay", "rtpvp9depay", "rtpav1depay",
                      "h264parse", "h265parse", "vp9parse", "av1parse", "videoconvert"});
  fmt::print(out, "decodificadores:\n");
  section(out, media.decoders, "  ");
  fmt::print(out, "telas: (nenhuma)\n");
  fmt::print(out, "elementos de reprodução de áudio:\n");
  element_lines(out, {"rtpopusdepay", "opusdec", "audioconvert", "audioresample", "level", "volume", "pulsesink"});
  fmt::print(out, "reprodução de áudio: {}\n", audio_playout_available() ? "ok" : "indisponível (assiste sem som)");
  section(out, media.pipeline, "pipeline: ");
}

}  // namespace zorvane::cli
