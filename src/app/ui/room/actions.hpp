#pragma once
// What the room's views, rows and menus chose, turned into session commands, App changes and the shell's calls
// in the same frame. Nothing here waits for the session.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/session/shared_state.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/room/member_row.hpp"

namespace zorvane::ui {
class App;
}

namespace zorvane::ui::room {

enum class RoomActionKind : std::uint8_t {
  SetQuality = 0,
  ToggleFocus = 1,
  ToggleFullscreen = 2,
  Unwatch = 3,
  SetMuted = 4,
  OpenDiagnostics = 5,
  SaveClip = 6,
  SetVolume = 7,
  ReleaseCapture = 8,
  PauseCapture = 9,
  ResumeCapture = 10,
  GiveBackControl = 11,
  SetPointerMode = 12,
  SetHostCursor = 13,
  SetStatsOverlay = 14,
  SwitchMonitor = 15,
  None = 255
};

// One widget's choice of this frame.
struct RoomAction {
  RoomActionKind kind = RoomActionKind::None;
  std::uint8_t flag = 0;
  float value = 0;
  std::uint64_t member = 0;
  // Kind 0: none is automatic, else the highest picture height.
  std::optional<std::uint32_t> quality;
  explicit operator bool() const { return kind != RoomActionKind::None; }
};

void dispatch_room_action(App& app, framework::Context& ctx, const RoomAction& action);

// A participant row's or member menu's action; `own` is the own session id while in a room.
void dispatch_member_action(App& app, std::uint64_t member, std::optional<std::uint64_t> own,
                            const MemberAction& action);

// The room audio switch: off mutes every watched stream and remembers its own wish; on gives the wishes back.
void toggle_room_audio(App& app, const std::vector<session::MemberView>& views);
void toggle_room_audio(App& app, const session::SharedSessionState& copy);

}  // namespace zorvane::ui::room
