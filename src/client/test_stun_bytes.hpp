#pragma once
// Hand-built STUN/TURN answers for the client's tests, written byte by byte so they do not lean on the code
// under test.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "rtc/base/socket_addr.hpp"

namespace zorvane::client::testing {

using Bytes = std::vector<std::uint8_t>;

// One attribute: type, length, value padded to four bytes.
inline Bytes attribute(std::uint16_t type, const Bytes& value) {
  Bytes b(4 + (value.size() + 3) / 4 * 4);
  b[0] = static_cast<std::uint8_t>(type >> 8);
  b[1] = static_cast<std::uint8_t>(type);
  b[2] = static_cast<std::uint8_t>(value.size() >> 8);
  b[3] = static_cast<std::uint8_t>(value.size());
  std::copy(value.begin(), value.end(), b.begin() + 4);
  return b;
}

// A message of `type` whose length field covers exactly the attributes given.
inline Bytes message(std::uint16_t type, std::span<const std::uint8_t> id, const std::vector<Bytes>& attrs) {
  Bytes body;
  for (const auto& a : attrs)
    body.insert(body.end(), a.begin(), a.end());
  Bytes b(20 + body.size());
  b[0] = static_cast<std::uint8_t>(type >> 8);
  b[1] = static_cast<std::uint8_t>(type);
  b[2] = static_cast<std::uint8_t>(body.size() >> 8);
  b[3] = static_cast<std::uint8_t>(body.size());
  b[4] = 0x21;
  b[5] = 0x12;
  b[6] = 0xA4;
  b[7] = 0x42;
  std::copy(id.begin(), id.end(), b.begin() + 8);
  std::copy(body.begin(), body.end(), b.begin() + 20);
  return b;
}

// The value of an XOR-MAPPED-ADDRESS style attribute for `a` under transaction `id`.
inline Bytes xor_addr(const rtc::SocketAddr& a, std::span<const std::uint8_t> id) {
  std::array<std::uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
  std::copy(id.begin(), id.end(), mask.begin() + 4);
  Bytes v{0, static_cast<std::uint8_t>(a.is_v4() ? 1 : 2), static_cast<std::uint8_t>((a.port() ^ 0x2112) >> 8),
          static_cast<std::uint8_t>(a.port() ^ 0x2112)};
  auto ip = a.ip_bytes();
  for (std::size_t i = 0; i < ip.size(); ++i)
    v.push_back(ip[i] ^ mask[i]);
  return v;
}

}  // namespace zorvane::client::testing
