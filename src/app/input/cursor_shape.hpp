#pragma once
// The host cursor's image as the controller receives it: a small straight-alpha PNG, numbered per reader.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zorvane::input::cursor {

// The largest side of a cursor image that is sent.
inline constexpr std::uint16_t kMaxCursorSide = 256;

// The current cursor as the X server gives it: premultiplied ARGB, one value per pixel, rows top to bottom.
struct CursorImage {
  std::uint32_t serial = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t hot_x = 0;
  std::uint16_t hot_y = 0;
  std::vector<std::uint32_t> pixels;
};

// R, G, B, A bytes with straight alpha of the first `count` premultiplied ARGB pixels.
std::vector<std::uint8_t> straight_rgba(std::span<const std::uint32_t> argb, std::size_t count);

// An 8-bit RGBA PNG of `width` × `height` pixels, not interlaced, deflated at the fastest level with the default
// row filters; none when encoding fails or the PNG would be longer than `max_len` bytes.
std::optional<std::vector<std::uint8_t>> encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                    std::uint32_t height, std::size_t max_len);

// The PNG a cursor image travels as; none when a side is outside 1..256, pixels are missing, encoding fails or
// the PNG is over the 8179 bytes one control message can carry.
std::optional<std::vector<std::uint8_t>> cursor_png(const CursorImage& image);

// Which shape a reader handled last and the number the next queued shape gets (1 first, never 0).
class ShapeTracker {
 public:
  // Whether a cursor with this serial still needs handling.
  bool wants(std::uint32_t serial) const { return !handled_ || serial != last_serial_; }
  std::uint16_t next_id() const { return next_id_; }
  // The queue took the shape: the next one gets the next number, 65535 being followed by 1.
  void accepted() { next_id_ = next_id_ == 65535 ? 1 : static_cast<std::uint16_t>(next_id_ + 1); }
  // The shape with this serial was sent or dropped for good.
  void handled(std::uint32_t serial) {
    last_serial_ = serial;
    handled_ = true;
  }

 private:
  std::uint16_t next_id_ = 1;
  std::uint32_t last_serial_ = 0;
  bool handled_ = false;
};

}  // namespace zorvane::input::cursor
