// The join screen: brand column and form column on a wide window, the form alone on a narrow one.
#include <SDL2/SDL_scancode.h>
#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/cli/gst_checks.hpp"
#include "app/cli/url.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/widgets.hpp"
#include "base/overloaded.hpp"

namespace zorvane::ui {

namespace w = theme::widgets;
using theme::Family;
using theme::Palette;
using theme::Style;

ColumnScope::ColumnScope(float offset, float width) : offset_(offset) {
  auto* window = ImGui::GetCurrentWindow();
  content_max_ = window->ContentRegionRect.Max.x;
  work_max_ = window->WorkRect.Max.x;
  if (offset_ != 0) ImGui::Indent(offset_);
  const float left = window->Pos.x + window->DC.Indent.x - window->Scroll.x + window->DC.ColumnsOffset.x;
  window->ContentRegionRect.Max.x = left + width;
  window->WorkRect.Max.x = left + width;
}

ColumnScope::~ColumnScope() {
  auto* window = ImGui::GetCurrentWindow();
  window->ContentRegionRect.Max.x = content_max_;
  window->WorkRect.Max.x = work_max_;
  if (offset_ != 0) ImGui::Unindent(offset_);
}

float round_32(float points) {
  return std::round(points * 32.0f) / 32.0f;
}

void vertical_space(float points) {
  ImGui::Dummy(ImVec2(0, std::max(round_32(points) - ImGui::GetStyle().ItemSpacing.y, 0.0f)));
}

namespace {

constexpr float kWideMin = 980;
constexpr float kFormWidth = 408;

bool child_begin(std::string_view id, ImVec2 size) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, theme::fixed::kClear.vec4());
  const bool open = ImGui::BeginChild(ImHashStr(id.data(), id.size()), size, false, ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  return open;
}

void brand_header() {
  const Palette p = Palette::current();
  w::brand_mark(nullptr, p, 32);
  ImGui::SameLine(0, 4);
  w::row_label("Zorvane", theme::text_style(Style::Title), p.text, 32);
}

void brand_column(float h) {
  const Palette p = Palette::current();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
  brand_header();
  vertical_space(std::max((h - 560) / 2, 32.0f));
  w::label("COLABORAÇÃO EM TEMPO REAL", {12, Family::Proportional}, p.accent_text);
  vertical_space(16);
  w::label("Sua equipe.\nNa mesma tela.", {44, Family::InterSemiBold}, p.text);
  vertical_space(16);
  w::label("Compartilhe imagens, acompanhe projetos\ne trabalhe em conjunto, onde estiver.",
           theme::text_style(Style::Body), p.text_muted);
  vertical_space(20);
  ImGui::Separator();
  vertical_space(16);
  for (const char* line : {"01    Transmissão em alta definição", "02    Controle remoto, com permissão",
                           "03    Integração com OBS e Discord"}) {
    w::label(line, theme::text_style(Style::Body), p.text);
    vertical_space(12);
  }
  vertical_space(std::max((h - 640) / 2, 24.0f));
  w::muted_label(fmt::format("Zorvane / Aplicativo para {}", "Linux"));
  ImGui::PopStyleVar();
}

void identity_form(App& app, bool joining, bool invited, bool& join_requested) {
  const Palette p = Palette::current();
  auto* ctx = framework::Context::current();
  const bool enter =
      ctx != nullptr && (ctx->key_pressed(SDL_SCANCODE_RETURN) || ctx->key_pressed(SDL_SCANCODE_KP_ENTER));
  if (joining) ImGui::BeginDisabled();
  auto room =
      w::labelled_field("Sala", app.settings.room,
                        invited ? "Definida pelo canal do Discord" : "Informe a sala compartilhada com sua equipe.",
                        w::FieldState::Normal, false);
  if (room.lost_focus && enter) join_requested = true;
  if (invited) {
    w::caption_strong("Sua identidade");
    ImGui::BeginGroup();
    auto* dl = ImGui::GetWindowDrawList();
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(ImVec2(start.x + 12, start.y + 12));
    w::avatar(*app.invited_name, 24);
    ImGui::SameLine();
    w::label(*app.invited_name, theme::text_style(Style::BodyStrong), p.text, false);
    ImGui::SameLine();
    w::muted_label("pelo Discord · válido por 12 h");
    const float bottom = ImGui::GetItemRectMax().y + 12;
    dl->ChannelsSetCurrent(0);
    dl->AddRectFilled(start, ImVec2(start.x + avail, bottom), p.primary_tint.packed(), 8);
    dl->ChannelsMerge();
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(avail, bottom - start.y));
    ImGui::EndGroup();
  } else {
    auto name = w::labelled_field("Seu nome", app.settings.nickname, "Seu nome será exibido aos participantes.",
                                  w::FieldState::Normal, false);
    if (name.lost_focus && enter) join_requested = true;
  }
  const float avail = ImGui::GetContentRegionAvail().x;
  if (w::button_body(w::ButtonVariant::Primary, false, joining ? "Conectando…" : "Entrar na sala", avail, 44).clicked) {
    join_requested = true;
  }
  // The connection section keeps its open state under its own id.
  const ImGuiID section = ImHashStr("join-connection");
  ImGui::PushOverrideID(section);
  ImGui::SetNextItemOpen(false, ImGuiCond_FirstUseEver);
  const bool open = ImGui::CollapsingHeader("Conexão e token de acesso");
  Response header;
  header.id = ImGui::GetItemID();
  header.min = ImGui::GetItemRectMin();
  header.max = ImGui::GetItemRectMax();
  header.clicked = ImGui::IsItemClicked();
  header.enabled = layout_enabled();
  ImGui::PopID();
  describe_control(header, [&] {
    return ControlDescription{ControlRole::Button, header.enabled, open, std::nullopt,
                              std::string("Conexão e token de acesso")};
  });
  if (open) {
    ImGui::Indent(16);
    w::labelled_field("Servidor", app.settings.url, "Endereço do servidor da sua equipe.", w::FieldState::Normal,
                      false);
    if (!invited) {
      w::labelled_field("Token (opcional)", app.settings.token,
                        "Use o token do convite para entrar com sua identidade do Discord.", w::FieldState::Normal,
                        true);
    }
    ImGui::Unindent(16);
  }
  if (joining) ImGui::EndDisabled();
  if (invited) {
    auto r = w::label("Entrar como convidado", {12, Family::Proportional}, p.accent_text, false);
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsMouseHoveringRect(r.min, r.max);
    if (clicked) {
      app.invited_name.reset();
      app.settings.token.clear();
    }
  }
}

