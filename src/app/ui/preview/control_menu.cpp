#include "app/ui/preview/control_menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/ui/app.hpp"
#include "app/ui/framework/animation.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/room/sidebar.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui::preview {

namespace {

namespace A = room::action;

constexpr float kMenuWidth = 288;
constexpr std::string_view kPauseKeys = "Ctrl+Alt+Shift+F9";
constexpr std::string_view kReleaseKeys = "Ctrl+Alt+Shift+F11";

using theme::Palette;

ImU32 with_alpha(ImU32 c, float a) {
  const auto alpha = static_cast<ImU32>(std::clamp(a, 0.0f, 1.0f) * static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xFF));
  return (c & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT);
}

ImFont* font_or_default(theme::Family family, float size) {
  ImFont* f = theme::font(family, size);
  return f != nullptr ? f : ImGui::GetFont();
}

// Text at the cursor, on its own line, described as a label.
void text_line(std::string_view text, ImU32 colour, float size, theme::Family family = theme::Family::Proportional,
               float wrap = kMenuWidth) {
  ImFont* f = font_or_default(family, size);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 box = f->CalcTextSizeA(size, FLT_MAX, wrap, text.data(), text.data() + text.size());
  ImGui::GetWindowDrawList()->AddText(f, size, at, colour, text.data(), text.data() + text.size(), wrap);
  Response r;
  r.id = ImGui::GetID(text.data(), text.data() + text.size());
  r.min = at;
  r.max = ImVec2(at.x + box.x, at.y + box.y);
  ImGui::ItemSize(box);
  ImGui::ItemAdd(ImRect(r.min, r.max), r.id);
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Label, true, std::nullopt, std::nullopt, std::string(text)};
  });
}

void divider() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + kMenuWidth, at.y + 1), theme::packed(&Palette::border));
  ImGui::Dummy(ImVec2(kMenuWidth, 1));
}

// The label column of a choice row.
void row_caption(std::string_view text) {
  ImFont* f = font_or_default(theme::Family::InterSemiBold, 12);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(f, 12, ImVec2(at.x, at.y + 4), theme::packed(&Palette::text_muted), text.data(),
                                      text.data() + text.size());
  ImGui::Dummy(ImVec2(52, 20));
  ImGui::SameLine(0, 8);
}

bool controls(const ControlMenuInput& in) {
  return in.view != nullptr && in.view->control && (in.view->control->keyboard || in.view->control->mouse);
}

std::string figure_ms(std::optional<float> v) {
  if (!v || !std::isfinite(*v)) return "—";
  return fmt::format("{:.0f} ms", *v);
}

}  // namespace

float control_button_left(float setting, float content_width) {
  const float max = std::max(content_width - 40 - 4, 4.0f);
  const float x = std::isfinite(setting) ? setting : 4.0f;
  return std::min(std::max(x, 4.0f), max);
}

float control_menu_left(float button_left, float left, float right) {
  return std::max(std::min(button_left, right - 312 - 8), left + 8);
}

std::string_view refusal_text(bool shortcut) {
  return shortcut ? "essa combinação é um atalho do zorvane no host e não foi enviada"
                  : "a janela do zorvane no host não aceita controle remoto";
}

std::vector<std::string> host_warnings(const ControlMenuInput& in) {
  std::vector<std::string> out;
  if (in.refusal) out.emplace_back(refusal_text(*in.refusal));
  if (in.view == nullptr || !in.view->control) return out;
  const auto& c = *in.view->control;
  if (c.input_blocked != 0)
    out.emplace_back("janela de administrador em foco no host: o Windows não deixa o controle chegar a ela");
  if (c.gamepad_fault != 255) {
    out.emplace_back("o host não consegue criar o controle virtual (uinput: /dev/uinput)");
  } else if (c.gamepads > 0) {
    out.push_back(fmt::format("controle de jogo: {} conectado{}{}", c.gamepads, c.gamepads == 1 ? "" : "s",
                              in.gamepad_sending ? "" : " (envio pausado)"));
  }
  return out;
}

