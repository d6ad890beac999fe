#pragma once
// The host side of remote control: checks each control message of a viewer against what the host granted it,
// keeps remote input away from the program's own window and from the host's own key combinations, tracks what it
// holds pressed for the controller, and injects the rest through one back-end and the virtual game pads.
// The room session owns one per live transmission and uses it only on its own thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "app/input/backend.hpp"
#include "app/input/inject_error.hpp"
#include "app/input/pad_set.hpp"
#include "app/media/capture_source.hpp"
#include "app/runtime/desktop_env.hpp"
#include "protocol/control.hpp"
#include "protocol/records.hpp"

namespace zorvane::input {

// One member the host lets send input, with what it may use.
struct ControllerEntry {
  std::uint64_t session = 0;
  protocol::ControlPermissions permissions;
  friend bool operator==(const ControllerEntry&, const ControllerEntry&) = default;
};

// Where pointer positions of a transmission land on the desktop.
namespace target {
struct Monitor {
  ScreenRect rect;
};
struct Region {
  ScreenRect rect;
};
struct Window {
  std::uint64_t id = 0;
};
struct None {};
}  // namespace target
using InjectTarget = std::variant<target::Monitor, target::Region, target::Window, target::None>;

// The target a capture source gives: a monitor's rectangle, a window's id, nothing for a camera or the portal.
InjectTarget target_of(const zorvane::capture::CaptureSource& source);

struct InjectorCounters {
  std::uint64_t injected = 0;  // messages carried out
  std::uint64_t denied = 0;    // messages without permission
  std::uint64_t blocked = 0;   // times the back-end said the window in front refuses input
  std::uint64_t refused = 0;   // messages refused for the own window or a host key combination
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

class Injector {
 public:
  // Picks the back-end from the desktop: XTEST without `WAYLAND_DISPLAY` (nothing when it does not open), else
  // the Wayland thread with a session bus, else uinput, else nothing. The screen size is known only on X11.
  Injector(const zorvane::capture::CaptureSource& source, PadFactory pads, const runtime::DesktopEnv& desktop);
  // Injects through `backend`; `desktop` is the X11 screen (x and y 0) when the back-end injects in its pixels.
  Injector(std::unique_ptr<InjectBackend> backend, PadFactory pads, const zorvane::capture::CaptureSource& source,
           std::optional<ScreenRect> desktop);
  // Releases everything still held, so no path that ends a transmission leaves a key down.
  ~Injector();
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  // One message of the viewer `controller`. `permissions` are what the caller found for it; the injector also
  // holds it to its own installed list: keyboard and mouse only for the holder (the first entry with either), the
  // game pad for a listed entry that has it.
  InjectResult inject(std::uint64_t controller, const protocol::ControlPermissions& permissions,
                      const protocol::ControlMessage& message);

  // Installs the host's grants; whatever a controller loses is released at once (its queued input first dropped),
  // so its input that arrives later is denied and nothing stays pressed.
  void set_permissions(std::vector<ControllerEntry> entries);
  // Releases every held key and button and sets every pad to neutral.
  void release_all();
  // `release_all`, then forgets the pads, their states and failure, the notices given and the grants.
  void reset();
  // Points pointer positions at a new source and reads the screen size again.
  void retarget(const zorvane::capture::CaptureSource& source);
  // The captured area the capture reported, in desktop pixels.
  void set_region(const ScreenRect& rect);
  // With no pads made, lets the next game-pad message try to make them again.
  void retry_pads();
  // The failure to make the pads, given once per controller.
  std::optional<PadUnavailable> pad_notice_for(std::uint64_t controller);
  // The back-end's new blocked answer not yet reported, taken once.
  std::optional<bool> take_blocked_change();

  const InjectorCounters& counters() const { return counters_; }
  std::size_t held_key_count() const { return held_keys_.size(); }
  std::size_t held_button_count() const { return held_buttons_.size(); }
  // The number of open virtual pads, 0 without a set.
  std::uint8_t pad_count() const;
  // Whether the virtual pads could be made: none while they were not tried (or tried again after `retry_pads`).
  std::optional<bool> pads_available() const;
  const InjectTarget& target() const { return target_; }

 private:
  struct Allowed {
    bool keyboard = false;
    bool mouse = false;
    bool gamepad = false;
  };
  enum class Scope { All, Keyboard, Mouse };
  using HeldKey = std::pair<std::uint16_t, bool>;

  Allowed allowed_for(std::uint64_t controller, const protocol::ControlPermissions& permissions) const;
  InjectResult key_down(const Allowed& allowed, const protocol::control::KeyDown& m);
  InjectResult key_up(const Allowed& allowed, const protocol::control::KeyUp& m);
  InjectResult text(const Allowed& allowed, const protocol::control::Text& m);
  InjectResult mouse_move(const Allowed& allowed, const protocol::control::MouseMove& m);
  InjectResult mouse_abs(const Allowed& allowed, const protocol::control::MouseAbs& m);
  InjectResult button(const Allowed& allowed, const protocol::control::Button& m);
  InjectResult wheel(const Allowed& allowed, const protocol::control::Wheel& m);
  InjectResult release_message(std::uint64_t controller, const Allowed& allowed);
  InjectResult gamepad(std::uint64_t controller, const Allowed& allowed, const protocol::control::Gamepad& m);

  InjectResult deny(InputKind kind);
  InjectResult refuse(RefuseReason reason);
  bool pointer_is_own();
  bool shortcut_refused(std::uint16_t scancode, bool extended);
  InjectResult carried_out(InjectResult result);
  std::optional<ScreenRect> target_rect();
  void release(Scope scope);
  void neutral_pads(std::optional<std::uint64_t> controller);

  std::unique_ptr<InjectBackend> backend_;
  PadFactory pad_factory_;
  std::vector<HeldKey> held_keys_;          // oldest first
  std::vector<std::uint8_t> held_buttons_;  // oldest first
  std::vector<ControllerEntry> controllers_;
  std::optional<PadUnavailable> pad_failure_;
  InjectTarget target_;
  std::map<std::pair<std::uint64_t, std::uint8_t>, protocol::GamepadState> pad_states_;
  std::set<std::uint64_t> pad_notices_;
  InjectorCounters counters_;
  std::unique_ptr<PadSet> pads_;
  std::optional<ScreenRect> desktop_;  // known only when neither side is 0
  std::optional<ScreenPoint> last_pointer_;
  bool blocked_ = false;
  std::optional<bool> blocked_change_;
  // A Wayland session: the X11 screen is not asked for again on a new target.
  bool wayland_ = false;
};

// Whether this host can inject remote input at all (asked by the host panel). On X11 the answer is made once.
bool can_inject(const runtime::DesktopEnv& desktop);

// The pixel of `rect` that the capture position (x, y) in 0..65535 names: (0, 0) its top-left pixel, (65535,
// 65535) its bottom-right one.
ScreenPoint map_abs_to_screen(const ScreenRect& rect, std::uint16_t x, std::uint16_t y);

}  // namespace zorvane::input
