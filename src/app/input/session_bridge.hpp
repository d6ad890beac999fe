#pragma once
// The session's view of this folder: the injector and the cursor reader of a transmission behind the interfaces
// the room session takes in its options (it comes before this folder and cannot name them).
#include <memory>

#include "app/input/injector.hpp"
#include "app/runtime/desktop_env.hpp"
#include "app/session/injector.hpp"
#include "app/session/input_readers.hpp"
#include "app/session/session_options.hpp"

namespace zorvane::input {

// The session's injector over one `Injector`.
class SessionInjector final : public session::host_input::Injector {
 public:
  explicit SessionInjector(std::unique_ptr<input::Injector> injector);

  session::host_input::InjectResult inject(std::uint64_t sender, std::uint32_t permissions,
                                           const protocol::ControlMessage& message) override;
  std::optional<bool> take_focus_change() override;
  void release_all() override;
  void reset() override;
  void set_permissions(std::span<const session::host_input::ControllerEntry> controllers) override;
  std::optional<session::host_input::VirtualPadError> take_pad_failure_for(std::uint64_t sender) override;
  void retry_pads() override;
  void retarget(const zorvane::capture::CaptureSource& source) override;
  void set_region(const session::host_input::TargetRect& rect) override;
  session::host_input::InjectorCounters counters() const override;

  const input::Injector& inner() const { return *injector_; }

 private:
  std::unique_ptr<input::Injector> injector_;
};

// The permissions a packed value holds: keyboard bit 0, mouse bit 8, gamepad bit 16.
protocol::ControlPermissions unpack_permissions(std::uint32_t packed);

// The result and detail bytes of one injection as the session reads them.
session::host_input::InjectResult session_result(const InjectResult& result);

// The program's injectors: the back-end chosen from the desktop (XTEST on X11), no virtual game pads until
// their back-end exists.
session::host_input::InjectorFactory session_injectors(const runtime::DesktopEnv& desktop);

// The program's cursor readers (X11 through XFIXES).
session::CursorReaderFactory session_cursor_readers(const runtime::DesktopEnv& desktop);

// The session options of the program (window and headless drivers) on `desktop`: its injectors and cursor readers.
session::SessionOptions session_options(const runtime::DesktopEnv& desktop);

}  // namespace zorvane::input
