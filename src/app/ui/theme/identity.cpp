#include "app/ui/theme/identity.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "app/ui/describe.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::theme::widgets {

MemberIdentity member_identity(const protocol::Member& member) {
  return MemberIdentity{member.guest, member.platform, member.client, member.device_tag};
}

std::vector<std::string> identity_badges(const MemberIdentity& identity) {
  std::vector<std::string> out;
  if (identity.guest) out.emplace_back("convidado");
  if (identity.platform && !identity.platform->empty()) {
    out.push_back(*identity.platform);
  } else if (identity.client) {
    switch (*identity.client) {
      case protocol::ClientKind::App:
        out.emplace_back("app");
        break;
      case protocol::ClientKind::Web:
        out.emplace_back("navegador");
        break;
      case protocol::ClientKind::Whip:
        out.emplace_back("OBS");
        break;
    }
  }
  return out;
}

void member_identity_body(const MemberIdentity& identity, Color32 label_colour) {
  const auto badges = identity_badges(identity);
  if (badges.empty() && !identity.device_tag) return;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, ImGui::GetStyle().ItemSpacing.y));
  bool first = true;
  for (std::size_t i = 0; i < badges.size(); ++i) {
    if (!first) ImGui::SameLine();
    first = false;
    ImGui::PushID(static_cast<int>(i));
    auto r = badge(5, badges[i], 0);
    ui::describe_control(r, [&] {
      return ui::ControlDescription{ui::ControlRole::Label, true, std::nullopt, std::nullopt, badges[i]};
    });
    ImGui::PopID();
  }
  if (identity.device_tag) {
    if (!first) ImGui::SameLine();
    label(fmt::format("aparelho {}", *identity.device_tag), text_style(Style::Small), label_colour, false);
  }
  ImGui::PopStyleVar();
}

}  // namespace zorvane::theme::widgets
