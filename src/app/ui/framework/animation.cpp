#include "app/ui/framework/animation.hpp"

#include <algorithm>

namespace zorvane::ui::framework {

namespace {
struct BoolAnimation {
  float value = 0;
  double time = 0;
};
}  // namespace

float animate_bool(Context& ctx, ImGuiID id, bool target, float duration) {
  const double now = ImGui::GetTime();
  const float goal = target ? 1.0f : 0.0f;
  const auto* found = ctx.memory.get_temp<BoolAnimation>(id);
  if (found == nullptr) {
    ctx.memory.insert_temp(id, BoolAnimation{goal, now});
    return goal;
  }
  BoolAnimation a = *found;
  const float step = duration > 0 ? static_cast<float>(now - a.time) / duration : 1.0f;
  a.value = goal > a.value ? std::min(goal, a.value + step) : std::max(goal, a.value - step);
  a.time = now;
  ctx.memory.insert_temp(id, a);
  if (a.value != goal) ctx.repaint->request();
  return a.value;
}

}  // namespace zorvane::ui::framework
