#include "protocol/stream_records.hpp"

#include "protocol/record_json.hpp"

namespace zorvane::protocol {

bool color_spec_is_unspecified(const ColorSpec& color) {
  return color.depth == BitDepth::Unknown && color.primaries == ColorPrimaries::Unknown &&
         color.transfer == TransferFunction::Unknown && color.matrix == MatrixCoefficients::Unknown &&
         color.range == ColorRange::Unknown && color.chroma == ChromaSubsampling::Unknown && !color.mastering &&
         !color.light;
}

Read read_json(const Node& node, Layer& out) {
  using T = Layer;
  return read_struct(node, out, {"struct Layer", "struct Layer with 4 elements"}, required("rid", &T::rid),
                     required("width", &T::width), required("height", &T::height), required("kbps", &T::kbps));
}

Read read_json(const Node& node, StreamLayers& out) {
  using T = StreamLayers;
  return read_struct(node, out, {"struct StreamLayers", "struct StreamLayers with 2 elements"},
                     required("stream", &T::stream), required("layers", &T::layers));
}

Read read_json(const Node& node, StreamWatchers& out) {
  using T = StreamWatchers;
  return read_struct(node, out, {"struct StreamWatchers", "struct StreamWatchers with 2 elements"},
                     required("stream", &T::stream), required("watchers", &T::watchers));
}

Read read_json(const Node& node, StreamCapabilities& out) {
  using T = StreamCapabilities;
  return read_struct(node, out, {"struct StreamCapabilities", ""}, defaulted("low_latency", &T::low_latency));
}

Read read_json(const Node& node, StreamCapabilitiesEntry& out) {
  using T = StreamCapabilitiesEntry;
  return read_struct(node, out, {"struct StreamCapabilitiesEntry", "struct StreamCapabilitiesEntry with 2 elements"},
                     required("stream", &T::stream), required("capabilities", &T::capabilities));
}

Read read_json(const Node& node, Chromaticity& out) {
  using T = Chromaticity;
  return read_struct(node, out, {"struct Chromaticity", "struct Chromaticity with 2 elements"}, required("x", &T::x),
                     required("y", &T::y));
}

Read read_json(const Node& node, MasteringDisplay& out) {
  using T = MasteringDisplay;
  return read_struct(node, out, {"struct MasteringDisplay", "struct MasteringDisplay with 6 elements"},
                     required("red", &T::red), required("green", &T::green), required("blue", &T::blue),
                     required("white", &T::white), required("max_luminance", &T::max_luminance),
                     required("min_luminance", &T::min_luminance));
}

Read read_json(const Node& node, ContentLight& out) {
  using T = ContentLight;
  return read_struct(node, out, {"struct ContentLight", "struct ContentLight with 2 elements"},
                     required("max_cll", &T::max_cll), required("max_fall", &T::max_fall));
}

Read read_json(const Node& node, ColorSpec& out) {
  using T = ColorSpec;
  return read_struct(node, out, {"struct ColorSpec", ""}, defaulted("depth", &T::depth),
                     defaulted("primaries", &T::primaries), defaulted("transfer", &T::transfer),
                     defaulted("matrix", &T::matrix), defaulted("range", &T::range), defaulted("chroma", &T::chroma),
                     optional("mastering", &T::mastering), optional("light", &T::light));
}

Read read_json(const Node& node, StreamColor& out) {
  using T = StreamColor;
  return read_struct(node, out, {"struct StreamColor", "struct StreamColor with 2 elements"},
                     required("stream", &T::stream), required("color", &T::color));
}

Read read_json(const Node& node, SafeCodecSpec& out) {
  using T = SafeCodecSpec;
  return read_struct(node, out, {"struct SafeCodecSpec", "struct SafeCodecSpec with 3 elements"},
                     required("name", &T::name), required("clock_rate", &T::clock_rate), required("fmtp", &T::fmtp));
}

Read read_flattened(const Node& object, PublicationState& out) {
  using T = PublicationState;
  auto rest = json::make_node(Node::Kind::Object, object.end);
  if (auto fault = read_some_members(
          object, out, [&rest](const json::Member& member) { rest.members.push_back(member); },
          required("stream", &T::stream), required("publication_id", &T::publication_id),
          required("revision", &T::revision), optional("request_id", &T::request_id))) {
    return fault;
  }
  using C = PublicationConfig;
  return read_some_members(
      rest, out.config, [](const json::Member&) {}, required("layers", &C::layers), required("fps", &C::fps),
      required("audio_enabled", &C::audio_enabled));
}

OrderedJson to_ordered_json(const Layer& layer) {
  OrderedJson out = OrderedJson::object();
  out["rid"] = layer.rid;
  out["width"] = layer.width;
  out["height"] = layer.height;
  out["kbps"] = layer.kbps;
  return out;
}

OrderedJson to_ordered_json(const StreamCapabilities& capabilities) {
  OrderedJson out = OrderedJson::object();
  if (capabilities.low_latency) out["low_latency"] = true;
  return out;
}

namespace {

OrderedJson chromaticity_json(const Chromaticity& point) {
  OrderedJson out = OrderedJson::object();
  out["x"] = point.x;
  out["y"] = point.y;
  return out;
}

}  // namespace

OrderedJson to_ordered_json(const ColorSpec& color) {
  OrderedJson out = OrderedJson::object();
  out["depth"] = json_name(color.depth);
  out["primaries"] = json_name(color.primaries);
  out["transfer"] = json_name(color.transfer);
  out["matrix"] = json_name(color.matrix);
  out["range"] = json_name(color.range);
  out["chroma"] = json_name(color.chroma);
  if (color.mastering) {
    const auto& m = *color.mastering;
    OrderedJson mastering = OrderedJson::object();
    mastering["red"] = chromaticity_json(m.red);
    mastering["green"] = chromaticity_json(m.green);
    mastering["blue"] = chromaticity_json(m.blue);
    mastering["white"] = chromaticity_json(m.white);
    mastering["max_luminance"] = m.max_luminance;
    mastering["min_luminance"] = m.min_luminance;
    out["mastering"] = std::move(mastering);
  }
  if (color.light) {
    OrderedJson light = OrderedJson::object();
    light["max_cll"] = color.light->max_cll;
    light["max_fall"] = color.light->max_fall;
    out["light"] = std::move(light);
  }
  return out;
}

OrderedJson to_ordered_json(const MediaReportLeg& leg) {
  OrderedJson out = OrderedJson::object();
  out["stream"] = leg.stream;
  out["epoch"] = leg.epoch;
  out["peer"] = leg.peer;
  out["route"] = json_name(leg.route);
  out["sent"] = leg.sent;
  out["received"] = leg.received;
  return out;
}

void add_flattened(OrderedJson& object, const PublicationConfig& config) {
  OrderedJson layers = OrderedJson::array();
  for (const auto& layer : config.layers)
    layers.push_back(to_ordered_json(layer));
  object["layers"] = std::move(layers);
  object["fps"] = config.fps;
  object["audio_enabled"] = config.audio_enabled;
}

std::string record_to_json(const Layer& layer) {
  return compact_text(to_ordered_json(layer));
}
std::string record_to_json(const StreamCapabilities& capabilities) {
  return compact_text(to_ordered_json(capabilities));
}
std::string record_to_json(const ColorSpec& color) {
  return compact_text(to_ordered_json(color));
}
std::string record_to_json(const MediaReportLeg& leg) {
  return compact_text(to_ordered_json(leg));
}

}  // namespace zorvane::protocol
