#include "app/ui/labels.hpp"

#include <algorithm>
#include <cmath>

namespace zorvane::ui {

namespace {

bool counts(std::optional<float> v) {
  return v && std::isfinite(*v) && *v >= 0;
}

}  // namespace

std::uint8_t link_quality(std::optional<float> rtt_ms, std::optional<float> loss_pct) {
  std::optional<std::uint8_t> grade;
  if (counts(rtt_ms)) {
    const float r = *rtt_ms;
    grade = r > 80 ? 3 : r > 70 ? 2 : r >= 30 ? 1 : 0;
  }
  if (counts(loss_pct)) {
    const float l = *loss_pct;
    const std::uint8_t g = l > 5 ? 3 : l >= 2 ? 2 : l > 0 ? 1 : 0;
    grade = std::max(grade.value_or(0), g);
  }
  return grade ? static_cast<std::uint8_t>(*grade + 1) : 0;
}

}  // namespace zorvane::ui
