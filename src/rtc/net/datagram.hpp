#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/base/socket_addr.hpp"

namespace zorvane::rtc {

// A received UDP datagram classified by its first byte (RFC 7983; RTCP told apart by RFC 5761's PT range).
class Datagram {
 public:
  enum class Kind { Stun, Dtls, Rtp, Rtcp };

  static Result<Datagram> parse(std::vector<std::uint8_t>&& bytes);
  static Result<Datagram> parse(std::span<const std::uint8_t> bytes) {
    return parse(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }

  Kind kind() const { return kind_; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::vector<std::uint8_t>& mutable_bytes() { return bytes_; }

 private:
  Datagram(Kind k, std::vector<std::uint8_t>&& b) : kind_(k), bytes_(std::move(b)) {}
  Kind kind_;
  std::vector<std::uint8_t> bytes_;
};

struct Receive {
  SocketAddr source;
  SocketAddr destination;
  Datagram contents;
};

// A datagram the caller sends from `source` (a local base or relayed address) to `destination`.
struct Transmit {
  SocketAddr source;
  SocketAddr destination;
  std::vector<std::uint8_t> contents;
};

}  // namespace zorvane::rtc
