#pragma once
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/runtime/desktop_env.hpp"

// Handing addresses and folders to the desktop, and the default clip folder.
namespace zorvane::ui {

// Starts "xdg-open" for an http or https address, without the bundle's variables and with its standard streams
// closed, and does not wait for it; any other text is refused (invalid_argument) before anything starts.
std::expected<void, std::error_code> open_url(std::string_view url);

// The same for an absolute path the program made itself (a clip, the clip folder).
std::expected<void, std::error_code> open_url(const std::filesystem::path& path);

// The user's videos folder (XDG user directories), else the home folder, else the temporary folder, joined
// with "Zorvane". Creates nothing.
std::filesystem::path default_clip_dir(const runtime::DesktopEnv& desktop);

}  // namespace zorvane::ui
