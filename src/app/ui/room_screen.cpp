// The room screen's stand-in until the room and viewing screens land: the bottom bar and the control-idle limit.
#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/runtime/logging.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/screens.hpp"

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
  if (ImGui::GetTopMostPopupModal() != nullptr && !app.transmit_open) ctx.repaint->request();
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
  ImGui::End();
  ImGui::PopStyleVar();
}

namespace room {

void room_screen(App& app, framework::Context& ctx, const session::SharedSessionState& copy) {
  sync_control_idle_timeout(app, ctx, copy);
}

void toggle_room_audio(App&, const session::SharedSessionState&) {}

}  // namespace room

}  // namespace zorvane::ui
