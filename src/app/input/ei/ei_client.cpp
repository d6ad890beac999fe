#include "app/input/ei/ei_client.hpp"

#include <cstring>
#include <utility>

namespace zorvane::input::ei {

namespace {

constexpr std::size_t kHeader = 16;

// The interfaces this client announces, all at version 1.
constexpr const char* kInterfaces[] = {"ei_connection", "ei_callback", "ei_pingpong",         "ei_seat",
                                       "ei_device",     "ei_pointer",  "ei_pointer_absolute", "ei_scroll",
                                       "ei_button",     "ei_keyboard"};

// Request opcodes.
namespace req {
constexpr std::uint32_t kHandshakeVersion = 0, kFinish = 1, kContextType = 2, kName = 3, kInterfaceVersion = 4;
constexpr std::uint32_t kConnectionDisconnect = 1;
constexpr std::uint32_t kPingpongDone = 0;
constexpr std::uint32_t kSeatBind = 1;
constexpr std::uint32_t kDeviceStartEmulating = 1, kDeviceFrame = 3;
constexpr std::uint32_t kPointerMotionRelative = 1;
constexpr std::uint32_t kPointerAbsoluteMotionAbsolute = 1;
constexpr std::uint32_t kScrollDiscrete = 2;
constexpr std::uint32_t kButtonButton = 1;
constexpr std::uint32_t kKeyboardKey = 1;
}  // namespace req

class Args {
 public:
  Args& u32(std::uint32_t v) { return put(&v, 4); }
  Args& i32(std::int32_t v) { return put(&v, 4); }
  Args& u64(std::uint64_t v) { return put(&v, 8); }
  Args& f32(float v) { return put(&v, 4); }
  Args& str(std::string_view s) {
    const auto len = static_cast<std::uint32_t>(s.size() + 1);
    u32(len);
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
    while (bytes_.size() % 4 != 0)
      bytes_.push_back(0);
    return *this;
  }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  Args& put(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
    return *this;
  }
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

// The arguments of one received message; reading past its end fails.
class Client::Reader {
 public:
  Reader(std::span<const std::uint8_t> body, std::deque<runtime::UniqueFd>& fds) : body_(body), fds_(fds) {}
  bool ok() const { return ok_; }

  std::uint32_t u32() { return get<std::uint32_t>(); }
  std::int32_t i32() { return get<std::int32_t>(); }
  std::uint64_t u64() { return get<std::uint64_t>(); }
  float f32() { return get<float>(); }
  std::string str() {
    const std::uint32_t len = u32();
    if (!ok_ || len == 0) return {};
    const std::size_t padded = (static_cast<std::size_t>(len) + 3) & ~std::size_t{3};
    if (padded > body_.size() - pos_ || body_[pos_ + len - 1] != 0) {
      ok_ = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(body_.data() + pos_), len - 1);
    pos_ += padded;
    return s;
  }
  runtime::UniqueFd fd() {
    if (fds_.empty()) {
      ok_ = false;
      return {};
    }
    auto fd = std::move(fds_.front());
    fds_.pop_front();
    return fd;
  }

