#pragma once
// The OBS Studio installed here (native, Flatpak com.obsproject.Studio or Snap obs-studio): where it keeps its
// configuration, its version, whether it has the WHIP output plug-in, whether one is running, and its launch with
// the program's profile. Everything runs on the calling thread and looks again on every call; the file-system
// roots it reads come in one record so that tests point them into a temporary tree.
#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/desktop_env.hpp"

namespace zorvane::obs {

struct ObsRoots {
  std::filesystem::path snap = "/snap";
  std::filesystem::path flatpak_system = "/var/lib/flatpak";
  std::filesystem::path usr_bin_snap = "/usr/bin/snap";
  std::filesystem::path proc = "/proc";
  // The user's home and configuration folders.
  runtime::DesktopEnv desktop;
};

enum class ObsInstallKind : std::uint8_t { Native = 0, Flatpak = 1, Snap = 2 };
enum class WebrtcPluginState : std::uint8_t { Absent = 0, Present = 1, Unknown = 2 };

// "nativo", "Flatpak", "Snap".
std::string_view kind_label(ObsInstallKind kind);

struct ObsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  friend auto operator<=>(const ObsVersion&, const ObsVersion&) = default;
};

struct ObsInstall {
  std::filesystem::path program;  // obs, or the flatpak or snap tool
  std::vector<std::string> args;  // placed before OBS's own options
  std::filesystem::path config_dir;
  std::optional<ObsVersion> version;
  ObsInstallKind kind = ObsInstallKind::Native;
  WebrtcPluginState webrtc = WebrtcPluginState::Unknown;
  friend bool operator==(const ObsInstall&, const ObsInstall&) = default;
};

struct ObsError {
  enum class Kind { NotFound, Running, ConfigFolder, Launch, Other } kind;
  std::string detail;
};

// "{}.{}.{}".
std::string version_text(const ObsVersion& v);

// The kind label, with the version when known ("Flatpak 31.0.2", "nativo").
std::string install_label(const ObsInstall& install);

// The texts of an OBS without WHIP: the upgrade hint for a version below 30, else the hint naming its kind.
std::string webrtc_absent_text(const ObsInstall& install);

namespace linux {

// The `PATH` folders in order; empty and relative entries (which would run a planted "obs") are left out.
std::vector<std::filesystem::path> path_folders();

// The first DIR/NAME that is a regular file (links followed) with an execute bit.
std::optional<std::filesystem::path> find_executable(std::span<const std::filesystem::path> dirs,
                                                     std::string_view name);

// Whether obs-webrtc.so is in an OBS plug-in folder under one of the installation roots.
WebrtcPluginState find_webrtc_plugin(std::span<const std::filesystem::path> roots);

// "MAJOR.MINOR[.PATCH]" at the start or after a character that is neither a digit nor "."; MINOR is required.
std::optional<ObsVersion> parse_version(std::string_view text);

// The version of the first release tag of OBS's AppStream file under a share folder.
std::optional<ObsVersion> metainfo_version(const std::filesystem::path& share);

// The kind of the first running OBS process (never this process).
std::optional<ObsInstallKind> running_obs(const ObsRoots& roots = {});

// The installation a profile should go to: the running kind's, else the first with WHIP, else the first.
std::optional<ObsInstall> find_install(const ObsRoots& roots = {});

// The version of a fresh detection.
std::optional<ObsVersion> installed_version(const ObsRoots& roots = {});

// "OBS encontrado: {}." or the installation hint.
std::string describe_install(const std::optional<ObsInstall>& install);

// Starts OBS with the profile "Zorvane" streaming at once (null standard streams, working folder HOME, without the
// bundle's variables), and a detached "obs-wait" thread that reaps it.
std::expected<void, ObsError> launch(const ObsInstall& install, const std::optional<std::string>& home);

}  // namespace linux

// The status line of the OBS card.
std::string status_line(const ObsRoots& roots = {});

// OBS's configuration folder, created when missing; a Snap must have been started once.
std::expected<std::filesystem::path, ObsError> ensure_config_dir(const ObsInstall& install);

}  // namespace zorvane::obs

template <>
struct fmt::formatter<zorvane::obs::ObsError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::obs::ObsError& e, format_context& ctx) const {
    using K = zorvane::obs::ObsError::Kind;
    switch (e.kind) {
      case K::NotFound:
        return fmt::format_to(ctx.out(), "OBS Studio não encontrado neste computador");
      case K::Running:
        return fmt::format_to(ctx.out(), "feche o OBS antes: ele regrava o perfil ao sair");
      case K::ConfigFolder:
        return fmt::format_to(ctx.out(), "pasta de configuração do OBS: {}", e.detail);
      case K::Launch:
        return fmt::format_to(ctx.out(), "não consegui abrir o OBS: {}", e.detail);
      case K::Other:
        return fmt::format_to(ctx.out(), "{}", e.detail);
    }
    return ctx.out();
  }
};
