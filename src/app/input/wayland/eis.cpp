#include "app/input/wayland/eis.hpp"

#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <random>

#include "app/input/wayland/remote_desktop.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/queue_async.hpp"
#include "base/overloaded.hpp"

namespace zorvane::input::wayland {

namespace {

constexpr std::string_view kTarget = "zorvane_app::input::wayland";
constexpr std::size_t kMaxFds = 16;

std::uint64_t monotonic_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec) / 1000ULL;
}

bool has_absolute(const EisState& state) {
  return std::any_of(state.devices.begin(), state.devices.end(),
                     [](const EisDevice& d) { return d.resumed && d.info.pointer_absolute != 0; });
}

}  // namespace

std::pair<float, float> absolute_point(std::uint32_t x, std::uint32_t y, std::int64_t left, std::int64_t top,
                                       std::uint32_t width, std::uint32_t height) {
  auto axis = [](std::uint32_t v, std::int64_t origin, std::uint32_t size) {
    const float span = size > 0 ? static_cast<float>(size) - 1.0f : 0.0f;
    return static_cast<float>(origin) + static_cast<float>(std::min<std::uint32_t>(v, 65535)) / 65535.0f * span;
  };
  return {axis(x, left, width), axis(y, top, height)};
}

std::expected<bool, std::string> EiDriver::read_ready() {
  for (;;) {
    std::uint8_t buffer[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    iovec iov{buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket_.native_handle(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    std::vector<runtime::UniqueFd> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        fds.emplace_back(fd);
      }
    }
    if (n == 0) return false;
    client_.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), std::move(fds));
    if ((msg.msg_flags & MSG_CTRUNC) != 0) return std::unexpected(std::string("descritores demais numa mensagem"));
  }
}

asio::awaitable<std::expected<bool, std::string>> EiDriver::read() {
  co_await socket_.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
  co_return read_ready();
}

