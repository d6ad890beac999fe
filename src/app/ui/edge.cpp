#include "app/ui/edge.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/ui/framework/animation.hpp"
#include "app/ui/theme/colours.hpp"

namespace zorvane::ui::edge {

namespace {
ImRect window_rect() {
  const auto* viewport = ImGui::GetMainViewport();
  return ImRect(viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y));
}
}  // namespace

float reveal(EdgeRevealState& state, framework::Context& ctx, ImGuiID id, bool left, bool auto_hide, bool keep_shown) {
  const double now = ImGui::GetTime();
  const ImRect window = window_rect();
  if (ctx.pointer) {
    const ImVec2 p = *ctx.pointer;
    const bool near_edge = left ? p.x <= window.Min.x + kZone : p.y >= window.Max.y - kZone;
    const bool over_panel = state.panel && p.x >= state.panel->Min.x - kMargin && p.x <= state.panel->Max.x + kMargin &&
                            p.y >= state.panel->Min.y - kMargin && p.y <= state.panel->Max.y + kMargin;
    if (near_edge || over_panel || keep_shown) state.last_active = now;
  } else if (keep_shown) {
    state.last_active = now;
  }
  if (!auto_hide) return framework::animate_bool(ctx, id, true, kFade);
  if (now - state.last_active < kLinger) {
    ctx.repaint->request_after(std::chrono::milliseconds(100));
    return framework::animate_bool(ctx, id, true, kFade);
  }
  return framework::animate_bool(ctx, id, false, kFade);
}

ImRect handle_rect(const ImRect& w, bool left) {
  if (left) {
    const float x = w.Min.x + 6;
    const float y = (w.Min.y + w.Max.y) / 2;
    return ImRect(ImVec2(x - 2, y - 22), ImVec2(x + 2, y + 22));
  }
  const float x = (w.Min.x + w.Max.x) / 2;
  const float y = w.Max.y - 6;
  return ImRect(ImVec2(x - 22, y - 2), ImVec2(x + 22, y + 2));
}

HandleColor handle_color(bool alert, float reveal) {
  const float base[3] = {alert ? 220.0f : 51.0f, alert ? 38.0f : 65.0f, alert ? 38.0f : 85.0f};
  const float k = 1.0f - reveal;
  auto channel = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
  return HandleColor{channel(base[0] * k + 0.5f), channel(base[1] * k + 0.5f), channel(base[2] * k + 0.5f),
                     channel(255.0f * k + 0.5f)};
}

void paint_handle(framework::Context&, bool left, bool alert, float reveal) {
  const auto c = handle_color(alert, reveal);
  if (c.a == 0) return;
  const ImRect window = window_rect();
  // A no-input area brought to the front, so tooltips drawn later stay above it.
  ImGui::SetNextWindowPos(window.Min);
  ImGui::SetNextWindowSize(window.GetSize());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::fixed::kClear.vec4());
  ImGui::Begin("edge-handles", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBackground);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // The renderer premultiplies, so the straight form of the premultiplied colour goes in.
  const float a = c.a / 255.0f;
  auto straight = [a](std::uint8_t v) { return static_cast<int>(std::min(255.0f, std::round(v / a))); };
  const ImRect r = handle_rect(window, left);
  ImGui::GetWindowDrawList()->AddRectFilled(r.Min, r.Max, IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a),
                                            2);
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

}  // namespace zorvane::ui::edge
