#include "app/media/pipeline_error.hpp"

namespace zorvane::media {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string pipeline_error_to_string(const PipelineError& e) {
  return std::visit(
      Overloaded{
          [](const pipeline_error::Invalid& v) { return fmt::format("pipeline inválido: {}", v.text); },
          [](const pipeline_error::MissingElement& v) {
            return fmt::format("elemento {} ausente no pipeline", v.element);
          },
          [](const pipeline_error::Start& v) { return fmt::format("não foi possível iniciar o pipeline: {}", v.text); },
      },
      e.v);
}

}  // namespace zorvane::media
