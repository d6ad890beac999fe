#pragma once
// What the room's views, rows and menus chose, turned into session commands, App changes and the shell's calls
// in the same frame. Nothing here waits for the session.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "app/session/shared_state.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/room/member_row.hpp"

namespace zorvane::ui {
class App;
}

namespace zorvane::ui::room {

// What one widget chose this frame; at most one per widget per frame, none when it chose nothing.
namespace action {
// None: automatic quality, else the highest picture height.
struct SetQuality {
  std::uint64_t member = 0;
  std::optional<std::uint32_t> quality;
  bool operator==(const SetQuality&) const = default;
};
struct ToggleFocus {
  std::uint64_t member = 0;
  bool operator==(const ToggleFocus&) const = default;
};
struct ToggleFullscreen {
  std::uint64_t member = 0;
  bool operator==(const ToggleFullscreen&) const = default;
};
struct Unwatch {
  std::uint64_t member = 0;
  bool operator==(const Unwatch&) const = default;
};
struct SetMuted {
  std::uint64_t member = 0;
  bool muted = false;
  bool operator==(const SetMuted&) const = default;
};
struct OpenDiagnostics {
  std::uint64_t member = 0;
  bool operator==(const OpenDiagnostics&) const = default;
};
struct SaveClip {
  std::uint64_t member = 0;
  bool operator==(const SaveClip&) const = default;
};
struct SetVolume {
  std::uint64_t member = 0;
  float volume = 0;
  bool operator==(const SetVolume&) const = default;
};
struct ReleaseCapture {
  bool operator==(const ReleaseCapture&) const = default;
};
struct PauseCapture {
  bool operator==(const PauseCapture&) const = default;
};
struct ResumeCapture {
  bool operator==(const ResumeCapture&) const = default;
};
// The viewer gives back its own grant on the member's stream.
struct GiveBackControl {
  std::uint64_t member = 0;
  bool operator==(const GiveBackControl&) const = default;
};
// 0 automatic, 1 relative, 2 absolute; larger values count as absolute.
struct SetPointerMode {
  std::uint64_t member = 0;
  std::uint8_t mode = 0;
  bool operator==(const SetPointerMode&) const = default;
};
// 0 automatic, 1 always, 2 hidden; larger values count as hidden.
struct SetHostCursor {
  std::uint8_t cursor = 0;
  bool operator==(const SetHostCursor&) const = default;
};
// 0 off, 1 compact, 2 detailed; larger values count as detailed.
struct SetStatsOverlay {
  std::uint8_t overlay = 0;
  bool operator==(const SetStatsOverlay&) const = default;
};
// The member's host shows its next monitor.
struct SwitchMonitor {
  std::uint64_t member = 0;
  bool operator==(const SwitchMonitor&) const = default;
};
}  // namespace action

using RoomAction =
    std::variant<action::SetQuality, action::ToggleFocus, action::ToggleFullscreen, action::Unwatch, action::SetMuted,
                 action::OpenDiagnostics, action::SaveClip, action::SetVolume, action::ReleaseCapture,
                 action::PauseCapture, action::ResumeCapture, action::GiveBackControl, action::SetPointerMode,
                 action::SetHostCursor, action::SetStatsOverlay, action::SwitchMonitor>;

void dispatch_room_action(App& app, framework::Context& ctx, const RoomAction& action);

// A participant row's or member menu's action; `own` is the own session id while in a room.
void dispatch_member_action(App& app, std::uint64_t member, std::optional<std::uint64_t> own,
                            const MemberAction& action);

// The room audio switch: off mutes every watched stream and remembers its own wish; on gives the wishes back.
void toggle_room_audio(App& app, const std::vector<session::MemberView>& views);
void toggle_room_audio(App& app, const session::SharedSessionState& copy);

}  // namespace zorvane::ui::room
