#pragma once
// Downloading an offered AppImage into the updates folder with its size and SHA-256 checked as it streams, putting
// it in place of the running AppImage (or leaving it for a manual start), and the /bin/sh helper that starts the new
// AppImage once this process is gone.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/runtime/bundle_env.hpp"
#include "app/update/http_client.hpp"
#include "app/update/manifest.hpp"
#include "app/update/status.hpp"
#include "app/update/update_error.hpp"

namespace zorvane::update {

// The manifest at `url` (the manifest time-out, at most 4 MiB), read as UTF-8 with invalid bytes replaced.
std::expected<LinuxManifest, UpdateError> fetch_manifest(HttpClient& client, const std::string& url);

// The download's file name: the url path's last segment, percent-decoded, when it is made of letters, digits,
// ".", "_" and "-", does not start with "." or "-" and ends with ".AppImage"; else "zorvane-app-update.AppImage".
std::string download_name(const std::string& url);

// Told after each chunk has been written: bytes so far and the announced size.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Streams the artifact into NAME.part in `dir` (created when missing), then checks the size and the digest and
// renames it to NAME; the partial file never outlives a failure.
std::expected<std::filesystem::path, UpdateError> download_appimage(HttpClient& client, const Artifact& artifact,
                                                                    const std::filesystem::path& dir,
                                                                    const Progress& progress);

// Whether a new file can be created beside `path`.
bool dir_is_writable(const std::filesystem::path& path);

// `appimage` (the value of APPIMAGE) names a regular file in a folder that accepts a new file.
bool can_replace_appimage(const std::optional<std::string>& appimage);

struct ReplaceOutcome {
  enum class Kind { Replaced, Kept } kind;
  std::filesystem::path path;  // Replaced: the running AppImage; Kept: the download
};

// Puts the download in place of the running AppImage in one rename (mode 0755, flushed to disk first), copying it
// across file systems; without a replaceable AppImage the download stays where it is, made executable.
std::expected<ReplaceOutcome, UpdateError> appimage_replace(const std::filesystem::path& download,
                                                            const std::optional<std::filesystem::path>& running);

// Replaces the running AppImage and then, with `relaunch`, starts the helper: `Installing` (restart now),
// `Staged` (next start) or, when it could not be replaced, `Downloaded`.
std::expected<UpdateStatus, UpdateError> appimage_install(const std::filesystem::path& download,
                                                          const std::optional<std::filesystem::path>& running,
                                                          const std::string& version, bool relaunch);

// The helper that waits (at most 150 × 0.2 s) for `pid` to end and then becomes `appimage --updated`.
runtime::Command relaunch_after_exit(const std::filesystem::path& appimage, pid_t pid);

}  // namespace zorvane::update
