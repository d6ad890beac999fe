#pragma once
// Starting a pipeline with its failure in words, and test runs of short pipelines.
#include <gst/gst.h>

#include <expected>
#include <string>
#include <string_view>

namespace zorvane::capture {

// Sets the state; a refused change gives the error found on the pipeline's bus (looked for again after 50 ms),
// else "o pipeline não mudou de estado".
std::expected<void, std::string> set_pipeline_state_checked(GstElement* pipeline, GstState state);

// Parses and plays the description on the calling thread; true only when it reaches end-of-stream within 3 s.
bool probe_pipeline(std::string_view description);

}  // namespace zorvane::capture
