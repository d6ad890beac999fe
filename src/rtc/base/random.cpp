#include "rtc/base/random.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdlib>

namespace zorvane::rtc {

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  // The generator failing means the process has no usable entropy; nothing sane can continue.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

std::uint32_t random_u32() {
  std::array<std::uint8_t, 4> b{};
  random_bytes(b);
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

std::uint64_t random_u64() {
  return std::uint64_t{random_u32()} << 32 | random_u32();
}

std::string random_token(std::size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  s.reserve(length);
  while (s.size() < length) {
    std::uint8_t b = 0;
    random_bytes({&b, 1});
    if (b < 248) s.push_back(kAlphabet[b % 62]);  // 248 = 4 * 62 keeps the draw uniform
  }
  return s;
}

}  // namespace zorvane::rtc
