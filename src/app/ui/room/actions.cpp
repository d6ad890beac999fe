#include "app/ui/room/actions.hpp"

#include "app/ui/app.hpp"
#include "base/overloaded.hpp"

namespace zorvane::ui::room {

namespace cmd = session::command;

void dispatch_room_action(App& app, framework::Context& ctx, const RoomAction& room_action) {
  std::visit(zorvane::overloaded{
                 [&](const action::SetQuality& a) {
                   app.send_session_command(cmd::SetStreamQuality{a.quality, a.member});
                 },
                 [&](const action::ToggleFocus& a) {
                   if (app.focused_member == a.member) {
                     app.focused_member.reset();
                   } else {
                     app.focused_member = a.member;
                   }
                 },
                 [&](const action::ToggleFullscreen& a) {
                   if (app.fullscreen) {
                     app.leave_fullscreen();
                   } else {
                     app.enter_fullscreen(ctx, a.member, false);
                   }
                 },
                 [&](const action::Unwatch& a) {
                   if (app.focused_member == a.member) app.focused_member.reset();
                   app.send_session_command(cmd::UnwatchMember{a.member});
                 },
                 [&](const action::SetMuted& a) {
                   bool muted = a.muted;
                   if (app.room_audio_muted) {
                     // The stream's own wish waits for the room audio to come back.
                     app.room_audio_saved[a.member] = muted;
                     muted = true;
                   }
                   app.send_session_command(cmd::SetStreamMuted{a.member, muted});
                 },
                 [&](const action::OpenDiagnostics& a) {
                   app.stats_sheet.member = a.member;
                   app.stats_sheet.open = true;
                 },
                 [&](const action::SaveClip& a) { app.send_session_command(cmd::SaveClip{a.member}); },
                 [&](const action::SetVolume& a) {
                   app.send_session_command(cmd::SetStreamVolume{a.member, a.volume});
                 },
                 [&](const action::ReleaseCapture&) {
                   if (app.input_capture) app.input_capture_release(ctx);
                 },
                 [&](const action::PauseCapture&) {
                   if (app.input_capture) app.input_capture_pause(ctx);
                 },
                 [&](const action::ResumeCapture&) { app.input_capture_resume(ctx); },
                 [&](const action::GiveBackControl& a) {
                   app.send_session_command(cmd::RevokeControl{std::nullopt, a.member});
                 },
                 [&](const action::SetPointerMode& a) {
                   const auto mode = static_cast<input::capture::PointerMode>(std::min<std::uint8_t>(a.mode, 2));
                   app.pointer_modes[a.member] = mode;
                   if (app.input_capture && app.input_capture->target == a.member)
                     app.input_capture->pointer_mode = mode;
                 },
                 [&](const action::SetHostCursor& a) {
                   app.settings.host_cursor = static_cast<settings::HostCursor>(std::min<std::uint8_t>(a.cursor, 2));
                 },
                 [&](const action::SetStatsOverlay& a) {
                   app.settings.stats_overlay = static_cast<settings::Overlay>(std::min<std::uint8_t>(a.overlay, 2));
                 },
                 [&](const action::SwitchMonitor& a) {
                   app.send_input_batch(a.member, {protocol::control::SwitchMonitor{1}});
                 },
             },
             room_action);
}

void dispatch_member_action(App& app, std::uint64_t member, std::optional<std::uint64_t> own,
                            const MemberAction& action) {
  using C = MemberActionCode;
  switch (action.code) {
    case C::Watch:
      app.send_session_command(cmd::WatchMember{member, app.settings.low_latency_watch});
      break;
    case C::StopWatching:
      app.send_session_command(cmd::UnwatchMember{member});
      break;
    case C::CopyObsLink:
      app.send_session_command(cmd::RequestShareToken{member});
      break;
    case C::RequestControl:
      app.send_session_command(cmd::RequestControl{member, false});
      break;
    case C::RequestPlay:
      app.send_session_command(cmd::RequestControl{member, true});
      break;
    case C::ReleaseControl:
      app.send_session_command(cmd::RevokeControl{std::nullopt, member});
      break;
    case C::AllowControl:
      app.send_session_command(cmd::GrantControl{member, protocol::ControlPermissions{true, true, true}});
      break;
    case C::AllowPlay:
      app.send_session_command(cmd::GrantControl{member, protocol::ControlPermissions{false, false, true}});
      break;
    case C::RevokeControl:
      if (own) app.send_session_command(cmd::RevokeControl{member, *own});
      break;
    case C::None:
      break;
  }
}

void toggle_room_audio(App& app, const std::vector<session::MemberView>& views) {
  app.room_audio_muted = !app.room_audio_muted;
  if (app.room_audio_muted) {
    for (const auto& view : views) {
      app.room_audio_saved[view.member] = view.muted;
      app.send_session_command(cmd::SetStreamMuted{view.member, true});
    }
    return;
  }
  for (const auto& [member, muted] : std::exchange(app.room_audio_saved, {}))
    app.send_session_command(cmd::SetStreamMuted{member, muted});
}

void toggle_room_audio(App& app, const session::SharedSessionState& copy) {
  toggle_room_audio(app, copy.member_views);
}

}  // namespace zorvane::ui::room
