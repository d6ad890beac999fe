#include "app/input/session_bridge.hpp"

#include <utility>
#include <vector>

#include "app/input/cursor.hpp"
#include "base/overloaded.hpp"

namespace zorvane::input {
namespace {

namespace hi = session::host_input;

class SessionCursorReader final : public session::InputReader {
 public:
  explicit SessionCursorReader(cursor::CursorReader reader) : reader_(std::move(reader)) {}
  ~SessionCursorReader() override { reader_.stop(); }
  SessionCursorReader(const SessionCursorReader&) = delete;
  SessionCursorReader& operator=(const SessionCursorReader&) = delete;

 private:
  cursor::CursorReader reader_;
};

std::uint8_t denied_detail(InputKind kind) {
  switch (kind) {
    case InputKind::Keyboard:
      return hi::kDeniedKeyboard;
    case InputKind::Mouse:
      return hi::kDeniedMouse;
    case InputKind::Gamepad:
      return hi::kDeniedGamepad;
  }
  return hi::kDeniedGamepad;
}

}  // namespace

protocol::ControlPermissions unpack_permissions(std::uint32_t packed) {
  return protocol::ControlPermissions{(packed & (1U << 0)) != 0, (packed & (1U << 8)) != 0, (packed & (1U << 16)) != 0};
}

hi::InjectResult session_result(const InjectResult& result) {
  if (result) return hi::InjectResult{};
  const auto& error = result.error();
  // The session reads the error's kind by its index, and a detail byte for the two kinds that carry one.
  const std::uint8_t detail = std::visit(
      overloaded{
          [](const InjectError::NoMonitor&) -> std::uint8_t { return 0; },
          [](const InjectError::Button&) -> std::uint8_t { return 0; },
          [](const InjectError::Denied& d) -> std::uint8_t { return denied_detail(d.kind); },
          [](const InjectError::PadIndex&) -> std::uint8_t { return 0; },
          [](const InjectError::Pad&) -> std::uint8_t { return 0; },
          [](const InjectError::Refused& r) -> std::uint8_t { return r.reason == RefuseReason::HostShortcut ? 1 : 0; },
          [](const InjectError::Unsupported&) -> std::uint8_t { return 0; },
      },
      error.v);
  return hi::InjectResult{static_cast<std::uint8_t>(error.v.index()), detail};
}

SessionInjector::SessionInjector(std::unique_ptr<input::Injector> injector) : injector_(std::move(injector)) {}

hi::InjectResult SessionInjector::inject(std::uint64_t sender, std::uint32_t permissions,
                                         const protocol::ControlMessage& message) {
  return session_result(injector_->inject(sender, unpack_permissions(permissions), message));
}

std::optional<bool> SessionInjector::take_focus_change() {
  return injector_->take_blocked_change();
}

void SessionInjector::release_all() {
  injector_->release_all();
}

void SessionInjector::reset() {
  injector_->reset();
}

void SessionInjector::set_permissions(std::span<const hi::ControllerEntry> controllers) {
  std::vector<ControllerEntry> entries;
  entries.reserve(controllers.size());
  for (const auto& c : controllers)
    entries.push_back(ControllerEntry{c.session, c.permissions});
  injector_->set_permissions(std::move(entries));
}

std::optional<hi::VirtualPadError> SessionInjector::take_pad_failure_for(std::uint64_t sender) {
  auto failure = injector_->pad_notice_for(sender);
  if (!failure) return std::nullopt;
  hi::VirtualPadError out;
  out.no_uinput = std::holds_alternative<PadUnavailable::NoAccess>(failure->v);
  if (const auto* failed = std::get_if<PadUnavailable::Failed>(&failure->v)) out.detail = failed->text;
  return out;
}

void SessionInjector::retry_pads() {
  injector_->retry_pads();
}

void SessionInjector::retarget(const capture::CaptureSource& source) {
  injector_->retarget(source);
}

void SessionInjector::set_region(const hi::TargetRect& rect) {
  if (rect.width <= 0 || rect.height <= 0) return;
  injector_->set_region(
      ScreenRect{rect.x, rect.y, static_cast<std::uint32_t>(rect.width), static_cast<std::uint32_t>(rect.height)});
}

hi::InjectorCounters SessionInjector::counters() const {
  const auto& c = injector_->counters();
  hi::InjectorCounters out;
  out.injected = c.injected;
  out.denied = c.denied;
  out.blocked = c.blocked;
  out.refused = c.refused;
  out.keys_held = injector_->held_key_count();
  out.buttons_held = injector_->held_button_count();
  out.gamepads = injector_->pad_count();
  out.pads_available = injector_->pads_available();
  return out;
}

hi::InjectorFactory session_injectors(const runtime::DesktopEnv& desktop) {
  return [desktop](const capture::CaptureSource& source, hi::InjectorEventSender) -> std::unique_ptr<hi::Injector> {
    return std::make_unique<SessionInjector>(std::make_unique<input::Injector>(source, PadFactory{}, desktop));
  };
}

session::SessionOptions session_options(const runtime::DesktopEnv& desktop) {
  session::SessionOptions options;
  options.injector = session_injectors(desktop);
  options.cursor_readers = session_cursor_readers(desktop);
  return options;
}

session::CursorReaderFactory session_cursor_readers(const runtime::DesktopEnv& desktop) {
  return [wayland = runtime::is_set(desktop.wayland_display)](
             const capture::CaptureSource& source,
             runtime::Sender<protocol::ControlMessage> sender) -> std::unique_ptr<session::InputReader> {
    return std::make_unique<SessionCursorReader>(cursor::spawn_reader(source, std::move(sender), wayland));
  };
}

}  // namespace zorvane::input
