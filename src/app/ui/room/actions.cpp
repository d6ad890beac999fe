#include "app/ui/room/actions.hpp"

#include "app/ui/app.hpp"

namespace zorvane::ui::room {

namespace cmd = session::command;

void dispatch_room_action(App& app, framework::Context& ctx, const RoomAction& action) {
  const auto member = action.member;
  switch (action.kind) {
    case RoomActionKind::SetQuality:
      app.send_session_command(cmd::SetStreamQuality{action.quality, member});
      break;
    case RoomActionKind::ToggleFocus:
      if (app.focused_member == member) {
        app.focused_member.reset();
      } else {
        app.focused_member = member;
      }
      break;
    case RoomActionKind::ToggleFullscreen:
      if (app.fullscreen) {
        app.leave_fullscreen();
      } else {
        app.enter_fullscreen(ctx, member, false);
      }
      break;
    case RoomActionKind::Unwatch:
      if (app.focused_member == member) app.focused_member.reset();
      app.send_session_command(cmd::UnwatchMember{member});
      break;
    case RoomActionKind::SetMuted: {
      bool muted = action.flag != 0;
      if (app.room_audio_muted) {
        // The stream's own wish waits for the room audio to come back.
        app.room_audio_saved[member] = muted;
        muted = true;
      }
      app.send_session_command(cmd::SetStreamMuted{member, muted});
      break;
    }
    case RoomActionKind::OpenDiagnostics:
      app.stats_member = member;
      app.stats_sheet_open = true;
      break;
    case RoomActionKind::SaveClip:
      app.send_session_command(cmd::SaveClip{member});
      break;
    case RoomActionKind::SetVolume:
      app.send_session_command(cmd::SetStreamVolume{member, action.value});
      break;
    case RoomActionKind::ReleaseCapture:
      if (app.input_capture) app.input_capture_release(ctx);
      break;
    case RoomActionKind::PauseCapture:
      if (app.input_capture) app.input_capture_pause(ctx);
      break;
    case RoomActionKind::ResumeCapture:
      app.input_capture_resume(ctx);
      break;
    case RoomActionKind::GiveBackControl:
      app.send_session_command(cmd::RevokeControl{std::nullopt, member});
      break;
    case RoomActionKind::SetPointerMode: {
      const auto mode = static_cast<input::capture::PointerMode>(std::min<std::uint8_t>(action.flag, 2));
      app.pointer_modes[member] = mode;
      if (app.input_capture && app.input_capture->target == member) app.input_capture->pointer_mode = mode;
      break;
    }
    case RoomActionKind::SetHostCursor:
      app.settings.host_cursor = static_cast<settings::HostCursor>(std::min<std::uint8_t>(action.flag, 2));
      break;
    case RoomActionKind::SetStatsOverlay:
      app.settings.stats_overlay = static_cast<settings::Overlay>(std::min<std::uint8_t>(action.flag, 2));
      break;
    case RoomActionKind::SwitchMonitor:
      app.send_input_batch(member, {protocol::control::SwitchMonitor{1}});
      break;
    case RoomActionKind::None:
      break;
  }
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
