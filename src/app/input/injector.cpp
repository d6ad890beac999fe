#include "app/input/injector.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "app/input/uinput/uinput_backend.hpp"
#include "app/input/wayland/wayland_backend.hpp"
#include "app/input/x11_backend.hpp"
#include "app/runtime/logging.hpp"
#include "base/overloaded.hpp"

namespace zorvane::input {

namespace {

constexpr std::string_view kTarget = "zorvane_app::input";

namespace ctl = protocol::control;

// Linux key codes the host never takes from a viewer, whatever the back-end.
constexpr std::uint16_t kKeySysRq = 99;
constexpr std::uint16_t kKeyBackspace = 14;
constexpr std::uint16_t kKeyDelete = 111;
constexpr std::uint16_t kKeyKeypadDelete = 83;
constexpr std::uint16_t kKeyF1 = 59;
constexpr std::uint16_t kKeyF10 = 68;
constexpr std::uint16_t kKeyF11 = 87;
constexpr std::uint16_t kKeyF12 = 88;

std::unique_ptr<InjectBackend> wayland_backend() {
  return wayland::spawn();
}
std::unique_ptr<InjectBackend> uinput_backend() {
  return uinput::UinputBackend::create();
}

std::optional<ScreenRect> desktop_of(std::uint16_t width, std::uint16_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  return ScreenRect{0, 0, width, height};
}

bool is_modifier_key(std::uint16_t scancode, bool extended) {
  if (scancode == 29 || scancode == 42 || scancode == 54 || scancode == 56) return true;
  return extended && (scancode == 91 || scancode == 92);
}

// With Control and Alt held these switch the virtual terminal, kill the X server or reboot.
bool is_system_combination_key(std::uint16_t code) {
  return (code >= kKeyF1 && code <= kKeyF10) || code == kKeyF11 || code == kKeyF12 || code == kKeyBackspace ||
         code == kKeyDelete || code == kKeyKeypadDelete;
}

// UTF-16 code units of UTF-8 text; a byte that starts no valid sequence stands for U+FFFD.
std::vector<std::uint16_t> utf16_units(std::string_view text) {
  std::vector<std::uint16_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    std::size_t need = 0;
    std::uint32_t min = 0;
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      need = 1, min = 0x80, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      need = 2, min = 0x800, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      need = 3, min = 0x10000, cp = b0 & 0x07;
    }
    if (need > 0) {
      bool ok = i + need < text.size();
      for (std::size_t k = 1; ok && k <= need; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (b & 0x3F);
      }
      if (ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        len = need + 1;
      } else {
        cp = 0xFFFD;
      }
    } else if (b0 >= 0x80) {
      cp = 0xFFFD;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(cp));
    }
    i += len;
  }
  return out;
}

const ControllerEntry* holder_of(const std::vector<ControllerEntry>& entries) {
  for (const auto& e : entries) {
    if (e.permissions.keyboard || e.permissions.mouse) return &e;
  }
  return nullptr;
}

const ControllerEntry* entry_of(const std::vector<ControllerEntry>& entries, std::uint64_t session) {
  for (const auto& e : entries) {
    if (e.session == session) return &e;
  }
  return nullptr;
}

}  // namespace

InjectTarget target_of(const capture::CaptureSource& source) {
  return std::visit(overloaded{
                        [](const capture::source::Monitor& m) -> InjectTarget {
                          return target::Monitor{ScreenRect{m.x, m.y, m.width, m.height}};
                        },
                        [](const capture::source::Window& w) -> InjectTarget { return target::Window{w.id}; },
                        [](const capture::source::Camera&) -> InjectTarget { return target::None{}; },
                        [](const capture::source::Portal&) -> InjectTarget { return target::None{}; },
                    },
                    source);
}

