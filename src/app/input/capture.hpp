#pragma once
// The viewer's input capture: each UI frame's SDL events become control messages for the watched host, stay with
// the local interface, or are swallowed. Runs on the UI thread, once per frame, while a capture exists.
#include <SDL.h>

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "protocol/control.hpp"

namespace zorvane::input::capture {

// How a capture moves the host's pointer: Auto is relative while the host reports its pointer hidden.
enum class PointerMode : std::uint8_t { Auto = 0, Relative = 1, Absolute = 2 };

// What the frame's shortcuts ask of the shell.
enum class CaptureRequest : std::uint8_t { None = 0, Stop = 1, Pause = 2, Resume = 3, CycleStats = 4 };

// A rectangle of the window in points.
struct PointRect {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
};

// The part of the stream frame (0..1) shown in the video rectangle.
struct TextureRect {
  float u_min = 0;
  float v_min = 0;
  float u_max = 1;
  float v_max = 1;
};

struct PointF {
  float x = 0;
  float y = 0;
};

struct AbsolutePosition {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  friend bool operator==(const AbsolutePosition&, const AbsolutePosition&) = default;
};

using HeldKey = std::pair<std::uint16_t, bool>;  // set-1 scancode, extended

// The shell's capture record, present only while a watched member's input is captured. The watched-stream view
// rewrites the rectangles and the auto-relative flag every frame, the control button the UI rectangle.
struct InputCapture {
  std::uint64_t target = 0;
  std::vector<protocol::ControlMessage> queue;
  std::set<HeldKey> held_keys;
  PointRect video;
  TextureRect texture;
  PointF motion;  // raw motion not yet sent
  PointF wheel;   // wheel lines not yet sent
  std::optional<PointRect> ui_rect;
  std::optional<PointF> last_pointer;  // the toolkit sees no pointer while captured; the view and the button do
  std::optional<AbsolutePosition> pending_absolute;
  bool auto_relative = false;
  bool pointer_over_ui = false;
  bool cursor_drawn = false;
  bool paused = false;
  PointerMode pointer_mode = PointerMode::Auto;
  std::uint8_t ui_buttons = 0;    // bit n: toolkit button n pressed while given to the interface
  std::uint8_t host_buttons = 0;  // bit n: toolkit button n whose press went to the host
  double start_time = 0;
};

// Relative while the mode is Relative, or Auto with the host's pointer hidden.
bool effective_relative(const InputCapture& capture);

// Rewrites the frame's events in place: what drives the host is queued and removed, what the interface keeps
// stays in order (a pointer-gone event is put where the pointer leaves the interface). SDL's pointer positions are
// window pixels, turned into points with `pixels_per_point` before they meet the rectangles; SDL counts the wheel
// in lines and raw motion in pixels, neither scaled.
CaptureRequest translate_events(InputCapture& capture, std::vector<SDL_Event>& events, float pixels_per_point);

// Appends the frame's coalesced motion and wheel to the queue and moves the queue out.
std::vector<protocol::ControlMessage> flush_motion(InputCapture& capture);

// What a capture sends when it lets go (released, stopped, or replaced by another): held keys, host buttons, the
// pending position and both accumulators are forgotten, `release_all` is queued, and the queue is flushed.
std::vector<protocol::ControlMessage> release_batch(InputCapture& capture);

// The set-1 code of a key, by SDL scancode; none for a key the host is not sent.
std::optional<HeldKey> scancode_for(SDL_Scancode key);

// Every key the table sends, for checks against the host's table.
std::vector<HeldKey> sent_keys();

}  // namespace zorvane::input::capture