// What the self-updater is doing, under the form; nothing while it is idle, checking, current or failed.
void update_lines(App& app) {
  namespace st = update::status;
  std::visit(overloaded{
                 [&](const st::Available& a) {
                   w::muted_label(fmt::format("Versão {} disponível", a.offer.version));
                   const char* label = app.can_replace_appimage() ? "Atualizar agora" : "Baixar";
                   if (w::button(w::ButtonVariant::Secondary, true, label).clicked) app.request_update_install();
                 },
                 [](const st::Downloading& d) {
                   if (d.total == 0) return;
                   const double percent = static_cast<double>(d.done) * 100.0 / static_cast<double>(d.total);
                   w::muted_label(fmt::format("Baixando atualização… {}%", std::llround(percent)));
                 },
                 [](const st::Installing&) { w::muted_label("Instalando… o app vai reabrir."); },
                 [](const st::Downloaded& d) {
                   const auto folder = d.path.has_parent_path() ? d.path.parent_path() : d.path;
                   w::muted_label(fmt::format("Versão {} baixada em {}: feche o app e abra o novo AppImage.", d.version,
                                              folder.string()));
                 },
                 [&](const st::Staged& staged) {
                   w::muted_label(fmt::format("Versão {} instalada: vale quando o app reabrir.", staged.version));
                   if (w::button(w::ButtonVariant::Secondary, true, "Reiniciar agora").clicked)
                     app.request_update_restart();
                 },
                 [](const auto&) {},
             },
             app.update_status);
}

void form_body(App& app, const session::SharedSessionState& copy) {
  const Palette p = Palette::current();
  const bool joining = copy.phase == session::SessionPhase::Connecting;
  const bool invited = app.invited_name.has_value();
  bool join_requested = false;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 16));
  w::label("Entre na sua sala", {32, Family::InterSemiBold}, p.text);
  w::label("Conecte-se para assistir ou compartilhar sua tela.", theme::text_style(Style::Body), p.text_muted);
  {
    // The invitation box.
    auto* dl = ImGui::GetWindowDrawList();
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(ImVec2(start.x + 16, start.y + 16));
    float bottom = 0;
    {
      ColumnScope inner(16, avail - 32);
      w::muted_label(invited ? "Convite do Discord recebido. Confirme os dados para entrar."
                             : "Recebeu um convite pelo Discord?\nAbra o link para preencher os dados da sala.");
      bottom = ImGui::GetItemRectMax().y + 16;
    }
    dl->ChannelsSetCurrent(0);
    dl->AddRectFilled(start, ImVec2(start.x + avail, bottom), p.surface.packed(), 8);
    dl->AddRect(ImVec2(start.x + 0.5f, start.y + 0.5f), ImVec2(start.x + avail - 0.5f, bottom - 0.5f),
                p.border.packed(), 8, 0, 1);
    dl->ChannelsMerge();
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(avail, bottom - start.y));
  }
  ImGui::BeginGroup();
  identity_form(app, joining, invited, join_requested);
  ImGui::EndGroup();
  if (join_requested && !joining) app.join_room();
  std::string host = "configurar conexão";
  if (auto url = cli::url::parse(app.settings.url); url && url->host && !url->host->empty()) host = *url->host;
  w::muted_label(fmt::format("Servidor atual: {}", host));
  const bool token_typed = app.settings.token.find_first_not_of(" \t\r\n") != std::string::npos;
  if (!invited && !token_typed) w::muted_label("Sem token, você entra como convidado.");
  update_lines(app);
  ImGui::PopStyleVar();
}

