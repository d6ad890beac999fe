#include "app/desktop/accelerator.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/cli/text.hpp"
#include "protocol/ascii.hpp"

namespace zorvane::hotkeys {
namespace {

constexpr std::uint16_t kNone = 0;

// Scan codes are PC/AT set 1 make codes; `extended` marks the E0 prefix.
constexpr KeyInfo kKeys[] = {
    {"KeyA", XK_a, 0x1E},
    {"KeyB", XK_b, 0x30},
    {"KeyC", XK_c, 0x2E},
    {"KeyD", XK_d, 0x20},
    {"KeyE", XK_e, 0x12},
    {"KeyF", XK_f, 0x21},
    {"KeyG", XK_g, 0x22},
    {"KeyH", XK_h, 0x23},
    {"KeyI", XK_i, 0x17},
    {"KeyJ", XK_j, 0x24},
    {"KeyK", XK_k, 0x25},
    {"KeyL", XK_l, 0x26},
    {"KeyM", XK_m, 0x32},
    {"KeyN", XK_n, 0x31},
    {"KeyO", XK_o, 0x18},
    {"KeyP", XK_p, 0x19},
    {"KeyQ", XK_q, 0x10},
    {"KeyR", XK_r, 0x13},
    {"KeyS", XK_s, 0x1F},
    {"KeyT", XK_t, 0x14},
    {"KeyU", XK_u, 0x16},
    {"KeyV", XK_v, 0x2F},
    {"KeyW", XK_w, 0x11},
    {"KeyX", XK_x, 0x2D},
    {"KeyY", XK_y, 0x15},
    {"KeyZ", XK_z, 0x2C},
    {"Digit0", XK_0, 0x0B},
    {"Digit1", XK_1, 0x02},
    {"Digit2", XK_2, 0x03},
    {"Digit3", XK_3, 0x04},
    {"Digit4", XK_4, 0x05},
    {"Digit5", XK_5, 0x06},
    {"Digit6", XK_6, 0x07},
    {"Digit7", XK_7, 0x08},
    {"Digit8", XK_8, 0x09},
    {"Digit9", XK_9, 0x0A},
    {"Backquote", XK_grave, 0x29},
    {"Backslash", XK_backslash, 0x2B},
    {"BracketLeft", XK_bracketleft, 0x1A},
    {"BracketRight", XK_bracketright, 0x1B},
    {"Comma", XK_comma, 0x33},
    {"Equal", XK_equal, 0x0D},
    {"Minus", XK_minus, 0x0C},
    {"Period", XK_period, 0x34},
    {"Quote", XK_apostrophe, 0x28},
    {"Semicolon", XK_semicolon, 0x27},
    {"Slash", XK_slash, 0x35},
    {"AltLeft", XK_Alt_L, 0x38},
    {"AltRight", XK_Alt_R, 0x38, true},
    {"Backspace", XK_BackSpace, 0x0E},
    {"CapsLock", XK_Caps_Lock, 0x3A},
    {"ContextMenu", XK_Menu, 0x5D, true},
    {"ControlLeft", XK_Control_L, 0x1D},
    {"ControlRight", XK_Control_R, 0x1D, true},
    {"Enter", XK_Return, 0x1C},
    {"MetaLeft", XK_Super_L, 0x5B, true},
    {"MetaRight", XK_Super_R, 0x5C, true},
    {"ShiftLeft", XK_Shift_L, 0x2A},
    {"ShiftRight", XK_Shift_R, 0x36},
    {"Space", XK_space, 0x39},
    {"Tab", XK_Tab, 0x0F},
    {"Delete", XK_Delete, 0x53, true},
    {"End", XK_End, 0x4F, true},
    {"Home", XK_Home, 0x47, true},
    {"Insert", XK_Insert, 0x52, true},
    {"PageDown", XK_Page_Down, 0x51, true},
    {"PageUp", XK_Page_Up, 0x49, true},
    {"ArrowDown", XK_Down, 0x50, true},
    {"ArrowLeft", XK_Left, 0x4B, true},
    {"ArrowRight", XK_Right, 0x4D, true},
    {"ArrowUp", XK_Up, 0x48, true},
    {"NumLock", XK_Num_Lock, 0x45},
    {"Numpad0", XK_KP_0, 0x52},
    {"Numpad1", XK_KP_1, 0x4F},
    {"Numpad2", XK_KP_2, 0x50},
    {"Numpad3", XK_KP_3, 0x51},
    {"Numpad4", XK_KP_4, 0x4B},
    {"Numpad5", XK_KP_5, 0x4C},
    {"Numpad6", XK_KP_6, 0x4D},
    {"Numpad7", XK_KP_7, 0x47},
    {"Numpad8", XK_KP_8, 0x48},
    {"Numpad9", XK_KP_9, 0x49},
    {"NumpadAdd", XK_KP_Add, 0x4E},
    {"NumpadDecimal", XK_KP_Decimal, 0x53},
    {"NumpadMultiply", XK_KP_Multiply, 0x37},
    {"NumpadSubtract", XK_KP_Subtract, 0x4A},
    {"Escape", XK_Escape, 0x01},
    {"PrintScreen", XK_Print, 0x37, true},
    {"ScrollLock", XK_Scroll_Lock, 0x46},
    {"F1", XK_F1, 0x3B},
    {"F2", XK_F2, 0x3C},
    {"F3", XK_F3, 0x3D},
    {"F4", XK_F4, 0x3E},
    {"F5", XK_F5, 0x3F},
    {"F6", XK_F6, 0x40},
    {"F7", XK_F7, 0x41},
    {"F8", XK_F8, 0x42},
    {"F9", XK_F9, 0x43},
    {"F10", XK_F10, 0x44},
    {"F11", XK_F11, 0x57},
    {"F12", XK_F12, 0x58},
    // Keys the host's injector has no scan code for: they work as hotkeys but a controller could press them.
    {"F13", XK_F13, kNone},
    {"F14", XK_F14, kNone},
    {"F15", XK_F15, kNone},
    {"F16", XK_F16, kNone},
    {"F17", XK_F17, kNone},
    {"F18", XK_F18, kNone},
    {"F19", XK_F19, kNone},
    {"F20", XK_F20, kNone},
    {"F21", XK_F21, kNone},
    {"F22", XK_F22, kNone},
    {"F23", XK_F23, kNone},
    {"F24", XK_F24, kNone},
    {"Pause", XK_Pause, kNone},
    {"Help", XK_Help, kNone},
    {"IntlBackslash", XK_less, kNone},
    {"NumpadDivide", XK_KP_Divide, kNone},
    {"NumpadEnter", XK_KP_Enter, kNone},
    {"NumpadEqual", XK_KP_Equal, kNone},
    {"AudioVolumeMute", XF86XK_AudioMute, kNone},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume, kNone},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume, kNone},
    {"MediaPlayPause", XF86XK_AudioPlay, kNone},
    {"MediaStop", XF86XK_AudioStop, kNone},
    {"MediaTrackNext", XF86XK_AudioNext, kNone},
    {"MediaTrackPrevious", XF86XK_AudioPrev, kNone},
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return protocol::ascii_lower(x) == protocol::ascii_lower(y);
         });
}

