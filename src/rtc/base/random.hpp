#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace zorvane::rtc {

// Cryptographically strong random bytes (OpenSSL's generator).
void random_bytes(std::span<std::uint8_t> out);
std::uint32_t random_u32();
std::uint64_t random_u64();
// Letters and digits only, as ICE credentials and CNAMEs want them.
std::string random_token(std::size_t length);

}  // namespace zorvane::rtc
