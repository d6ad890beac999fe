#pragma once
#include <cstdint>
#include <optional>

namespace zorvane::rtc {

// Extends 16-bit RTP sequence numbers to 64 bits, choosing the value nearest the highest seen so far.
class SeqExtender {
 public:
  std::uint64_t extend(std::uint16_t seq) {
    if (!max_) {
      max_ = std::uint64_t{seq} + (std::uint64_t{1} << 16);  // room to step back below the first value
      return *max_;
    }
    std::uint64_t candidate = (*max_ & ~std::uint64_t{0xffff}) | seq;
    std::int64_t diff = static_cast<std::int64_t>(candidate) - static_cast<std::int64_t>(*max_);
    if (diff > 0x8000)
      candidate -= 0x10000;
    else if (diff < -0x8000)
      candidate += 0x10000;
    if (candidate > *max_) max_ = candidate;
    return candidate;
  }
  std::optional<std::uint64_t> max() const { return max_; }

 private:
  std::optional<std::uint64_t> max_;
};

// Unwraps 32-bit RTP timestamps the same way.
class TimestampExtender {
 public:
  std::uint64_t extend(std::uint32_t ts) {
    if (!max_) {
      max_ = std::uint64_t{ts} + (std::uint64_t{1} << 32);
      return *max_;
    }
    std::uint64_t candidate = (*max_ & ~std::uint64_t{0xffffffff}) | ts;
    std::int64_t diff = static_cast<std::int64_t>(candidate) - static_cast<std::int64_t>(*max_);
    if (diff > 0x80000000LL)
      candidate -= 0x100000000ULL;
    else if (diff < -0x80000000LL)
      candidate += 0x100000000ULL;
    if (candidate > *max_) max_ = candidate;
    return candidate;
  }

 private:
  std::optional<std::uint64_t> max_;
};

}  // namespace zorvane::rtc
