#pragma once
// The ScreenCast portal of the XDG desktop portal: the system's own screen chooser on Wayland, whose chosen stream
// the compositor sends over PipeWire.
#include <gio/gio.h>
#include <gst/gst.h>

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "app/runtime/unique_fd.hpp"

namespace zorvane::portal {

// One opened portal screen-cast session. Moved, never shared; releasing it closes the portal session and the
// PipeWire descriptor.
class PortalCapture {
 public:
  // Holds nothing.
  PortalCapture() = default;
  PortalCapture(GDBusConnection* connection, GDBusProxy* screencast, GDBusProxy* session, std::string session_path);
  PortalCapture(PortalCapture&& other) noexcept;
  PortalCapture& operator=(PortalCapture&& other) noexcept;
  PortalCapture(const PortalCapture&) = delete;
  PortalCapture& operator=(const PortalCapture&) = delete;
  ~PortalCapture();

  const std::string& session_path() const { return session_path_; }
  // The PipeWire remote; -1 once released.
  int fd() const { return fd_.get(); }

  // Position in the compositor's logical coordinates, (0, 0) when the portal gave none.
  std::pair<std::int32_t, std::int32_t> position{0, 0};
  std::uint32_t node_id = 0;
  // Present only when the portal gave a size above 0 × 0.
  std::optional<std::pair<std::int32_t, std::int32_t>> size;

  void set_fd(runtime::UniqueFd fd) { fd_ = std::move(fd); }

 private:
  void release();

  GDBusConnection* connection_ = nullptr;
  GDBusProxy* screencast_ = nullptr;
  GDBusProxy* session_ = nullptr;
  std::string session_path_;
  runtime::UniqueFd fd_;
};

// Runs the portal conversation (CreateSession, SelectSources, Start, OpenPipeWireRemote) on the portal thread and
// waits, without a time limit, for the user's choice; the error is the text the caller shows. Dropping the wait
// cancels the conversation and closes whatever it had opened.
boost::asio::awaitable<std::expected<PortalCapture, std::string>> open_screencast(bool show_pointer);

// Hands a new close-on-exec duplicate (3 or above) of the capture's descriptor and its node to the pipeline's
// "src" element; the duplicate is returned so that the caller closes it once the pipeline has stopped.
std::expected<runtime::UniqueFd, std::string> attach_to_pipewiresrc(const PortalCapture& capture, GstElement* pipeline);

// A request token: a fixed prefix and 10 ASCII letters or digits.
std::string request_token();

// "/org/freedesktop/portal/desktop/request/1_42/{token}" for the unique name ":1.42".
std::string request_path(std::string_view unique_name, std::string_view token);

}  // namespace zorvane::portal
