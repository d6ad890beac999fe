#include "app/session/injector.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/overloaded.hpp"

namespace zorvane::session::host_input {
namespace {

// The permission bit an input kind needs; none for the kinds every controller may send.
std::optional<std::uint8_t> needed_class(const protocol::ControlMessage& message) {
  namespace c = protocol::control;
  return std::visit(overloaded{
                        [](const c::KeyDown&) -> std::optional<std::uint8_t> { return kDeniedKeyboard; },
                        [](const c::KeyUp&) -> std::optional<std::uint8_t> { return kDeniedKeyboard; },
                        [](const c::Text&) -> std::optional<std::uint8_t> { return kDeniedKeyboard; },
                        [](const c::MouseMove&) -> std::optional<std::uint8_t> { return kDeniedMouse; },
                        [](const c::MouseAbs&) -> std::optional<std::uint8_t> { return kDeniedMouse; },
                        [](const c::Button&) -> std::optional<std::uint8_t> { return kDeniedMouse; },
                        [](const c::Wheel&) -> std::optional<std::uint8_t> { return kDeniedMouse; },
                        [](const c::Gamepad&) -> std::optional<std::uint8_t> { return kDeniedGamepad; },
                        [](const c::ReleaseAll&) -> std::optional<std::uint8_t> { return std::nullopt; },
                        [](const c::Ping&) -> std::optional<std::uint8_t> { return std::nullopt; },
                        [](const c::Pong&) -> std::optional<std::uint8_t> { return std::nullopt; },
                        [](const c::SwitchMonitor&) -> std::optional<std::uint8_t> { return std::nullopt; },
                        [](const c::Injected&) -> std::optional<std::uint8_t> { return std::nullopt; },
                        [](const c::Rumble&) -> std::optional<std::uint8_t> { return std::nullopt; },
                        [](const c::GamepadUnavailable&) -> std::optional<std::uint8_t> { return std::nullopt; },
                        [](const c::InputBlocked&) -> std::optional<std::uint8_t> { return std::nullopt; },
                        [](const c::InputRefused&) -> std::optional<std::uint8_t> { return std::nullopt; },
                        [](const c::HostStats&) -> std::optional<std::uint8_t> { return std::nullopt; },
                        [](const c::CursorPos&) -> std::optional<std::uint8_t> { return std::nullopt; },
                        [](const c::CursorShape&) -> std::optional<std::uint8_t> { return std::nullopt; },
                    },
                    message);
}

bool allowed(std::uint32_t permissions, std::uint8_t cls) {
  return (permissions >> (8U * cls) & 1U) != 0;
}

}  // namespace

std::uint32_t pack_permissions(const protocol::ControlPermissions& p) {
  return (p.keyboard ? 1U : 0U) | (p.mouse ? 1U << 8U : 0U) | (p.gamepad ? 1U << 16U : 0U);
}

std::string virtual_pad_error_text(const VirtualPadError& error) {
  if (error.no_uinput) return "o controle virtual (uinput) não está disponível: sem acesso a /dev/uinput";
  return fmt::format("controle virtual indisponível: {}", error.detail);
}

std::vector<InjectionLog::Entry> InjectionLog::snapshot() const {
  std::lock_guard lock(mutex);
  return entries;
}

RecordingInjector::RecordingInjector(std::shared_ptr<InjectionLog> log) : log_(std::move(log)) {
  counters_.cursor_shape_state = 0;
}

InjectResult RecordingInjector::inject(SessionId sender, std::uint32_t permissions,
                                       const protocol::ControlMessage& message) {
  namespace c = protocol::control;
  if (auto cls = needed_class(message); cls && !allowed(permissions, *cls)) {
    ++counters_.denied;
    return {static_cast<std::uint8_t>(InjectError::Denied), *cls};
  }
  // What stays held, for the release batch; the other kinds are only recorded.
  std::visit(overloaded{
                 [](const c::Ping&) {},
                 [](const c::Pong&) {},
                 [&](const c::KeyDown& down) {
                   if (std::find(keys_.begin(), keys_.end(), down.scancode) == keys_.end())
                     keys_.push_back(down.scancode);
                 },
                 [&](const c::KeyUp& up) { std::erase(keys_, up.scancode); },
                 [](const c::MouseMove&) {},
                 [](const c::MouseAbs&) {},
                 [&](const c::Button& button) {
                   if (!button.pressed) {
                     std::erase(buttons_, button.button);
                   } else if (std::find(buttons_.begin(), buttons_.end(), button.button) == buttons_.end()) {
                     buttons_.push_back(button.button);
                   }
                 },
                 [](const c::Wheel&) {},
                 [&](const c::ReleaseAll&) {
                   keys_.clear();
                   buttons_.clear();
                 },
                 [](const c::SwitchMonitor&) {},
                 [](const c::Gamepad&) {},
                 [](const c::Text&) {},
                 [](const c::Injected&) {},
                 [](const c::Rumble&) {},
                 [](const c::GamepadUnavailable&) {},
                 [](const c::InputBlocked&) {},
                 [](const c::InputRefused&) {},
                 [](const c::HostStats&) {},
                 [](const c::CursorPos&) {},
                 [](const c::CursorShape&) {},
             },
             message);
  ++counters_.injected;
  std::lock_guard lock(log_->mutex);
  log_->entries.push_back({sender, message});
  return {};
}

std::optional<bool> RecordingInjector::take_focus_change() {
  return std::nullopt;
}

void RecordingInjector::release_all() {
  keys_.clear();
  buttons_.clear();
  std::lock_guard lock(log_->mutex);
  ++log_->release_alls;
}

void RecordingInjector::reset() {
  keys_.clear();
  buttons_.clear();
  std::lock_guard lock(log_->mutex);
  ++log_->resets;
}

void RecordingInjector::set_permissions(std::span<const ControllerEntry> controllers) {
  std::lock_guard lock(log_->mutex);
  log_->permission_sets.emplace_back(controllers.begin(), controllers.end());
}

std::optional<VirtualPadError> RecordingInjector::take_pad_failure_for(SessionId) {
  return std::nullopt;
}

void RecordingInjector::retry_pads() {
  std::lock_guard lock(log_->mutex);
  ++log_->pad_retries;
}

void RecordingInjector::retarget(const capture::CaptureSource& source) {
  std::lock_guard lock(log_->mutex);
  log_->retargets.push_back(source);
}

void RecordingInjector::set_region(const TargetRect& rect) {
  std::lock_guard lock(log_->mutex);
  log_->region = rect;
}

InjectorCounters RecordingInjector::counters() const {
  auto c = counters_;
  c.keys_held = keys_.size();
  c.buttons_held = buttons_.size();
  return c;
}

InjectorFactory recording_injectors(std::shared_ptr<InjectionLog> log) {
  return [log = std::move(log)](const capture::CaptureSource&, InjectorEventSender) -> std::unique_ptr<Injector> {
    return std::make_unique<RecordingInjector>(log);
  };
}

}  // namespace zorvane::session::host_input
