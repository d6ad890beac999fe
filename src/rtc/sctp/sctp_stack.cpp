#include "rtc/sctp/sctp_stack.hpp"

#include <usrsctp.h>

#include <limits>

#include "rtc/sctp/sctp_association.hpp"

namespace zorvane::rtc {

int SctpStack::conn_output(void* addr, void* buffer, std::size_t length, std::uint8_t /*tos*/,
                           std::uint8_t /*set_df*/) {
  auto& stack = instance();
  std::lock_guard lock(stack.mutex_);
  if (auto* a = stack.find(reinterpret_cast<std::uintptr_t>(addr))) a->on_output(buffer, length);
  return 0;
}

SctpStack& SctpStack::instance() {
  // Never destroyed: associations closed by other static destructors at exit still call back into it.
  static SctpStack* const stack = new SctpStack();
  return *stack;
}

SctpStack::SctpStack() {
  usrsctp_init_nothreads(0, &SctpStack::conn_output, nullptr);
  // DTLS already protects every packet: usrsctp skips the checksum on input, and the association fills it in on
  // output for peers that check it.
  usrsctp_enable_crc32c_offload();
  usrsctp_sysctl_set_sctp_pr_enable(1);
  usrsctp_sysctl_set_sctp_ecn_enable(0);
  usrsctp_sysctl_set_sctp_sendspace(1024 * 1024);
  usrsctp_sysctl_set_sctp_recvspace(1024 * 1024);
  usrsctp_sysctl_set_sctp_max_chunks_on_queue(10 * 1024);
  usrsctp_sysctl_set_sctp_initial_cwnd(10);
  usrsctp_sysctl_set_sctp_max_burst_default(10);
  usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
  usrsctp_sysctl_set_sctp_rto_min_default(200);
  usrsctp_sysctl_set_sctp_rto_initial_default(1000);
  usrsctp_sysctl_set_sctp_rto_max_default(10000);
  usrsctp_sysctl_set_sctp_init_rto_max_default(10000);
  usrsctp_sysctl_set_sctp_init_rtx_max_default(5);
  usrsctp_sysctl_set_sctp_assoc_rtx_max_default(5);
  usrsctp_sysctl_set_sctp_path_rtx_max_default(5);
  usrsctp_sysctl_set_sctp_heartbeat_interval_default(10000);
}

void SctpStack::tick(Instant now) {
  std::lock_guard lock(mutex_);
  if (!last_tick_) {
    last_tick_ = now;
    return;
  }
  if (now <= *last_tick_) return;
  carried_ += now - *last_tick_;
  last_tick_ = now;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(carried_);
  if (ms.count() <= 0) return;
  carried_ -= ms;
  const auto capped = std::min<std::chrono::milliseconds::rep>(ms.count(), std::numeric_limits<std::uint32_t>::max());
  usrsctp_handle_timers(static_cast<std::uint32_t>(capped));
}

std::uintptr_t SctpStack::add(SctpAssociation* association) {
  std::lock_guard lock(mutex_);
  const auto handle = next_handle_++;
  registry_.emplace(handle, association);
  return handle;
}

void SctpStack::remove(std::uintptr_t handle) {
  std::lock_guard lock(mutex_);
  registry_.erase(handle);
}

SctpAssociation* SctpStack::find(std::uintptr_t handle) const {
  std::lock_guard lock(mutex_);
  auto it = registry_.find(handle);
  return it == registry_.end() ? nullptr : it->second;
}

std::size_t SctpStack::size() const {
  std::lock_guard lock(mutex_);
  return registry_.size();
}

}  // namespace zorvane::rtc
