#pragma once
// Injection through the compositor's EIS server: the EI client on the portal's socket, the devices the server
// offers, and the events of the queue turned into EI requests, each closed with a frame and flushed at once.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/input/ei/ei_client.hpp"
#include "app/input/wayland/queue_item.hpp"

namespace zorvane::input::wayland {

namespace asio = boost::asio;

// The socket and the client: reads what the server sent, writes what the client queued.
class EiDriver {
 public:
  EiDriver(asio::posix::stream_descriptor socket, std::string name)
      : socket_(std::move(socket)), client_(std::move(name)) {}
  ei::Client& client() { return client_; }
  asio::posix::stream_descriptor& socket() { return socket_; }
  // Waits until the socket is readable and feeds what it holds; false at the end of the stream.
  asio::awaitable<std::expected<bool, std::string>> read();
  // Reads what is there without waiting; false at the end of the stream.
  std::expected<bool, std::string> read_ready();
  // Writes everything queued, waiting while the socket is full.
  asio::awaitable<std::expected<void, std::string>> flush();

 private:
  asio::posix::stream_descriptor socket_;
  ei::Client client_;
};

struct EisDevice {
  ei::DeviceInfo info;
  bool resumed = false;
};

struct EisState {
  std::vector<EisDevice> devices;
  std::deque<QueueItem> pending;
  // Once a device resumed, input no longer waits for one.
  bool ever_resumed = false;
  // start_emulating's sequence: one counter that only grows.
  std::uint32_t sequence = 0;
  std::shared_ptr<SharedCells> cells;
};

// Handshake: until the connection object arrives.
asio::awaitable<std::expected<void, std::string>> handshake(EiDriver& driver);
// The loop: until the EI stream ends or fails, or the queue closes (then what it held is injected first).
asio::awaitable<void> eis_loop(EisState& state, EiDriver& driver, ItemReceiver& queue);
// One event on the first resumed device with the interface it needs.
asio::awaitable<InjectResult> inject_eis(EisState& state, EiDriver& driver, const InjectEvent& event);
// Keeps the device list up to date; an error ends the loop.
asio::awaitable<void> on_eis_event(EisState& state, EiDriver& driver, const ei::Event& event);

// The region point of an absolute position: left + x ÷ 65535 × (width − 1), likewise for y.
std::pair<float, float> absolute_point(std::uint32_t x, std::uint32_t y, std::int64_t left, std::int64_t top,
                                       std::uint32_t width, std::uint32_t height);

}  // namespace zorvane::input::wayland
