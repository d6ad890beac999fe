#include "app/media/x11_errors.hpp"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <atomic>
#include <mutex>
#include <set>

#include "app/runtime/logging.hpp"

namespace zorvane::capture {
namespace {

constexpr std::string_view kLogTarget = "zorvane_app::media";
// Enough for every window a session captures; beyond it the lowest ids are forgotten.
constexpr std::size_t kKeptIds = 256;

std::atomic<unsigned long> errors_seen{0};
std::mutex gone_mutex;
std::set<std::uint64_t> gone_ids;

// Runs inside Xlib with its display locked: no request may be made from here, only the event's own fields logged.
// A capture of a closed window fails every frame, so only the first error on a resource is a warning.
int log_x11_error(Display* /*display*/, XErrorEvent* event) {
  errors_seen.fetch_add(1, std::memory_order_relaxed);
  const auto id = static_cast<std::uint64_t>(event->resourceid);
  bool first = true;
  if (event->error_code == BadWindow || event->error_code == BadDrawable) {
    std::lock_guard lock(gone_mutex);
    first = gone_ids.insert(id).second;
    if (gone_ids.size() > kKeptIds) gone_ids.erase(gone_ids.begin());
  }
  runtime::log_event(kLogTarget, first ? spdlog::level::warn : spdlog::level::debug, "erro do servidor X ignorado",
                     runtime::kv("error_code", static_cast<int>(event->error_code)),
                     runtime::kv("request_code", static_cast<int>(event->request_code)),
                     runtime::kv("minor_code", static_cast<int>(event->minor_code)), runtime::kv("resource", id));
  return 0;
}

}  // namespace

void install_x11_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(log_x11_error); });
}

unsigned long x11_errors_seen() {
  return errors_seen.load(std::memory_order_relaxed);
}

bool x11_window_failed(std::uint64_t id) {
  std::lock_guard lock(gone_mutex);
  return gone_ids.contains(id);
}

}  // namespace zorvane::capture