std::optional<std::uint8_t> modifier_of(std::string_view word) {
  for (std::string_view w : {"CTRL", "CONTROL", "CMDORCTRL", "CMDORCONTROL", "COMMANDORCTRL", "COMMANDORCONTROL"}) {
    if (equals_ignoring_case(word, w)) return kControl;
  }
  for (std::string_view w : {"ALT", "OPTION"}) {
    if (equals_ignoring_case(word, w)) return kAlt;
  }
  if (equals_ignoring_case(word, "SHIFT")) return kShift;
  for (std::string_view w : {"SUPER", "CMD", "COMMAND", "META"}) {
    if (equals_ignoring_case(word, w)) return kMeta;
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t Accelerator::id() const {
  auto index = static_cast<std::uint32_t>(key - std::begin(kKeys));
  return (static_cast<std::uint32_t>(modifiers) << 16) | (index + 1);
}

const KeyInfo* find_key(std::string_view name) {
  if (name.size() == 1) {
    char c = name[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return find_key(fmt::format("Key{}", c));
    if (c >= '0' && c <= '9') return find_key(fmt::format("Digit{}", c));
    return nullptr;
  }
  for (const auto& key : kKeys) {
    if (equals_ignoring_case(key.code, name)) return &key;
  }
  return nullptr;
}

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  Accelerator out;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    std::string_view part =
        cli::trim_white_space(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (part.empty()) return std::unexpected(std::string("parte vazia no atalho"));
    if (auto mod = modifier_of(part)) {
      out.modifiers |= *mod;
    } else if (out.key != nullptr) {
      return std::unexpected(fmt::format("mais de uma tecla no atalho: {}", part));
    } else if (const KeyInfo* key = find_key(part)) {
      out.key = key;
    } else {
      return std::unexpected(fmt::format("tecla desconhecida: {}", part));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (out.key == nullptr) return std::unexpected(std::string("atalho sem tecla"));
  return out;
}

}  // namespace zorvane::hotkeys
