// The transmit dialog: header, scrolling body, footer with the commit buttons, and the modal around it.
#include "app/ui/transmit/dialog.hpp"

#include <SDL2/SDL_scancode.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/media/local_preview.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/scope.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/icons.hpp"
#include "app/ui/theme/visuals.hpp"
#include "app/ui/transmit/obs_card.hpp"
#include "app/ui/transmit/widgets.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui::transmit {

using theme::Palette;

float dialog_padding(float width) {
  return width >= 420 ? 24.0f : 16.0f;
}

float main_button_width(float width) {
  return width >= 420 ? 208.0f : 180.0f;
}

ImVec2 modal_size(ImVec2 window) {
  return {std::clamp(window.x - 32, 0.0f, 560.0f), std::clamp(window.y - 32, 180.0f, 720.0f)};
}

namespace {

// The overlay camera named in the form is missing from the list while no scan could still bring it.
bool overlay_camera_missing(const App& app, const TransmitForm& form) {
  if (form.kind == SourceKind::Camera || !form.camera_overlay || form.camera_overlay->path.empty()) return false;
  if (app.camera_scan.has_value()) return false;
  return std::none_of(app.capture_sources.begin(), app.capture_sources.end(), [&](const capture::CaptureSource& s) {
    const auto* camera = std::get_if<capture::source::Camera>(&s);
    return camera != nullptr && camera->device == form.camera_overlay->path;
  });
}

// The form's choices reach the settings, and the dialog closes, only once the session has started them (the frame
// loop settles the pending start).
void start_transmission(App& app, const TransmitForm& form) {
  const auto& source = *form.source;
  const bool camera = form.kind == SourceKind::Camera;
  // The camera must be free before the transmission opens it.
  app.transmit_window.preview.reset();
  app.own_preview_hidden = false;
  app.live_change_counter += 1;
  session::command::StartLive start{source, form.preset, camera ? std::nullopt : form.camera_overlay,
                                    form.show_cursor};
  start.request = app.live_change_counter;
  if (app.send_session_command(std::move(start))) app.pending_start = app.live_change_counter;
}

void apply_changes(App& app, const session::SharedSessionState& copy, const TransmitForm& form) {
  app.live_change_counter += 1;
  app.pending_live_change = app.live_change_counter;
  app.transmit_window.preview.reset();
  session::command::UpdateLive update;
  update.change = session::LiveDescription{*form.source, form.preset, form.camera_overlay};
  update.show_pointer = form.show_cursor;
  update.publication = copy.live_revision;
  update.request = app.live_change_counter;
  app.send_session_command(std::move(update));
}

}  // namespace

void dialog_body(App& app, const session::SharedSessionState& copy, TransmitForm& form, float width, float padding,
                 bool& open, bool live) {
  (void)width;
  (void)padding;
  const bool editable = !copy.live_change_pending && (!live || copy.live_updates);
  form_body(app, form, copy, editable, live);
  if (copy.room_whip) {
    ImGui::Dummy(ImVec2(0, 4));
    const bool obs_open = ImGui::CollapsingHeader("Transmitir com OBS Studio###transmit-obs");
    Response r;
    r.id = ImGui::GetItemID();
    r.min = ImGui::GetItemRectMin();
    r.max = ImGui::GetItemRectMax();
    r.clicked = ImGui::IsItemClicked();
    describe_control(r, [&] {
      return ControlDescription{ControlRole::Button, true, obs_open, std::nullopt,
                                std::string("Transmitir com OBS Studio")};
    });
    if (obs_open) obs_card_frame(app, copy, form);
  }
  if (live) {
    ImGui::Dummy(ImVec2(0, 4));
    if (theme::widgets::button(theme::widgets::ButtonVariant::Secondary, false, "Encerrar transmissão").clicked) {
      app.send_session_command(session::command::StopLive{});
      open = false;
    }
  }
  if (copy.live_change_pending) text("Aplicando alterações…", 13, &Palette::text_muted);
  if (copy.live_change_refused && copy.live_change_refused->reason) {
    text(*copy.live_change_refused->reason, 13, theme::fixed::kRefusalText);
  }
}

