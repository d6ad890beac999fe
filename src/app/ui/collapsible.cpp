// A section body that slides open and shut, clipped to the height it had when last drawn whole.
#include <cmath>

#include "app/ui/framework/animation.hpp"
#include "app/ui/screens.hpp"

namespace zorvane::ui {

namespace {

// The toolkit has no animation time of its own for this; a tenth of a second reads as a slide, not a jump.
constexpr float kOpenSeconds = 0.1f;
constexpr float kUnmeasured = 10;

struct MeasuredHeight {
  float points = kUnmeasured;
};

}  // namespace

std::optional<ImRect> collapsible_body(framework::Context& ctx, ImGuiID id, bool open,
                                       const std::function<void()>& content) {
  const float openness = framework::animate_bool(ctx, id, open, kOpenSeconds);
  if (openness <= 0) return std::nullopt;
  const ImGuiID height_id = ImHashStr("collapsible-height", 0, id);
  const auto* measured = ctx.memory.get_temp<MeasuredHeight>(height_id);
  const float full = measured != nullptr ? measured->points : kUnmeasured;
  ImGui::PushID(static_cast<int>(id));
  float height = 0;
  const auto measure = [&] {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
    height = round_32(ImGui::GetItemRectMax().y - top.y);
  };
  if (openness < 1) {
    ImGui::BeginChild(
        "body", ImVec2(ImGui::GetContentRegionAvail().x, round_32(full * openness)), false,
        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    measure();
    ImGui::EndChild();
  } else {
    measure();
  }
  ImGui::PopID();
  ctx.memory.insert_temp(height_id, MeasuredHeight{height});
  return ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

}  // namespace zorvane::ui