 private:
  template <class T>
  T get() {
    T v{};
    if (!ok_ || body_.size() - pos_ < sizeof v) {
      ok_ = false;
      return v;
    }
    std::memcpy(&v, body_.data() + pos_, sizeof v);
    pos_ += sizeof v;
    return v;
  }
  std::span<const std::uint8_t> body_;
  std::deque<runtime::UniqueFd>& fds_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

Client::Client(std::string name) : name_(std::move(name)) {
  objects_[0] = Object{Iface::Handshake};
}

void Client::feed(std::span<const std::uint8_t> bytes, std::vector<runtime::UniqueFd> fds) {
  if (in_pos_ > 0 && (in_pos_ == in_.size() || in_pos_ > kMaxMessage)) {
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(in_pos_));
    in_pos_ = 0;
  }
  in_.insert(in_.end(), bytes.begin(), bytes.end());
  for (auto& fd : fds)
    fds_.push_back(std::move(fd));
}

void Client::consume_output(std::size_t n) {
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(std::min(n, out_.size())));
}

void Client::request(std::uint64_t id, std::uint32_t opcode, std::span<const std::uint8_t> args) {
  if (disconnected_) return;
  const auto len = static_cast<std::uint32_t>(kHeader + args.size());
  std::uint8_t header[kHeader];
  std::memcpy(header, &id, 8);
  std::memcpy(header + 8, &len, 4);
  std::memcpy(header + 12, &opcode, 4);
  out_.insert(out_.end(), header, header + kHeader);
  out_.insert(out_.end(), args.begin(), args.end());
}

void Client::begin_handshake() {
  handshake_sent_ = true;
  request(0, req::kHandshakeVersion, Args().u32(1).bytes());
  request(0, req::kContextType, Args().u32(kContextSender).bytes());
  request(0, req::kName, Args().str(name_).bytes());
  for (const char* name : kInterfaces)
    request(0, req::kInterfaceVersion, Args().str(name).u32(1).bytes());
  request(0, req::kFinish, {});
}

std::expected<std::optional<Event>, Error> Client::next() {
  for (;;) {
    const std::size_t available = in_.size() - in_pos_;
    if (available < kHeader) return std::nullopt;
    const std::uint8_t* h = in_.data() + in_pos_;
    std::uint64_t id = 0;
    std::uint32_t len = 0;
    std::uint32_t opcode = 0;
    std::memcpy(&id, h, 8);
    std::memcpy(&len, h + 8, 4);
    std::memcpy(&opcode, h + 12, 4);
    if (len < kHeader || len % 4 != 0 || len > kMaxMessage)
      return std::unexpected(Error{"EI: mensagem de tamanho inválido " + std::to_string(len)});
    if (available < len) return std::nullopt;
    std::span<const std::uint8_t> body(h + kHeader, len - kHeader);
    in_pos_ += len;
    auto it = objects_.find(id);
    // Events for an object already gone (or never known) are skipped whole.
    if (it == objects_.end()) continue;
    Reader args(body, fds_);
    const Object object = it->second;
    auto result = dispatch(id, object, opcode, args);
    if (!result) return result;
    if (!args.ok()) return std::unexpected(Error{"EI: argumentos incompletos"});
    if (*result) return result;
  }
}

std::expected<std::optional<Event>, Error> Client::dispatch(std::uint64_t id, const Object& object,
                                                            std::uint32_t opcode, Reader& args) {
  auto serial = [&](std::uint32_t s) {
    if (args.ok()) last_serial_ = s;
  };
  auto add = [&](std::uint64_t new_id, Iface iface, std::uint64_t parent = 0) {
    if (!args.ok()) return;
    objects_[new_id] = Object{iface, parent};
  };
  switch (object.iface) {
    case Iface::Handshake:
      if (opcode == 0) {  // handshake_version
        (void)args.u32();
        if (!handshake_sent_) begin_handshake();
      } else if (opcode == 1) {  // interface_version
        (void)args.str();
        (void)args.u32();
      } else if (opcode == 2) {  // connection
        serial(args.u32());
        const std::uint64_t conn = args.u64();
        (void)args.u32();
        if (!args.ok()) break;
        add(conn, Iface::Connection);
        connection_ = conn;
        objects_.erase(0);
        return Event{event::Connected{}};
      }
      break;
    case Iface::Connection:
      if (opcode == 0) {  // disconnected
        serial(args.u32());
        event::Disconnected d;
        d.reason = args.u32();
        d.explanation = args.str();
        if (!args.ok()) break;
        disconnected_ = true;
        return Event{std::move(d)};
      }
      if (opcode == 1) {  // seat
        const std::uint64_t seat = args.u64();
        (void)args.u32();
        add(seat, Iface::Seat);
        seat_caps_[seat];
      } else if (opcode == 2) {  // invalid_object
        serial(args.u32());
        (void)args.u64();
      } else if (opcode == 3) {  // ping: answered at once
        const std::uint64_t ping = args.u64();
        (void)args.u32();
        if (args.ok()) request(ping, req::kPingpongDone, Args().u64(0).bytes());
      }
      break;
    case Iface::Callback:
    case Iface::Pingpong:
      if (opcode == 0 && object.iface == Iface::Callback) {
        (void)args.u64();
        objects_.erase(id);
      }
      break;
    case Iface::Seat:
      if (opcode == 0) {  // destroyed
        serial(args.u32());
        objects_.erase(id);
        seat_caps_.erase(id);
        return Event{event::SeatRemoved{id}};
      }
      if (opcode == 1) {  // name
        (void)args.str();
      } else if (opcode == 2) {  // capability
        const std::uint64_t mask = args.u64();
        std::string name = args.str();
        if (args.ok()) seat_caps_[id][std::move(name)] = mask;
      } else if (opcode == 3) {  // done
        return Event{event::SeatAdded{id, seat_caps_[id]}};
      } else if (opcode == 4) {  // device
        const std::uint64_t dev = args.u64();
        (void)args.u32();
        add(dev, Iface::Device);
        if (args.ok()) {
          DeviceInfo info;
          info.id = dev;
          devices_[dev] = std::move(info);
        }
      }
      break;
    case Iface::Device: {
      auto& info = devices_[id];
      info.id = id;
      switch (opcode) {
        case 0:  // destroyed
          serial(args.u32());
          for (auto it = objects_.begin(); it != objects_.end();) {
            it = it->second.parent == id ? objects_.erase(it) : std::next(it);
          }
          objects_.erase(id);
          devices_.erase(id);
          return Event{event::DeviceRemoved{id}};
        case 1:  // name
          info.name = args.str();
          break;
        case 2:  // device_type
          (void)args.u32();
          break;
        case 3:  // dimensions
          (void)args.u32();
          (void)args.u32();
          break;
        case 4: {  // region
          Region r;
          r.x = args.u32();
          r.y = args.u32();
          r.width = args.u32();
          r.height = args.u32();
          (void)args.f32();
          if (args.ok()) info.regions.push_back(r);
          break;
        }
        case 5: {  // interface
          const std::uint64_t obj = args.u64();
          const std::string name = args.str();
          (void)args.u32();
          if (!args.ok()) break;
          struct Known {
            const char* name;
            Iface iface;
            std::uint64_t DeviceInfo::*slot;
          };
          static constexpr Known kKnown[] = {
              {"ei_pointer", Iface::Pointer, &DeviceInfo::pointer},
              {"ei_pointer_absolute", Iface::PointerAbsolute, &DeviceInfo::pointer_absolute},
              {"ei_scroll", Iface::Scroll, &DeviceInfo::scroll},
              {"ei_button", Iface::Button, &DeviceInfo::button},
              {"ei_keyboard", Iface::Keyboard, &DeviceInfo::keyboard},
              {"ei_touchscreen", Iface::Touchscreen, &DeviceInfo::touchscreen},
          };
          for (const auto& k : kKnown) {
            if (name == k.name) {
              add(obj, k.iface, id);
              info.*(k.slot) = obj;
            }
          }
          break;
        }
        case 6:  // done
          return Event{event::DeviceAdded{info}};
        case 7:  // resumed
          serial(args.u32());
          return Event{event::DeviceResumed{id}};
        case 8:  // paused
          serial(args.u32());
          return Event{event::DevicePaused{id}};
        case 9:  // start_emulating (receivers only)
          serial(args.u32());
          (void)args.u32();
          break;
        case 10:  // stop_emulating
          serial(args.u32());
          break;
        case 11:  // frame
          serial(args.u32());
          (void)args.u64();
          break;
        default:
          break;
      }
      break;
    }
    case Iface::Keyboard:
      if (opcode == 1) {  // keymap: its descriptor is not needed
        (void)args.u32();
        (void)args.u32();
        runtime::UniqueFd keymap = args.fd();
        break;
      }
      if (opcode == 3) {  // modifiers
        serial(args.u32());
        break;
      }
      [[fallthrough]];
    case Iface::Pointer:
    case Iface::PointerAbsolute:
    case Iface::Scroll:
    case Iface::Button:
    case Iface::Touchscreen:
      if (opcode == 0) {  // destroyed
        serial(args.u32());
        auto dev = devices_.find(object.parent);
        if (dev != devices_.end()) {
          for (auto* slot : {&dev->second.pointer, &dev->second.pointer_absolute, &dev->second.scroll,
                             &dev->second.button, &dev->second.keyboard, &dev->second.touchscreen})
            if (*slot == id) *slot = 0;
        }
        objects_.erase(id);
      }
      break;
  }
  return std::nullopt;
}

void Client::bind(std::uint64_t seat, std::uint64_t capabilities) {
  request(seat, req::kSeatBind, Args().u64(capabilities).bytes());
}

void Client::start_emulating(std::uint64_t device, std::uint32_t sequence) {
  request(device, req::kDeviceStartEmulating, Args().u32(last_serial_).u32(sequence).bytes());
}

void Client::frame(std::uint64_t device, std::uint64_t timestamp_us) {
  request(device, req::kDeviceFrame, Args().u32(last_serial_).u64(timestamp_us).bytes());
}

void Client::key(std::uint64_t keyboard, std::uint32_t code, bool pressed) {
  request(keyboard, req::kKeyboardKey, Args().u32(code).u32(pressed ? 1 : 0).bytes());
}

void Client::motion_relative(std::uint64_t pointer, float dx, float dy) {
  request(pointer, req::kPointerMotionRelative, Args().f32(dx).f32(dy).bytes());
}

void Client::motion_absolute(std::uint64_t pointer_absolute, float x, float y) {
  request(pointer_absolute, req::kPointerAbsoluteMotionAbsolute, Args().f32(x).f32(y).bytes());
}

void Client::button(std::uint64_t button, std::uint32_t code, bool pressed) {
  request(button, req::kButtonButton, Args().u32(code).u32(pressed ? 1 : 0).bytes());
}

void Client::scroll_discrete(std::uint64_t scroll, std::int32_t x, std::int32_t y) {
  request(scroll, req::kScrollDiscrete, Args().i32(x).i32(y).bytes());
}

void Client::disconnect() {
  if (connection_ == 0 || disconnected_) return;
  request(connection_, req::kConnectionDisconnect, {});
  disconnected_ = true;
}

}  // namespace zorvane::input::ei
