#include "protocol/control.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "protocol/utf8.hpp"

namespace zorvane::protocol::control {
namespace {

// Wire tags; they are not the kind indices.
enum Tag : std::uint8_t {
  kTagPing = 1,
  kTagPong = 2,
  kTagKeyDown = 16,
  kTagKeyUp = 17,
  kTagMouseMove = 18,
  kTagMouseAbs = 19,
  kTagButton = 20,
  kTagWheel = 21,
  kTagReleaseAll = 22,
  kTagGamepad = 23,
  kTagInjected = 24,
  kTagRumble = 25,
  kTagGamepadUnavailable = 26,
  kTagInputBlocked = 27,
  kTagInputRefused = 28,
  kTagHostStats = 29,
  kTagText = 30,
  kTagCursorPos = 32,
  kTagCursorShape = 33,
  kTagSwitchMonitor = 34,
};

constexpr std::uint16_t kAbsent = 0xFFFF;
constexpr std::uint16_t kMaxPresent = 0xFFFE;

constexpr std::array<std::string_view, kKindCount> kKindNames = {
    "ping",          "pong",          "key_down",   "key_up",      "mouse_move",
    "mouse_abs",     "button",        "wheel",      "release_all", "switch_monitor",
    "gamepad",       "text",          "injected",   "rumble",      "gamepad_unavailable",
    "input_blocked", "input_refused", "host_stats", "cursor_pos",  "cursor_shape",
};

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { little_endian(v, 2); }
  void u32(std::uint32_t v) { little_endian(v, 4); }
  void u64(std::uint64_t v) { little_endian(v, 8); }
  void i8(std::int8_t v) { u8(static_cast<std::uint8_t>(v)); }
  void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  // A present value never reads back as absent.
  void opt_u16(const std::optional<std::uint16_t>& v) { u16(v ? std::min(*v, kMaxPresent) : kAbsent); }
  void bytes(const std::uint8_t* data, std::size_t n) { out_.insert(out_.end(), data, data + n); }

 private:
  void little_endian(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
      out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t>& out_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - pos_; }

