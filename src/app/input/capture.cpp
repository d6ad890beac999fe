#include "app/input/capture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace zorvane::input::capture {

namespace {

namespace ctl = protocol::control;

struct KeyRow {
  SDL_Scancode key;
  std::uint16_t scancode;
  bool extended;
};

// SDL scancode → PC set-1 make code. Keys named by their character only (colon, question mark, pipe, curly
// brackets, exclamation mark) are the same physical keys as their rows here.
constexpr KeyRow kKeys[] = {
    {SDL_SCANCODE_DOWN, 80, true},
    {SDL_SCANCODE_LEFT, 75, true},
    {SDL_SCANCODE_RIGHT, 77, true},
    {SDL_SCANCODE_UP, 72, true},
    {SDL_SCANCODE_ESCAPE, 1, false},
    {SDL_SCANCODE_TAB, 15, false},
    {SDL_SCANCODE_BACKSPACE, 14, false},
    {SDL_SCANCODE_RETURN, 28, false},
    {SDL_SCANCODE_SPACE, 57, false},
    {SDL_SCANCODE_INSERT, 82, true},
    {SDL_SCANCODE_DELETE, 83, true},
    {SDL_SCANCODE_HOME, 71, true},
    {SDL_SCANCODE_END, 79, true},
    {SDL_SCANCODE_PAGEUP, 73, true},
    {SDL_SCANCODE_PAGEDOWN, 81, true},
    {SDL_SCANCODE_SEMICOLON, 39, false},
    {SDL_SCANCODE_COMMA, 51, false},
    {SDL_SCANCODE_PERIOD, 52, false},
    {SDL_SCANCODE_SLASH, 53, false},
    {SDL_SCANCODE_BACKSLASH, 43, false},
    {SDL_SCANCODE_LEFTBRACKET, 26, false},
    {SDL_SCANCODE_RIGHTBRACKET, 27, false},
    {SDL_SCANCODE_GRAVE, 41, false},
    {SDL_SCANCODE_MINUS, 12, false},
    {SDL_SCANCODE_EQUALS, 13, false},
    {SDL_SCANCODE_APOSTROPHE, 40, false},
    {SDL_SCANCODE_KP_PLUS, 78, false},
    {SDL_SCANCODE_0, 11, false},
    {SDL_SCANCODE_1, 2, false},
    {SDL_SCANCODE_2, 3, false},
    {SDL_SCANCODE_3, 4, false},
    {SDL_SCANCODE_4, 5, false},
    {SDL_SCANCODE_5, 6, false},
    {SDL_SCANCODE_6, 7, false},
    {SDL_SCANCODE_7, 8, false},
    {SDL_SCANCODE_8, 9, false},
    {SDL_SCANCODE_9, 10, false},
    {SDL_SCANCODE_A, 30, false},
    {SDL_SCANCODE_B, 48, false},
    {SDL_SCANCODE_C, 46, false},
    {SDL_SCANCODE_D, 32, false},
    {SDL_SCANCODE_E, 18, false},
    {SDL_SCANCODE_F, 33, false},
    {SDL_SCANCODE_G, 34, false},
    {SDL_SCANCODE_H, 35, false},
    {SDL_SCANCODE_I, 23, false},
    {SDL_SCANCODE_J, 36, false},
    {SDL_SCANCODE_K, 37, false},
    {SDL_SCANCODE_L, 38, false},
    {SDL_SCANCODE_M, 50, false},
    {SDL_SCANCODE_N, 49, false},
    {SDL_SCANCODE_O, 24, false},
    {SDL_SCANCODE_P, 25, false},
    {SDL_SCANCODE_Q, 16, false},
    {SDL_SCANCODE_R, 19, false},
    {SDL_SCANCODE_S, 31, false},
    {SDL_SCANCODE_T, 20, false},
    {SDL_SCANCODE_U, 22, false},
    {SDL_SCANCODE_V, 47, false},
    {SDL_SCANCODE_W, 17, false},
    {SDL_SCANCODE_X, 45, false},
    {SDL_SCANCODE_Y, 21, false},
    {SDL_SCANCODE_Z, 44, false},
    {SDL_SCANCODE_F1, 59, false},
    {SDL_SCANCODE_F2, 60, false},
    {SDL_SCANCODE_F3, 61, false},
    {SDL_SCANCODE_F4, 62, false},
    {SDL_SCANCODE_F5, 63, false},
    {SDL_SCANCODE_F6, 64, false},
    {SDL_SCANCODE_F7, 65, false},
    {SDL_SCANCODE_F8, 66, false},
    {SDL_SCANCODE_F9, 67, false},
    {SDL_SCANCODE_F10, 68, false},
    {SDL_SCANCODE_F11, 87, false},
    {SDL_SCANCODE_F12, 88, false},
    {SDL_SCANCODE_F13, 100, false},
    {SDL_SCANCODE_F14, 101, false},
    {SDL_SCANCODE_F15, 102, false},
    {SDL_SCANCODE_F16, 103, false},
    {SDL_SCANCODE_F17, 104, false},
    {SDL_SCANCODE_F18, 105, false},
    {SDL_SCANCODE_F19, 106, false},
    {SDL_SCANCODE_F20, 107, false},
    {SDL_SCANCODE_F21, 108, false},
    {SDL_SCANCODE_F22, 109, false},
    {SDL_SCANCODE_F23, 110, false},
    {SDL_SCANCODE_F24, 118, false},
    {SDL_SCANCODE_AC_BACK, 106, true},
    {SDL_SCANCODE_LSHIFT, 42, false},
    {SDL_SCANCODE_RSHIFT, 54, false},
    {SDL_SCANCODE_LCTRL, 29, false},
    {SDL_SCANCODE_RCTRL, 29, true},
    {SDL_SCANCODE_LALT, 56, false},
    {SDL_SCANCODE_RALT, 56, true},
    {SDL_SCANCODE_LGUI, 91, true},
    {SDL_SCANCODE_RGUI, 92, true},
    {SDL_SCANCODE_NONUSBACKSLASH, 86, false},
    // The lock keys, the keypad, Print Screen, Pause and Menu by the same scheme: their set-1 make codes, E0 keys
    // extended, and Pause as its E1 sequence's one code.
    {SDL_SCANCODE_CAPSLOCK, 58, false},
    {SDL_SCANCODE_NUMLOCKCLEAR, 69, false},
    {SDL_SCANCODE_SCROLLLOCK, 70, false},
    {SDL_SCANCODE_KP_7, 71, false},
    {SDL_SCANCODE_KP_8, 72, false},
    {SDL_SCANCODE_KP_9, 73, false},
    {SDL_SCANCODE_KP_MINUS, 74, false},
    {SDL_SCANCODE_KP_4, 75, false},
    {SDL_SCANCODE_KP_5, 76, false},
    {SDL_SCANCODE_KP_6, 77, false},
    {SDL_SCANCODE_KP_1, 79, false},
    {SDL_SCANCODE_KP_2, 80, false},
    {SDL_SCANCODE_KP_3, 81, false},
    {SDL_SCANCODE_KP_0, 82, false},
    {SDL_SCANCODE_KP_PERIOD, 83, false},
    {SDL_SCANCODE_KP_MULTIPLY, 55, false},
    {SDL_SCANCODE_KP_DIVIDE, 53, true},
    {SDL_SCANCODE_KP_ENTER, 28, true},
    {SDL_SCANCODE_PRINTSCREEN, 55, true},
    {SDL_SCANCODE_PAUSE, 57629, false},
    {SDL_SCANCODE_APPLICATION, 93, true},
};

// The toolkit's button numbers (bit positions of the masks) and the host's codes, by SDL button.
struct ButtonInfo {
  std::uint8_t bit;
  std::uint8_t host;
};
std::optional<ButtonInfo> button_info(std::uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT:
      return ButtonInfo{0, 1};
    case SDL_BUTTON_RIGHT:
      return ButtonInfo{1, 2};
    case SDL_BUTTON_MIDDLE:
      return ButtonInfo{2, 3};
    case SDL_BUTTON_X1:
      return ButtonInfo{3, 4};
    case SDL_BUTTON_X2:
      return ButtonInfo{4, 5};
    default:
      return std::nullopt;
  }
}

