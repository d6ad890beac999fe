#include "app/desktop/obs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/cli/desktop_entry.hpp"
#include "app/cli/text.hpp"
#include "app/runtime/bundle_env.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/thread.hpp"

namespace zorvane::obs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zorvane_app::obs::linux";
constexpr std::string_view kFlatpakId = "com.obsproject.Studio";

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// The directory listing, entries that cannot be read left out.
std::vector<fs::path> list_dir(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path());
  return out;
}

// One number of a version: decimal digits that fit 32 bits.
std::optional<std::uint32_t> read_number(std::string_view text, std::size_t& at) {
  std::size_t start = at;
  std::uint64_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
    if (value > UINT32_MAX) return std::nullopt;
    ++at;
  }
  if (at == start) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<ObsVersion> version_at(std::string_view text, std::size_t at) {
  auto major = read_number(text, at);
  if (!major || at >= text.size() || text[at] != '.') return std::nullopt;
  ++at;
  auto minor = read_number(text, at);
  if (!minor) return std::nullopt;
  std::uint32_t patch = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (auto p = read_number(text, at)) patch = *p;
  }
  return ObsVersion{*major, *minor, patch};
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<ObsVersion> snap_version(const fs::path& yaml) {
  auto text = read_text(yaml);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("version:")) {
      std::string_view value = cli::trim_white_space(line.substr(8));
      while (!value.empty() && (value.front() == '\'' || value.front() == '"'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\'' || value.back() == '"'))
        value.remove_suffix(1);
      return linux::parse_version(value);
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return std::nullopt;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

std::string_view kind_label(ObsInstallKind kind) {
  switch (kind) {
    case ObsInstallKind::Native:
      return "nativo";
    case ObsInstallKind::Flatpak:
      return "Flatpak";
    case ObsInstallKind::Snap:
      return "Snap";
  }
  return "nativo";
}

std::string version_text(const ObsVersion& v) {
  return fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
}

std::string install_label(const ObsInstall& install) {
  if (!install.version) return std::string(kind_label(install.kind));
  return fmt::format("{} {}", kind_label(install.kind), version_text(*install.version));
}

std::string webrtc_absent_text(const ObsInstall& install) {
  if (install.version && install.version->major < 30) {
    return fmt::format("O OBS {} não tem saída WHIP: atualize para o 30 ou mais novo.", version_text(*install.version));
  }
  return fmt::format(
      "Este OBS ({}) foi compilado sem WebRTC (falta o obs-webrtc) e não transmite por WHIP: use o Flatpak "
      "com.obsproject.Studio ou outro pacote com WHIP.",
      kind_label(install.kind));
}

namespace linux {

std::vector<fs::path> path_folders() {
  std::vector<fs::path> out;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return out;
  std::string_view rest = path;
  for (;;) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') out.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

std::optional<fs::path> find_executable(std::span<const fs::path> dirs, std::string_view name) {
  for (const auto& dir : dirs) {
    fs::path candidate = dir / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

WebrtcPluginState find_webrtc_plugin(std::span<const fs::path> roots) {
  if (roots.empty()) return WebrtcPluginState::Unknown;
  bool seen_folder = false;
  for (const auto& root : roots) {
    std::vector<fs::path> libs = {root / "lib", root / "lib64"};
    for (const auto& entry : list_dir(root / "lib")) {
      if (is_dir(entry)) libs.push_back(entry);
    }
    for (const auto& lib : libs) {
      if (is_dir(lib / "obs-plugins")) {
        seen_folder = true;
        if (is_file(lib / "obs-plugins" / "obs-webrtc.so")) return WebrtcPluginState::Present;
      }
      if (is_dir(lib / "obs-modules")) {
        seen_folder = true;
        if (is_file(lib / "obs-modules" / "obs-webrtc.so")) return WebrtcPluginState::Present;
        for (const auto& module : list_dir(lib / "obs-modules")) {
          if (is_file(module / "obs-webrtc.so")) return WebrtcPluginState::Present;
        }
      }
    }
  }
  return seen_folder ? WebrtcPluginState::Absent : WebrtcPluginState::Unknown;
}

std::optional<ObsVersion> parse_version(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (is_digit(text[0])) {
    if (auto v = version_at(text, 0)) return v;
  }
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (!is_digit(text[i]) || is_digit(text[i - 1]) || text[i - 1] == '.') continue;
    if (auto v = version_at(text, i)) return v;
  }
  return std::nullopt;
}

std::optional<ObsVersion> metainfo_version(const fs::path& share) {
  std::optional<std::string> text;
  for (const fs::path& file : {share / "metainfo" / "com.obsproject.Studio.metainfo.xml",
                               share / "appdata" / "com.obsproject.Studio.appdata.xml",
                               share / "metainfo" / "com.obsproject.Studio.appdata.xml"}) {
    text = read_text(file);
    if (text) break;
  }
  if (!text) return std::nullopt;
  std::string_view xml = *text;
  std::size_t tag = xml.find("<release ");
  if (tag == std::string_view::npos) return std::nullopt;
  std::size_t close = xml.find('>', tag);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inside = xml.substr(tag, close - tag);
  std::size_t attr = inside.find("version=");
  if (attr == std::string_view::npos || attr + 8 >= inside.size()) return std::nullopt;
  char quote = inside[attr + 8];
  if (quote != '"' && quote != '\'') return std::nullopt;
  std::size_t end = inside.find(quote, attr + 9);
  if (end == std::string_view::npos) return std::nullopt;
  return parse_version(inside.substr(attr + 9, end - attr - 9));
}

std::optional<ObsInstallKind> running_obs(const ObsRoots& roots) {
  const std::string own = std::to_string(::getpid());
  std::error_code ec;
  fs::directory_iterator it(roots.proc, ec);
  if (ec) return std::nullopt;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_digit) || name == own) continue;
    std::string comm = read_text(it->path() / "comm").value_or("");
    while (!comm.empty() && cli::is_white_space(static_cast<unsigned char>(comm.back())))
      comm.pop_back();
    std::string cmdline = read_text(it->path() / "cmdline").value_or("");
    std::string argv0 = cli::utf8_lossy(std::string_view(cmdline).substr(0, cmdline.find('\0')));
    std::string_view base = argv0;
    if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    if (comm != "obs" && base != "obs") continue;
    if (argv0.starts_with("/app/")) return ObsInstallKind::Flatpak;
    if (argv0.starts_with("/snap/")) return ObsInstallKind::Snap;
    return ObsInstallKind::Native;
  }
  return std::nullopt;
}

std::optional<ObsInstall> find_install(const ObsRoots& roots) {
  auto home = cli::home_dir(roots.desktop.home);
  if (!home) return std::nullopt;
  fs::path config = cli::xdg_config_dir(roots.desktop).value_or(*home / ".config");
  fs::path data = cli::xdg_data_dir(roots.desktop).value_or(*home / ".local" / "share");
  const auto dirs = path_folders();

  std::vector<ObsInstall> candidates;
  if (auto obs = find_executable(dirs, "obs")) {
    std::vector<fs::path> prefixes;
    auto add_prefix = [&](const fs::path& exe) {
      fs::path prefix = exe.parent_path().parent_path();
      if (std::none_of(prefixes.begin(), prefixes.end(), [&](const fs::path& p) { return same_path(p, prefix); })) {
        prefixes.push_back(prefix);
      }
    };
    add_prefix(*obs);
    std::error_code ec;
    fs::path resolved = fs::canonical(*obs, ec);
    if (!ec) add_prefix(resolved);
    ObsInstall native{*obs, {}, config / "obs-studio", std::nullopt};
    for (const auto& prefix : prefixes) {
      if ((native.version = metainfo_version(prefix / "share"))) break;
    }
    native.kind = ObsInstallKind::Native;
    native.webrtc = find_webrtc_plugin(prefixes);
    candidates.push_back(std::move(native));
  }
  if (auto flatpak = find_executable(dirs, "flatpak")) {
    std::optional<fs::path> active;
    fs::path user_active = data / "flatpak" / "app" / kFlatpakId / "current" / "active";
    fs::path system_active = roots.flatpak_system / "app" / kFlatpakId / "current" / "active";
    if (path_exists(user_active)) {
      active = user_active;
    } else if (path_exists(system_active)) {
      active = system_active;
    }
    if (active) {
      ObsInstall install{*flatpak,
                         {"run", std::string(kFlatpakId)},
                         *home / ".var" / "app" / kFlatpakId / "config" / "obs-studio",
                         std::nullopt};
      install.version = metainfo_version(*active / "files" / "share");
      install.kind = ObsInstallKind::Flatpak;
      const fs::path files[] = {*active / "files"};
      install.webrtc = find_webrtc_plugin(files);
      candidates.push_back(std::move(install));
    }
  }
  fs::path snap_current = roots.snap / "obs-studio" / "current";
  if (path_exists(snap_current)) {
    std::optional<fs::path> snap = find_executable(dirs, "snap");
    if (!snap && is_executable_file(roots.usr_bin_snap)) snap = roots.usr_bin_snap;
    if (snap) {
      ObsInstall install{*snap,
                         {"run", "obs-studio"},
                         *home / "snap" / "obs-studio" / "current" / ".config" / "obs-studio",
                         std::nullopt};
      install.version = snap_version(snap_current / "meta" / "snap.yaml");
      install.kind = ObsInstallKind::Snap;
      const fs::path plugin_roots[] = {snap_current / "usr", snap_current};
      install.webrtc = find_webrtc_plugin(plugin_roots);
      candidates.push_back(std::move(install));
    }
  }
  if (candidates.empty()) return std::nullopt;
  if (auto kind = running_obs(roots)) {
    for (const auto& c : candidates) {
      if (c.kind == *kind) return c;
    }
  }
  for (const auto& c : candidates) {
    if (c.webrtc != WebrtcPluginState::Absent) return c;
  }
  return candidates.front();
}

std::optional<ObsVersion> installed_version(const ObsRoots& roots) {
  auto install = find_install(roots);
  return install ? install->version : std::nullopt;
}

std::string describe_install(const std::optional<ObsInstall>& install) {
  if (!install) {
    return "OBS não encontrado: instale o pacote obs-studio da distribuição, o Flatpak com.obsproject.Studio ou o "
           "Snap obs-studio.";
  }
  return fmt::format("OBS encontrado: {}.", install_label(*install));
}

std::expected<void, ObsError> launch(const ObsInstall& install, const std::optional<std::string>& home) {
  runtime::Command command = runtime::host_command_path(install.program);
  for (const auto& a : install.args)
    command.arg(a);
  command.arg("--profile").arg("Zorvane").arg("--startstreaming");
  command.stdin_mode(runtime::Stdio::Null).stdout_mode(runtime::Stdio::Null).stderr_mode(runtime::Stdio::Null);
  if (auto folder = cli::home_dir(home)) command.current_dir(*folder);
  auto child = command.spawn();
  if (!child) {
    return std::unexpected(
        ObsError{ObsError::Kind::Launch, fmt::format("{}: {}", install.program.string(), child.error().message())});
  }
  runtime::log_event(kTarget, spdlog::level::info, "OBS iniciado", runtime::kv("kind", kind_label(install.kind)),
                     runtime::kv("program", install.program));
  // OBS lives on by itself; this thread only reaps it so that no finished OBS stays a zombie.
  auto waiter = runtime::spawn_detached("obs-wait", [child = std::move(*child)]() mutable { (void)child.wait(); });
  if (!waiter) return std::unexpected(ObsError{ObsError::Kind::Launch, waiter.error().code.message()});
  return {};
}

}  // namespace linux

std::string status_line(const ObsRoots& roots) {
  return linux::describe_install(linux::find_install(roots));
}

std::expected<fs::path, ObsError> ensure_config_dir(const ObsInstall& install) {
  if (install.kind == ObsInstallKind::Snap) {
    fs::path parent = install.config_dir.parent_path();
    if (parent.empty() || parent.parent_path().empty()) {
      return std::unexpected(ObsError{ObsError::Kind::ConfigFolder, install.config_dir.string()});
    }
    if (!is_dir(parent.parent_path())) {
      return std::unexpected(
          ObsError{ObsError::Kind::ConfigFolder, "abra o OBS (Snap) uma vez para ele criar a pasta de configuração"});
    }
  }
  std::error_code ec;
  fs::create_directories(install.config_dir, ec);
  if (ec) {
    return std::unexpected(
        ObsError{ObsError::Kind::ConfigFolder, fmt::format("{}: {}", install.config_dir.string(), ec.message())});
  }
  return install.config_dir;
}

}  // namespace zorvane::obs
