// Row 3: an XDG autostart entry that starts the running AppImage when the user logs in. The file is the only
// place this preference lives; the switch reads it again every frame.
#include <fmt/format.h>
#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/cli/desktop_entry.hpp"
#include "app/runtime/atomic_file.hpp"
#include "app/runtime/logging.hpp"
#include "app/ui/app.hpp"
#include "app/ui/prefs/prefs.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui::prefs::autostart {

namespace {
constexpr std::string_view kTarget = "zorvane_app::ui::prefs";

std::optional<std::string> exec_line(const std::filesystem::path& appimage) {
  auto quoted = cli::quote_desktop_exec_arg(appimage);
  if (!quoted) return std::nullopt;
  return "Exec=" + *quoted;
}

bool is_hidden_line(std::string_view line) {
  constexpr std::string_view kHidden = "hidden=true";
  if (line.size() != kHidden.size()) return false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (g_ascii_tolower(line[i]) != kHidden[i]) return false;
  }
  return true;
}
}  // namespace

std::optional<std::filesystem::path> entry_path(const runtime::DesktopEnv& desktop) {
  auto config = cli::xdg_config_dir(desktop);
  if (!config) return std::nullopt;
  return *config / "autostart" / kEntryName;
}

std::optional<std::string> entry_text(const std::filesystem::path& appimage) {
  auto exec = exec_line(appimage);
  if (!exec) return std::nullopt;
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=zorvane-app\nComment=Compartilhar a tela\n{}\nIcon=zorvane-app\n"
      "Terminal=false\nStartupWMClass=zorvane-app\nX-GNOME-Autostart-enabled=true\n",
      *exec);
}

bool entry_matches(std::string_view text, const std::filesystem::path& appimage) {
  const auto expected = exec_line(appimage);
  bool found = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto trimmed = trim(line);
    if (is_hidden_line(trimmed)) return false;
    if (expected && trimmed == *expected) found = true;
    start = end + 1;
  }
  return found;
}

std::optional<std::filesystem::path> running_appimage(const std::optional<std::string>& appimage) {
  if (!appimage || appimage->empty()) return std::nullopt;
  std::filesystem::path path(*appimage);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

bool enabled(const std::filesystem::path& appimage, const runtime::DesktopEnv& desktop) {
  const auto path = entry_path(desktop);
  if (!path) return false;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return false;
  const std::string text = bytes.str();
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
  return entry_matches(text, appimage);
}

std::expected<void, std::string> set(bool on, const std::filesystem::path& appimage,
                                     const runtime::DesktopEnv& desktop) {
  const auto path = entry_path(desktop);
  if (!path) return std::unexpected(std::string("sem pasta de configuração XDG"));
  std::error_code ec;
  if (!on) {
    if (!std::filesystem::remove(*path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
      return std::unexpected(ec.message());
    }
    return {};
  }
  const auto text = entry_text(appimage);
  if (!text) return std::unexpected(std::string("o caminho do AppImage não cabe numa entrada .desktop"));
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  runtime::AtomicWriteOptions options;
  options.temp = path->parent_path() / fmt::format(".{}.tmp", kEntryName);
  if (auto written = runtime::write_file_atomic(*path, *text, options); !written) {
    return std::unexpected(written.error().code.message());
  }
  return {};
}

void control(App& app) {
  namespace w = theme::widgets;
  const auto appimage = running_appimage(app.desktop().appimage);
  if (!appimage) {
    w::label("só no AppImage", theme::TextStyle{12, theme::Family::Proportional}, theme::Palette::current().text_muted,
             false);
    return;
  }
  bool on = enabled(*appimage, app.desktop());
  if (!w::toggle_switch(on).changed) return;
  if (auto done = set(on, *appimage, app.desktop()); !done) {
    app.push_toast(fmt::format("não consegui gravar a inicialização automática: {}", done.error()), ToastKind::Error);
    return;
  }
  runtime::log_event(kTarget, spdlog::level::info, "iniciar com o sistema", runtime::kv("on", on),
                     runtime::kv("appimage", appimage->string()));
}

}  // namespace zorvane::ui::prefs::autostart
