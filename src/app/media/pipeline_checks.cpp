#include "app/media/pipeline_checks.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include "app/media/pipeline.hpp"
#include "app/runtime/logging.hpp"

namespace zorvane::capture {

namespace {

constexpr std::string_view kTarget = "zorvane_app::session";

// The first error message waiting on the bus, without waiting for one.
std::optional<std::string> pending_bus_error(GstElement* pipeline) {
  auto bus = media::GstRef<GstBus>::adopt(gst_element_get_bus(pipeline));
  if (!bus) return std::nullopt;
  while (auto msg = media::MiniRef<GstMessage>::adopt(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR))) {
    GError* err = nullptr;
    gst_message_parse_error(msg.get(), &err, nullptr);
    if (err != nullptr) {
      std::string text = err->message;
      g_error_free(err);
      return text;
    }
  }
  return std::nullopt;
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
  auto parsed = media::parse_pipeline(description);
  if (!parsed) {
    if (!media::not_a_pipeline(parsed.error()))
      runtime::log_event(kTarget, warn, "sonda: pipeline inválido",
                         runtime::kv("err", std::string(media::invalid_text(parsed.error()))),
                         runtime::kv("description", std::string(description)));
    return false;
  }
  GstElement* pipeline = parsed->get();

  if (auto started = set_pipeline_state_checked(pipeline, GST_STATE_PLAYING); !started) {
    runtime::log_event(kTarget, warn, "sonda: pipeline não iniciou", runtime::kv("err", started.error()));
    return false;
  }
  auto bus = media::GstRef<GstBus>::adopt(gst_element_get_bus(pipeline));
  auto msg = media::MiniRef<GstMessage>::adopt(
      bus ? gst_bus_timed_pop_filtered(bus.get(), 3 * GST_SECOND,
                                       static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))
          : nullptr);
  if (!msg) {
    runtime::log_event(kTarget, warn, "sonda falhou: tempo esgotado sem EOS");
    return false;
  }
  if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
    GError* err = nullptr;
    gst_message_parse_error(msg.get(), &err, nullptr);
    runtime::log_event(kTarget, warn, "sonda falhou",
                       runtime::kv("err", std::string(err != nullptr ? err->message : "")));
    if (err != nullptr) g_error_free(err);
    return false;
  }
  return true;
}

}  // namespace zorvane::capture