std::string latency_line(const session::MemberView& view) {
  std::optional<float> video;
  if (view.latency) {
    for (const auto& [name, stage] : view.latency->stages) {
      if (name == "captura → textura") video = stage.p50;
    }
  }
  std::optional<float> input;
  std::optional<float> round_trip;
  if (view.control) {
    if (view.control->input_latency) input = std::get<0>(*view.control->input_latency);
    round_trip = view.control->control_rtt_ms;
  }
  return fmt::format("vídeo {} · entrada {} · ida e volta {}", figure_ms(video), figure_ms(input),
                     figure_ms(round_trip));
}

std::vector<MenuRowSpec> menu_action_rows(const ControlMenuInput& in) {
  std::vector<MenuRowSpec> rows;
  const std::uint64_t member = in.view != nullptr ? in.view->member : 0;
  if (in.captured) {
    if (in.paused) {
      rows.push_back({"Retomar a captura", std::string(kPauseKeys), "Volta a mandar o teclado e o mouse ao host",
                      A::ResumeCapture{}, false});
    } else {
      rows.push_back({"Pausar a captura", std::string(kPauseKeys),
                      "Solta o mouse e o teclado com o menu aberto; o controle continua", A::PauseCapture{}, false});
    }
    rows.push_back({"Soltar a captura", std::string(kReleaseKeys), "Devolve o teclado e o mouse; o controle continua",
                    A::ReleaseCapture{}, false});
  }
  const bool control = controls(in);
  if (control)
    rows.push_back({"Mostrar o outro monitor do host", "", "Pede ao host o próximo monitor dele, com a mesma qualidade",
                    A::SwitchMonitor{member}, false});
  if (in.view != nullptr && in.view->control) {
    rows.push_back(
        {control ? "Parar de controlar" : "Parar de jogar", "",
         control ? "Encerra o seu controle desta transmissão" : "Desliga o seu controle de jogo desta transmissão",
         A::GiveBackControl{member}, true});
  }
  if (in.fullscreen)
    rows.push_back({"Sair da tela cheia", "Esc", "Esc também sai, com a captura solta ou pausada",
                    A::ToggleFullscreen{member}, false});
  return rows;
}

Response menu_row(std::string_view label, std::string_view hint, std::string_view hover, bool accent) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImRect r(at, ImVec2(at.x + w, at.y + 30));
  Response resp;
  resp.id = ImGui::GetID(label.data(), label.data() + label.size());
  resp.min = r.Min;
  resp.max = r.Max;
  ImGui::ItemSize(r.GetSize());
  if (ImGui::ItemAdd(r, resp.id)) {
    bool held = false;
    resp.clicked = ImGui::ButtonBehavior(r, resp.id, &resp.hovered, &held);
    resp.pressed = held;
    resp.focused = ImGui::IsItemFocused();
  }
  auto* dl = ImGui::GetWindowDrawList();
  if (resp.hovered || resp.focused) dl->AddRectFilled(r.Min, r.Max, theme::packed(&Palette::surface_hover), 8);
  ImFont* f = font_or_default(theme::Family::InterSemiBold, 12);
  dl->AddText(f, 12, ImVec2(r.Min.x + 10, r.GetCenter().y - 6),
              accent ? theme::packed(&Palette::error) : theme::packed(&Palette::text), label.data(),
              label.data() + label.size());
  if (!hint.empty()) {
    ImFont* m = font_or_default(theme::Family::Monospace, 11);
    const float hw = text_width(m, 11, hint);
    dl->AddText(m, 11, ImVec2(r.Max.x - 10 - hw, r.GetCenter().y - 5.5f), theme::packed(&Palette::text_muted),
                hint.data(), hint.data() + hint.size());
  }
  if (resp.hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (!hover.empty()) ImGui::SetTooltip("%.*s", static_cast<int>(hover.size()), hover.data());
  }
  describe_control(resp, [&] {
    return ControlDescription{ControlRole::Button, true, std::nullopt, std::nullopt, std::string(label)};
  });
  return resp;
}

void pill(std::string_view text, ImU32 fill) {
  ImFont* f = font_or_default(theme::Family::SidebarInterBold, 10);
  const float tw = text_width(f, 10, text);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImRect r(at, ImVec2(at.x + tw + 14, at.y + 18));
  ImGui::ItemSize(r.GetSize());
  const ImGuiID id = ImGui::GetID(text.data(), text.data() + text.size());
  ImGui::ItemAdd(r, id);
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(r.Min, r.Max, fill, 9);
  dl->AddText(f, 10, ImVec2(r.Min.x + 7, r.GetCenter().y - 5), IM_COL32_WHITE, text.data(), text.data() + text.size());
  Response resp;
  resp.id = id;
  resp.min = r.Min;
  resp.max = r.Max;
  describe_control(resp, [&] {
    return ControlDescription{ControlRole::Label, true, std::nullopt, std::nullopt, std::string(text)};
  });
}

