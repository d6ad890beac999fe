#include "app/desktop/tray_host.hpp"

#include <fmt/format.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "app/desktop/gdbus_call.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/thread.hpp"

namespace zorvane::tray {
namespace {

constexpr std::string_view kTarget = "zorvane_app::tray";
using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

bool has_owner(desktop::PrivateContext& ctx, const desktop::BusConnection& bus, const char* name,
               std::chrono::milliseconds limit) {
  auto reply = desktop::call_method(ctx, bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), limit);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(*reply, "(b)", &owned);
  g_variant_unref(*reply);
  return owned != FALSE;
}

}  // namespace

bool sni_watcher_present(const std::optional<std::string>& bus_address, std::chrono::milliseconds limit) {
  desktop::PrivateContext ctx;
  auto bus = desktop::connect_session_bus(ctx, bus_address, limit);
  if (!bus) return false;
  for (const char* name : {"org.kde.StatusNotifierWatcher", "org.freedesktop.StatusNotifierWatcher"}) {
    if (has_owner(ctx, *bus, name, limit)) return true;
  }
  return false;
}

bool xembed_tray_present() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return false;
  }
  bool found = false;
  int n = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0 && !found; xcb_screen_next(&it), ++n) {
    std::string name = fmt::format("_NET_SYSTEM_TRAY_S{}", n);
    auto* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    if (atom == nullptr) continue;
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    std::free(atom);
    if (owner == nullptr) continue;
    found = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
  }
  xcb_disconnect(c);
  return found;
}

bool probe_hosts(const std::optional<std::string>& bus_address) {
  bool sni = sni_watcher_present(bus_address);
  bool xembed = xembed_tray_present();
  runtime::log_event(kTarget, debug, "bandeja: hosts", runtime::kv("sni", sni), runtime::kv("xembed", xembed));
  return sni || xembed;
}

struct HostWatch::Shared {
  std::atomic<bool> has_host{false};
  std::atomic<bool> running{false};
  std::mutex mutex;
  std::condition_variable landed;
  bool first_landed = false;

  // Runs on the probe's helper thread, which logs nothing: the process may be ending while it runs.
  void store(bool result) {
    has_host = result;
    {
      std::lock_guard lock(mutex);
      first_landed = true;
    }
    landed.notify_all();
    running = false;
  }

  bool landed_yet() {
    std::lock_guard lock(mutex);
    return first_landed;
  }
};

HostWatch::HostWatch(const runtime::Clock& clock, Probe probe)
    : clock_(clock), probe_(std::move(probe)), shared_(std::make_shared<Shared>()) {}

void HostWatch::launch() {
  if (shared_->running.exchange(true)) return;
  // A probe that outlives this watch still has somewhere to put its answer.
  auto spawned = runtime::spawn_detached("", [shared = shared_, probe = probe_] { shared->store(probe()); });
  if (!spawned) shared_->running = false;
}

void HostWatch::start(std::chrono::milliseconds wait) {
  launch();
  {
    std::unique_lock lock(shared_->mutex);
    shared_->landed.wait_for(lock, wait, [&] { return shared_->first_landed; });
  }
  last_probe_ = clock_.now();
  report();
}

void HostWatch::report() {
  if (!shared_->landed_yet()) return;
  const bool result = shared_->has_host.load();
  if (!reported_) {
    if (!result) {
      runtime::log_event(kTarget, warn,
                         "bandeja sem host (i3bar não tem área de notificação; use polybar/stalonetray): a janela "
                         "não será escondida");
    }
  } else if (result != *reported_) {
    if (result) {
      runtime::log_event(kTarget, info, "bandeja: host encontrado");
    } else {
      runtime::log_event(kTarget, warn, "bandeja: host sumiu; a janela não será mais escondida");
    }
  }
  reported_ = result;
}

bool HostWatch::poll() {
  auto now = clock_.now();
  if (std::chrono::duration_cast<std::chrono::seconds>(now - last_probe_) >= std::chrono::seconds(10)) {
    last_probe_ = now;
    launch();
  }
  report();
  return shared_->has_host.load();
}

}  // namespace zorvane::tray
