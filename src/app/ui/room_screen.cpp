// The room's bottom bar with the control-idle limit, and the watched pictures side by side.
#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/runtime/logging.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/draw_data.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/framework/textures.hpp"
#include "app/ui/room/toolbar.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/transmit_dock.hpp"

namespace zorvane::ui {

namespace {
constexpr std::string_view kTarget = "zorvane_app::ui";
constexpr std::uint32_t kDefaultIdleMinutes = 10;
}  // namespace

std::optional<std::uint32_t> control_idle_minutes(framework::Context& ctx) {
  const ImGuiID id = framework::Memory::id_of("prefs-control-idle-minutes");
  if (!ctx.memory.persisted_text(id, "u32")) return std::nullopt;
  std::string error;
  auto minutes = ctx.memory.get_persisted<std::uint32_t>(id, &error);
  if (!minutes) {
    runtime::log_event(kTarget, spdlog::level::warn, "limite de inatividade salvo ilegível", runtime::kv("err", error));
    return kDefaultIdleMinutes;
  }
  return minutes;
}

void sync_control_idle_timeout(App& app, framework::Context& ctx, const session::SharedSessionState& copy) {
  if (ImGui::GetTopMostPopupModal() != nullptr && !app.transmit_window.open) ctx.repaint->request();
  const bool transmitting =
      copy.phase == session::SessionPhase::Live || (copy.reconnect && copy.reconnect->resume_live);
  if (transmitting) {
    const auto minutes = control_idle_minutes(ctx);
    const std::uint32_t limit = minutes ? *minutes * 60 : 600;
    const ImGuiID sent_id = framework::Memory::id_of("prefs-control-idle-sent");
    const auto* sent = ctx.memory.get_temp<std::uint32_t>(sent_id);
    if (static_cast<std::uint64_t>(copy.control_idle_limit.count()) != limit && (sent == nullptr || *sent != limit)) {
      // Remembered only once queued, so a limit the full queue dropped goes out again next frame.
      if (app.send_session_command(session::command::SetControlIdleLimit{limit}))
        ctx.memory.insert_temp(sent_id, limit);
    }
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, display.y - 112));
  ImGui::SetNextWindowSize(ImVec2(display.x, 112));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("bottom", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                   ImGuiWindowFlags_NoSavedSettings);
  {
    // The room toolbar is the panel's body.
    const bool restore =
        ImGui::GetTopMostPopupModal() == nullptr && !app.transmit_window.open && take_restore_focus(ctx);
    const ImRect panel(ImVec2(0, display.y - 112), ImVec2(display.x, display.y));
    room::room_toolbar(app, ctx, panel, transmit::dock_live(copy), restore, copy);
  }
  ImGui::End();
  ImGui::PopStyleVar();
}

namespace room {

ImVec2 fit_picture(ImVec2 area, float width, float height) {
  if (width <= 0 || height <= 0 || area.x <= 0 || area.y <= 0) return ImVec2(0, 0);
  const float scale = std::min(area.x / width, area.y / height);
  return ImVec2(width * scale, height * scale);
}

}  // namespace room

}  // namespace zorvane::ui
