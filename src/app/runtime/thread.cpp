#include "app/runtime/thread.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zorvane::runtime {
namespace {

thread_local std::string t_name;
thread_local bool t_named = false;

}  // namespace

std::string current_thread_name() {
  if (t_named) return t_name;
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  return "?";
}

void set_current_thread_name(std::string_view name) {
  t_name.assign(name);
  t_named = true;
  // The kernel's limit is 16 bytes with the terminator.
  std::string kernel_name(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), kernel_name.c_str());
}

}  // namespace zorvane::runtime
