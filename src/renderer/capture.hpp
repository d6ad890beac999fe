#pragma once
// Screen capture read-back: a frame with screenshot requests is drawn into a capture texture, copied onto the
// surface by the "texture_copy" pipeline and into a pixel-pack buffer, which is read without blocking once the
// GPU is done with it (a fence polled on later frames).
#include <any>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "renderer/gpu.hpp"
#include "renderer/instance.hpp"

namespace zorvane::renderer {

// The GUI toolkit's viewport id.
using ViewportId = std::uint64_t;

// Asks the GUI to draw `viewport` again after `delay`; any thread may call it.
using RequestRepaint = std::function<void(ViewportId viewport, std::chrono::milliseconds delay)>;

}  // namespace zorvane::renderer

namespace zorvane::renderer::capture {

// Bytes per row of the read-back: rows are padded to 256 bytes, as buffer copies want them.
struct RowPadding {
  std::uint32_t unpadded_bytes_per_row = 0;
  std::uint32_t padded_bytes_per_row = 0;
  static RowPadding for_width(std::uint32_t width);
  bool operator==(const RowPadding&) const = default;
};

// Premultiplied RGBA8 pixels in rows from the top.
struct CapturedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::array<float, 2> source_size{0, 0};
};

struct CapturedScreen {
  ViewportId viewport = 0;
  // The data of every capture request of that frame, untouched.
  std::vector<std::any> user_data;
  CapturedImage image;
};

class CaptureChannel;

// The sending end; sends to a dropped channel are ignored.
class CaptureSender {
 public:
  void send(CapturedScreen screen) const;

 private:
  friend class CaptureChannel;
  struct State {
    std::mutex mutex;
    std::deque<CapturedScreen> queue;
  };
  std::weak_ptr<State> state_;
};

// An unbounded channel of captures; the painter keeps the receiving end.
class CaptureChannel {
 public:
  CaptureChannel() : state_(std::make_shared<CaptureSender::State>()) {}
  CaptureSender sender() const;
  std::optional<CapturedScreen> try_receive();

 private:
  std::shared_ptr<CaptureSender::State> state_;
};

// Where each of red, green, blue and alpha sits in a read-back pixel.
using ChannelOrder = std::array<std::uint8_t, 4>;

// Rgba8Unorm (0, 1, 2, 3), Bgra8Unorm (2, 1, 0, 3); none for any format that cannot be captured.
std::optional<ChannelOrder> channel_order(TextureFormat format);

// The pixels of a read-back whose rows (padded, from the bottom as GL stores them) are in `bytes`, as RGBA in
// rows from the top.
std::vector<std::uint8_t> unpack_rows(std::span<const std::uint8_t> bytes, RowPadding padding, std::uint32_t width,
                                      std::uint32_t height, ChannelOrder order);

class ScreenCapture {
 public:
  // The pipeline and a capture texture of the surface texture's size and format.
  ScreenCapture(Device& device, const SurfaceTexture& surface_texture);
  // Rebuilds the capture texture when the surface's size changed; the pipeline is kept.
  void fit_surface(Device& device, const SurfaceTexture& surface_texture);
  // Where the captured frame is drawn.
  RenderTarget target() const { return texture_.render_target(); }
  // Copies the capture texture into a new read-back buffer and onto the surface; after the frame's pass.
  ReadbackBuffer copy_out(Device& device, const SurfaceTexture& surface_texture);
  // Reads the buffer back once the GPU has written it and sends the image on `sender`, then asks for a repaint;
  // returns at once. A format other than Rgba8Unorm and Bgra8Unorm is logged and gets no answer.
  void read_back(Device& device, const RequestRepaint& repaint, ReadbackBuffer buffer, std::vector<std::any> user_data,
                 CaptureSender sender, ViewportId viewport);

  const Texture& texture() const { return texture_; }
  const RowPadding& padding() const { return padding_; }
  GLuint pipeline() const { return pipeline_.get(); }

 private:
  void make_target(Device& device, const SurfaceTexture& surface_texture);

  RowPadding padding_;
  gl::ProgramName pipeline_;
  gl::VertexArrayName no_vertices_;
  Texture texture_;
  // Whether the last copy read the pixels in BGRA order (GL_EXT_read_format_bgra).
  bool read_bgra_ = false;
};

}  // namespace zorvane::renderer::capture