// The in-window shortcut a key press is, if any: Ctrl+Alt with F8, F9 or F11 (Shift and repeats not looked at).
enum class Shortcut { None, F8, F9, F11 };
Shortcut shortcut_of(const SDL_KeyboardEvent& k) {
  if (k.type != SDL_KEYDOWN || (k.keysym.mod & KMOD_CTRL) == 0 || (k.keysym.mod & KMOD_ALT) == 0) return Shortcut::None;
  switch (k.keysym.sym) {
    case SDLK_F8:
      return Shortcut::F8;
    case SDLK_F9:
      return Shortcut::F9;
    case SDLK_F11:
      return Shortcut::F11;
    default:
      return Shortcut::None;
  }
}

bool is_pointer_gone(const SDL_Event& e) {
  return e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_LEAVE;
}

bool is_focus_lost(const SDL_Event& e) {
  return e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_LOST;
}

bool is_text(const SDL_Event& e) {
  return e.type == SDL_TEXTINPUT || e.type == SDL_TEXTEDITING || e.type == SDL_TEXTEDITING_EXT;
}

bool is_host_button(const SDL_Event& e) {
  return (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) && button_info(e.button.button).has_value();
}

SDL_Event pointer_gone(std::uint32_t window, std::uint32_t timestamp) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.type = SDL_WINDOWEVENT;
  e.window.timestamp = timestamp;
  e.window.windowID = window;
  e.window.event = SDL_WINDOWEVENT_LEAVE;
  return e;
}