void refusal_notice(bool shortcut, ImU32 colour) {
  text_line(refusal_text(shortcut), colour, 12, theme::Family::InterSemiBold, -1);
}

void control_menu_body(const ControlMenuInput& in, std::optional<room::RoomAction>& action) {
  if (in.view == nullptr) return;
  const auto& view = *in.view;
  const std::uint64_t member = view.member;
  auto choose = [&](room::RoomAction chosen) { action = chosen; };
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
  auto* dl = ImGui::GetWindowDrawList();

  // 1. Title: avatar, name, route and grant pills at the right.
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    dl->AddCircleFilled(ImVec2(at.x + 12, at.y + 12), 12, theme::packed(&Palette::primary_tint));
    const std::string initial = in.name.empty() ? "?" : theme::widgets::initial_upper(in.name);
    ImFont* f11 = font_or_default(theme::Family::InterSemiBold, 11);
    const float iw = text_width(f11, 11, initial);
    dl->AddText(f11, 11, ImVec2(at.x + 12 - iw / 2, at.y + 12 - 5.5f), theme::packed(&Palette::text), initial.c_str());
    ImGui::Dummy(ImVec2(24, 24));
    ImGui::SameLine(0, 8);
    ImFont* f13 = font_or_default(theme::Family::InterSemiBold, 13);
    const ImVec2 name_at = ImGui::GetCursorScreenPos();
    dl->AddText(f13, 13, ImVec2(name_at.x, name_at.y + 5), theme::packed(&Palette::text), in.name.c_str());
    Response nr;
    nr.id = ImGui::GetID("menu-title");
    nr.min = name_at;
    nr.max = ImVec2(name_at.x + text_width(f13, 13, in.name), name_at.y + 24);
    describe_control(nr, [&] {
      return ControlDescription{ControlRole::Label, true, std::nullopt, std::nullopt, in.name};
    });
    // Pills from the right edge inwards.
    ImFont* pf = font_or_default(theme::Family::SidebarInterBold, 10);
    float right = at.x + kMenuWidth;
    auto place = [&](std::string_view text, ImU32 fill) {
      const float w = text_width(pf, 10, text) + 14;
      right -= w;
      ImGui::SetCursorScreenPos(ImVec2(right, at.y + 3));
      pill(text, fill);
      right -= 8;
    };
    if (view.route_kind) {
      if (*view.route_kind == "p2p") {
        place("P2P", theme::fixed::kDirectRoutePill.packed());
      } else {
        place("SFU", theme::packed(&Palette::border_strong));
      }
    }
    if (view.control) {
      if (controls(in)) {
        place("CONTROLANDO", theme::fixed::kControllingPill.packed());
      } else {
        place("JOGANDO", theme::fixed::kPlayingPill.packed());
      }
    }
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 24 + 6));
  }

  // 2. Host warnings.
  {
    const auto warnings = host_warnings(in);
    const bool pad_line = view.control && view.control->gamepad_fault == 255 && view.control->gamepads > 0;
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      const bool last_is_pad = pad_line && i + 1 == warnings.size();
      const ImU32 colour = !last_is_pad         ? theme::packed(&Palette::error)
                           : in.gamepad_sending ? theme::packed(&Palette::success_text)
                                                : theme::packed(&Palette::text_muted);
      text_line(warnings[i], colour, 12);
    }
  }
  // 3.
  divider();

  // 4. Sound.
  if (view.audio_playing) {
    row_caption("Som");
    bool on = !view.muted;
    ImGui::PushID("sound");
    auto t = theme::widgets::toggle_switch(on);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", !view.muted ? "Mutar a transmissão" : "Ativar o áudio");
    if (t.changed) choose(A::SetMuted{member, !on});
    ImGui::SameLine(0, 8);
    float volume = std::isfinite(view.volume) ? std::clamp(view.volume, 0.0f, 1.0f) : 1.0f;
    if (theme::widgets::slider(volume, theme::Palette::current().border_strong, theme::Palette::current().primary, 120)
            .changed)
      choose(A::SetVolume{member, volume});
    ImGui::SameLine(0, 8);
    text_line(fmt::format("{:.0f}%", 100 * volume), theme::packed(&Palette::text_muted), 11);
    ImGui::PopID();
  }

  // 5. Mouse and cursor, for a controller.
  if (controls(in)) {
    ImGui::PushID("mouse");
    row_caption("Mouse");
    auto mode = static_cast<std::uint8_t>(in.pointer_mode);
    const std::uint8_t before = mode;
    theme::widgets::option_chip<std::uint8_t>(mode, 0, "Auto");
    ImGui::SameLine(0, 8);
    theme::widgets::option_chip<std::uint8_t>(mode, 1, "Relativo");
    ImGui::SameLine(0, 8);
    theme::widgets::option_chip<std::uint8_t>(mode, 2, "Absoluto");
    if (mode != before) choose(A::SetPointerMode{member, mode});
    ImGui::PopID();
    if (in.captured && in.pointer_mode == input::capture::PointerMode::Auto)
      text_line(fmt::format("em vigor: {}", in.effective_relative ? "relativo" : "absoluto"),
                theme::packed(&Palette::text_muted), 11);
    ImGui::PushID("cursor");
    row_caption("Cursor");
    auto cursor = static_cast<std::uint8_t>(in.host_cursor);
    const std::uint8_t cursor_before = cursor;
    theme::widgets::option_chip<std::uint8_t>(cursor, 0, "Auto");
    ImGui::SameLine(0, 8);
    theme::widgets::option_chip<std::uint8_t>(cursor, 1, "Sempre");
    ImGui::SameLine(0, 8);
    theme::widgets::option_chip<std::uint8_t>(cursor, 2, "Oculto");
    if (cursor != cursor_before) choose(A::SetHostCursor{cursor});
    ImGui::PopID();
    std::string_view about = in.host_cursor == settings::HostCursor::Always
                                 ? "Desenhado também quando o jogo esconde o cursor do host"
                             : in.host_cursor == settings::HostCursor::Hidden
                                 ? "Nunca desenhado; com a captura ativa, nenhum cursor sobre o vídeo"
                                 : "Desenhado quando o host mostra o cursor sobre o monitor capturado";
    text_line(about, theme::packed(&Palette::text_muted), 11);
  }

  // 6. Statistics overlay.
  text_line("Estatísticas", theme::packed(&Palette::text_muted), 12, theme::Family::InterSemiBold);
  {
    ImGui::PushID("overlay");
    auto overlay = static_cast<std::uint8_t>(in.stats_overlay);
    const std::uint8_t before = overlay;
    theme::widgets::option_chip<std::uint8_t>(overlay, 0, "Desligadas");
    ImGui::SameLine(0, 8);
    theme::widgets::option_chip<std::uint8_t>(overlay, 1, "Compactas");
    ImGui::SameLine(0, 8);
    theme::widgets::option_chip<std::uint8_t>(overlay, 2, "Detalhadas");
    if (overlay != before) choose(A::SetStatsOverlay{overlay});
    ImGui::PopID();
  }

  // 7. The control link's latencies.
  if (view.control) {
    text_line(latency_line(view), theme::packed(&Palette::text_muted), 11);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "Vídeo: da captura no host até o quadro na sua tela. Entrada: do seu comando até o host aplicar. Ida e "
          "volta: tempo de ida e volta até o host. Valores p50 do último segundo.\n%s mostra na tela.",
          "Ctrl+Alt+Shift+F8");
  }
  // 8.
  divider();

  // 9. Action rows; the last one clicked wins.
  for (const auto& row : menu_action_rows(in)) {
    if (menu_row(row.label, row.hint, row.hover, row.accent).clicked) choose(row.action);
  }

  // 10. Capture hint.
  if (in.captured && (in.paused || in.effective_relative)) {
    const std::string hint =
        in.paused ? fmt::format("Captura pausada · clique no vídeo ou {} retoma · {} solta", kPauseKeys, kReleaseKeys)
                  : fmt::format("Ponteiro preso (modo relativo) · {} pausa a captura e abre o menu · {} solta",
                                kPauseKeys, kReleaseKeys);
    text_line(hint, in.paused ? theme::packed(&Palette::accent_hover) : theme::packed(&Palette::warning), 11);
  }
  ImGui::PopStyleVar();
}

