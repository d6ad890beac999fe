// libFuzzer target: the STUN codec on arbitrary datagrams.
#include <cstddef>
#include <cstdint>

#include "rtc/stun/stun.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvane::rtc;
  auto m = stun::Message::parse({data, size});
  if (!m) return 0;
  (void)m->check_integrity(stun::as_bytes("fuzzing-password"));
  (void)m->check_fingerprint();
  (void)m->username();
  (void)m->xor_address(stun::attr::kXorMappedAddress);
  (void)m->xor_address(stun::attr::kXorRelayedAddress);
  (void)m->mapped_address();
  (void)m->priority();
  (void)m->ice_controlling();
  (void)m->error_code();
  return 0;
}
