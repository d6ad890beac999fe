#include "app/media/reception_bus.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <utility>

namespace zorvane::decode {
namespace {

using media::MiniRef;

// The largest non-NaN number of a value array or list; none for anything else or when there is none.
std::optional<double> largest(const GValue* value) {
  if (value == nullptr) return std::nullopt;
  std::optional<double> best;
  auto consider = [&](const GValue* v) {
    double x = 0;
    if (G_VALUE_HOLDS_DOUBLE(v)) {
      x = g_value_get_double(v);
    } else if (G_VALUE_HOLDS_FLOAT(v)) {
      x = g_value_get_float(v);
    } else {
      return;
    }
    if (std::isnan(x)) return;
    if (!best || x > *best) best = x;
  };
  // The level element still posts GValueArray, which GLib has deprecated.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  bool value_array = G_VALUE_HOLDS(value, g_value_array_get_type());
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (value_array) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto* array = static_cast<GValueArray*>(g_value_get_boxed(value));
    if (array == nullptr) return std::nullopt;
    for (guint i = 0; i < array->n_values; ++i)
      consider(g_value_array_get_nth(array, i));
    G_GNUC_END_IGNORE_DEPRECATIONS
  } else if (GST_VALUE_HOLDS_LIST(value)) {
    for (guint i = 0; i < gst_value_list_get_size(value); ++i)
      consider(gst_value_list_get_value(value, i));
  } else if (GST_VALUE_HOLDS_ARRAY(value)) {
    for (guint i = 0; i < gst_value_array_get_size(value); ++i)
      consider(gst_value_array_get_value(value, i));
  } else {
    return std::nullopt;
  }
  return best;
}

nlohmann::json source_name(GstMessage* message) {
  if (GST_MESSAGE_SRC(message) == nullptr) return nullptr;
  return std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
}

std::string format_name(GstFormat format) {
  switch (format) {
    case GST_FORMAT_UNDEFINED:
      return "Undefined";
    case GST_FORMAT_DEFAULT:
      return "Default";
    case GST_FORMAT_BYTES:
      return "Bytes";
    case GST_FORMAT_TIME:
      return "Time";
    case GST_FORMAT_BUFFERS:
      return "Buffers";
    case GST_FORMAT_PERCENT:
      return "Percent";
  }
  return fmt::format("__Unknown({})", static_cast<int>(format));
}

}  // namespace

std::optional<LevelReading> level_from_message(GstMessage* message) {
  if (message == nullptr || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT) return std::nullopt;
  const GstStructure* s = gst_message_get_structure(message);
  if (s == nullptr || !gst_structure_has_name(s, "level")) return std::nullopt;
  auto rms = largest(gst_structure_get_value(s, "rms"));
  if (!rms) return std::nullopt;
  auto peak = largest(gst_structure_get_value(s, "peak"));
  if (!peak) return std::nullopt;
  return LevelReading{static_cast<float>(*rms), static_cast<float>(*peak)};
}

BusSummary describe_bus_message(GstMessage* message) {
  if (auto level = level_from_message(message)) return bus::Level{*level};
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
      return bus::Event{"fim do áudio", {{"kind", "eos"}}};
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &error, &debug);
      std::string text = fmt::format("{} ({})", error != nullptr ? error->message : "", debug != nullptr ? debug : "");
      if (error != nullptr) g_error_free(error);
      g_free(debug);
      return bus::Event{std::move(text), {{"kind", "error"}, {"element", source_name(message)}}};
    }
    case GST_MESSAGE_WARNING: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_warning(message, &error, &debug);
      std::string text = error != nullptr ? error->message : "";
      if (error != nullptr) g_error_free(error);
      g_free(debug);
      return bus::Warning{std::move(text)};
    }
    case GST_MESSAGE_QOS:
      return bus::Qos{describe_qos_message(message)};
    default:
      return bus::Other{};
  }
}

nlohmann::json describe_qos_message(GstMessage* message) {
  GstFormat format = GST_FORMAT_UNDEFINED;
  guint64 processed = 0;
  guint64 dropped = 0;
  gst_message_parse_qos_stats(message, &format, &processed, &dropped);
  gint64 jitter = 0;
  gdouble proportion = 0;
  gint quality = 0;
  gst_message_parse_qos_values(message, &jitter, &proportion, &quality);
  // Undefined amounts are all ones, which read as signed are -1.
  return {{"kind", "qos"},
          {"element", source_name(message)},
          {"format", format_name(format)},
          {"processed", static_cast<std::int64_t>(processed)},
          {"dropped", static_cast<std::int64_t>(dropped)},
          {"jitter_ns", static_cast<std::int64_t>(jitter)},
          {"proportion", static_cast<double>(proportion)},
          {"quality", static_cast<std::int32_t>(quality)}};
}

namespace {

struct BusHook {
  runtime::Sender<MiniRef<GstMessage>> sender;
  std::function<void()> wake;
};

GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data) {
  auto* hook = static_cast<BusHook*>(data);
  // A full or abandoned stream loses the message; the bus itself keeps none, or it would grow for as long as
  // the stream plays.
  if (hook->sender.try_send(MiniRef<GstMessage>::share(message)) && hook->wake) hook->wake();
  return GST_BUS_DROP;
}

}  // namespace

std::expected<BusStream, std::string> watch_pipeline_bus(GstElement* pipeline, std::function<void()> wake) {
  GstBus* raw = pipeline != nullptr ? gst_element_get_bus(pipeline) : nullptr;
  if (raw == nullptr) return std::unexpected(std::string("pipeline sem bus"));
  auto bus = media::GstRef<GstBus>::adopt(raw);
  auto [sender, receiver] = runtime::bounded<MiniRef<GstMessage>>(kBusStreamCapacity);
  // One sync handler per bus: the previous stream's goes first.
  gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
  gst_bus_set_sync_handler(bus.get(), on_bus_message, new BusHook{std::move(sender), std::move(wake)},
                           [](gpointer data) { delete static_cast<BusHook*>(data); });
  return BusStream{std::move(receiver)};
}

}  // namespace zorvane::decode