  bool u8(std::uint8_t& v) {
    if (remaining() < 1) return false;
    v = bytes_[pos_++];
    return true;
  }
  bool u16(std::uint16_t& v) { return little_endian(v); }
  bool u32(std::uint32_t& v) { return little_endian(v); }
  bool u64(std::uint64_t& v) { return little_endian(v); }
  bool i8(std::int8_t& v) {
    std::uint8_t raw = 0;
    if (!u8(raw)) return false;
    v = static_cast<std::int8_t>(raw);
    return true;
  }
  bool i16(std::int16_t& v) {
    std::uint16_t raw = 0;
    if (!u16(raw)) return false;
    v = static_cast<std::int16_t>(raw);
    return true;
  }
  bool boolean(bool& v) {
    std::uint8_t raw = 0;
    if (!u8(raw)) return false;
    v = raw != 0;
    return true;
  }
  bool opt_u16(std::optional<std::uint16_t>& v) {
    std::uint16_t raw = 0;
    if (!u16(raw)) return false;
    v = raw == kAbsent ? std::nullopt : std::optional<std::uint16_t>(raw);
    return true;
  }
  // The caller has checked that `n` bytes remain.
  std::span<const std::uint8_t> take(std::size_t n) {
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  template <typename T>
  bool little_endian(T& v) {
    if (remaining() < sizeof(T)) return false;
    T result = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      result |= static_cast<T>(static_cast<T>(bytes_[pos_ + i]) << (8 * i));
    pos_ += sizeof(T);
    v = result;
    return true;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

void write_stats(Writer& w, const HostWindowStats& s) {
  w.u16(s.window_ms);
  w.u16(s.target_fps);
  w.opt_u16(s.captured);
  w.opt_u16(s.skipped);
  w.u16(s.sent);
  w.u16(s.dropped_packets);
  w.opt_u16(s.encode_p50);
  w.opt_u16(s.host_p50);
  w.opt_u16(s.host_p95);
  w.opt_u16(s.send_wait);
  w.u32(s.bitrate_kbps);
  w.opt_u16(s.uplink_loss);
  w.opt_u16(s.uplink_rtt);
  w.u16(s.keyframe_requests);
}

bool read_stats(Reader& r, HostWindowStats& s) {
  return r.u16(s.window_ms) && r.u16(s.target_fps) && r.opt_u16(s.captured) && r.opt_u16(s.skipped) && r.u16(s.sent) &&
         r.u16(s.dropped_packets) && r.opt_u16(s.encode_p50) && r.opt_u16(s.host_p50) && r.opt_u16(s.host_p95) &&
         r.opt_u16(s.send_wait) && r.u32(s.bitrate_kbps) && r.opt_u16(s.uplink_loss) && r.opt_u16(s.uplink_rtt) &&
         r.u16(s.keyframe_requests);
}

// The longest prefix of at most kMaxTextLen bytes that does not end inside a character.
std::size_t text_cut(const std::string& text) {
  const std::size_t n = text.size();
  std::size_t c = std::min(n, kMaxTextLen);
  while (c > 0 && c < n && (static_cast<std::uint8_t>(text[c]) & 0xC0) == 0x80)
    --c;
  return c;
}

void encode_message(Writer& w, const Ping& m) {
  w.u8(kTagPing);
  w.u32(m.seq);
  w.u64(m.sent_us);
}
void encode_message(Writer& w, const Pong& m) {
  w.u8(kTagPong);
  w.u32(m.seq);
  w.u64(m.echo_us);
  w.u64(m.reply_us);
}
void encode_message(Writer& w, const KeyDown& m) {
  w.u8(kTagKeyDown);
  w.u32(m.seq);
  w.u16(m.scancode);
  w.boolean(m.extended);
}
void encode_message(Writer& w, const KeyUp& m) {
  w.u8(kTagKeyUp);
  w.u32(m.seq);
  w.u16(m.scancode);
  w.boolean(m.extended);
}
void encode_message(Writer& w, const MouseMove& m) {
  w.u8(kTagMouseMove);
  w.u32(m.seq);
  w.i16(m.dx);
  w.i16(m.dy);
}
void encode_message(Writer& w, const MouseAbs& m) {
  w.u8(kTagMouseAbs);
  w.u32(m.seq);
  w.u16(m.x);
  w.u16(m.y);
}
void encode_message(Writer& w, const Button& m) {
  w.u8(kTagButton);
  w.u32(m.seq);
  w.u8(m.button);
  w.boolean(m.pressed);
}
void encode_message(Writer& w, const Wheel& m) {
  w.u8(kTagWheel);
  w.u32(m.seq);
  w.i16(m.dx);
  w.i16(m.dy);
}
void encode_message(Writer& w, const ReleaseAll& m) {
  w.u8(kTagReleaseAll);
  w.u32(m.seq);
}
void encode_message(Writer& w, const SwitchMonitor& m) {
  w.u8(kTagSwitchMonitor);
  w.i8(m.step);
}
void encode_message(Writer& w, const Gamepad& m) {
  w.u8(kTagGamepad);
  w.u32(m.seq);
  w.u8(m.pad);
  w.u16(m.state.buttons);
  w.u8(m.state.left_trigger);
  w.u8(m.state.right_trigger);
  w.i16(m.state.left_x);
  w.i16(m.state.left_y);
  w.i16(m.state.right_x);
  w.i16(m.state.right_y);
}
void encode_message(Writer& w, const Text& m) {
  w.u8(kTagText);
  w.u32(m.seq);
  const std::size_t n = text_cut(m.text);
  w.u16(static_cast<std::uint16_t>(n));
  w.bytes(reinterpret_cast<const std::uint8_t*>(m.text.data()), n);
}
void encode_message(Writer& w, const Injected& m) {
  w.u8(kTagInjected);
  w.u32(m.seq);
  w.u64(m.taken_us);
}
void encode_message(Writer& w, const Rumble& m) {
  w.u8(kTagRumble);
  w.u8(m.pad);
  w.u8(m.strong);
  w.u8(m.weak);
}
void encode_message(Writer& w, const GamepadUnavailable& m) {
  w.u8(kTagGamepadUnavailable);
  w.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(m.reason) + 1));
}
void encode_message(Writer& w, const InputBlocked& m) {
  w.u8(kTagInputBlocked);
  w.boolean(m.blocked);
}
void encode_message(Writer& w, const InputRefused& m) {
  w.u8(kTagInputRefused);
  w.u8(m.filtered ? 2 : 1);
}
void encode_message(Writer& w, const HostStats& m) {
  w.u8(kTagHostStats);
  write_stats(w, m.stats);
}
void encode_message(Writer& w, const CursorPos& m) {
  w.u8(kTagCursorPos);
  w.u16(m.x);
  w.u16(m.y);
  w.boolean(m.inside);
  w.boolean(m.visible);
}
void encode_message(Writer& w, const CursorShape& m) {
  w.u8(kTagCursorShape);
  w.u16(m.serial);
  w.u16(m.hot_x);
  w.u16(m.hot_y);
  w.u16(m.width);
  w.u16(m.height);
  const std::size_t n = std::min(m.png.size(), kMaxPngLen);
  w.u16(static_cast<std::uint16_t>(n));
  w.bytes(m.png.data(), n);
}

using Decoded = std::expected<ControlMessage, ControlDecodeError>;

Decoded decode_body(std::uint8_t tag, Reader& r, std::size_t total) {
  const auto truncated = [total] {
    return std::unexpected(ControlDecodeError{ControlDecodeError::Kind::Truncated, total});
  };
  // The declared length is judged against the limit before its bytes are looked for.
  const auto payload = [&](std::size_t limit, std::span<const std::uint8_t>& out) -> std::optional<ControlDecodeError> {
    std::uint16_t len = 0;
    if (!r.u16(len)) return ControlDecodeError{ControlDecodeError::Kind::Truncated, total};
    if (len > limit) return ControlDecodeError{ControlDecodeError::Kind::TooLong, len};
    if (r.remaining() < len) return ControlDecodeError{ControlDecodeError::Kind::Truncated, total};
    out = r.take(len);
    return std::nullopt;
  };

  switch (tag) {
    case kTagPing: {
      Ping m;
      if (!(r.u32(m.seq) && r.u64(m.sent_us))) return truncated();
      return m;
    }
    case kTagPong: {
      Pong m;
      if (!(r.u32(m.seq) && r.u64(m.echo_us) && r.u64(m.reply_us))) return truncated();
      return m;
    }
    case kTagKeyDown: {
      KeyDown m;
      if (!(r.u32(m.seq) && r.u16(m.scancode) && r.boolean(m.extended))) return truncated();
      return m;
    }
    case kTagKeyUp: {
      KeyUp m;
      if (!(r.u32(m.seq) && r.u16(m.scancode) && r.boolean(m.extended))) return truncated();
      return m;
    }
    case kTagMouseMove: {
      MouseMove m;
      if (!(r.u32(m.seq) && r.i16(m.dx) && r.i16(m.dy))) return truncated();
      return m;
    }
    case kTagMouseAbs: {
      MouseAbs m;
      if (!(r.u32(m.seq) && r.u16(m.x) && r.u16(m.y))) return truncated();
      return m;
    }
    case kTagButton: {
      Button m;
      if (!(r.u32(m.seq) && r.u8(m.button) && r.boolean(m.pressed))) return truncated();
      return m;
    }
    case kTagWheel: {
      Wheel m;
      if (!(r.u32(m.seq) && r.i16(m.dx) && r.i16(m.dy))) return truncated();
      return m;
    }
    case kTagReleaseAll: {
      ReleaseAll m;
      if (!r.u32(m.seq)) return truncated();
      return m;
    }
    case kTagSwitchMonitor: {
      SwitchMonitor m;
      if (!r.i8(m.step)) return truncated();
      return m;
    }
    case kTagGamepad: {
      Gamepad m;
      GamepadState& s = m.state;
      if (!(r.u32(m.seq) && r.u8(m.pad) && r.u16(s.buttons) && r.u8(s.left_trigger) && r.u8(s.right_trigger) &&
            r.i16(s.left_x) && r.i16(s.left_y) && r.i16(s.right_x) && r.i16(s.right_y)))
        return truncated();
      return m;
    }
    case kTagText: {
      Text m;
      if (!r.u32(m.seq)) return truncated();
      std::span<const std::uint8_t> bytes;
      if (auto e = payload(kMaxTextLen, bytes)) return std::unexpected(*e);
      m.text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (!utf8::is_valid(m.text)) return std::unexpected(ControlDecodeError{ControlDecodeError::Kind::NotUtf8, 0});
      return m;
    }
    case kTagInjected: {
      Injected m;
      if (!(r.u32(m.seq) && r.u64(m.taken_us))) return truncated();
      return m;
    }
    case kTagRumble: {
      Rumble m;
      if (!(r.u8(m.pad) && r.u8(m.strong) && r.u8(m.weak))) return truncated();
      return m;
    }
    case kTagGamepadUnavailable: {
      std::uint8_t raw = 0;
      if (!r.u8(raw)) return truncated();
      // Only the two outer values are named on the wire; anything else is a failure on the host.
      GamepadUnavailable m{raw == 1   ? GamepadUnavailableReason::NoDriver
                           : raw == 3 ? GamepadUnavailableReason::NoSlot
                                      : GamepadUnavailableReason::Failed};
      return m;
    }
    case kTagInputBlocked: {
      InputBlocked m;
      if (!r.boolean(m.blocked)) return truncated();
      return m;
    }
    case kTagInputRefused: {
      std::uint8_t raw = 0;
      if (!r.u8(raw)) return truncated();
      return InputRefused{raw == 2};
    }
    case kTagHostStats: {
      HostStats m;
      if (!read_stats(r, m.stats)) return truncated();
      return m;
    }
    case kTagCursorPos: {
      CursorPos m;
      if (!(r.u16(m.x) && r.u16(m.y) && r.boolean(m.inside) && r.boolean(m.visible))) return truncated();
      return m;
    }
    case kTagCursorShape: {
      CursorShape m;
      if (!(r.u16(m.serial) && r.u16(m.hot_x) && r.u16(m.hot_y) && r.u16(m.width) && r.u16(m.height)))
        return truncated();
      std::span<const std::uint8_t> bytes;
      if (auto e = payload(kMaxPngLen, bytes)) return std::unexpected(*e);
      m.png.assign(bytes.begin(), bytes.end());
      return m;
    }
    default:
      return std::unexpected(ControlDecodeError{ControlDecodeError::Kind::UnknownTag, tag});
  }
}

}  // namespace

void encode_into(const ControlMessage& message, std::vector<std::uint8_t>& out) {
  Writer w(out);
  std::visit([&w](const auto& m) { encode_message(w, m); }, message);
}

std::vector<std::uint8_t> encode(const ControlMessage& message) {
  std::vector<std::uint8_t> out;
  out.reserve(24);
  encode_into(message, out);
  return out;
}

std::expected<ControlMessage, ControlDecodeError> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(ControlDecodeError{ControlDecodeError::Kind::Empty, 0});
  Reader r(bytes.subspan(1));
  return decode_body(bytes[0], r, bytes.size());
}