bool contains(const PointRect& r, PointF p) {
  return r.min_x <= p.x && p.x <= r.max_x && r.min_y <= p.y && p.y <= r.max_y;
}

std::uint8_t bit(std::uint8_t n) {
  return static_cast<std::uint8_t>(1u << n);
}

// Rounded half away from zero, within the 64-bit range.
std::int64_t rounded(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(std::round(v), -9.0e18, 9.0e18));
}

std::int16_t clamp16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, INT16_MIN, INT16_MAX));
}

// The position of a window point over the stream, when it lies on the part of the frame shown.
std::optional<AbsolutePosition> absolute_from(const InputCapture& c, PointF p) {
  const double w = static_cast<double>(c.video.max_x) - c.video.min_x;
  const double h = static_cast<double>(c.video.max_y) - c.video.min_y;
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  const double u =
      c.texture.u_min + (static_cast<double>(c.texture.u_max) - c.texture.u_min) * (p.x - c.video.min_x) / w;
  if (!(u >= 0 && u <= 1)) return std::nullopt;
  const double v =
      c.texture.v_min + (static_cast<double>(c.texture.v_max) - c.texture.v_min) * (p.y - c.video.min_y) / h;
  if (!(v >= 0 && v <= 1)) return std::nullopt;
  auto scale = [](double f) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(rounded(f * 65535.0), 0, 65535));
  };
  return AbsolutePosition{scale(u), scale(v)};
}

// SDL gives window pixels; the rectangles the screens write are in points.
PointF in_points(std::int32_t x, std::int32_t y, float pixels_per_point) {
  const float ppp = pixels_per_point > 0 && std::isfinite(pixels_per_point) ? pixels_per_point : 1.0f;
  return PointF{static_cast<float>(x) / ppp, static_cast<float>(y) / ppp};
}

