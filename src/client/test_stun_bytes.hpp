#pragma once
// Hand-built STUN/TURN answers for the client's tests, written byte by byte so they do not lean on the code
// under test.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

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

}  // namespace zorvane::client::testing