std::vector<std::uint8_t> frame_with_sender(std::uint64_t member_id, std::span<const std::uint8_t> message) {
  std::vector<std::uint8_t> out;
  out.reserve(kRelayPrefixLen + message.size());
  Writer w(out);
  w.u64(member_id);
  w.bytes(message.data(), message.size());
  return out;
}

std::string_view kind_name(std::size_t kind_index) {
  return kind_index < kKindNames.size() ? kKindNames[kind_index] : std::string_view{};
}

bool gamepad_is_neutral(const GamepadState& s) {
  return s.buttons == 0 && s.left_x == 0 && s.left_y == 0 && s.right_x == 0 && s.right_y == 0 && s.left_trigger == 0 &&
         s.right_trigger == 0;
}

void to_json(nlohmann::json& j, const HostWindowStats& s) {
  const auto opt = [](const std::optional<std::uint16_t>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
  j = nlohmann::json{
      {"window_ms", s.window_ms},
      {"target_fps", s.target_fps},
      {"captured", opt(s.captured)},
      {"skipped", opt(s.skipped)},
      {"sent", s.sent},
      {"dropped_packets", s.dropped_packets},
      {"encode_p50", opt(s.encode_p50)},
      {"host_p50", opt(s.host_p50)},
      {"host_p95", opt(s.host_p95)},
      {"send_wait", opt(s.send_wait)},
      {"bitrate_kbps", s.bitrate_kbps},
      {"uplink_loss", opt(s.uplink_loss)},
      {"uplink_rtt", opt(s.uplink_rtt)},
      {"keyframe_requests", s.keyframe_requests},
  };
}

}  // namespace zorvane::protocol::control
