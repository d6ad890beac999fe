#pragma once
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <variant>

// The error of building or starting a media pipeline, shared by every pipeline of the program.
namespace zorvane::media {

namespace pipeline_error {
// The text did not parse, or did not make a pipeline.
struct Invalid {
  std::string text;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};
// A named element the program reaches for is not in the pipeline, or is not of the kind it needs.
struct MissingElement {
  std::string element;
  friend bool operator==(const MissingElement&, const MissingElement&) = default;
};
// The pipeline did not reach the state it was asked for.
struct Start {
  std::string text;
  friend bool operator==(const Start&, const Start&) = default;
};
}  // namespace pipeline_error

struct PipelineError {
  std::variant<pipeline_error::Invalid, pipeline_error::MissingElement, pipeline_error::Start> v;
  friend bool operator==(const PipelineError&, const PipelineError&) = default;
};

// "pipeline inválido: {}", "elemento {} ausente no pipeline", "não foi possível iniciar o pipeline: {}".
std::string pipeline_error_to_string(const PipelineError& e);

}  // namespace zorvane::media

template <>
struct fmt::formatter<zorvane::media::PipelineError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::media::PipelineError& e, format_context& ctx) const -> format_context::iterator {
    return fmt::format_to(ctx.out(), "{}", zorvane::media::pipeline_error_to_string(e));
  }
};
