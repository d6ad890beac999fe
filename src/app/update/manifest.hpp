#pragma once
// The release manifest latest-linux.json: where the updater looks for it, its strict reading, the version
// comparison with the program's own 0.8.4, the offer it yields and the status the worker derives from it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "app/runtime/clock.hpp"
#include "app/runtime/desktop_env.hpp"
#include "app/update/update_error.hpp"

namespace zorvane::update {

inline constexpr std::string_view kCurrentVersion = "0.8.4";

struct Artifact {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const Artifact&, const Artifact&) = default;
};

struct LinuxManifest {
  std::string version;
  Artifact appimage;
  std::string notes;
  friend bool operator==(const LinuxManifest&, const LinuxManifest&) = default;
};

enum class UpdateKind : std::uint8_t { Setup, AppOnly, AppImage };
std::string_view kind_name(UpdateKind kind);

struct UpdateOffer {
  std::string version;
  Artifact artifact;
  std::string notes;
  UpdateKind kind = UpdateKind::AppImage;
  friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

struct UpdateConfig {
  std::string manifest_url;
  std::filesystem::path updates_dir;
  std::optional<std::filesystem::path> running_appimage;
};

// `ZORVANE_UPDATE_URL` when set and valid Unicode (verbatim), else the release server's address.
std::string manifest_url();

// The user's data folder's "zorvane-app/updates"; without a home folder, the same inside a new private folder
// of the system's temporary folder. Creates only that private folder.
std::expected<std::filesystem::path, std::error_code> updates_dir(const runtime::DesktopEnv& desktop);

// The worker's configuration: the manifest address, the updates folder and the running AppImage (`appimage`, the
// value of APPIMAGE, when it names something that exists).
std::expected<UpdateConfig, std::error_code> update_manifest_url(const runtime::DesktopEnv& desktop);

// The manifest in `text`: one object with a string "version", an "appimage" object ("url" and "sha256" strings,
// "size" an unsigned 64-bit integer) and an optional string "notes"; unknown keys ignored; a repeated key, a
// missing one, a wrong type or anything after the object refused with the position in the message.
std::expected<LinuxManifest, UpdateError> parse_manifest(std::string_view text);

struct VersionTriple {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

// Dotted numbers before the first "-"; a piece that is not a number counts as 0 (v1.0.0 reads as 0.0.0).
VersionTriple parse_version(std::string_view text);

// An offer when the manifest is newer than this program and its file is an AppImage (warned about when not).
std::optional<UpdateOffer> update_check(const LinuxManifest& manifest);

}  // namespace zorvane::update
