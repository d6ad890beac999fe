#include "app/cli/startup.hpp"

#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <chrono>

namespace zorvane::cli {

std::uint64_t min_wall_clock_step_us() {
  std::array<std::chrono::system_clock::time_point, 1001> readings;
  for (auto& r : readings)
    r = std::chrono::system_clock::now();
  auto smallest = std::chrono::system_clock::duration::max();
  for (std::size_t i = 1; i < readings.size(); ++i) {
    auto step = readings[i] - readings[i - 1];
    if (step > std::chrono::system_clock::duration::zero() && step < smallest) smallest = step;
  }
  if (smallest == std::chrono::system_clock::duration::max()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(smallest).count());
}

bool install_tls_provider() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return false;
  return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
}

}  // namespace zorvane::cli
