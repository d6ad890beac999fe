#pragma once
// The controlled host's cursor image as a texture of the window: one per member, decoded only when the image
// changes.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "app/ui/framework/context.hpp"
#include "app/ui/framework/textures.hpp"
#include "protocol/control.hpp"

namespace zorvane::ui {

// Cursor images above this many pixels a side are refused before decoding (the host never sends larger ones).
inline constexpr std::uint32_t kMaxCursorSide = 256;

// An RGBA8 picture decoded from a cursor PNG.
struct CursorPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes with palettes and low bit depths expanded and 16-bit channels reduced; none when the PNG is broken,
// too large or not RGBA with 8 bits a channel (logged at debug with its colour type and bit depth).
std::optional<CursorPixels> decode_cursor_png(std::span<const std::uint8_t> png);

class RemoteCursors {
 public:
  // The member's cursor texture for this shape, or none when the image cannot be shown.
  std::optional<ImTextureID> texture(framework::Context& ctx, std::uint64_t member,
                                     const protocol::control::CursorShape& shape);
  void erase(std::uint64_t member);
  // Keeps only the members `keep` accepts.
  template <class Keep>
  void prune(Keep keep) {
    std::erase_if(entries_, [&](const auto& e) { return !keep(e.first); });
    std::erase_if(failed_, [&](const auto& e) { return !keep(e.first); });
  }
  std::size_t size() const { return entries_.size(); }
  // Decodes attempted so far (for tests: a known serial decodes nothing).
  std::uint64_t decodes() const { return decodes_; }

 private:
  struct Entry {
    std::uint16_t serial = 0;
    framework::TextureHandle texture;
  };
  std::map<std::uint64_t, Entry> entries_;
  // The serial whose image failed, per member, so it is not decoded again every frame.
  std::map<std::uint64_t, std::uint16_t> failed_;
  std::uint64_t decodes_ = 0;
};

}  // namespace zorvane::ui
