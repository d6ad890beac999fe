#include "app/media/pipeline_checks.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include "app/runtime/logging.hpp"

namespace zorvane::capture {

namespace {

constexpr std::string_view kTarget = "zorvane_app::session";

// The first error message waiting on the bus, without waiting for one.
std::optional<std::string> pending_bus_error(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  if (bus == nullptr) return std::nullopt;
  std::optional<std::string> text;
  while (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* err = nullptr;
    gst_message_parse_error(msg, &err, nullptr);
    if (err != nullptr) {
      text = err->message;
      g_error_free(err);
    }
    gst_message_unref(msg);
    if (text) break;
  }
  gst_object_unref(bus);
  return text;
}

}  // namespace

std::expected<void, std::string> set_pipeline_state_checked(GstElement* pipeline, GstState state) {
  if (gst_element_set_state(pipeline, state) != GST_STATE_CHANGE_FAILURE) return {};
  if (auto text = pending_bus_error(pipeline)) return std::unexpected(std::move(*text));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (auto text = pending_bus_error(pipeline)) return std::unexpected(std::move(*text));
  return std::unexpected(std::string("o pipeline não mudou de estado"));
}

bool probe_pipeline(std::string_view description) {
  using spdlog::level::warn;
  std::string text(description);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(text.c_str(), &error);
  if (error != nullptr) {
    runtime::log_event(kTarget, warn, "sonda: pipeline inválido", runtime::kv("err", std::string(error->message)),
                       runtime::kv("description", text));
    g_error_free(error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return false;
  }
  if (pipeline == nullptr) return false;

  bool passed = false;
  if (auto started = set_pipeline_state_checked(pipeline, GST_STATE_PLAYING); !started) {
    runtime::log_event(kTarget, warn, "sonda: pipeline não iniciou", runtime::kv("err", started.error()));
  } else {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = bus != nullptr
                          ? gst_bus_timed_pop_filtered(bus, 3 * GST_SECOND,
                                                       static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))
                          : nullptr;
    if (msg == nullptr) {
      runtime::log_event(kTarget, warn, "sonda falhou: tempo esgotado sem EOS");
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gst_message_parse_error(msg, &err, nullptr);
      runtime::log_event(kTarget, warn, "sonda falhou",
                         runtime::kv("err", std::string(err != nullptr ? err->message : "")));
      if (err != nullptr) g_error_free(err);
    } else {
      passed = true;
    }
    if (msg != nullptr) gst_message_unref(msg);
    if (bus != nullptr) gst_object_unref(bus);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return passed;
}

}  // namespace zorvane::capture