ScreenPoint map_abs_to_screen(const ScreenRect& rect, std::uint16_t x, std::uint16_t y) {
  auto axis = [](std::int32_t origin, std::uint32_t size, std::uint16_t v) {
    const double span = size > 0 ? static_cast<double>(size) - 1.0 : 0.0;
    const double offset = std::round(span * v / 65535.0);
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    const std::int64_t o =
        offset >= kMax ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int64_t>(offset);
    // The sum saturates too: a rectangle near the end of the coordinate range must not wrap around.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::int64_t{origin} + o, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  };
  return ScreenPoint{axis(rect.x, rect.width, x), axis(rect.y, rect.height, y)};
}

Injector::Injector(const capture::CaptureSource& source, PadFactory pads, const runtime::DesktopEnv& desktop)
    : pad_factory_(std::move(pads)), target_(target_of(source)), wayland_(runtime::is_set(desktop.wayland_display)) {
  if (!wayland_) {
    if (auto x11 = x11::X11Backend::open()) {
      desktop_ = desktop_of(x11->width(), x11->height());
      backend_ = std::move(x11);
    }
  } else {
    if (runtime::is_set(desktop.session_bus)) backend_ = wayland_backend();
    if (!backend_) backend_ = uinput_backend();
  }
  if (!backend_) backend_ = std::make_unique<NoBackend>();
}

Injector::Injector(std::unique_ptr<InjectBackend> backend, PadFactory pads, const capture::CaptureSource& source,
                   std::optional<ScreenRect> desktop)
    : backend_(std::move(backend)), pad_factory_(std::move(pads)), target_(target_of(source)) {
  if (desktop && desktop->width > 0 && desktop->height > 0) desktop_ = desktop;
}

Injector::~Injector() {
  release_all();
}

Injector::Allowed Injector::allowed_for(std::uint64_t controller,
                                        const protocol::ControlPermissions& permissions) const {
  Allowed a;
  if (const auto* holder = holder_of(controllers_); holder != nullptr && holder->session == controller) {
    a.keyboard = permissions.keyboard && holder->permissions.keyboard;
    a.mouse = permissions.mouse && holder->permissions.mouse;
  }
  for (const auto& e : controllers_) {
    if (e.session == controller && e.permissions.gamepad) a.gamepad = permissions.gamepad;
  }
  return a;
}

InjectResult Injector::inject(std::uint64_t controller, const protocol::ControlPermissions& permissions,
                              const protocol::ControlMessage& message) {
  const Allowed allowed = allowed_for(controller, permissions);
  auto not_input = [](const auto&) -> InjectResult { return {}; };
  return std::visit(overloaded{
                        [&](const ctl::KeyDown& m) { return key_down(allowed, m); },
                        [&](const ctl::KeyUp& m) { return key_up(allowed, m); },
                        [&](const ctl::MouseMove& m) { return mouse_move(allowed, m); },
                        [&](const ctl::MouseAbs& m) { return mouse_abs(allowed, m); },
                        [&](const ctl::Button& m) { return button(allowed, m); },
                        [&](const ctl::Wheel& m) { return wheel(allowed, m); },
                        [&](const ctl::ReleaseAll&) { return release_message(controller, allowed); },
                        [&](const ctl::Gamepad& m) { return gamepad(controller, allowed, m); },
                        [&](const ctl::Text& m) { return text(allowed, m); },
                        // Kinds that carry no input: succeed without counting.
                        [&](const ctl::Ping& m) { return not_input(m); },
                        [&](const ctl::Pong& m) { return not_input(m); },
                        [&](const ctl::SwitchMonitor& m) { return not_input(m); },
                        [&](const ctl::Injected& m) { return not_input(m); },
                        [&](const ctl::Rumble& m) { return not_input(m); },
                        [&](const ctl::GamepadUnavailable& m) { return not_input(m); },
                        [&](const ctl::InputBlocked& m) { return not_input(m); },
                        [&](const ctl::InputRefused& m) { return not_input(m); },
                        [&](const ctl::HostStats& m) { return not_input(m); },
                        [&](const ctl::CursorPos& m) { return not_input(m); },
                        [&](const ctl::CursorShape& m) { return not_input(m); },
                    },
                    message);
}

InjectResult Injector::deny(InputKind kind) {
  ++counters_.denied;
  return std::unexpected(InjectError{InjectError::Denied{kind}});
}

InjectResult Injector::refuse(RefuseReason reason) {
  ++counters_.refused;
  return std::unexpected(InjectError{InjectError::Refused{reason}});
}

bool Injector::pointer_is_own() {
  FocusProbe probe;
  if (last_pointer_) {
    probe = FocusProbe{FocusProbe::Kind::PointerAt, last_pointer_->x, last_pointer_->y};
  } else {
    probe = FocusProbe{FocusProbe::Kind::Pointer, 0, 0};
  }
  return backend_->is_own_window(probe);
}

bool Injector::shortcut_refused(std::uint16_t scancode, bool extended) {
  const auto code = scancode_to_evdev(scancode, extended);
  const HostShortcuts shortcuts = backend_->host_shortcuts();
  HeldModifiers mods = shortcuts.held;
  for (const auto& [sc, ext] : held_keys_) {
    if (sc == 29) mods.control = true;
    if (sc == 56) mods.alt = true;
    if (sc == 42 || sc == 54) mods.shift = true;
    if (ext && (sc == 91 || sc == 92)) mods.super = true;
  }
  // Alt+SysRq reaches the kernel's magic keys through a kernel-level device (which refuses SysRq itself too); Print
  // Screen without Alt is the desktop's screenshot key.
  if (code == kKeySysRq && (scancode == 84 || mods.alt)) return true;
  if (code && mods.control && mods.alt && is_system_combination_key(*code)) return true;
  const ShortcutCombo pressed{mods.control, mods.alt, mods.shift, mods.super, scancode, extended};
  return std::find(shortcuts.combinations.begin(), shortcuts.combinations.end(), pressed) !=
         shortcuts.combinations.end();
}

InjectResult Injector::carried_out(InjectResult result) {
  if (!result) return result;
  ++counters_.injected;
  const bool blocked = backend_->input_blocked();
  if (blocked) ++counters_.blocked;
  if (blocked != blocked_) {
    blocked_ = blocked;
    blocked_change_ = blocked;
  }
  return {};
}

InjectResult Injector::key_down(const Allowed& allowed, const ctl::KeyDown& m) {
  if (!allowed.keyboard) return deny(InputKind::Keyboard);
  if (backend_->is_own_window(FocusProbe{FocusProbe::Kind::KeyboardFocus, 0, 0}))
    return refuse(RefuseReason::OwnWindow);
  if (!is_modifier_key(m.scancode, m.extended) && shortcut_refused(m.scancode, m.extended))
    return refuse(RefuseReason::HostShortcut);
  const HeldKey key{m.scancode, m.extended};
  std::erase(held_keys_, key);
  held_keys_.push_back(key);
  const InjectEvent e = event::Key{m.extended, true, m.scancode};
  auto result = backend_->inject({&e, 1});
  // A press the back-end did not make is not held: a release batch must not stop at a key it cannot press.
  if (!result) std::erase(held_keys_, key);
  return carried_out(std::move(result));
}

InjectResult Injector::key_up(const Allowed& allowed, const ctl::KeyUp& m) {
  if (!allowed.keyboard) return deny(InputKind::Keyboard);
  const HeldKey key{m.scancode, m.extended};
  const bool held = std::find(held_keys_.begin(), held_keys_.end(), key) != held_keys_.end();
  if (!held && backend_->is_own_window(FocusProbe{FocusProbe::Kind::KeyboardFocus, 0, 0}))
    return refuse(RefuseReason::OwnWindow);
  std::erase(held_keys_, key);
  const InjectEvent e = event::Key{m.extended, false, m.scancode};
  return carried_out(backend_->inject({&e, 1}));
}

InjectResult Injector::text(const Allowed& allowed, const ctl::Text& m) {
  if (!allowed.keyboard) return deny(InputKind::Keyboard);
  if (backend_->is_own_window(FocusProbe{FocusProbe::Kind::KeyboardFocus, 0, 0}))
    return refuse(RefuseReason::OwnWindow);
  std::vector<InjectEvent> batch;
  for (std::uint16_t unit : utf16_units(m.text)) {
    batch.push_back(event::Text{true, unit});
    batch.push_back(event::Text{false, unit});
  }
  if (batch.empty()) return carried_out({});
  return carried_out(backend_->inject(batch));
}

InjectResult Injector::mouse_move(const Allowed& allowed, const ctl::MouseMove& m) {
  if (!allowed.mouse) return deny(InputKind::Mouse);
  last_pointer_.reset();
  const InjectEvent e = event::Motion{m.dx, m.dy};
  return carried_out(backend_->inject({&e, 1}));
}

InjectResult Injector::mouse_abs(const Allowed& allowed, const ctl::MouseAbs& m) {
  if (!allowed.mouse) return deny(InputKind::Mouse);
  const auto rect = target_rect();
  if (backend_->takes_capture_coordinates()) {
    last_pointer_ = rect ? std::optional(map_abs_to_screen(*rect, m.x, m.y)) : std::nullopt;
    const InjectEvent e = event::Absolute{m.x, m.y};
    return backend_->inject({&e, 1});
  }
  if (!rect || !desktop_) return std::unexpected(InjectError{InjectError::NoMonitor{}});
  const ScreenPoint p = map_abs_to_screen(*rect, m.x, m.y);
  last_pointer_ = p;
  const InjectEvent e = event::Absolute{static_cast<std::uint32_t>(p.x), static_cast<std::uint32_t>(p.y)};
  return carried_out(backend_->inject({&e, 1}));
}

InjectResult Injector::button(const Allowed& allowed, const ctl::Button& m) {
  if (!allowed.mouse) return deny(InputKind::Mouse);
  const bool known = m.button >= 1 && m.button <= 5;
  const auto index = static_cast<std::uint8_t>(m.button - 1);
  const bool held = known && std::find(held_buttons_.begin(), held_buttons_.end(), index) != held_buttons_.end();
  if ((m.pressed || !known || !held) && pointer_is_own()) return refuse(RefuseReason::OwnWindow);
  if (!known) return std::unexpected(InjectError{InjectError::Button{m.button}});
  std::erase(held_buttons_, index);
  if (m.pressed) held_buttons_.push_back(index);
  const InjectEvent e = event::Button{index, m.pressed};
  auto result = backend_->inject({&e, 1});
  if (!result && m.pressed) std::erase(held_buttons_, index);
  return carried_out(std::move(result));
}

InjectResult Injector::wheel(const Allowed& allowed, const ctl::Wheel& m) {
  if (!allowed.mouse) return deny(InputKind::Mouse);
  if (pointer_is_own()) return refuse(RefuseReason::OwnWindow);
  std::vector<InjectEvent> batch;
  if (m.dy != 0) batch.push_back(event::WheelV{m.dy});
  if (m.dx != 0) batch.push_back(event::WheelH{m.dx});
  if (batch.empty()) return carried_out({});
  return carried_out(backend_->inject(batch));
}

InjectResult Injector::release_message(std::uint64_t controller, const Allowed& allowed) {
  if (allowed.keyboard || allowed.mouse) release(Scope::All);
  neutral_pads(controller);
  ++counters_.injected;
  return {};
}

InjectResult Injector::gamepad(std::uint64_t controller, const Allowed& allowed, const ctl::Gamepad& m) {
  if (!allowed.gamepad) return deny(InputKind::Gamepad);
  if (m.pad > 3) return std::unexpected(InjectError{InjectError::PadIndex{m.pad}});
  if (!pads_) {
    if (!pad_failure_) {
      auto made = pad_factory_ ? pad_factory_()
                               : std::expected<std::unique_ptr<PadSet>, PadUnavailable>(
                                     std::unexpected(PadUnavailable{PadUnavailable::NoAccess{}}));
      if (made) {
        pads_ = std::move(*made);
      } else {
        pad_failure_ = std::move(made.error());
        runtime::log_event(kTarget, spdlog::level::warn, "controles virtuais indisponíveis nesta sessão de controle",
                           runtime::kv("err", fmt::format("{}", *pad_failure_)));
      }
    }
    if (pad_failure_) return std::unexpected(InjectError{InjectError::Pad{pad_error_of(*pad_failure_)}});
  }
  pads_->apply(controller, m.pad, m.state);
  pad_states_[{controller, m.pad}] = m.state;
  ++counters_.injected;
  return {};
}

std::optional<ScreenRect> Injector::target_rect() {
  return std::visit(overloaded{
                        [](const target::Monitor& t) -> std::optional<ScreenRect> { return t.rect; },
                        [](const target::Region& t) -> std::optional<ScreenRect> { return t.rect; },
                        [&](const target::Window& t) { return backend_->window_rect(t.id); },
                        [](const target::None&) -> std::optional<ScreenRect> { return std::nullopt; },
                    },
                    target_);
}

void Injector::release(Scope scope) {
  std::vector<InjectEvent> batch;
  if (scope != Scope::Mouse) {
    for (auto it = held_keys_.rbegin(); it != held_keys_.rend(); ++it)
      batch.push_back(event::Key{it->second, false, it->first});
    held_keys_.clear();
  }
  if (scope != Scope::Keyboard) {
    for (auto it = held_buttons_.rbegin(); it != held_buttons_.rend(); ++it)
      batch.push_back(event::Button{*it, false});
    held_buttons_.clear();
  }
  if (batch.empty()) return;
  auto result = backend_->inject(batch);
  if (!result) {
    runtime::log_event(kTarget, spdlog::level::warn, "release injection",
                       runtime::kv("err", fmt::format("{}", result.error())),
                       runtime::kv("what", std::string_view(scope == Scope::All        ? "all"
                                                            : scope == Scope::Keyboard ? "keyboard"
                                                                                       : "mouse")),
                       runtime::kv("count", batch.size()));
  }
}

void Injector::neutral_pads(std::optional<std::uint64_t> controller) {
  if (!pads_) return;
  for (auto& [key, state] : pad_states_) {
    if (controller && key.first != *controller) continue;
    state = protocol::GamepadState{};
    pads_->apply(key.first, key.second, state);
  }
}

void Injector::release_all() {
  release(Scope::All);
  neutral_pads(std::nullopt);
}

void Injector::set_permissions(std::vector<ControllerEntry> entries) {
  const ControllerEntry* old_holder = holder_of(controllers_);
  const ControllerEntry* new_holder = holder_of(entries);
  if (old_holder != nullptr) {
    if (new_holder != nullptr && new_holder->session == old_holder->session) {
      const bool lost_keyboard = old_holder->permissions.keyboard && !new_holder->permissions.keyboard;
      const bool lost_mouse = old_holder->permissions.mouse && !new_holder->permissions.mouse;
      if (lost_keyboard || lost_mouse) backend_->drop_queued();
      if (lost_keyboard) release(Scope::Keyboard);
      if (lost_mouse) release(Scope::Mouse);
    } else {
      backend_->drop_queued();
      release(Scope::All);
    }
  }
  std::vector<ControllerEntry> old = std::exchange(controllers_, std::move(entries));
  for (const auto& e : old) {
    const ControllerEntry* now = entry_of(controllers_, e.session);
    if (now != nullptr) {
      if (e.permissions.gamepad && !now->permissions.gamepad) neutral_pads(e.session);
      continue;
    }
    neutral_pads(e.session);
    std::erase_if(pad_states_, [&](const auto& item) { return item.first.first == e.session; });
    pad_notices_.erase(e.session);
    if (pads_) pads_->disconnect(e.session);
  }
}

void Injector::reset() {
  if (holder_of(controllers_) != nullptr) backend_->drop_queued();
  release_all();
  pads_.reset();
  pad_states_.clear();
  pad_failure_.reset();
  pad_notices_.clear();
  controllers_.clear();
}

void Injector::retarget(const capture::CaptureSource& source) {
  if (!wayland_) {
    auto x11 = x11::X11Backend::open();
    desktop_ = x11 ? desktop_of(x11->width(), x11->height()) : std::nullopt;
  }
  target_ = target_of(source);
}

void Injector::set_region(const ScreenRect& rect) {
  target_ = target::Region{rect};
  backend_->set_region(rect);
}

void Injector::retry_pads() {
  if (pads_) return;
  pad_failure_.reset();
  pad_notices_.clear();
}

std::optional<PadUnavailable> Injector::pad_notice_for(std::uint64_t controller) {
  if (!pad_failure_ || pad_notices_.contains(controller)) return std::nullopt;
  pad_notices_.insert(controller);
  return pad_failure_;
}

std::optional<bool> Injector::take_blocked_change() {
  return std::exchange(blocked_change_, std::nullopt);
}

std::uint8_t Injector::pad_count() const {
  return pads_ ? pads_->connected_count() : 0;
}

std::optional<bool> Injector::pads_available() const {
  if (pads_) return true;
  if (pad_failure_) return false;
  return std::nullopt;
}

bool can_inject(const runtime::DesktopEnv& desktop) {
  if (!runtime::is_set(desktop.wayland_display)) {
    static const bool x11 = runtime::is_set(desktop.display) && x11::X11Backend::open() != nullptr;
    return x11;
  }
  if (runtime::is_set(desktop.session_bus)) return true;
  const int fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace zorvane::input
