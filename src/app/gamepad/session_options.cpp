#include "app/gamepad/session_options.hpp"

#include "app/gamepad/linux/guest_reader.hpp"
#include "app/gamepad/uinput/virtual_pads.hpp"
#include "app/input/session_bridge.hpp"

namespace zorvane::gamepad {

session::SessionOptions session_options(const runtime::DesktopEnv& desktop) {
  auto options = input::session_options(desktop);
  options.injector =
      [desktop](const capture::CaptureSource& source,
                session::host_input::InjectorEventSender events) -> std::unique_ptr<session::host_input::Injector> {
    return std::make_unique<input::SessionInjector>(
        std::make_unique<input::Injector>(source, uinput::pad_factory(std::move(events)), desktop));
  };
  options.gamepad_readers = linux::session_gamepad_readers(options.gamepads_forwarded);
  return options;
}

}  // namespace zorvane::gamepad
