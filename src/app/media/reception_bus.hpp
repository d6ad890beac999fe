#pragma once
#include <gst/gst.h>

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "app/media/gst_ref.hpp"
#include "app/runtime/queue.hpp"

// What the bus of a receive pipeline says, as summaries and telemetry fields.
namespace zorvane::decode {

// The loudest channel of a "level" message, in dB.
struct LevelReading {
  float rms = 0;
  float peak = 0;
  friend bool operator==(const LevelReading&, const LevelReading&) = default;
};

namespace bus {
// End of stream or an error: a summary text and the telemetry fields.
struct Event {
  std::string text;
  nlohmann::json fields;
};
struct Level {
  LevelReading reading;
};
struct Qos {
  nlohmann::json fields;
};
struct Warning {
  std::string text;
};
struct Other {};
}  // namespace bus

using BusSummary = std::variant<bus::Event, bus::Level, bus::Qos, bus::Warning, bus::Other>;

// The loudest rms and peak of a "level" element message; none for any other message or a reading without both.
std::optional<LevelReading> level_from_message(GstMessage* message);

// The summary of one bus message.
BusSummary describe_bus_message(GstMessage* message);

// {"kind": "qos", "element", "format", "processed", "dropped", "jitter_ns", "proportion", "quality"}.
nlohmann::json describe_qos_message(GstMessage* message);

// The messages of a pipeline's bus as they are posted; GStreamer's threads only queue them and wake.
struct BusStream {
  runtime::Receiver<media::MiniRef<GstMessage>> messages;
};

// How many unread messages a bus stream holds before it drops new ones.
inline constexpr std::size_t kBusStreamCapacity = 256;

// (Re)attaches the stream of a pipeline's bus messages; `wake` runs after each queued message. Fails with
// "pipeline sem bus".
std::expected<BusStream, std::string> watch_pipeline_bus(GstElement* pipeline, std::function<void()> wake = {});

}  // namespace zorvane::decode
