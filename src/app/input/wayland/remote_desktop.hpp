#pragma once
// The RemoteDesktop portal as the Wayland thread uses it: a session with keyboard and pointer, its start (the
// portal's dialog), the EIS socket, and the D-Bus input methods as the last way to inject. Every call is made on
// the thread with its own main context pushed as the thread's default, so the Response signals are dispatched
// there while a call waits.
#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <string>

#include "app/input/backend.hpp"
#include "app/runtime/unique_fd.hpp"

namespace zorvane::input::wayland {

struct StartError {
  bool refused = false;  // the user cancelled the dialog (1) or it ended otherwise (2)
  std::string text;
};

class RemoteDesktop {
 public:
  // Connects to the session bus and reads the interface's version.
  static std::expected<RemoteDesktop, std::string> open();
  RemoteDesktop(RemoteDesktop&& other) noexcept;
  RemoteDesktop& operator=(RemoteDesktop&&) = delete;
  RemoteDesktop(const RemoteDesktop&) = delete;
  ~RemoteDesktop();

  std::uint32_t version() const { return version_; }
  std::expected<void, std::string> create_session();
  std::expected<void, std::string> select_devices();
  // The granted device types.
  std::expected<std::uint32_t, StartError> start();
  // Without a D-Bus call below version 2.
  std::expected<runtime::UniqueFd, std::string> connect_to_eis();
  // One event through the Notify methods; `Unsupported` for what they cannot carry or a failed call.
  InjectResult notify(const InjectEvent& event);
  // Closes the session on the portal's side (once).
  void close_session();

 private:
  RemoteDesktop(GMainContext* context, GDBusConnection* connection, std::uint32_t version)
      : context_(context), connection_(connection), version_(version) {}
  std::expected<GVariant*, std::string> request(const char* method, GVariant* parameters, const std::string& token,
                                                std::uint32_t* code);
  bool call(const char* method, GVariant* parameters);

  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::uint32_t version_ = 0;
  std::string session_;
};

// Wheel steps as the portal and EI count them: amount ÷ 120, at least one, in the amount's direction; 0 for 0.
std::int32_t wheel_steps(std::int32_t amount);

}  // namespace zorvane::input::wayland
