#include "app/runtime/queue.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "app/runtime/queue_async.hpp"

namespace zorvane::runtime::detail {

int make_wake_fd() {
  return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void signal_wake_fd(int fd) {
  std::uint64_t one = 1;
  // A full counter already wakes the reader, so a failed write loses nothing.
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

void drain_wake_fd(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] auto n = ::read(fd, &count, sizeof count);
}

void close_fd(int fd) {
  ::close(fd);
}

int duplicate_fd(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy == -1) throw std::system_error(errno, std::system_category(), "dup");
  return copy;
}

void AsyncWakerDelete::operator()(AsyncWaker* waker) const {
  delete waker;
}

}  // namespace zorvane::runtime::detail