void dialog_scroll(App& app, const session::SharedSessionState& copy, TransmitForm& form, float width, float height,
                   bool& open, bool live, bool to_top) {
  auto* ctx = framework::Context::current();
  const float p = dialog_padding(width);
  const float max_h = std::max(height - 148, 32.0f);
  const ImGuiID measured_id = framework::Memory::id_of("transmit-body-height");
  const float* measured = ctx != nullptr ? ctx->memory.get_temp<float>(measured_id) : nullptr;
  const float h = std::clamp(measured != nullptr ? *measured : max_h, 64.0f, std::max(max_h, 64.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(p, 8));
  ImGui::BeginChild("transmit-body", ImVec2(width, std::min(h, max_h)), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImGui::PopStyleVar();
  if (to_top) ImGui::SetScrollY(0);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
  const float start = ImGui::GetCursorPosY();
  child_scope(ScopeDescription{std::nullopt, std::max(width - 2 * p - 12, 0.0f), false},
              [&] { dialog_body(app, copy, form, width, p, open, live); });
  ImGui::Dummy(ImVec2(0, 4));
  const float content = ImGui::GetCursorPosY() - start + 8 + 12;
  ImGui::PopStyleVar();
  ImGui::EndChild();
  if (ctx != nullptr) {
    if (measured == nullptr || std::abs(*measured - content) > 0.5f) ctx->repaint->request();
    ctx->memory.insert_temp(measured_id, content);
  }
}

void dialog(App& app, const session::SharedSessionState& copy, TransmitForm& form, float width, bool& open,
            bool focus, bool live) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
  const float p = dialog_padding(width);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float height = ImGui::GetContentRegionAvail().y;
  // Header.
  ImGui::Dummy(ImVec2(width, 64));
  const auto close =
      icon_button_at(ImVec2(top.x + width - p - 32, top.y + 16), "close", "Fechar configuração de transmissão", "",
                     theme::kPlainButton, true, ImVec2(32, 32));
  if (focus) ImGui::SetFocusID(close.id, ImGui::GetCurrentWindow());
  if (close.clicked) open = false;
  theme::label_with_hint(live ? "Ajustar transmissão" : "Transmitir", &Palette::text, false, true,
                         ImVec2(top.x + p, top.y + 24 + 9), 18);
  theme::label_with_hint("Escolha o que compartilhar.", &Palette::text_muted, false, false,
                         ImVec2(top.x + p, top.y + 46 + 6), 12);
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 64));
  // Body.
  dialog_scroll(app, copy, form, width, height, open, live, focus);
  // Footer.
  const ImVec2 foot = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, 64));
  const bool dark = theme::effective_dark();
  ImGui::GetWindowDrawList()->AddRectFilled(foot, ImVec2(foot.x + width, foot.y + 64),
                                            theme::Palette::for_dark(dark).surface_raised.packed(), 16);
  if (icon_button_at(ImVec2(foot.x + p, foot.y + 12), "", "Cancelar configuração de transmissão", "Cancelar",
                     theme::kSecondaryButton, true, ImVec2(94, 40))
          .clicked) {
    open = false;
  }
  const float mbw = main_button_width(width);
  const ImVec2 main_at(foot.x + width - p - mbw, foot.y + 12);
  if (live) {
    const bool enabled = !copy.live_change_pending && copy.live_updates && form.source.has_value();
    if (icon_button_at(main_at, "source", "Aplicar alterações", "Aplicar alterações", theme::kPrimaryButton, enabled,
                       ImVec2(mbw, 40))
            .clicked &&
        form.source) {
      apply_changes(app, copy, form);
    }
  } else {
    // One start at a time: a second would only be refused while the first runs.
    const bool enabled = form.source.has_value() && !app.capture_sources.empty() &&
                         copy.phase == session::SessionPhase::InRoom && !overlay_camera_missing(app, form) &&
                         !app.pending_start;
    if (icon_button_at(main_at, "start", "Iniciar Transmissão", "Iniciar Transmissão", theme::kPrimaryButton, enabled,
                       ImVec2(mbw, 40))
            .clicked &&
        form.source) {
      start_transmission(app, form);
    }
  }
  ImGui::PopStyleVar();
}

