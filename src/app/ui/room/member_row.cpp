#include "app/ui/room/member_row.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/icons.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui {

std::string_view badge_label(const BadgeItem& item) {
  switch (item.kind) {
    case BadgeKind::Watch:
      return item.active ? "Parar de assistir" : "Assistir";
    case BadgeKind::Play:
      if (item.active) return "Parar de jogar (solta o controle de jogo)";
      if (item.pending) return "Pedido para jogar enviado, esperando o dono da transmissão · clique para pedir de novo";
      return "Pedir para jogar: só o controle de jogo, ao lado dos outros jogadores (começa a assistir se preciso)";
    case BadgeKind::Control:
      if (item.active) return "Soltar o controle (teclado, mouse e controle de jogo)";
      if (item.pending)
        return "Pedido de controle enviado, esperando o dono da transmissão · clique para pedir de novo";
      return "Pedir controle completo: teclado, mouse e controle de jogo (começa a assistir se preciso)";
  }
  return {};
}

std::vector<MemberMenuEntry> member_menu_entries(const MemberRow& row, bool full) {
  std::vector<MemberMenuEntry> out;
  if (row.self) return out;
  using C = MemberActionCode;
  if (row.transmitting)
    out.push_back(
        {"Link para OBS", "Copia o link desta transmissão para uma Fonte de navegador do OBS", C::CopyObsLink});
  if (!full) return out;
  if (row.transmitting) {
    out.push_back(row.watched_by_me ? MemberMenuEntry{"Parar de assistir", "", C::StopWatching}
                                    : MemberMenuEntry{"Assistir", "", C::Watch});
  }
  if (row.controlled_by_me) {
    out.push_back({"Soltar controle", "", C::ReleaseControl});
  } else if (row.control_available) {
    out.push_back({fmt::format("Pedir controle{}", row.my_pending_request == 0 ? " (enviado)" : ""),
                   "Teclado, mouse e controle de jogo; o dono da transmissão decide", C::RequestControl});
    out.push_back({fmt::format("Pedir para jogar{}", row.my_pending_request == 1 ? " (enviado)" : ""),
                   "Só o controle de jogo, ao lado dos outros jogadores (até 4 controles no host); o dono da "
                   "transmissão decide",
                   C::RequestPlay});
  }
  if (row.controls_my_stream) {
    out.push_back({"Revogar controle", "", C::RevokeControl});
  } else if (row.request_to_me) {
    out.push_back({"Permitir controle", "", C::AllowControl});
    out.push_back({"Permitir jogar", "Só o controle de jogo, ao lado dos outros jogadores", C::AllowPlay});
  }
  return out;
}

namespace room {

std::vector<BadgeItem> member_badge_items(const MemberRow& row) {
  std::vector<BadgeItem> out;
  if (row.self || !row.transmitting) return out;
  out.push_back({row.watched_by_me, false, BadgeKind::Watch});
  if (row.controlled_by_me || row.control_available) {
    out.push_back({row.controlled_by_me && !row.full_control, row.my_pending_request == 1, BadgeKind::Play});
    out.push_back({row.controlled_by_me && row.full_control, row.my_pending_request == 0, BadgeKind::Control});
  }
  return out;
}

}  // namespace room
}  // namespace zorvane::ui

namespace zorvane::theme::widgets {

namespace {

// A small rounded badge with a text, laid out on the current line.
void card_badge(std::string_view text, Color32 fill, Color32 ink) {
  const auto style = text_style(Style::Small);
  ImFont* f = font(style.family, style.size);
  const float w = ui::text_width(f, style.size, text) + 16;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 size(w, 22);
  ImGui::Dummy(size);
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y), fill.packed(), 11);
  dl->AddText(f, style.size, ImVec2(min.x + 8, min.y + (size.y - style.size) / 2), ink.packed(), text.data(),
              text.data() + text.size());
}

}  // namespace

std::string_view member_status(const ui::MemberRow& row) {
  if (row.self) return "você";
  if (row.transmitting) return "transmitindo";
  if (row.watching_me) return "assistindo você";
  return "na sala";
}

ui::Response member_card(const ui::MemberRow& row) {
  const Palette p = Palette::current();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 8));
  ImGui::Dummy(ImVec2(220, 0));
  label(row.display_name, text_style(Style::BodyStrong), p.text, false);
  auto last = label(member_status(row), text_style(Style::Small), row.transmitting ? p.danger : p.text_muted, false);
  std::vector<std::string> badges;
  if (row.guest) badges.emplace_back("convidado");
  if (row.client_label) {
    badges.push_back(*row.client_label);
  } else if (row.client_kind <= 2) {
    static constexpr std::string_view kNames[] = {"app", "navegador", "OBS"};
    badges.emplace_back(kNames[row.client_kind]);
  }
  bool first = true;
  for (const auto& text : badges) {
    if (!first) ImGui::SameLine(0, 6);
    first = false;
    card_badge(text, p.surface_hover, p.text);
  }
  if (row.device_tag) {
    if (!first) ImGui::SameLine(0, 6);
    last = label(fmt::format("aparelho {}", *row.device_tag), text_style(Style::Small), p.text_muted, false);
  }
  if (!row.details.empty()) last = label(row.details, text_style(Style::Small), p.text_muted, true);
  ImGui::PopStyleVar();
  return last;
}

ui::MemberAction member_menu(const ui::MemberRow& row, bool full) {
  ui::MemberAction out;
  for (const auto& entry : ui::member_menu_entries(row, full)) {
    ui::Response r;
    r.id = ImGui::GetID(entry.text.c_str());
    r.clicked = ImGui::Selectable(entry.text.c_str(), false);
    r.min = ImGui::GetItemRectMin();
    r.max = ImGui::GetItemRectMax();
    r.hovered = ImGui::IsItemHovered();
    if (r.hovered && !entry.hover.empty())
      theme::tooltip_beside(ImRect(r.min, r.max), theme::TooltipSide::Right, entry.hover);
    ui::describe_control(r, [&] {
      return ui::ControlDescription{ui::ControlRole::Button, true, std::nullopt, std::nullopt, entry.text};
    });
    if (r.clicked) out = {entry.code, row.session};
  }
  return out;
}

}  // namespace zorvane::theme::widgets
