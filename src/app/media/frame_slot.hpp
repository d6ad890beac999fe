#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

// Decoded pictures from a pipeline's frame sink to whoever draws them: only the newest is kept.
namespace zorvane::decode {

enum class FrameFormat : std::uint8_t {
  Rgba8,   // RGBA, one byte per channel
  Rgba16,  // RGBA64_LE, the HDR picture format
};

// Shared, immutable pixel rows. Either the frame sink's own copy or the decoder's buffer itself, held mapped
// until the last holder lets go.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(std::shared_ptr<const std::uint8_t> data, std::size_t size) : data_(std::move(data)), size_(size) {}
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  // How many holders share the rows (the slot, the UI, copies).
  long use_count() const { return data_.use_count(); }

 private:
  std::shared_ptr<const std::uint8_t> data_;
  std::size_t size_ = 0;
};

// One picture: `height` rows of `width` × bytes-per-pixel bytes, no padding between rows.
struct DecodedFrame {
  // The buffer's presentation time in ns; it also keys the picture in the viewer latency trace.
  std::optional<std::uint64_t> pts;
  PixelBuffer pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FrameFormat format = FrameFormat::Rgba8;
};

// The newest picture of a stream or a preview; the frame sink replaces it, the UI copies it out.
class FrameSlot {
 public:
  void put(DecodedFrame frame) {
    DecodedFrame old;
    {
      std::lock_guard lock(mutex_);
      if (frame_) old = std::move(*frame_);
      frame_ = std::move(frame);
    }
    // `old` lets go of its pixels here, outside the lock.
  }
  // A copy sharing the pixels; none before the first picture.
  std::optional<DecodedFrame> latest() const {
    std::lock_guard lock(mutex_);
    return frame_;
  }
  bool has_frame() const {
    std::lock_guard lock(mutex_);
    return frame_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<DecodedFrame> frame_;
};

}  // namespace zorvane::decode
