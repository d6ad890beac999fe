#include "app/gamepad/session_options.hpp"

#include "app/gamepad/linux/guest_reader.hpp"
#include "app/gamepad/uinput/virtual_pads.hpp"
#include "app/input/session_bridge.hpp"

namespace zorvane::gamepad {

session::SessionOptions session_options() {
  auto options = input::session_options();
  options.injector = [](const capture::CaptureSource& source) -> std::unique_ptr<session::host_input::Injector> {
    // The session has no queue to single viewers yet: a pad that cannot be made is logged, and its viewer learns
    // of pads that cannot be made at all through the injector's notice.
    auto [outgoing, unread] = runtime::bounded<std::pair<std::uint64_t, protocol::ControlMessage>>(8);
    return std::make_unique<input::SessionInjector>(
        std::make_unique<input::Injector>(source, uinput::pad_factory(std::move(outgoing))));
  };
  options.gamepad_readers = linux::session_gamepad_readers();
  return options;
}

}  // namespace zorvane::gamepad
