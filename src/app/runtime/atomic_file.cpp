#include "app/runtime/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "app/runtime/private_files.hpp"
#include "app/runtime/unique_fd.hpp"

namespace zorvane::runtime {
namespace fs = std::filesystem;

namespace {

std::unexpected<FileWriteError> failure(const fs::path& path, int err = errno) {
  return std::unexpected(FileWriteError{path, {err, std::system_category()}});
}

bool plain_name(const fs::path& name) {
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

std::expected<void, FileWriteError> write_file_atomic(const fs::path& target, std::string_view bytes,
                                                      const AtomicWriteOptions& options) {
  fs::path temp = options.temp.empty() ? fs::path(target.string() + ".tmp") : options.temp;
  fs::path target_name = target.filename();
  fs::path temp_name = temp.filename();
  if (!plain_name(target_name)) return failure(target, EINVAL);
  if (!plain_name(temp_name) || temp_name == target_name || temp.parent_path() != target.parent_path()) {
    return failure(temp, EINVAL);  // a rename across folders would not be atomic
  }
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();

  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return failure(dir);
  // Held until the folder is flushed: a temporary file found under the lock is a leftover, never a live write.
  while (::flock(dir_fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return failure(dir);
  }
  if (::unlinkat(dir_fd.get(), temp_name.c_str(), 0) != 0 && errno != ENOENT) return failure(temp);

  UniqueFd fd(
      ::openat(dir_fd.get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
  if (!fd) return failure(temp);
  auto discard = [&](int err, const fs::path& path) {
    fd.reset();
    ::unlinkat(dir_fd.get(), temp_name.c_str(), 0);
    return failure(path, err);
  };
  if (auto err = write_all(fd.get(), bytes)) return discard(err.value(), temp);
  if (::fsync(fd.get()) != 0) return discard(errno, temp);
  if (::close(fd.release()) != 0) return discard(errno, temp);
  if (::renameat(dir_fd.get(), temp_name.c_str(), dir_fd.get(), target_name.c_str()) != 0) {
    return discard(errno, target);
  }
  if (::fsync(dir_fd.get()) != 0) return failure(dir);
  return {};
}

}  // namespace zorvane::runtime
