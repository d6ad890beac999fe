#include "app/ui/room/frames.hpp"

#include <imgui.h>

#include "app/ui/prefs/prefs.hpp"

namespace zorvane::ui::room {

void sidebar_frame(theme::Color32 fill, theme::Color32 stroke, const std::function<void()>& members) {
  prefs::framed(prefs::Margins{12, 12, 12, 12}, fill, stroke, 0, [&] {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    members();
    ImGui::PopStyleVar();
  });
}

void summary_frame(bool compact, const std::function<void()>& summary) {
  const auto margins = compact ? prefs::Margins{13, 13, 0, 0} : prefs::Margins{12, 12, 12, 12};
  prefs::framed(margins, std::nullopt, std::nullopt, 0, summary);
}

}  // namespace zorvane::ui::room
