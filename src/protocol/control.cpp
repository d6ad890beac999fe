#include "protocol/control.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstring>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>

#include "protocol/utf8.hpp"

namespace zorvane::protocol::control {
namespace {

// The wire tag of each kind, indexed like `ControlMessage`; the tags are not the kind indices.
constexpr std::array<std::uint8_t, kKindCount> kTags = {1,  2,  16, 17, 18, 19, 20, 21, 22, 34,
                                                        23, 30, 24, 25, 26, 27, 28, 29, 32, 33};

constexpr std::uint16_t kAbsent = 0xFFFF;
constexpr std::uint16_t kMaxPresent = 0xFFFE;

constexpr std::array<std::string_view, kKindCount> kKindNames = {
    "ping",          "pong",          "key_down",   "key_up",      "mouse_move",
    "mouse_abs",     "button",        "wheel",      "release_all", "switch_monitor",
    "gamepad",       "text",          "injected",   "rumble",      "gamepad_unavailable",
    "input_blocked", "input_refused", "host_stats", "cursor_pos",  "cursor_shape",
};

// A message or record of one of the types K, const when its fields are measured or written, not when they are read.
template <class M, class... K>
concept Like = (std::same_as<std::remove_const_t<M>, K> || ...);

// The longest prefix of at most kMaxTextLen bytes that does not end inside a character.
std::size_t text_cut(const std::string& text) {
  const std::size_t n = text.size();
  std::size_t c = std::min(n, kMaxTextLen);
  while (c > 0 && c < n && (static_cast<std::uint8_t>(text[c]) & 0xC0) == 0x80)
    --c;
  return c;
}

// Counts the bytes that a Writer given the same calls writes. Like the Writer's, its calls always succeed.
class Sizer {
 public:
  std::size_t size() const { return size_; }

  bool u8(std::uint8_t) { return add(1); }
  bool u16(std::uint16_t) { return add(2); }
  bool u32(std::uint32_t) { return add(4); }
  bool u64(std::uint64_t) { return add(8); }
  bool i8(std::int8_t) { return add(1); }
  bool i16(std::int16_t) { return add(2); }
  bool boolean(bool) { return add(1); }
  bool opt_u16(std::optional<std::uint16_t>) { return add(2); }
  bool unavailable_reason(GamepadUnavailableReason) { return add(1); }
  bool refused_flag(bool) { return add(1); }
  bool text(const std::string& text) { return add(2 + text_cut(text)); }
  bool png(const std::vector<std::uint8_t>& png) { return add(2 + std::min(png.size(), kMaxPngLen)); }

 private:
  bool add(std::size_t n) {
    size_ += n;
    return true;
  }
  std::size_t size_ = 0;
};

// Writes fields into room that a Sizer measured; every call succeeds, so a field list reads the same in both
// directions.
class Writer {
 public:
  explicit Writer(std::uint8_t* at) : at_(at) {}

  bool u8(std::uint8_t v) {
    *at_++ = v;
    return true;
  }
  bool u16(std::uint16_t v) { return little_endian(v); }
  bool u32(std::uint32_t v) { return little_endian(v); }
  bool u64(std::uint64_t v) { return little_endian(v); }
  bool i8(std::int8_t v) { return u8(static_cast<std::uint8_t>(v)); }
  bool i16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
  bool boolean(bool v) { return u8(v ? 1 : 0); }
  // A present value never reads back as absent.
  bool opt_u16(std::optional<std::uint16_t> v) { return u16(v ? std::min(*v, kMaxPresent) : kAbsent); }
  // Only the two outer reasons are named on the wire; the host writes the stored value plus one.
  bool unavailable_reason(GamepadUnavailableReason r) {
    return u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(r) + 1));
  }
  // Refused by a filter is 2, by the injection back end 1.
  bool refused_flag(bool filtered) { return u8(filtered ? 2 : 1); }
  // The length, then the text cut to whole characters within the limit.
  bool text(const std::string& text) {
    const std::size_t n = text_cut(text);
    u16(static_cast<std::uint16_t>(n));
    return bytes(reinterpret_cast<const std::uint8_t*>(text.data()), n);
  }
  // The length, then at most kMaxPngLen bytes.
  bool png(const std::vector<std::uint8_t>& png) {
    const std::size_t n = std::min(png.size(), kMaxPngLen);
    u16(static_cast<std::uint16_t>(n));
    return bytes(png.data(), n);
  }
  bool bytes(const std::uint8_t* data, std::size_t n) {
    if (n > 0) std::memcpy(at_, data, n);
    at_ += n;
    return true;
  }