std::optional<room::RoomAction> control_button_menu(App& app, framework::Context& ctx,
                                                    const session::SharedSessionState& copy) {
  // 1. Target.
  std::optional<std::uint64_t> target;
  if (app.input_capture) {
    target = app.input_capture->target;
  } else if (app.fullscreen) {
    target = app.focused_member;
  }
  const session::MemberView* view = nullptr;
  if (target) {
    for (const auto& v : copy.member_views) {
      if (v.member == *target) view = &v;
    }
  }
  const bool enabled = view != nullptr && (app.input_capture || app.fullscreen);
  if (!app.input_capture && !app.fullscreen) {
    app.control_menu_open = false;
    return std::nullopt;
  }

  // 2. Button rectangle.
  const auto* vp = ImGui::GetMainViewport();
  const float L = vp->WorkPos.x;
  const float R = vp->WorkPos.x + vp->WorkSize.x;
  const float T = vp->WorkPos.y;
  const float x0 = L + control_button_left(app.settings.control_button_x, R - L);
  const ImRect button(ImVec2(x0, T + 4), ImVec2(x0 + 40, T + 28));

  // 3. Reveal.
  const double now = ImGui::GetTime();
  std::optional<ImVec2> pointer;
  if (app.input_capture) {
    if (app.input_capture->last_pointer)
      pointer = ImVec2(app.input_capture->last_pointer->x, app.input_capture->last_pointer->y);
  } else if (ImGui::IsMousePosValid()) {
    pointer = ImGui::GetIO().MousePos;
  }
  bool near = app.input_capture && app.input_capture->paused;
  if (pointer && pointer->x >= x0 - 8 && pointer->x <= x0 + 48 && pointer->y >= T && pointer->y <= T + 36) near = true;
  if (app.control_menu_open && pointer && pointer->x >= app.control_menu_rect.Min.x - 8 &&
      pointer->x <= app.control_menu_rect.Max.x + 8 && pointer->y >= app.control_menu_rect.Min.y - 8 &&
      pointer->y <= app.control_menu_rect.Max.y + 8) {
    app.control_button_activity = now;
  } else if (near) {
    app.control_button_activity = now;
  }
  double age = now - app.control_button_activity;
  bool revealed = enabled && age < 2.0;
  if (revealed) ctx.repaint->request_after(std::chrono::milliseconds(100));

  // 4. The button.
  const bool dark = ctx.dark_theme();
  if (enabled) {
    ImGui::SetNextWindowPos(button.Min);
    ImGui::SetNextWindowSize(button.GetSize());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("control-button", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoScrollbar);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    Response r;
    r.id = ImGui::GetID("control-button");
    r.min = button.Min;
    r.max = button.Max;
    bool held = false;
    if (ImGui::ItemAdd(button, r.id)) r.clicked = ImGui::ButtonBehavior(button, r.id, &r.hovered, &held);
    const bool dragged = held && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f);
    const float f = framework::animate_bool(ctx, ImHashStr("lit", 0, r.id), age < 2.0 || r.hovered || held, 0.15f);
    const float o = 0.45f + 0.55f * f;
    auto* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(button.Min, button.Max, with_alpha(theme::Palette::for_dark(dark).surface_raised.packed(), o),
                      12);
    dl->AddRect(button.Min, button.Max, with_alpha(theme::Palette::for_dark(dark).border_strong.packed(), o), 12, 0, 1);
    const float m = button.GetCenter().y;
    if (app.logo_texture()) {
      dl->AddImage(*app.logo_texture(), ImVec2(button.Min.x + 13 - 7, m - 7), ImVec2(button.Min.x + 13 + 7, m + 7),
                   ImVec2(0, 0), ImVec2(1, 1), with_alpha(IM_COL32_WHITE, o));
    } else {
      dl->AddCircleFilled(ImVec2(button.Min.x + 13, m), 5,
                          with_alpha(theme::Palette::for_dark(dark).primary.packed(), o));
    }
    const float c = button.Max.x - 12;
    const float h = age < 2.0 ? -2.5f : 2.5f;
    const ImU32 chevron = with_alpha(theme::Palette::for_dark(dark).text.packed(), o);
    dl->AddLine(ImVec2(c - 4, m - h), ImVec2(c, m + h), chevron, 1.6f);
    dl->AddLine(ImVec2(c, m + h), ImVec2(c + 4, m - h), chevron, 1.6f);
    if (r.hovered) ImGui::SetTooltip("Menu do controle · arraste para mover ao longo do topo");
    float motion = 0;
    if (held) {
      motion = ImGui::GetIO().MouseDelta.x;
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    }
    describe_control(r, [&] {
      return ControlDescription{ControlRole::Button, true, std::nullopt, std::nullopt, "Menu do controle"};
    });
    ImGui::End();
    ImGui::PopStyleVar(2);
    if (motion != 0 && std::isfinite(motion)) {
      app.settings.control_button_x =
          std::min(std::max(app.settings.control_button_x + motion, 4.0f), std::max(R - L - 40 - 4, 4.0f));
    }
    if (r.hovered || r.clicked || dragged || held) {
      app.control_button_activity = now;
      age = 0;
    }
  }

  // 5. Refusal of less than 4 s ago.
  std::optional<bool> refusal;
  if (view != nullptr && view->control && view->control->last_refusal) {
    const auto& [reason, at] = *view->control->last_refusal;
    if (app.now() - at < std::chrono::seconds(4)) refusal = reason == 2;
  }

  // 6. The menu.
  const float a = framework::animate_bool(ctx, framework::Memory::id_of("control-menu-fade"), revealed, 0.15f);
  std::optional<room::RoomAction> action;
  if (view != nullptr && a > 0.001f) {
    ControlMenuInput in;
    in.view = view;
    in.name = room::display_name(copy, view->member);
    in.captured = app.input_capture && app.input_capture->target == view->member;
    in.fullscreen = app.fullscreen;
    if (in.captured) {
      in.paused = app.input_capture->paused;
      in.pointer_mode = app.input_capture->pointer_mode;
      in.effective_relative = input::capture::effective_relative(*app.input_capture);
    } else {
      auto found = app.pointer_modes.find(view->member);
      in.pointer_mode = found == app.pointer_modes.end() ? input::capture::PointerMode::Auto : found->second;
    }
    in.host_cursor = app.settings.host_cursor;
    in.stats_overlay = app.settings.stats_overlay;
    in.refusal = refusal;
    in.gamepad_sending = session::gamepads_forwarded(app.session());

    const float mx = control_menu_left(x0, L, R);
    ImGui::SetNextWindowPos(ImVec2(mx, T + 28 + 4));
    ImGui::SetNextWindowSize(ImVec2(312, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, a);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::Palette::for_dark(dark).surface_raised.vec4());
    ImGui::PushStyleColor(ImGuiCol_Border, theme::Palette::for_dark(dark).border.vec4());
    ImGui::Begin("control-menu", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    control_menu_body(in, action);
    const auto* w = ImGui::GetCurrentWindow();
    app.control_menu_rect = ImRect(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y));
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(4);
    app.control_menu_open = true;
    if (app.input_capture) {
      const ImRect& mr = app.control_menu_rect;
      app.input_capture->ui_rect =
          input::capture::PointRect{std::min(button.Min.x, mr.Min.x), std::min(button.Min.y, mr.Min.y),
                                    std::max(button.Max.x, mr.Max.x), std::max(button.Max.y, mr.Max.y)};
    }
    return action;
  }

  // 7. No menu: the refusal notice under the button.
  app.control_menu_open = false;
  if (app.input_capture) {
    if (enabled) {
      app.input_capture->ui_rect = input::capture::PointRect{button.Min.x, button.Min.y, button.Max.x, button.Max.y};
    } else {
      app.input_capture->ui_rect.reset();
    }
  }
  if (enabled && refusal) {
    ImGui::SetNextWindowPos(ImVec2(x0, T + 28 + 4));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 5));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::Palette::for_dark(dark).surface_raised.vec4());
    ImGui::PushStyleColor(ImGuiCol_Border, theme::Palette::for_dark(dark).error.vec4());
    ImGui::Begin("control-refusal", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoInputs);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    refusal_notice(*refusal, theme::Palette::for_dark(dark).error.packed());
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    ctx.repaint->request_after(std::chrono::milliseconds(250));
  }
  return std::nullopt;
}

}  // namespace zorvane::ui::preview
