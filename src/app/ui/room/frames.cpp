#include "app/ui/room/frames.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/prefs/prefs.hpp"

namespace zorvane::ui::room {

void sidebar_frame(theme::Color32 fill, theme::Color32 stroke, const std::function<void()>& members) {
  prefs::framed(prefs::Margins{12, 12, 12, 12}, fill, stroke, 0, [&] {
    // The margin below is the frame's too: what the list measures as available ends 12 points above the edge.
    auto* window = ImGui::GetCurrentWindow();
    const float content = window->ContentRegionRect.Max.y;
    const float work = window->WorkRect.Max.y;
    window->ContentRegionRect.Max.y -= 12;
    window->WorkRect.Max.y -= 12;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    members();
    ImGui::PopStyleVar();
    window->ContentRegionRect.Max.y = content;
    window->WorkRect.Max.y = work;
  });
}

void summary_frame(bool compact, const std::function<void()>& summary) {
  const auto margins = compact ? prefs::Margins{13, 13, 0, 0} : prefs::Margins{12, 12, 12, 12};
  prefs::framed(margins, std::nullopt, std::nullopt, 0, summary);
}

}  // namespace zorvane::ui::room
