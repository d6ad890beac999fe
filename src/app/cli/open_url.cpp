#include "app/cli/open_url.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app/cli/desktop_entry.hpp"
#include "app/cli/url.hpp"
#include "app/runtime/bundle_env.hpp"

namespace zorvane::ui {

namespace fs = std::filesystem;

namespace {

std::expected<void, std::error_code> start_opener(std::string target) {
  auto child = runtime::host_command("xdg-open")
                   .arg(std::move(target))
                   .stdin_mode(runtime::Stdio::Null)
                   .stdout_mode(runtime::Stdio::Null)
                   .stderr_mode(runtime::Stdio::Null)
                   .spawn();
  if (!child) return std::unexpected(child.error());
  return {};
}

// XDG_VIDEOS_DIR of user-dirs.dirs: "$HOME/…" or an absolute path, in double quotes.
std::optional<fs::path> videos_dir(const runtime::DesktopEnv& desktop) {
  auto config = cli::xdg_config_dir(desktop);
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::optional<fs::path> found;
  for (std::string line; std::getline(in, line);) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t'))
      l.remove_prefix(1);
    if (!l.starts_with("XDG_VIDEOS_DIR=")) continue;
    l.remove_prefix(15);
    if (l.size() < 2 || l.front() != '"') continue;
    std::size_t close = l.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string_view value = l.substr(1, close - 1);
    if (value == "$HOME" || value.starts_with("$HOME/")) {
      auto home = cli::home_dir(desktop.home);
      if (!home) continue;
      value.remove_prefix(5);
      while (value.starts_with('/'))
        value.remove_prefix(1);
      found = value.empty() ? *home : *home / value;
    } else if (value.starts_with('/')) {
      found = fs::path(value);
    }
  }
  return found;
}

}  // namespace

std::expected<void, std::error_code> open_url(std::string_view url) {
  auto parsed = cli::url::parse(url);
  bool plain = std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
  if (!plain || !parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return start_opener(std::string(url));
}

std::expected<void, std::error_code> open_url(const fs::path& path) {
  if (!path.is_absolute()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return start_opener(path.string());
}

fs::path default_clip_dir(const runtime::DesktopEnv& desktop) {
  if (auto videos = videos_dir(desktop)) return *videos / "Zorvane";
  if (auto home = cli::home_dir(desktop.home)) return *home / "Zorvane";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return (ec ? fs::path("/tmp") : tmp) / "Zorvane";
}

}  // namespace zorvane::ui
