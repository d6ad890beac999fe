#pragma once
// A sender client of the EI protocol (emulated input), without I/O: bytes and received descriptors go in, events
// and the bytes of requests come out. Every interface is spoken at version 1; opcodes are each interface's
// requests and events in declaration order. The wire: a 16-byte header (object id u64, message length u32 with
// the header, opcode u32), then the arguments in native byte order; a string is its length with the NUL (u32),
// the bytes, the NUL and padding to 4 bytes; descriptors travel beside the bytes (SCM_RIGHTS).
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/runtime/unique_fd.hpp"

namespace zorvane::input::ei {

inline constexpr std::uint32_t kContextSender = 2;
// A message longer than this is a broken stream (the protocol's own messages are a few dozen bytes).
inline constexpr std::uint32_t kMaxMessage = 4096;

struct Region {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Region&, const Region&) = default;
};

// A device once the server finished describing it; 0 for an interface it does not offer.
struct DeviceInfo {
  std::uint64_t id = 0;
  std::string name;
  std::uint64_t pointer = 0;
  std::uint64_t pointer_absolute = 0;
  std::uint64_t scroll = 0;
  std::uint64_t button = 0;
  std::uint64_t keyboard = 0;
  std::uint64_t touchscreen = 0;
  std::vector<Region> regions;
};

namespace event {
struct Connected {};
// A seat with the masks of the capabilities it announced, by interface name.
struct SeatAdded {
  std::uint64_t id = 0;
  std::map<std::string, std::uint64_t> capabilities;
};
struct SeatRemoved {
  std::uint64_t id = 0;
};
struct DeviceAdded {
  DeviceInfo device;
};
struct DeviceRemoved {
  std::uint64_t id = 0;
};
struct DeviceResumed {
  std::uint64_t id = 0;
};
struct DevicePaused {
  std::uint64_t id = 0;
};
struct Disconnected {
  std::uint32_t reason = 0;
  std::string explanation;
};
}  // namespace event

using Event = std::variant<event::Connected, event::SeatAdded, event::SeatRemoved, event::DeviceAdded,
                           event::DeviceRemoved, event::DeviceResumed, event::DevicePaused, event::Disconnected>;

struct Error {
  std::string text;
};

class Client {
 public:
  explicit Client(std::string name);

  // Bytes and descriptors read from the socket, in order.
  void feed(std::span<const std::uint8_t> bytes, std::vector<runtime::UniqueFd> fds = {});
  // The next event of the bytes fed so far; none until a whole message is there. Handshake, ping and keymap
  // messages are answered or consumed here.
  std::expected<std::optional<Event>, Error> next();

  // Requests not yet written; the driver writes and then consumes them.
  const std::vector<std::uint8_t>& output() const { return out_; }
  void consume_output(std::size_t n);

  bool connected() const { return connection_ != 0; }
  std::uint32_t last_serial() const { return last_serial_; }

  void bind(std::uint64_t seat, std::uint64_t capabilities);
  void start_emulating(std::uint64_t device, std::uint32_t sequence);
  void frame(std::uint64_t device, std::uint64_t timestamp_us);
  void key(std::uint64_t keyboard, std::uint32_t code, bool pressed);
  void motion_relative(std::uint64_t pointer, float dx, float dy);
  void motion_absolute(std::uint64_t pointer_absolute, float x, float y);
  void button(std::uint64_t button, std::uint32_t code, bool pressed);
  void scroll_discrete(std::uint64_t scroll, std::int32_t x, std::int32_t y);
  // Only once connected; nothing is sent after it.
  void disconnect();

 private:
  enum class Iface : std::uint8_t {
    Handshake,
    Connection,
    Callback,
    Pingpong,
    Seat,
    Device,
    Pointer,
    PointerAbsolute,
    Scroll,
    Button,
    Keyboard,
    Touchscreen,
  };
  struct Object {
    Iface iface;
    std::uint64_t parent = 0;  // the device of an interface object
  };
  class Reader;

  std::expected<std::optional<Event>, Error> dispatch(std::uint64_t id, const Object& object, std::uint32_t opcode,
                                                      Reader& args);
  void request(std::uint64_t id, std::uint32_t opcode, std::span<const std::uint8_t> args);
  void begin_handshake();

  std::string name_;
  std::vector<std::uint8_t> in_;
  std::size_t in_pos_ = 0;
  std::deque<runtime::UniqueFd> fds_;
  std::vector<std::uint8_t> out_;
  std::map<std::uint64_t, Object> objects_;
  std::map<std::uint64_t, std::map<std::string, std::uint64_t>> seat_caps_;
  std::map<std::uint64_t, DeviceInfo> devices_;
  std::uint64_t connection_ = 0;
  std::uint32_t last_serial_ = 0;
  bool handshake_sent_ = false;
  bool disconnected_ = false;
};

}  // namespace zorvane::input::ei
