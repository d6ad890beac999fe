#pragma once
// Pipeline texts parsed into owned pipelines, and their named elements found by kind, each failure a typed
// `PipelineError` that the caller turns into its own words.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <expected>
#include <string_view>

#include "app/media/gst_ref.hpp"
#include "app/media/pipeline_error.hpp"

namespace zorvane::media {

// The `Invalid` text of a description that parsed into something other than a pipeline.
inline constexpr std::string_view kNotAPipeline = "não é um pipeline";

// The text as a pipeline in the NULL state. A text the parser refuses (bad syntax, an element that does not exist,
// a link that cannot be made) gives `Invalid` with the parser's message and nothing half-built; one that parses
// into a lone element gives `Invalid` with kNotAPipeline.
std::expected<OwnedPipeline, PipelineError> parse_pipeline(std::string_view text);

// The text as a bin whose unlinked pads become ghost pads; refusals as for `parse_pipeline`.
std::expected<GstRef<GstElement>, PipelineError> parse_bin(std::string_view text);

// True for the error of a text that parsed into something other than a pipeline.
bool not_a_pipeline(const PipelineError& e);

// What an `Invalid` says (the parser's message, or kNotAPipeline); empty for the other errors.
std::string_view invalid_text(const PipelineError& e);

// The element called `name` anywhere inside `bin`, or `MissingElement` with that name.
std::expected<GstRef<GstElement>, pipeline_error::MissingElement> by_name(GstElement* bin, std::string_view name);

// The element called `name`, or none, where an absent element only skips a step.
GstRef<GstElement> find_element(GstElement* bin, std::string_view name);

// The application sink called `name`; an element of another kind is as missing as no element.
std::expected<GstRef<GstAppSink>, pipeline_error::MissingElement> appsink(GstElement* bin, std::string_view name);

// The application source called `name`; an element of another kind is as missing as no element.
std::expected<GstRef<GstAppSrc>, pipeline_error::MissingElement> appsrc(GstElement* bin, std::string_view name);

// The static pad `pad` of `element`; none when either is missing.
GstRef<GstPad> static_pad(GstElement* element, const char* pad);

}  // namespace zorvane::media