CaptureRequest translate_paused(InputCapture& c, std::vector<SDL_Event>& events, float ppp) {
  CaptureRequest code = CaptureRequest::None;
  std::vector<SDL_Event> out;
  out.reserve(events.size());
  for (const SDL_Event& e : events) {
    if (e.type == SDL_KEYDOWN) {
      const Shortcut s = shortcut_of(e.key);
      if (s != Shortcut::None) {
        code = s == Shortcut::F8   ? CaptureRequest::CycleStats
               : s == Shortcut::F9 ? CaptureRequest::Resume
                                   : CaptureRequest::Stop;
        continue;
      }
    } else if (e.type == SDL_MOUSEMOTION) {
      c.last_pointer = in_points(e.motion.x, e.motion.y, ppp);
      c.pointer_over_ui = true;
    } else if (is_host_button(e)) {
      c.last_pointer = in_points(e.button.x, e.button.y, ppp);
      c.pointer_over_ui = true;
    } else if (is_pointer_gone(e)) {
      c.last_pointer.reset();
      c.pointer_over_ui = false;
    } else if (is_focus_lost(e)) {
      code = CaptureRequest::Stop;
    }
    out.push_back(e);
  }
  events = std::move(out);
  return code;
}

}  // namespace

bool effective_relative(const InputCapture& capture) {
  return capture.pointer_mode == PointerMode::Relative ||
         (capture.pointer_mode == PointerMode::Auto && capture.auto_relative);
}

std::optional<HeldKey> scancode_for(SDL_Scancode key) {
  for (const auto& row : kKeys) {
    if (row.key == key) return HeldKey{row.scancode, row.extended};
  }
  return std::nullopt;
}

std::vector<HeldKey> sent_keys() {
  std::vector<HeldKey> out;
  for (const auto& row : kKeys)
    out.emplace_back(row.scancode, row.extended);
  return out;
}

