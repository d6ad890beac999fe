#pragma once
// Watched streams and local previews as GPU textures: the newest decoded picture of each source uploaded into
// its own texture when it is new, 16-bit pictures converted by the video colour pass, and the paint callback of
// the direct HDR route.
#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "app/diag/telemetry_log.hpp"
#include "app/media/frame_slot.hpp"
#include "protocol/stream_records.hpp"
#include "renderer/renderer.hpp"
#include "renderer/setup.hpp"
#include "renderer/video_color.hpp"

namespace zorvane::latency_trace {
class ViewerLatencyTrace;
}

namespace zorvane::ui {

// The member id every local preview's texture is labelled with.
inline constexpr std::uint64_t kLocalPreviewMember = 18446744073709551615ULL;

// Which source a texture record belongs to: a member's stream, or one local preview, told apart by its slot so
// that two previews drawn in one frame keep their own pictures.
struct VideoKey {
  std::uint64_t member = 0;
  const void* preview = nullptr;
  static VideoKey stream(std::uint64_t member) { return VideoKey{member, nullptr}; }
  static VideoKey local(const decode::FrameSlot& slot) { return VideoKey{kLocalPreviewMember, &slot}; }
  bool is_preview() const { return preview != nullptr; }
  auto operator<=>(const VideoKey&) const = default;
};

struct StreamTexture {
  renderer::TextureId texture_id;
  // "stream-{member}", RGBA8, what the GUI draws.
  renderer::Texture display;
  // "stream-{member}-16", RGBA16, only for 16-bit pictures.
  std::optional<renderer::Texture> source;
  std::optional<renderer::VideoColorBinding> sdr_binding;
  std::uint64_t last_counter = 0;
  renderer::Extent size;
  decode::FrameFormat format = decode::FrameFormat::Rgba8;
  bool hdr_bound = false;
  // Previews only: drawn since the last pruning.
  bool used = false;
};

// The direct HDR route's objects, kept in the renderer's callback store.
struct HdrVideoResources {
  renderer::VideoColorPass pass;
  std::map<std::uint64_t, renderer::VideoColorBinding> bindings;
};

// Draws a member's 16-bit picture straight onto the (scRGB) target inside the GUI's pass.
class HdrVideoCallback final : public renderer::PaintCallback {
 public:
  HdrVideoCallback(std::uint64_t member, renderer::VideoColorRequest request)
      : member_(member), request_(std::move(request)) {}
  std::vector<renderer::CommandBuffer> prepare(renderer::Device& device, const renderer::TargetSize&,
                                               renderer::CommandEncoder&, renderer::CallbackStore& store) override;
  void paint(const renderer::CallbackInfo& info, renderer::RenderPass& pass,
             const renderer::CallbackStore& store) override;
  std::uint64_t member() const { return member_; }
  const renderer::VideoColorRequest& request() const { return request_; }

 private:
  std::uint64_t member_;
  renderer::VideoColorRequest request_;
};

// The colour description `stream_uses_hdr_path` reads of a member's view.
struct StreamColor {
  protocol::ColorSpec primary;
  protocol::ColorSpec secondary;
  // Set by the session when the route can be taken.
  bool hdr_route_ready = false;
};

// The texture records of every shown video source.
class StreamVideos {
 public:
  StreamVideos() = default;
  explicit StreamVideos(std::optional<renderer::setup::RenderState> render_state)
      : render_state_(std::move(render_state)) {}
  ~StreamVideos();
  // The render state arrives after the record is made.
  void attach(renderer::setup::RenderState render_state) { render_state_ = std::move(render_state); }
  StreamVideos(const StreamVideos&) = delete;
  StreamVideos& operator=(const StreamVideos&) = delete;

  // The texture of the source's newest picture, uploaded when the counter moved; none without a render state or
  // before the first picture.
  std::optional<renderer::TextureId> paint(const VideoKey& key, const decode::FrameSlot& slot,
                                           const std::atomic<std::uint64_t>& counter,
                                           latency_trace::ViewerLatencyTrace* trace,
                                           const renderer::VideoColorRequest& request);

  // True when the member's picture goes straight onto the HDR surface instead of its display texture.
  bool uses_hdr_path(std::uint64_t member, const StreamColor& color, bool window_on_hdr_display) const;

  // Frees the record's texture in the renderer (and its HDR binding), then the record.
  void release(const VideoKey& key);
  void release_all();
  // The stream kept under `old_member` continues under `new_member`.
  void rekey(std::uint64_t old_member, std::uint64_t new_member);
  // Drops the streams whose member `has_view` denies, and the previews not drawn since the last call.
  void prune(const std::function<bool(std::uint64_t)>& has_view);

  const std::map<VideoKey, StreamTexture>& records() const { return textures_; }
  // Where traced frames' "frame_rx" records go (the process's telemetry log; tests look at them).
  std::function<void(telemetry_log::TelemetryRecord)> telemetry = [](telemetry_log::TelemetryRecord r) {
    telemetry_log::record(std::move(r));
  };
  const std::optional<renderer::VideoColorPass>& video_color_pass() const { return video_color_pass_; }
  const std::optional<renderer::setup::RenderState>& render_state() const { return render_state_; }

 private:
  StreamTexture make_record(const VideoKey& key, renderer::Extent size, decode::FrameFormat format);

  std::optional<renderer::setup::RenderState> render_state_;
  std::map<VideoKey, StreamTexture> textures_;
  std::optional<renderer::VideoColorPass> video_color_pass_;
};

// The request the watched-stream view gives for a member's colour: texel for texel, the mastering peak (or
// 1000 nits), BT.2020 when so described, scRGB output on an HDR display, PQ or HLG transfer.
renderer::VideoColorRequest stream_color_request(const StreamColor& color, bool window_on_hdr_display);

}  // namespace zorvane::ui
