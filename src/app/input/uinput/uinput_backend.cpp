#include "app/input/uinput/uinput_backend.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "app/input/own_window.hpp"
#include "base/overloaded.hpp"

namespace zorvane::input::uinput {

namespace {

namespace k = kernel;

constexpr std::uint16_t kKeySysRq = 99;
constexpr std::uint16_t kBtnLeft = 0x110;
constexpr std::uint16_t kRelX = 0x00;
constexpr std::uint16_t kRelY = 0x01;
constexpr std::uint16_t kRelHWheel = 0x06;
constexpr std::uint16_t kRelWheel = 0x08;
constexpr std::uint16_t kAbsX = 0x00;
constexpr std::uint16_t kAbsY = 0x01;

k::DeviceDescription keyboard_description() {
  k::DeviceDescription d;
  d.name = kKeyboardName;
  // The keyboard range of the input codes, without SysRq: with Alt it reaches the kernel's magic keys, which no
  // remote viewer may press.
  for (std::uint16_t code = 1; code <= 255; ++code)
    if (code != kKeySysRq) d.keys.push_back(code);
  return d;
}

k::DeviceDescription pointer_description() {
  k::DeviceDescription d;
  d.name = kPointerName;
  d.rels = {kRelX, kRelY, kRelWheel, kRelHWheel};
  for (std::uint16_t i = 0; i < 5; ++i)
    d.keys.push_back(static_cast<std::uint16_t>(kBtnLeft + i));
  return d;
}

k::DeviceDescription tablet_description() {
  k::DeviceDescription d;
  d.name = kTabletName;
  d.axes = {{kAbsX, 0, 65535}, {kAbsY, 0, 65535}};
  d.keys = {kBtnLeft, kBtnLeft + 1, kBtnLeft + 2};
  return d;
}

// Opening /dev/uinput fails: no back-end at all. The kernel refusing one device leaves that device out.
enum class Made { Ok, Left, NoAccess };
Made make(const k::DeviceDescription& d, std::unique_ptr<k::UinputDevice>& out) {
  auto made = k::kernel_input().create(d);
  if (made) {
    out = std::move(*made);
    return Made::Ok;
  }
  return made.error().stage == k::CreateError::Stage::Open ? Made::NoAccess : Made::Left;
}

bool is_system_combination_key(std::uint16_t code) {
  return (code >= 59 && code <= 68) || code == 87 || code == 88 || code == 14 || code == 111 || code == 83;
}

std::int32_t wheel_steps(std::int32_t amount) {
  const std::int64_t a = amount;
  if (a == 0) return 0;
  const std::int64_t steps = std::max<std::int64_t>(std::abs(a) / 120, 1);
  return static_cast<std::int32_t>(a < 0 ? -steps : steps);
}

}  // namespace

std::unique_ptr<UinputBackend> UinputBackend::create() {
  std::unique_ptr<UinputBackend> b(new UinputBackend());
  if (make(keyboard_description(), b->keyboard_) == Made::NoAccess) return nullptr;
  if (make(pointer_description(), b->pointer_) == Made::NoAccess) return nullptr;
  if (make(tablet_description(), b->tablet_) == Made::NoAccess) return nullptr;
  if (!b->keyboard_ && !b->pointer_ && !b->tablet_) return nullptr;
  absolute_pointer_ready().store(b->tablet_ != nullptr);
  return b;
}

UinputBackend::~UinputBackend() {
  absolute_pointer_ready().store(false);
}

bool UinputBackend::is_own_window(const FocusProbe& probe) {
  const auto& flags = own_window_flags();
  return probe.kind == FocusProbe::Kind::KeyboardFocus ? flags.keyboard_focus.load() : flags.pointer_inside.load();
}

InjectResult UinputBackend::inject(std::span<const InjectEvent> batch) {
  for (const auto& e : batch) {
    if (auto r = inject_one(e); !r) return r;
  }
  return {};
}

InjectResult UinputBackend::write(k::UinputDevice* device, std::initializer_list<k::Event> events) {
  if (device == nullptr) return unsupported();
  std::vector<k::Event> out;
  out.reserve(events.size() * 2);
  for (const auto& e : events) {
    out.push_back(e);
    out.push_back({k::kEvSyn, k::kSynReport, 0});
  }
  if (!device->write(out)) return unsupported();
  return {};
}

InjectResult UinputBackend::inject_one(const InjectEvent& event) {
  return std::visit(
      overloaded{
          [&](const event::Key& e) { return key(e); },
          [&](const event::Text&) { return unsupported(); },
          [&](const event::Motion& e) {
            auto r = write(pointer_.get(), {{k::kEvRel, kRelX, e.dx}, {k::kEvRel, kRelY, e.dy}});
            if (r) last_pointer_ = Device::Pointer;
            return r;
          },
          [&](const event::Absolute& e) {
            auto clamp = [](std::uint32_t v) {
              const auto s = static_cast<std::int32_t>(v);
              return std::clamp(s, 0, 65535);
            };
            auto r = write(tablet_.get(), {{k::kEvAbs, kAbsX, clamp(e.x)}, {k::kEvAbs, kAbsY, clamp(e.y)}});
            if (r) last_pointer_ = Device::Tablet;
            return r;
          },
          [&](const event::Button& e) { return button(e); },
          [&](const event::WheelV& e) { return wheel(kRelWheel, e.amount); },
          [&](const event::WheelH& e) { return wheel(kRelHWheel, e.amount); },
      },
      event);
}

InjectResult UinputBackend::key(const event::Key& e) {
  const auto code = scancode_to_evdev(e.scancode, e.extended);
  if (!code || !keyboard_) return unsupported();
  if (e.pressed) {
    // The Wayland thread's fallback comes here event by event, past the injector's own check: the device refuses
    // the system combinations itself, judged by the keys it holds.
    const bool control = held_keys_.contains(29) || held_keys_.contains(97);
    const bool alt = held_keys_.contains(56) || held_keys_.contains(100);
    if (*code == kKeySysRq || (control && alt && is_system_combination_key(*code)))
      return std::unexpected(InjectError{InjectError::Refused{RefuseReason::HostShortcut}});
  }
  auto r = write(keyboard_.get(), {{k::kEvKey, *code, e.pressed ? 1 : 0}});
  if (r) {
    if (e.pressed) {
      held_keys_[*code] = true;
    } else {
      held_keys_.erase(*code);
    }
  }
  return r;
}

InjectResult UinputBackend::button(const event::Button& e) {
  if (e.index > 4) return unsupported();
  const auto code = static_cast<std::uint16_t>(kBtnLeft + e.index);
  std::optional<Device> target;
  if (auto it = held_buttons_.find(e.index); it != held_buttons_.end() && !e.pressed) {
    target = it->second;
  } else if (e.index >= 3) {
    // The tablet declares no side buttons: the kernel would drop them there.
    if (pointer_) target = Device::Pointer;
  } else if (last_pointer_ == Device::Tablet) {
    if (tablet_) target = Device::Tablet;
  } else if (pointer_) {
    target = Device::Pointer;
  } else if (tablet_) {
    target = Device::Tablet;
  }
  if (!target) return unsupported();
  auto r = write(device(*target), {{k::kEvKey, code, e.pressed ? 1 : 0}});
  if (r) {
    if (e.pressed) {
      held_buttons_[e.index] = *target;
    } else {
      held_buttons_.erase(e.index);
    }
  }
  return r;
}

InjectResult UinputBackend::wheel(std::uint16_t code, std::int32_t amount) {
  // Only the pointer declares wheel axes.
  return write(pointer_.get(), {{k::kEvRel, code, wheel_steps(amount)}});
}

}  // namespace zorvane::input::uinput