CaptureRequest translate_events(InputCapture& c, std::vector<SDL_Event>& events, float pixels_per_point) {
  if (c.paused) return translate_paused(c, events, pixels_per_point);
  const bool relative = effective_relative(c);
  CaptureRequest code = CaptureRequest::None;
  std::vector<SDL_Event> out;
  out.reserve(events.size());
  // The interface gets the pointer back only through a pointer-gone event where the pointer leaves it.
  auto leave_interface = [&](std::uint32_t window, std::uint32_t timestamp) {
    if (!c.pointer_over_ui) return;
    c.pointer_over_ui = false;
    out.push_back(pointer_gone(window, timestamp));
  };

  for (const SDL_Event& e : events) {
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
      const Shortcut s = shortcut_of(e.key);
      if (s != Shortcut::None) {
        code = s == Shortcut::F8   ? CaptureRequest::CycleStats
               : s == Shortcut::F9 ? CaptureRequest::Pause
                                   : CaptureRequest::Stop;
        continue;
      }
      if (e.key.repeat != 0) continue;  // the host repeats held keys itself
      SDL_Scancode physical = e.key.keysym.scancode;
      if (physical == SDL_SCANCODE_UNKNOWN) physical = SDL_GetScancodeFromKey(e.key.keysym.sym);
      const auto key = scancode_for(physical);
      if (!key) continue;
      if (e.type == SDL_KEYDOWN) {
        c.held_keys.insert(*key);
        c.queue.push_back(ctl::KeyDown{0, key->first, key->second});
      } else {
        c.held_keys.erase(*key);
        c.queue.push_back(ctl::KeyUp{0, key->first, key->second});
      }
      continue;
    }
    if (is_text(e)) continue;
    if (e.type == SDL_MOUSEMOTION) {
      c.motion.x += static_cast<float>(e.motion.xrel);
      c.motion.y += static_cast<float>(e.motion.yrel);
      const PointF p = in_points(e.motion.x, e.motion.y, pixels_per_point);
      c.last_pointer = p;
      if ((c.host_buttons == 0 && c.ui_rect && contains(*c.ui_rect, p)) || c.ui_buttons != 0) {
        c.pointer_over_ui = true;
        out.push_back(e);
        continue;
      }
      leave_interface(e.motion.windowID, e.motion.timestamp);
      if (!relative) c.pending_absolute = absolute_from(c, p);
      continue;
    }
    if (is_host_button(e)) {
      const ButtonInfo b = *button_info(e.button.button);
      const bool pressed = e.type == SDL_MOUSEBUTTONDOWN;
      const PointF p = in_points(e.button.x, e.button.y, pixels_per_point);
      c.last_pointer = p;
      if (pressed && c.host_buttons == 0 && c.ui_rect && contains(*c.ui_rect, p)) {
        c.pointer_over_ui = true;
        c.ui_buttons |= bit(b.bit);
        out.push_back(e);
        continue;
      }
      if (!pressed && (c.host_buttons & bit(b.bit)) == 0) {
        c.pointer_over_ui = true;
        c.ui_buttons &= static_cast<std::uint8_t>(~bit(b.bit));
        out.push_back(e);
        continue;
      }
      leave_interface(e.button.windowID, e.button.timestamp);
      if (!relative) c.pending_absolute = absolute_from(c, p);
      if (pressed) {
        c.host_buttons |= bit(b.bit);
      } else {
        c.host_buttons &= static_cast<std::uint8_t>(~bit(b.bit));
      }
      c.queue.push_back(ctl::Button{0, b.host, pressed});
      continue;
    }
    if (is_pointer_gone(e)) {
      c.last_pointer.reset();
      c.pointer_over_ui = false;
      c.ui_buttons = 0;
      out.push_back(e);
      continue;
    }
    if (e.type == SDL_MOUSEWHEEL) {
      const float sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      c.wheel.x += sign * e.wheel.preciseX;
      c.wheel.y += sign * e.wheel.preciseY;
      continue;
    }
    if (is_focus_lost(e)) code = CaptureRequest::Stop;
    out.push_back(e);
  }
  events = std::move(out);
  return code;
}

std::vector<protocol::ControlMessage> flush_motion(InputCapture& c) {
  if (effective_relative(c)) {
    const std::int64_t rx = rounded(c.motion.x);
    const std::int64_t ry = rounded(c.motion.y);
    if (rx != 0 || ry != 0) {
      c.queue.push_back(ctl::MouseMove{0, clamp16(rx), clamp16(ry)});
      // Only the fraction is carried; what the clamp cut off is not.
      c.motion.x = static_cast<float>(c.motion.x - static_cast<double>(rx));
      c.motion.y = static_cast<float>(c.motion.y - static_cast<double>(ry));
    }
  } else {
    if (auto p = std::exchange(c.pending_absolute, std::nullopt)) c.queue.push_back(ctl::MouseAbs{0, p->x, p->y});
    // Raw motion of absolute frames must not throw the pointer once the capture turns relative.
    c.motion = PointF{};
  }
  const double tx = std::trunc(static_cast<double>(c.wheel.x));
  const double ty = std::trunc(static_cast<double>(c.wheel.y));
  if (tx != 0 || ty != 0) {
    c.queue.push_back(ctl::Wheel{0, clamp16(rounded(120.0 * tx)), clamp16(rounded(120.0 * ty))});
    c.wheel.x = static_cast<float>(c.wheel.x - tx);
    c.wheel.y = static_cast<float>(c.wheel.y - ty);
  }
  return std::exchange(c.queue, {});
}

std::vector<protocol::ControlMessage> release_batch(InputCapture& c) {
  c.held_keys.clear();
  c.host_buttons = 0;
  c.pending_absolute.reset();
  c.motion = PointF{};
  c.wheel = PointF{};
  c.queue.push_back(ctl::ReleaseAll{});
  return flush_motion(c);
}

}  // namespace zorvane::input::capture
