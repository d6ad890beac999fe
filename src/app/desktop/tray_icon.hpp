#pragma once
// The program's icon: the two embedded PNG pictures, their decoding to RGBA for the window and the indicator, and
// their installation into the user's icon theme, where the desktop and the notifications find "zorvane-app".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/runtime/desktop_env.hpp"

namespace zorvane::tray {

// A decoded picture: 4 bytes a pixel, rows top to bottom, no padding.
struct DecodedIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The embedded 64 × 64 and 256 × 256 RGBA PNG files.
std::span<const std::uint8_t> icon_png_64();
std::span<const std::uint8_t> icon_png_256();

// Any PNG as 8-bit RGBA (palettes expanded, low depths widened, 16-bit samples cut to their high byte), or the
// decoder's error text.
std::expected<DecodedIcon, std::string> decode_icon(std::span<const std::uint8_t> png);

// XDG_DATA_HOME when it is absolute, else ".local/share" in the home folder; none without a home folder.
std::optional<std::filesystem::path> user_data_dir(const runtime::DesktopEnv& desktop);

// The theme file of one size: DATA/icons/hicolor/{size}x{size}/apps/zorvane-app.png.
std::filesystem::path theme_icon_path(const std::filesystem::path& data_dir, unsigned size);

// Writes both sizes into the user's icon theme (each size on its own: a failure skips that size silently) and
// logs the theme root; nothing without a data folder.
void install_theme_icons(const runtime::DesktopEnv& desktop);

}  // namespace zorvane::tray
