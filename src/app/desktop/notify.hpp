#pragma once
// Desktop notifications through org.freedesktop.Notifications: a saved clip (with "Abrir pasta"), a failed clip
// and a viewer's control request. Showing never blocks: each notification gets its own "notify" thread with a
// private bus connection; a failure is only logged.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/session/session_options.hpp"

namespace zorvane::notify::linux {

// The notification as the `Notify` call carries it.
struct DesktopNotification {
  std::string app_name = "Zorvane";
  std::string summary;
  std::string body;
  std::string icon = "zorvane-app";
  std::vector<std::pair<std::string, std::string>> hints = {{"desktop-entry", "zorvane-app"}};  // string hints
  std::vector<std::pair<std::string, std::string>> actions;                                     // (key, label)
  std::uint32_t replaces_id = 0;
  std::int32_t expire_timeout = -1;  // the server's default
};

// A notification with the summary and body and no actions.
DesktopNotification build_notification(std::string summary, std::string body);

// Shows it from a new detached "notify" thread and returns at once. `what` names it in the log; `folder` is opened
// on the "default" action (the thread then waits for the user, at most 600 s).
void show(const char* what, DesktopNotification notification, std::optional<std::filesystem::path> folder,
          std::optional<std::string> bus_address);

// "Clipe salvo" with the file's name and the action "Abrir pasta" for its folder. Every notification goes to the
// session bus at `bus_address` (DBUS_SESSION_BUS_ADDRESS).
void clip_saved(const std::filesystem::path& path, const std::optional<std::string>& bus_address);

// The session's clip notifications: "Clipe salvo" on success, "Clipe não salvo" with the error text otherwise.
session::ClipNotifier clip_notifier(const std::optional<std::string>& bus_address);

// "Pedido de controle" from the member `name`; `play` for game control.
void control_request(std::string name, bool play, const std::optional<std::string>& bus_address);

// The thread's body, on the calling thread: connects, calls `Notify` and, with a folder, waits for the user's
// answer to this notification until `wait_limit`.
void send_and_wait(const char* what, const DesktopNotification& notification,
                   const std::optional<std::filesystem::path>& folder, const std::optional<std::string>& bus_address,
                   std::chrono::milliseconds wait_limit = std::chrono::seconds(600));

// The body text for a server that reads markup: "&", "<" and ">" escaped.
std::string escape_markup(std::string_view text);

}  // namespace zorvane::notify::linux
