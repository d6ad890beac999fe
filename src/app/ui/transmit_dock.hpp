#pragma once
// The floating transmission dock at the bottom of the room screen: statistics, preferences, transmitting, the
// room's sound and leaving; while transmitting a status pill and the transmission's own controls.
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session/shared_state.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/theme/icons.hpp"

namespace zorvane::ui {
class App;
}

namespace zorvane::ui::transmit {

// What a dock button does; the first six are offered outside a transmission, the rest while transmitting (and
// Leave in both).
enum class DockAction : std::uint8_t {
  Stats = 0,
  Preferences = 1,
  Mixer = 2,
  Transmit = 3,
  RoomAudio = 4,
  Leave = 5,
  ChangeSource = 6,
  SharedAudio = 7,
  OwnStats = 8,
  MixerOrConfig = 9,
  StopLive = 10,
};

struct DockItem {
  enum class Kind : std::uint8_t { Separator, StatusPill, Button };
  Kind kind = Kind::Button;
  DockAction action = DockAction::Stats;
  bool enabled = true;
  std::uint32_t design = theme::kPlainButton;
  std::string_view icon;
  std::string_view hover;
};

inline constexpr float kDockHeight = 54;

// Live: transmitting, or reconnecting a transmission.
bool dock_live(const session::SharedSessionState& copy);
std::vector<DockItem> dock_items(const session::SharedSessionState& copy, bool mixer_available, bool room_audio_muted);
// Each item's x from the dock's left edge.
std::vector<float> dock_positions(const std::vector<DockItem>& items);
float dock_width(const std::vector<DockItem>& items);

// Hours (not wrapped), minutes and seconds, two digits at least: "03:05:09".
std::string running_time(std::chrono::seconds elapsed);
// "{status} · {time} · {n} assistindo{ · controlado por …}".
std::string pill_hover(const session::SharedSessionState& copy, std::chrono::seconds elapsed);
// The own stream's watcher count, 0 when unknown.
std::uint64_t own_watchers(const session::SharedSessionState& copy);

// Visibility, placement and drawing, once per frame inside a room.
void floating_dock(App& app, framework::Context& ctx, const session::SharedSessionState& copy, bool auto_hide);
// One dock action; `button` is the clicked button's id.
void dock_action(App& app, framework::Context& ctx, const session::SharedSessionState& copy, DockAction action,
                 ImGuiID button);

}  // namespace zorvane::ui::transmit
