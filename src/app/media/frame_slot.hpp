#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "app/runtime/clock.hpp"

namespace zorvane::latency_trace {
class ViewerLatencyTrace;
}

// Decoded pictures from a pipeline's frame sink to whoever draws them: only the newest is kept.
namespace zorvane::decode {

enum class FrameFormat : std::uint8_t {
  Rgba8,   // RGBA, one byte per channel
  Rgba16,  // RGBA64_LE, the HDR picture format
};

// "Rgba8", "Rgba16".
std::string_view frame_format_name(FrameFormat format);

// 4 or 8.
std::size_t bytes_per_pixel(FrameFormat format);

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
  // Holds the slot's lock, as the frame sink does while it stores (for tests of readers that must not wait).
  std::unique_lock<std::mutex> hold() const { return std::unique_lock(mutex_); }

 private:
  mutable std::mutex mutex_;
  std::optional<DecodedFrame> frame_;
};

// When the newest picture was published (monotonic); empty before the first.
class FrameTime {
 public:
  void set(runtime::MonoTime at) {
    std::lock_guard lock(mutex_);
    at_ = at;
  }
  std::optional<runtime::MonoTime> get() const {
    std::lock_guard lock(mutex_);
    return at_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<runtime::MonoTime> at_;
};

// Pixel buffers for pictures that must be copied, used again once nobody holds them any more, so a copy does
// not pay for fresh pages every frame. Used by the streaming thread only.
class CopyBuffers {
 public:
  // A buffer of `size` bytes that nobody else holds.
  std::shared_ptr<std::uint8_t[]> take(std::size_t size);

 private:
  static constexpr std::size_t kKept = 3;
  std::vector<std::pair<std::shared_ptr<std::uint8_t[]>, std::size_t>> buffers_;
};

// Asks the GUI for a repaint; never blocks.
using RepaintHandle = std::function<void()>;

// What the frame sink's callback holds; made with each video pipeline and released with it.
struct FrameSink {
  std::shared_ptr<FrameSlot> slot = std::make_shared<FrameSlot>();
  std::shared_ptr<std::atomic<std::uint64_t>> frames_decoded = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<FrameTime> last_frame_at = std::make_shared<FrameTime>();
  std::shared_ptr<latency_trace::ViewerLatencyTrace> trace;  // may be empty
  RepaintHandle repaint;                                     // may be empty
  const runtime::Clock* clock = &runtime::system_clock();
  std::shared_ptr<CopyBuffers> copies = std::make_shared<CopyBuffers>();
};

// The "primeiro quadro decodificado" event.
void log_first_frame(std::uint32_t width, std::uint32_t height, FrameFormat format, bool on_gpu);

// Mean of the R, G and B bytes of an RGBA buffer over its whole pixels (0 to 255); 0 under one pixel.
float mean_brightness(std::span<const std::uint8_t> rgba);

}  // namespace zorvane::decode
