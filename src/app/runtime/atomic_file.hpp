#pragma once
// The one way to replace a file that must never be seen half-written (settings, profiles, downloads).
#include <fmt/format.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zorvane::runtime {

struct AtomicWriteOptions {
  // The temporary file, in the target's folder; empty means the target's path with ".tmp" appended.
  std::filesystem::path temp;
  // Permission bits of the new file, before the process's umask.
  mode_t mode = 0666;
};

struct FileWriteError {
  std::filesystem::path path;  // the file or folder the failed step worked on
  std::error_code code;
};

// Replaces `target` with `bytes` so that a reader sees either the old or the new whole file, even after a crash:
// the temporary file is created exclusively (never through a symbolic link), written, flushed to disk, renamed
// over `target`, and the folder is flushed. A temporary file left over by an interrupted writer is removed
// first; writers of one folder take turns under a lock on it. On failure the temporary file is removed and
// `target` is as it was.
std::expected<void, FileWriteError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                      const AtomicWriteOptions& options = {});

}  // namespace zorvane::runtime

template <>
struct fmt::formatter<zorvane::runtime::FileWriteError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::runtime::FileWriteError& e, format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", e.code.message());
  }
};