namespace {

void close_steps(App& app, framework::Context& ctx, const session::SharedSessionState& copy) {
  app.transmit_window.form.reset();
  const bool was_live = copy.phase == session::SessionPhase::Live || (copy.reconnect && copy.reconnect->resume_live);
  if (was_live) app.send_session_command(session::command::CloseTransmitPreview{});
  app.transmit_window.preview.reset();
  app.transmit_window.preview_failure.reset();
  ctx.memory.insert_temp(framework::Memory::id_of("transmit-open"), false);
  ctx.memory.insert_temp(framework::Memory::id_of("transmit-popup-open"), false);
  if (auto opener = transmit_opener(ctx)) {
    ctx.memory.insert_temp(framework::Memory::id_of("transmit-restore-focus"), *opener);
    ctx.repaint->request();
  }
}

}  // namespace

void transmit_window(App& app, framework::Context& ctx, const session::SharedSessionState& copy) {
  const bool was_open = transmit_was_open(ctx).value_or(false);
  if (!app.transmit_window.open) {
    if (was_open || app.transmit_window.form) close_steps(app, ctx, copy);
    return;
  }
  if (!app.transmit_window.form) app.transmit_window.form = draft_for(app, copy);
  auto& form = *app.transmit_window.form;
  const bool live = copy.phase == session::SessionPhase::Live;
  keep_camera_preview(app, form, copy);

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImVec2 size = modal_size(display);
  const bool dark = theme::effective_dark();
  if (!ImGui::IsPopupOpen("transmit")) ImGui::OpenPopup("transmit");
  ImGui::SetNextWindowSize(size);
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, theme::Palette::for_dark(dark).surface.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 16));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 16);
  bool open = true;
  // A popup of the form (a combo's list) open as the frame starts takes this frame's Escape for itself. The
  // toolkit's keyboard navigation closes that popup on Escape before the frame is drawn, so the popup is looked
  // for as the last frame left it.
  const ImGuiID popup_id = framework::Memory::id_of("transmit-popup-open");
  const bool* popup_before = ctx.memory.get_temp<bool>(popup_id);
  const bool child_popup_open = GImGui->OpenPopupStack.Size > 1 || (popup_before != nullptr && *popup_before);
  if (ImGui::BeginPopupModal("transmit", nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar)) {
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    const ImVec2 win_min = ImGui::GetWindowPos();
    const ImVec2 win_max(win_min.x + ImGui::GetWindowWidth(), win_min.y + ImGui::GetWindowHeight());
    dialog(app, copy, form, ImGui::GetContentRegionAvail().x, open, !was_open, live);
    const bool topmost = GImGui->OpenPopupStack.Size == 1;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && topmost &&
        !ImGui::IsMouseHoveringRect(win_min, win_max, false)) {
      open = false;
    }
    if (ctx.key_pressed(SDL_SCANCODE_ESCAPE)) {
      if (child_popup_open || !topmost) {
        ctx.consume_key(SDL_SCANCODE_ESCAPE, 0);
      } else if (ctx.consume_key(SDL_SCANCODE_ESCAPE, 0)) {
        open = false;
      }
    }
    ctx.memory.insert_temp(popup_id, GImGui->OpenPopupStack.Size > 1);
    if (!open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  } else {
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
  }
  if (!open) {
    app.transmit_window.open = false;
    close_steps(app, ctx, copy);
    return;
  }
  ctx.memory.insert_temp(framework::Memory::id_of("transmit-open"), true);
}

}  // namespace zorvane::ui::transmit