asio::awaitable<std::expected<void, std::string>> EiDriver::flush() {
  while (!client_.output().empty()) {
    const auto& out = client_.output();
    const ssize_t n = ::send(socket_.native_handle(), out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        co_await socket_.async_wait(asio::posix::stream_descriptor::wait_write, asio::use_awaitable);
        continue;
      }
      co_return std::unexpected(std::string(std::strerror(errno)));
    }
    client_.consume_output(static_cast<std::size_t>(n));
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> handshake(EiDriver& driver) {
  while (!driver.client().connected()) {
    auto more = co_await driver.read();
    if (!more) co_return std::unexpected(more.error());
    // Up to the connection: what follows it is the loop's.
    while (!driver.client().connected()) {
      auto e = driver.client().next();
      if (!e) co_return std::unexpected(e.error().text);
      if (!*e) break;
      if (std::holds_alternative<ei::event::Disconnected>(**e))
        co_return std::unexpected(std::string("o servidor EIS recusou o cliente"));
    }
    if (!*more && !driver.client().connected())
      co_return std::unexpected(std::string("o servidor EIS fechou a conexão"));
    if (auto f = co_await driver.flush(); !f) co_return std::unexpected(f.error());
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<InjectResult> inject_eis(EisState& state, EiDriver& driver, const InjectEvent& event) {
  if (std::holds_alternative<event::Text>(event)) co_return unsupported();
  auto need = std::visit(overloaded{
                             [](const event::Key&) { return &ei::DeviceInfo::keyboard; },
                             [](const event::Text&) { return &ei::DeviceInfo::keyboard; },
                             [](const event::Motion&) { return &ei::DeviceInfo::pointer; },
                             [](const event::Absolute&) { return &ei::DeviceInfo::pointer_absolute; },
                             [](const event::Button&) { return &ei::DeviceInfo::button; },
                             [](const event::WheelV&) { return &ei::DeviceInfo::scroll; },
                             [](const event::WheelH&) { return &ei::DeviceInfo::scroll; },
                         },
                         event);
  // A device is used only while resumed: a paused one may drop what it gets.
  auto it = std::find_if(state.devices.begin(), state.devices.end(),
                         [&](const EisDevice& d) { return d.resumed && d.info.*need != 0; });
  if (it == state.devices.end()) co_return unsupported();
  const ei::DeviceInfo& dev = it->info;
  auto& client = driver.client();
  bool sent = std::visit(
      overloaded{
          [&](const event::Key& k) {
            const auto code = scancode_to_evdev(k.scancode, k.extended);
            if (!code) return false;
            client.key(dev.keyboard, *code, k.pressed);
            return true;
          },
          [&](const event::Text&) { return false; },
          [&](const event::Motion& m) {
            client.motion_relative(dev.pointer, static_cast<float>(m.dx), static_cast<float>(m.dy));
            return true;
          },
          [&](const event::Absolute& a) {
            const auto x =
                static_cast<std::uint32_t>(std::clamp<std::int64_t>(static_cast<std::int32_t>(a.x), 0, 65535));
            const auto y =
                static_cast<std::uint32_t>(std::clamp<std::int64_t>(static_cast<std::int32_t>(a.y), 0, 65535));
            std::pair<float, float> p;
            if (auto rect = state.cells->read_region()) {
              p = absolute_point(x, y, rect->x, rect->y, rect->width, rect->height);
            } else if (!dev.regions.empty()) {
              const auto& r = dev.regions.front();
              p = absolute_point(x, y, r.x, r.y, r.width, r.height);
            } else {
              return false;
            }
            client.motion_absolute(dev.pointer_absolute, p.first, p.second);
            return true;
          },
          [&](const event::Button& b) {
            client.button(dev.button, 0x110U | b.index, b.pressed);
            return true;
          },
          // EI's vertical axis is positive down, the wire's positive up.
          [&](const event::WheelV& w) {
            client.scroll_discrete(dev.scroll, 0, -w.amount);
            return true;
          },
          [&](const event::WheelH& w) {
            client.scroll_discrete(dev.scroll, w.amount, 0);
            return true;
          },
      },
      event);
  if (!sent) co_return unsupported();
  client.frame(dev.id, monotonic_us());
  if (auto f = co_await driver.flush(); !f) {
    runtime::log_event(kTarget, spdlog::level::debug, "flush do EIS", runtime::kv("e", f.error()));
    co_return unsupported();
  }
  co_return InjectResult{};
}

asio::awaitable<void> on_eis_event(EisState& state, EiDriver& driver, const ei::Event& e) {
  auto& client = driver.client();
  bool flush = false;
  std::visit(
      overloaded{
          [&](const ei::event::Connected&) {},
          [&](const ei::event::SeatAdded& s) {
            std::uint64_t mask = 0;
            for (const char* name : {"ei_pointer", "ei_pointer_absolute", "ei_keyboard", "ei_scroll", "ei_button"}) {
              if (auto it = s.capabilities.find(name); it != s.capabilities.end()) mask |= it->second;
            }
            client.bind(s.id, mask);
            flush = true;
          },
          [&](const ei::event::SeatRemoved&) {},
          [&](const ei::event::DeviceAdded& d) {
            const auto& i = d.device;
            if (i.pointer == 0 && i.pointer_absolute == 0 && i.keyboard == 0 && i.button == 0 && i.scroll == 0) return;
            // A new device starts paused: emulation starts when it resumes.
            state.devices.push_back(EisDevice{i, false});
          },
          [&](const ei::event::DeviceRemoved& d) {
            std::erase_if(state.devices, [&](const EisDevice& r) { return r.info.id == d.id; });
            absolute_pointer_ready().store(has_absolute(state));
          },
          [&](const ei::event::DeviceResumed& d) {
            for (auto& r : state.devices) {
              if (r.info.id != d.id || r.resumed) continue;
              r.resumed = true;
              state.ever_resumed = true;
              client.start_emulating(r.info.id, ++state.sequence);
              flush = true;
            }
            absolute_pointer_ready().store(has_absolute(state));
          },
          [&](const ei::event::DevicePaused& d) {
            // The server released what the device held; nothing of it is replayed.
            for (auto& r : state.devices)
              if (r.info.id == d.id) r.resumed = false;
            absolute_pointer_ready().store(has_absolute(state));
          },
          [&](const ei::event::Disconnected& d) {
            absolute_pointer_ready().store(false);
            runtime::log_event(kTarget, spdlog::level::debug, "EIS desconectado",
                               runtime::kv("disconnected", fmt::format("{} {}", d.reason, d.explanation)));
          },
      },
      e);
  if (flush) {
    if (auto f = co_await driver.flush(); !f)
      runtime::log_event(kTarget, spdlog::level::debug, "flush do EIS", runtime::kv("e", f.error()));
  }
}

namespace {

asio::awaitable<void> take(EisState& state, EiDriver& driver, QueueItem item) {
  if (dropped(item, *state.cells)) co_return;
  if (!state.ever_resumed) {
    state.pending.push_back(std::move(item));
    co_return;
  }
  if (auto r = co_await inject_eis(state, driver, item.event); !r)
    runtime::log_event(kTarget, spdlog::level::debug, "evento EIS não injetado",
                       runtime::kv("err", fmt::format("{}", r.error())));
}

asio::awaitable<void> drain_pending(EisState& state, EiDriver& driver) {
  while (state.ever_resumed && !state.pending.empty()) {
    QueueItem item = std::move(state.pending.front());
    state.pending.pop_front();
    if (dropped(item, *state.cells)) continue;
    if (auto r = co_await inject_eis(state, driver, item.event); !r)
      runtime::log_event(kTarget, spdlog::level::debug, "evento EIS em espera não injetado",
                         runtime::kv("err", fmt::format("{}", r.error())));
  }
}

// Handles every whole message read so far; false when the stream is over.
asio::awaitable<bool> handle_events(EisState& state, EiDriver& driver) {
  for (;;) {
    auto e = driver.client().next();
    if (!e) {
      runtime::log_event(kTarget, spdlog::level::debug, "EIS desconectado",
                         runtime::kv("disconnected", e.error().text));
      co_return false;
    }
    if (!*e) {
      // Answers the client queued by itself (a ping's done) go out now.
      if (!driver.client().output().empty()) {
        if (auto f = co_await driver.flush(); !f)
          runtime::log_event(kTarget, spdlog::level::debug, "flush do EIS", runtime::kv("e", f.error()));
      }
      co_return true;
    }
    co_await on_eis_event(state, driver, **e);
    co_await drain_pending(state, driver);
  }
}

}  // namespace

asio::awaitable<void> eis_loop(EisState& state, EiDriver& driver, ItemReceiver& queue) {
  using namespace asio::experimental::awaitable_operators;
  std::minstd_rand coin(std::random_device{}());
  // What the handshake's last read brought along.
  if (!co_await handle_events(state, driver)) co_return;
  for (;;) {
    // Both ready: the side looked at first is chosen at random, so neither starves the other.
    const bool queue_first = (coin() & 1U) != 0;
    bool queue_closed = false;
    bool stream_over = false;
    auto poll_queue = [&]() -> asio::awaitable<void> {
      for (int n = 0; n < 64; ++n) {
        auto item = queue.try_receive();
        if (!item) {
          queue_closed = item.error() == runtime::ReceiveFailure::Closed;
          co_return;
        }
        co_await take(state, driver, std::move(*item));
      }
    };
    auto poll_stream = [&]() -> asio::awaitable<void> {
      auto more = driver.read_ready();
      if (!more) {
        stream_over = true;
        co_return;
      }
      // What arrived before the end of the stream (a disconnection, say) is handled first.
      if (!co_await handle_events(state, driver) || !*more) stream_over = true;
    };
    if (queue_first) {
      co_await poll_queue();
      if (!queue_closed) co_await poll_stream();
    } else {
      co_await poll_stream();
      if (!stream_over) co_await poll_queue();
    }
    if (stream_over) co_return;
    if (queue_closed) {
      // The back-end is gone: what it queued last (its releases) is in; end the connection.
      co_await drain_pending(state, driver);
      driver.client().disconnect();
      (void)co_await driver.flush();
      co_return;
    }
    auto woke = co_await (queue.async_receive() ||
                          driver.socket().async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable));
    if (woke.index() == 0) {
      auto& item = std::get<0>(woke);
      if (!item) {
        co_await drain_pending(state, driver);
        driver.client().disconnect();
        (void)co_await driver.flush();
        co_return;
      }
      co_await take(state, driver, std::move(*item));
    }
  }
}

}  // namespace zorvane::input::wayland
