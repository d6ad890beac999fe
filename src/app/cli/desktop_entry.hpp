#pragma once
#include <fmt/format.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/runtime/desktop_env.hpp"

// The desktop entry that makes the desktop start the program for zorvane:// links, and the associations in
// mimeapps.list that name it the scheme's handler.
namespace zorvane::cli {

inline constexpr std::string_view kDesktopEntryName = "zorvane-app.desktop";
inline constexpr std::string_view kSchemeMimeType = "x-scheme-handler/zorvane";

// A failed registration step: one of the program's own texts, or the system's error.
struct RegistrationError {
  std::string text;  // the program's own text; empty for a system error
  std::error_code code;
};

// `home` (HOME) when it is not empty, else the user's entry in the password database; none without either.
std::optional<std::filesystem::path> home_dir(const std::optional<std::string>& home);

// `XDG_DATA_HOME` when it is absolute, else ".local/share" in the home folder; none without a home folder.
std::optional<std::filesystem::path> xdg_data_dir(const runtime::DesktopEnv& desktop);

// `XDG_CONFIG_HOME` when it is absolute, else ".config" in the home folder; none without a home folder.
std::optional<std::filesystem::path> xdg_config_dir(const runtime::DesktopEnv& desktop);

// The executable the desktop entry starts: `appimage` (APPIMAGE) when it names a regular file, else the running
// program.
std::expected<std::filesystem::path, RegistrationError> registration_executable(
    const std::optional<std::string>& appimage);

// The data folder's "applications/zorvane-app.desktop"; none without a data folder.
std::optional<std::filesystem::path> desktop_entry_path(const runtime::DesktopEnv& desktop);

// The path as one quoted argument of an Exec key, with both escaping layers of freedesktop.org's Desktop Entry
// format and '%' doubled; none for a path that is not UTF-8 or holds a control character.
std::optional<std::string> quote_desktop_exec_arg(const std::filesystem::path& path);

// The arguments of an Exec value as a launcher reads them (string escapes, then quoting, "%%" as "%"); field
// codes such as %u stay as they are. None when the value is malformed.
std::optional<std::vector<std::string>> parse_desktop_exec(std::string_view value);

// The whole text of the program's desktop entry for `exe`; none when the path cannot be quoted.
std::optional<std::string> desktop_entry_text(const std::filesystem::path& exe);

// True when the desktop entry on disk starts exactly `exe` and hands it an argument; false on any problem.
bool url_scheme_is_registered(const std::filesystem::path& exe, const runtime::DesktopEnv& desktop);

// Writes the desktop entry for `exe` and makes it the scheme's default handler (xdg-mime, else our own edit).
std::expected<void, RegistrationError> desktop_entry_install(const std::filesystem::path& exe,
                                                             const runtime::DesktopEnv& desktop);

// Names the desktop entry as the scheme's only default in the configuration folder's mimeapps.list.
std::expected<void, RegistrationError> url_scheme_register(const runtime::DesktopEnv& desktop);

// Takes the desktop entry out of the association files and removes it.
std::expected<void, RegistrationError> url_scheme_unregister(const runtime::DesktopEnv& desktop);

// The association text with `value` taken out of the lists of `key` in the three association sections.
std::string remove_scheme_association(std::string_view text, std::string_view key, std::string_view value);

// Replaces `path` with `content` through ".<name>.tmp" in the same folder, creating the folder when missing.
std::expected<void, RegistrationError> write_file_atomically(const std::filesystem::path& path,
                                                             std::string_view content);

}  // namespace zorvane::cli

template <>
struct fmt::formatter<zorvane::cli::RegistrationError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::cli::RegistrationError& e, format_context& ctx) const {
    if (!e.text.empty()) return fmt::format_to(ctx.out(), "{}", e.text);
    return fmt::format_to(ctx.out(), "{}", e.code.message());
  }
};
