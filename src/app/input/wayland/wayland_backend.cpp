#include "app/input/wayland/wayland_backend.hpp"

#include <fcntl.h>
#include <glib.h>

#include <cstring>
#include <optional>

#include "app/input/own_window.hpp"
#include "app/input/uinput/uinput_backend.hpp"
#include "app/input/wayland/eis.hpp"
#include "app/input/wayland/remote_desktop.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/queue_async.hpp"
#include "app/runtime/thread.hpp"
#include "app/runtime/worker.hpp"

namespace zorvane::input::wayland {

namespace {

constexpr std::string_view kTarget = "zorvane_app::input::wayland";

void warn(std::string_view message, const std::string& err) {
  runtime::log_event(kTarget, spdlog::level::warn, message, runtime::kv("err", err));
}

// Pushes the thread's own main context as its default for as long as the task runs.
struct ThreadContext {
  GMainContext* context = g_main_context_new();
  ThreadContext() { g_main_context_push_thread_default(context); }
  ~ThreadContext() {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
};

// The uinput loop and the D-Bus loop: one event at a time until the queue closes.
template <class Inject>
asio::awaitable<void> event_loop(ItemReceiver& queue, SharedCells& cells, std::string_view not_injected,
                                 Inject inject) {
  while (auto item = co_await queue.async_receive()) {
    if (dropped(*item, cells)) continue;
    if (auto r = inject(item->event); !r)
      runtime::log_event(kTarget, spdlog::level::debug, not_injected, runtime::kv("err", fmt::format("{}", r.error())));
  }
}

asio::awaitable<void> uinput_loop(ItemReceiver& queue, SharedCells& cells, uinput::UinputBackend& devices) {
  co_await event_loop(queue, cells, "evento uinput não injetado",
                      [&](const InjectEvent& e) { return devices.inject_one(e); });
  absolute_pointer_ready().store(false);
}

asio::awaitable<void> run_uinput(ItemReceiver& queue, SharedCells& cells) {
  auto devices = uinput::UinputBackend::create();
  if (!devices) {
    runtime::log_event(kTarget, spdlog::level::warn,
                       "uinput indisponível (sem /dev/uinput): controle Wayland desligado");
    queue.close();
    co_return;
  }
  co_await uinput_loop(queue, cells, *devices);
}

asio::awaitable<void> run(asio::io_context& io, ItemReceiver queue, std::shared_ptr<SharedCells> cells) {
  ThreadContext context;
  auto portal = RemoteDesktop::open();
  if (!portal) {
    warn("portal RemoteDesktop indisponível; tentando uinput", portal.error());
    co_await run_uinput(queue, *cells);
    co_return;
  }
  if (auto s = portal->create_session(); !s) {
    warn("sessão do RemoteDesktop; tentando uinput", s.error());
    co_await run_uinput(queue, *cells);
    co_return;
  }
  if (auto s = portal->select_devices(); !s) {
    warn("RemoteDesktop select_devices", s.error());
    co_return;
  }
  auto started = portal->start();
  if (!started) {
    warn(started.error().refused ? "RemoteDesktop start recusado" : "RemoteDesktop start", started.error().text);
    co_return;
  }
  runtime::log_event(kTarget, spdlog::level::info, "portal RemoteDesktop iniciado", runtime::kv("devices", *started));
  auto eis = portal->connect_to_eis();
  if (!eis) {
    runtime::log_event(kTarget, spdlog::level::info, "portal sem EIS; tentando uinput antes do D-Bus",
                       runtime::kv("err", eis.error()));
    if (auto devices = uinput::UinputBackend::create()) {
      co_await uinput_loop(queue, *cells, *devices);
    } else {
      co_await event_loop(queue, *cells, "evento Wayland não injetado",
                          [&](const InjectEvent& e) { return portal->notify(e); });
    }
    co_return;
  }
  const int flags = ::fcntl(eis->get(), F_GETFL);
  std::optional<EiDriver> driver;
  if (flags < 0 || ::fcntl(eis->get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    warn("socket EIS do portal; tentando uinput", std::strerror(errno));
    co_await run_uinput(queue, *cells);
    co_return;
  }
  std::string failed;
  try {
    driver.emplace(asio::posix::stream_descriptor(io, eis->release()), "zorvane-app");
  } catch (const std::exception& e) {
    failed = e.what();
  }
  if (!driver) {
    warn("socket EIS do portal; tentando uinput", failed);
    co_await run_uinput(queue, *cells);
    co_return;
  }
  if (auto h = co_await handshake(*driver); !h) {
    warn("handshake EIS; tentando uinput", h.error());
    driver.reset();
    co_await run_uinput(queue, *cells);
    co_return;
  }
  EisState state;
  state.cells = cells;
  co_await eis_loop(state, *driver, queue);
  // The portal session closes with `portal` at the end of the task.
}

}  // namespace

InjectResult WaylandBackend::inject(std::span<const InjectEvent> batch) {
  // No path of the thread types text: say so now instead of reporting success for nothing.
  for (const auto& e : batch)
    if (std::holds_alternative<event::Text>(e)) return unsupported();
  for (const auto& e : batch) {
    if (!queue_.try_send(QueueItem{e, cells_->next_number.fetch_add(1)})) return unsupported();
  }
  if (queue_.is_closed()) return unsupported();
  return {};
}

bool WaylandBackend::is_own_window(const FocusProbe& probe) {
  const auto& flags = own_window_flags();
  return probe.kind == FocusProbe::Kind::KeyboardFocus ? flags.keyboard_focus.load() : flags.pointer_inside.load();
}

void WaylandBackend::set_region(const ScreenRect& rect) {
  std::lock_guard lock(cells_->region_mutex);
  cells_->region = rect;
}

void WaylandBackend::drop_queued() {
  cells_->drop_below.store(cells_->next_number.load());
}

void thread_main(ItemReceiver queue, std::shared_ptr<SharedCells> cells) {
  runtime::RuntimeFailure failure{spdlog::level::warn, std::string(kTarget), "runtime do controle Wayland", {}};
  try {
    runtime::run_runtime(failure, [queue = std::move(queue), cells = std::move(cells)](asio::io_context& io) mutable {
      return run(io, std::move(queue), std::move(cells));
    });
  } catch (const std::exception& e) {
    warn("runtime do controle Wayland", e.what());
  }
}

std::unique_ptr<WaylandBackend> spawn() {
  auto [tx, rx] = runtime::unbounded<QueueItem>();
  auto cells = std::make_shared<SharedCells>();
  auto started = runtime::spawn_detached(
      "input-wayland", [rx = std::move(rx), cells]() mutable { thread_main(std::move(rx), std::move(cells)); });
  if (!started) {
    runtime::log_event(kTarget, spdlog::level::warn, "thread do controle Wayland",
                       runtime::kv("err", fmt::format("{}", started.error())));
    return nullptr;
  }
  return std::make_unique<WaylandBackend>(std::move(tx), std::move(cells));
}

}  // namespace zorvane::input::wayland
