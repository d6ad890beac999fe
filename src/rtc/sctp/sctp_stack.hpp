#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "rtc/base/error.hpp"

namespace zorvane::rtc {

class SctpAssociation;

// usrsctp exists once per process: its timers, settings and packet output are global. The stack owns its
// initialization (no timer thread: the owners' ticks drive it), the tick clock and the registry that maps the
// handles usrsctp calls back with to live associations.
class SctpStack {
 public:
  // The process's stack; the first call initializes usrsctp and sets its global settings.
  static SctpStack& instance();

  SctpStack(const SctpStack&) = delete;
  SctpStack& operator=(const SctpStack&) = delete;

  // Guards usrsctp and every association's queues: one owner's tick runs the timers, and so the callbacks, of
  // every association in the process. Recursive because callbacks run inside calls made under it.
  std::recursive_mutex& mutex() { return mutex_; }

  // Hands usrsctp the whole milliseconds passed since the last tick and carries the rest to the next one. An
  // instant before the last tick (another owner's clock ran ahead) passes no time.
  void tick(Instant now);

  // Registry of live associations; a handle is never reused, so callbacks for a closed one find nothing.
  std::uintptr_t add(SctpAssociation* association);
  void remove(std::uintptr_t handle);
  SctpAssociation* find(std::uintptr_t handle) const;
  std::size_t size() const;

  // usrsctp cannot say when its next timer is due: owners wake this often while an association exists.
  static constexpr Duration kTickInterval = std::chrono::milliseconds(10);

 private:
  SctpStack();
  // usrsctp's packet output for every association; the address is the association's handle.
  static int conn_output(void* addr, void* buffer, std::size_t length, std::uint8_t tos, std::uint8_t set_df);

  mutable std::recursive_mutex mutex_;
  std::optional<Instant> last_tick_;
  Duration carried_{};
  std::uintptr_t next_handle_ = 1;
  std::map<std::uintptr_t, SctpAssociation*> registry_;
};

}  // namespace zorvane::rtc
