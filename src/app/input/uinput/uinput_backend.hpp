#pragma once
// Injection through the program's own uinput devices: a keyboard, a relative pointer and an absolute pointer
// (the tablet). Used where neither X11 nor the RemoteDesktop portal can inject, and by the Wayland thread as its
// fallback, event by event.
#include <map>
#include <memory>
#include <optional>

#include "app/input/backend.hpp"
#include "app/input/kernel_input.hpp"

namespace zorvane::input::uinput {

inline constexpr const char* kKeyboardName = "zorvane keyboard";
inline constexpr const char* kPointerName = "zorvane pointer";
inline constexpr const char* kTabletName = "zorvane tablet";

class UinputBackend final : public InjectBackend {
 public:
  // The devices that could be made; none when /dev/uinput cannot be used or no device could be made.
  static std::unique_ptr<UinputBackend> create();
  ~UinputBackend() override;
  UinputBackend(const UinputBackend&) = delete;
  UinputBackend& operator=(const UinputBackend&) = delete;

  InjectResult inject_one(const InjectEvent& event);

  InjectResult inject(std::span<const InjectEvent> batch) override;
  bool input_blocked() override { return false; }
  bool is_own_window(const FocusProbe& probe) override;
  HostShortcuts host_shortcuts() override { return {}; }
  std::optional<ScreenRect> window_rect(std::uint64_t) override { return std::nullopt; }
  bool takes_capture_coordinates() override { return tablet_ != nullptr; }
  void set_region(const ScreenRect&) override {}
  void drop_queued() override {}

  bool has_keyboard() const { return keyboard_ != nullptr; }
  bool has_pointer() const { return pointer_ != nullptr; }
  bool has_tablet() const { return tablet_ != nullptr; }

 private:
  UinputBackend() = default;
  enum class Device { Pointer, Tablet };
  kernel::UinputDevice* device(Device d) const { return d == Device::Pointer ? pointer_.get() : tablet_.get(); }
  InjectResult write(kernel::UinputDevice* device, std::initializer_list<kernel::Event> events);
  InjectResult key(const event::Key& k);
  InjectResult button(const event::Button& b);
  InjectResult wheel(std::uint16_t code, std::int32_t amount);

  std::unique_ptr<kernel::UinputDevice> keyboard_;
  std::unique_ptr<kernel::UinputDevice> pointer_;
  std::unique_ptr<kernel::UinputDevice> tablet_;
  std::optional<Device> last_pointer_;
  // Where each held button was pressed, so that its release goes there whatever moved the pointer since.
  std::map<std::uint8_t, Device> held_buttons_;
  // The keyboard device's pressed keys, for the system combinations it refuses itself.
  std::map<std::uint16_t, bool> held_keys_;
};

}  // namespace zorvane::input::uinput