void main_column(App& app, const session::SharedSessionState& copy, float h, bool wide) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
  if (!wide) {
    brand_header();
    vertical_space(16);
  }
  join_settings_button(app.settings.theme, app.prefs_window.open);
  vertical_space(wide ? std::max((h - 700) / 2, 24.0f) : 24.0f);
  const float avail = ImGui::GetContentRegionAvail().x;
  const float form_width = std::min(avail, kFormWidth);
  {
    ColumnScope form((avail - form_width) / 2, form_width);
    ImGui::BeginGroup();
    form_body(app, copy);
    ImGui::EndGroup();
  }
  vertical_space(32);
  const std::string version = fmt::format("v{} · Preferências disponíveis antes de entrar", cli::kAppVersion);
  const float vw = text_width(theme::font(Style::Small), theme::text_style(Style::Small).size, version);
  {
    ColumnScope centred(std::max((avail - vw) / 2, 0.0f), vw + 1);
    w::muted_label(version);
  }
  vertical_space(16);
  ImGui::PopStyleVar();
}

}  // namespace

void join_settings_button(settings::ThemeMode& theme_mode, bool& preferences_open) {
  const auto settings_size = w::button_size(true, "Configurações");
  const float avail = ImGui::GetContentRegionAvail().x;
  const float total = 120 + 8 + settings_size.x;
  const float row_top = ImGui::GetCursorPosY();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(avail - total, 0.0f));
  const char* label = theme_mode == settings::ThemeMode::Light    ? "Claro"
                      : theme_mode == settings::ThemeMode::System ? "Sistema"
                                                                  : "Escuro";
  const std::string preview = fmt::format("Tema: {}", label);
  ImGui::SetCursorPosY(row_top + (settings_size.y - ImGui::GetFrameHeight()) / 2);
  ImGui::SetNextItemWidth(120);
  ImGui::PushOverrideID(ImHashStr("join-theme"));
  const bool open = ImGui::BeginCombo("##theme", preview.c_str(), ImGuiComboFlags_HeightSmall);
  Response combo;
  combo.id = ImGui::GetItemID();
  combo.min = ImGui::GetItemRectMin();
  combo.max = ImGui::GetItemRectMax();
  combo.clicked = ImGui::IsItemClicked();
  combo.enabled = layout_enabled();
  if (open) {
    for (auto [mode, text] :
         {std::pair{settings::ThemeMode::Dark, "Escuro"}, std::pair{settings::ThemeMode::Light, "Claro"},
          std::pair{settings::ThemeMode::System, "Sistema"}}) {
      const bool selected = theme_mode == mode;
      if (ImGui::Selectable(text, selected) && !selected) theme_mode = mode;
      Response item;
      item.id = ImGui::GetItemID();
      item.min = ImGui::GetItemRectMin();
      item.max = ImGui::GetItemRectMax();
      describe_control(item, [&] {
        return ControlDescription{ControlRole::Selectable, true, selected, std::nullopt, std::string(text)};
      });
    }
    ImGui::EndCombo();
  }
  ImGui::PopID();
  describe_control(combo, [&] {
    return ControlDescription{ControlRole::ComboBox, combo.enabled, std::nullopt, std::nullopt, preview};
  });
  ImGui::SameLine(0, 8);
  ImGui::SetCursorPosY(row_top);
  if (w::button(w::ButtonVariant::Ghost, true, "Configurações").clicked) preferences_open = true;
}

namespace join {

void screen(App& app, const session::SharedSessionState& copy) {
  const Palette p = Palette::current();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 size = ImGui::GetContentRegionAvail();
  const bool wide = size.x >= kWideMin;
  const float brand_w = wide ? size.x * 5.0f / 12.0f : 0.0f;
  if (wide) {
    ImGui::GetWindowDrawList()->AddRectFilled(origin, ImVec2(origin.x + brand_w, origin.y + size.y),
                                              p.surface.packed());
    ImGui::SetCursorScreenPos(ImVec2(origin.x + 48, origin.y + 48));
    if (child_begin("join-brand", ImVec2(brand_w - 96, size.y - 96))) brand_column(size.y);
    ImGui::EndChild();
  }
  const float pad = wide ? 32 : 20;
  ImGui::SetCursorScreenPos(ImVec2(origin.x + brand_w + pad, origin.y + pad));
  if (child_begin("join", ImVec2(size.x - brand_w - 2 * pad, size.y - 2 * pad))) {
    main_column(app, copy, size.y, wide);
  }
  ImGui::EndChild();
}

}  // namespace join

}  // namespace zorvane::ui