 private:
  template <typename T>
  bool little_endian(T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
      *at_++ = static_cast<std::uint8_t>(v >> (8 * i));
    return true;
  }
  std::uint8_t* at_;
};

// Reads fields of one whole message; the first call that fails leaves the reason in error().
class Reader {
 public:
  // `bytes` is the whole message, its tag already taken.
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes), pos_(1) {}

  const ControlDecodeError& error() const { return error_; }

  bool u8(std::uint8_t& v) {
    if (!need(1)) return false;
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
  // Any non-zero byte is true.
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
  // Anything but the two named values is a failure on the host.
  bool unavailable_reason(GamepadUnavailableReason& r) {
    std::uint8_t raw = 0;
    if (!u8(raw)) return false;
    r = raw == 1   ? GamepadUnavailableReason::NoDriver
        : raw == 3 ? GamepadUnavailableReason::NoSlot
                   : GamepadUnavailableReason::Failed;
    return true;
  }
  // Only 2 means refused by a filter.
  bool refused_flag(bool& filtered) {
    std::uint8_t raw = 0;
    if (!u8(raw)) return false;
    filtered = raw == 2;
    return true;
  }
  bool text(std::string& text) {
    std::span<const std::uint8_t> b;
    if (!payload(kMaxTextLen, b)) return false;
    text.assign(reinterpret_cast<const char*>(b.data()), b.size());
    if (!utf8::is_valid(text)) return fail({ControlDecodeError::Kind::NotUtf8, 0});
    return true;
  }
  bool png(std::vector<std::uint8_t>& png) {
    std::span<const std::uint8_t> b;
    if (!payload(kMaxPngLen, b)) return false;
    png.assign(b.begin(), b.end());
    return true;
  }

 private:
  bool fail(ControlDecodeError e) {
    error_ = e;
    return false;
  }
  // Fewer bytes than a field needs: the whole message's length is what the error carries.
  bool need(std::size_t n) {
    return bytes_.size() - pos_ >= n || fail({ControlDecodeError::Kind::Truncated, bytes_.size()});
  }
  // The declared length is judged against the limit before its bytes are looked for.
  bool payload(std::size_t limit, std::span<const std::uint8_t>& out) {
    std::uint16_t len = 0;
    if (!u16(len)) return false;
    if (len > limit) return fail({ControlDecodeError::Kind::TooLong, len});
    if (!need(len)) return false;
    out = bytes_.subspan(pos_, len);
    pos_ += len;
    return true;
  }
  template <typename T>
  bool little_endian(T& v) {
    if (!need(sizeof(T))) return false;
    T result = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      result |= static_cast<T>(static_cast<T>(bytes_[pos_ + i]) << (8 * i));
    pos_ += sizeof(T);
    v = result;
    return true;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_;
  ControlDecodeError error_;
};

// ---- the field lists, in wire order after the tag; Sizer, Writer and Reader all walk them ----

template <class Io>
bool fields(Io& io, Like<HostWindowStats> auto& s) {
  return io.u16(s.window_ms) && io.u16(s.target_fps) && io.opt_u16(s.captured) && io.opt_u16(s.skipped) &&
         io.u16(s.sent) && io.u16(s.dropped_packets) && io.opt_u16(s.encode_p50) && io.opt_u16(s.host_p50) &&
         io.opt_u16(s.host_p95) && io.opt_u16(s.send_wait) && io.u32(s.bitrate_kbps) && io.opt_u16(s.uplink_loss) &&
         io.opt_u16(s.uplink_rtt) && io.u16(s.keyframe_requests);
}

// The triggers come before the sticks on the wire.
template <class Io>
bool fields(Io& io, Like<GamepadState> auto& s) {
  return io.u16(s.buttons) && io.u8(s.left_trigger) && io.u8(s.right_trigger) && io.i16(s.left_x) && io.i16(s.left_y) &&
         io.i16(s.right_x) && io.i16(s.right_y);
}

template <class Io>
bool fields(Io& io, Like<Ping> auto& m) {
  return io.u32(m.seq) && io.u64(m.sent_us);
}
template <class Io>
bool fields(Io& io, Like<Pong> auto& m) {
  return io.u32(m.seq) && io.u64(m.echo_us) && io.u64(m.reply_us);
}
template <class Io>
bool fields(Io& io, Like<KeyDown, KeyUp> auto& m) {
  return io.u32(m.seq) && io.u16(m.scancode) && io.boolean(m.extended);
}
template <class Io>
bool fields(Io& io, Like<MouseMove, Wheel> auto& m) {
  return io.u32(m.seq) && io.i16(m.dx) && io.i16(m.dy);
}
template <class Io>
bool fields(Io& io, Like<MouseAbs> auto& m) {
  return io.u32(m.seq) && io.u16(m.x) && io.u16(m.y);
}
template <class Io>
bool fields(Io& io, Like<Button> auto& m) {
  return io.u32(m.seq) && io.u8(m.button) && io.boolean(m.pressed);
}
template <class Io>
bool fields(Io& io, Like<ReleaseAll> auto& m) {
  return io.u32(m.seq);
}
template <class Io>
bool fields(Io& io, Like<SwitchMonitor> auto& m) {
  return io.i8(m.step);
}
template <class Io>
bool fields(Io& io, Like<Gamepad> auto& m) {
  return io.u32(m.seq) && io.u8(m.pad) && fields(io, m.state);
}
template <class Io>
bool fields(Io& io, Like<Text> auto& m) {
  return io.u32(m.seq) && io.text(m.text);
}
template <class Io>
bool fields(Io& io, Like<Injected> auto& m) {
  return io.u32(m.seq) && io.u64(m.taken_us);
}
template <class Io>
bool fields(Io& io, Like<Rumble> auto& m) {
  return io.u8(m.pad) && io.u8(m.strong) && io.u8(m.weak);
}
template <class Io>
bool fields(Io& io, Like<GamepadUnavailable> auto& m) {
  return io.unavailable_reason(m.reason);
}
template <class Io>
bool fields(Io& io, Like<InputBlocked> auto& m) {
  return io.boolean(m.blocked);
}
template <class Io>
bool fields(Io& io, Like<InputRefused> auto& m) {
  return io.refused_flag(m.filtered);
}
template <class Io>
bool fields(Io& io, Like<HostStats> auto& m) {
  return fields(io, m.stats);
}
template <class Io>
bool fields(Io& io, Like<CursorPos> auto& m) {
  return io.u16(m.x) && io.u16(m.y) && io.boolean(m.inside) && io.boolean(m.visible);
}
template <class Io>
bool fields(Io& io, Like<CursorShape> auto& m) {
  return io.u16(m.serial) && io.u16(m.hot_x) && io.u16(m.hot_y) && io.u16(m.width) && io.u16(m.height) && io.png(m.png);
}

using Decoded = std::expected<ControlMessage, ControlDecodeError>;

template <std::size_t I>
Decoded decode_kind(std::span<const std::uint8_t> bytes) {
  std::variant_alternative_t<I, ControlMessage> m;
  Reader r(bytes);
  if (!fields(r, m)) return std::unexpected(r.error());
  return Decoded(std::in_place, std::in_place_index<I>, std::move(m));
}

Decoded unknown_tag(std::span<const std::uint8_t> bytes) {
  return std::unexpected(ControlDecodeError{ControlDecodeError::Kind::UnknownTag, bytes[0]});
}

using KindDecoder = Decoded (*)(std::span<const std::uint8_t>);

// The decoder of each tag byte; unassigned tags have the unknown-tag one.
constexpr auto kDecoders = []<std::size_t... I>(std::index_sequence<I...>) {
  std::array<KindDecoder, 256> table{};
  table.fill(&unknown_tag);
  ((table[kTags[I]] = &decode_kind<I>), ...);
  return table;
}
(std::make_index_sequence<kKindCount>{});

}  // namespace

void encode_into(const ControlMessage& message, std::vector<std::uint8_t>& out) {
  std::visit(
      [&out, tag = kTags[message.index()]](const auto& m) {
        Sizer sizer;
        fields(sizer, m);
        const std::size_t at = out.size();
        out.resize(at + 1 + sizer.size());
        Writer w(out.data() + at);
        w.u8(tag);
        fields(w, m);
      },
      message);
}

std::vector<std::uint8_t> encode(const ControlMessage& message) {
  std::vector<std::uint8_t> out;
  out.reserve(24);
  encode_into(message, out);
  return out;
}

std::expected<ControlMessage, ControlDecodeError> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(ControlDecodeError{ControlDecodeError::Kind::Empty, 0});
  return kDecoders[bytes[0]](bytes);
}

std::vector<std::uint8_t> frame_with_sender(std::uint64_t member_id, std::span<const std::uint8_t> message) {
  std::vector<std::uint8_t> out(kRelayPrefixLen + message.size());
  Writer w(out.data());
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
