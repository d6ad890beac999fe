#include "app/media/pipeline.hpp"

#include <string>

namespace zorvane::media {
namespace {

using pipeline_error::Invalid;
using pipeline_error::MissingElement;

// The parser's message; the error is freed.
std::string take_message(GError* error) {
  std::string message = error->message != nullptr ? error->message : "";
  g_error_free(error);
  return message;
}

// Takes the floating reference the parser hands out, so that every path below owns what it holds.
GstRef<GstElement> owned(GstElement* parsed) {
  if (parsed == nullptr) return {};
  return GstRef<GstElement>::adopt(GST_ELEMENT(gst_object_ref_sink(parsed)));
}

// An element of kind `type` called `name`.
template <class T>
std::expected<GstRef<T>, MissingElement> typed(GstElement* bin, std::string_view name, GType type) {
  auto found = by_name(bin, name);
  if (!found) return std::unexpected(found.error());
  if (!G_TYPE_CHECK_INSTANCE_TYPE(found->get(), type)) return std::unexpected(MissingElement{std::string(name)});
  return GstRef<T>::adopt(reinterpret_cast<T*>(found->release()));
}

}  // namespace

std::expected<OwnedPipeline, PipelineError> parse_pipeline(std::string_view text) {
  const std::string description(text);
  GError* error = nullptr;
  // Fatal errors: a missing element or link ends the parse instead of leaving a pipeline with a hole.
  auto parsed = owned(gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error));
  if (error != nullptr) return std::unexpected(PipelineError{Invalid{take_message(error)}});
  if (!parsed || !GST_IS_PIPELINE(parsed.get()))
    return std::unexpected(PipelineError{Invalid{std::string(kNotAPipeline)}});
  return OwnedPipeline(std::move(parsed));
}

std::expected<GstRef<GstElement>, PipelineError> parse_bin(std::string_view text) {
  const std::string description(text);
  GError* error = nullptr;
  auto parsed = owned(
      gst_parse_bin_from_description_full(description.c_str(), TRUE, nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error));
  if (error != nullptr) return std::unexpected(PipelineError{Invalid{take_message(error)}});
  if (!parsed || !GST_IS_BIN(parsed.get())) return std::unexpected(PipelineError{Invalid{std::string(kNotAPipeline)}});
  return parsed;
}

bool not_a_pipeline(const PipelineError& e) {
  const auto* invalid = std::get_if<Invalid>(&e.v);
  return invalid != nullptr && invalid->text == kNotAPipeline;
}

std::string_view invalid_text(const PipelineError& e) {
  const auto* invalid = std::get_if<Invalid>(&e.v);
  return invalid != nullptr ? std::string_view(invalid->text) : std::string_view();
}

std::expected<GstRef<GstElement>, MissingElement> by_name(GstElement* bin, std::string_view name) {
  const std::string wanted(name);
  GstElement* found = bin != nullptr && GST_IS_BIN(bin) ? gst_bin_get_by_name(GST_BIN(bin), wanted.c_str()) : nullptr;
  if (found == nullptr) return std::unexpected(MissingElement{wanted});
  return GstRef<GstElement>::adopt(found);
}

GstRef<GstElement> find_element(GstElement* bin, std::string_view name) {
  auto found = by_name(bin, name);
  return found ? std::move(*found) : GstRef<GstElement>{};
}

std::expected<GstRef<GstAppSink>, MissingElement> appsink(GstElement* bin, std::string_view name) {
  return typed<GstAppSink>(bin, name, GST_TYPE_APP_SINK);
}

std::expected<GstRef<GstAppSrc>, MissingElement> appsrc(GstElement* bin, std::string_view name) {
  return typed<GstAppSrc>(bin, name, GST_TYPE_APP_SRC);
}

GstRef<GstPad> static_pad(GstElement* element, const char* pad) {
  if (element == nullptr) return {};
  return GstRef<GstPad>::adopt(gst_element_get_static_pad(element, pad));
}

}  // namespace zorvane::media
