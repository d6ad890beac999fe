#pragma once
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/runtime/unique_fd.hpp"

namespace zorvane::runtime {

// Creates `dir` and its missing parents, each new folder readable by its owner only (0700); an existing folder is
// left as it is.
std::error_code create_private_directories(const std::filesystem::path& dir);

// How `open_private_file` opens.
enum class OpenMode { Truncate, Append };

// Opens `path` for writing, creating it readable by its owner only (0600); a symbolic link is refused.
std::expected<UniqueFd, std::error_code> open_private_file(const std::filesystem::path& path, OpenMode mode);

// Writes all of `bytes`, retrying short writes and interrupts.
std::error_code write_all(int fd, std::string_view bytes);

// A new folder readable by its owner only, made inside the system temporary folder with an unpredictable name
// that starts with `prefix`.
std::expected<std::filesystem::path, std::error_code> make_private_temp_dir(std::string_view prefix);

}  // namespace zorvane::runtime
