#include "app/runtime/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zorvane::runtime {
namespace fs = std::filesystem;

namespace {
std::error_code last_error() {
  return {errno, std::system_category()};
}
}  // namespace

std::error_code create_private_directories(const fs::path& dir) {
  if (dir.empty()) return std::make_error_code(std::errc::invalid_argument);
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto err = create_private_directories(parent)) return err;
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  auto err = last_error();
  if (err == std::errc::file_exists) {
    return fs::is_directory(dir, ec) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
  }
  return err;
}

std::expected<UniqueFd, std::error_code> open_private_file(const fs::path& path, OpenMode mode) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  flags |= mode == OpenMode::Truncate ? O_TRUNC : O_APPEND;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd == -1) return std::unexpected(last_error());
  return UniqueFd(fd);
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<fs::path, std::error_code> make_private_temp_dir(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_error());
  return fs::path(pattern);
}

}  // namespace zorvane::runtime
