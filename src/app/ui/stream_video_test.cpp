// Video presentation on a headless llvmpipe render state, with slots and counters written by the test.
#include "app/ui/stream_video.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "app/diag/latency_trace.hpp"
#include "app/diag/viewer_latency_trace.hpp"
#include "app/runtime/logging.hpp"
#include "app/ui/gpu_adapter.hpp"
#include "renderer/instance.hpp"
#include "tests/support/log_capture.hpp"

using zorvane::test::LogCapture;

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
using decode::FrameFormat;

std::optional<renderer::setup::RenderState> headless_state() {
  renderer::setup::GpuConfiguration configuration;
  auto& create = std::get<renderer::setup::CreateNew>(configuration.setup.kind);
  create.device_descriptor = main::gpu_device_descriptor;
  auto instance = renderer::setup::create_instance(configuration.setup);
  auto state = renderer::setup::create_render_state(configuration, instance, nullptr, renderer::RendererConfig{});
  if (!state) return std::nullopt;
  return std::move(*state);
}

// One source as the decoder's sink leaves it: a slot and a counter raised after each store.
struct Source {
  decode::FrameSlot slot;
  std::atomic<std::uint64_t> counter{0};

  void put(std::uint32_t w, std::uint32_t h, FrameFormat format, std::vector<std::uint8_t> bytes,
           std::optional<std::uint64_t> pts = std::nullopt) {
    decode::DecodedFrame f;
    f.pts = pts;
    f.width = w;
    f.height = h;
    f.format = format;
    if (!bytes.empty()) {
      const auto size = bytes.size();
      auto shared = std::shared_ptr<const std::uint8_t>(new std::uint8_t[size], std::default_delete<std::uint8_t[]>());
      std::memcpy(const_cast<std::uint8_t*>(shared.get()), bytes.data(), size);
      f.pixels = decode::PixelBuffer(std::move(shared), size);
    }
    slot.put(std::move(f));
    counter.fetch_add(1, std::memory_order_release);
  }
  void put_solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    std::vector<std::uint8_t> bytes(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4)
      std::memcpy(&bytes[i], rgba.data(), 4);
    put(w, h, FrameFormat::Rgba8, std::move(bytes));
  }
  // A 16-bit picture of one code on every channel.
  void put_grey16(std::uint32_t w, std::uint32_t h, double code) {
    std::vector<std::uint8_t> bytes(std::size_t{w} * h * 8);
    const auto v = static_cast<std::uint16_t>(std::lround(code * 65535));
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      for (int c = 0; c < 4; ++c)
        std::memcpy(&bytes[i + static_cast<std::size_t>(c) * 2], &v, 2);
    }
    put(w, h, FrameFormat::Rgba16, std::move(bytes));
  }
};

// The display texture's texels in stored order (row 0 = the picture's top).
std::vector<std::uint8_t> texels(renderer::Device& device, const renderer::Texture& texture) {
  device.make_current();
  glFinish();
  const auto target = texture.render_target();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  std::vector<std::uint8_t> out(std::size_t{target.size.width} * target.size.height * 4);
  glReadPixels(0, 0, static_cast<GLsizei>(target.size.width), static_cast<GLsizei>(target.size.height), GL_RGBA,
               GL_UNSIGNED_BYTE, out.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return out;
}

class StreamVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = headless_state();
    if (!state) GTEST_SKIP() << "no EGL device";
    state_ = state;
    videos.attach(std::move(*state));
  }
  const StreamTexture* record(std::uint64_t member) const {
    auto found = videos.records().find(VideoKey::stream(member));
    return found == videos.records().end() ? nullptr : &found->second;
  }
  bool registered(renderer::TextureId id) const { return state_->renderer->read()->texture(id) != nullptr; }

  std::optional<renderer::setup::RenderState> state_;
  StreamVideos videos;
  renderer::VideoColorRequest sdr{};
};

TEST_F(StreamVideo, SecondCallOfAFrameReturnsTheIdWithoutTheSlotLock) {
  Source s;
  s.put_solid(4, 2, {10, 20, 30, 255});
  auto first = videos.paint(VideoKey::stream(7), s.slot, s.counter, nullptr, sdr);
  ASSERT_TRUE(first);

  std::mutex m;
  std::condition_variable cv;
  bool held = false;
  bool done = false;
  bool timed_out = false;
  std::thread holder([&] {
    auto lock = s.slot.hold();
    std::unique_lock l(m);
    held = true;
    cv.notify_all();
    // Released by the reader's return; a reader that waits for the slot would keep it here until the timeout.
    timed_out = !cv.wait_for(l, 30s, [&] { return done; });
  });
  {
    std::unique_lock l(m);
    cv.wait(l, [&] { return held; });
  }
  auto second = videos.paint(VideoKey::stream(7), s.slot, s.counter, nullptr, sdr);
  {
    std::lock_guard l(m);
    done = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(second, first);
}

TEST_F(StreamVideo, EightBitPicturesAreUploadedRowsFromTheTop) {
  Source s;
  // Row 0 red, row 1 blue.
  std::vector<std::uint8_t> bytes = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  s.put(2, 2, FrameFormat::Rgba8, bytes);
  auto id = videos.paint(VideoKey::stream(3), s.slot, s.counter, nullptr, sdr);
  ASSERT_TRUE(id);
  const auto* r = record(3);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->source.has_value());
  EXPECT_FALSE(videos.video_color_pass().has_value());
  EXPECT_EQ(r->last_counter, 1u);
  EXPECT_EQ(texels(*state_->device, r->display), bytes);
  // Not the HDR route even with every other condition met.
  protocol::ColorSpec pq;
  pq.transfer = protocol::TransferFunction::Pq;
  EXPECT_FALSE(videos.uses_hdr_path(3, StreamColor{pq, {}, true}, true));
}

TEST_F(StreamVideo, ANewSizeGivesANewIdAndFreesTheOld) {
  Source s;
  s.put_solid(1280, 720, {1, 2, 3, 255});
  auto old_id = videos.paint(VideoKey::stream(9), s.slot, s.counter, nullptr, sdr);
  ASSERT_TRUE(old_id);
  s.put_solid(1920, 1080, {4, 5, 6, 255});
  auto new_id = videos.paint(VideoKey::stream(9), s.slot, s.counter, nullptr, sdr);
  ASSERT_TRUE(new_id);
  EXPECT_NE(*new_id, *old_id);
  EXPECT_FALSE(registered(*old_id));
  EXPECT_TRUE(registered(*new_id));
  EXPECT_EQ(record(9)->size, (renderer::Extent{1920, 1080}));
}

TEST_F(StreamVideo, DebugLineAtCountersOneHundredOneAndTwoHundredOne) {
  LogCapture log(runtime::logger("zorvane_app::ui"), {.level = spdlog::level::trace});
  Source s;
  for (std::uint64_t n = 1; n <= 202; ++n) {
    s.put_solid(2, 2, {static_cast<std::uint8_t>(n), 0, 0, 255});
    ASSERT_TRUE(videos.paint(VideoKey::stream(5), s.slot, s.counter, nullptr, sdr));
  }
  EXPECT_EQ(log.count("quadro enviado à GPU"), 3u);
  EXPECT_EQ(log.count("count=101"), 1u);
  EXPECT_EQ(log.count("count=100"), 0u);
  EXPECT_EQ(log.count("count=102"), 0u);
}

TEST_F(StreamVideo, APictureWithoutPixelsWarnsAndStillGivesAnId) {
  LogCapture log(runtime::logger("zorvane_app::ui"), {.level = spdlog::level::trace});
  Source s;
  s.put(16, 8, FrameFormat::Rgba8, {});
  auto id = videos.paint(VideoKey::stream(4), s.slot, s.counter, nullptr, sdr);
  ASSERT_TRUE(id);
  EXPECT_EQ(log.count("quadros na GPU: importação falhou; o decodificador volta à CPU"), 1u);
  EXPECT_EQ(log.count("quadros na GPU só no Windows"), 1u);
  // The counter was stored: the same picture is not tried again.
  EXPECT_EQ(videos.paint(VideoKey::stream(4), s.slot, s.counter, nullptr, sdr), id);
  EXPECT_EQ(log.count("quadros na GPU só no Windows"), 1u);
}

TEST_F(StreamVideo, EmptySlotAndNoRenderStateGiveNothing) {
  Source s;
  EXPECT_FALSE(videos.paint(VideoKey::stream(1), s.slot, s.counter, nullptr, sdr));
  StreamVideos without;
  s.put_solid(2, 2, {1, 1, 1, 255});
  EXPECT_FALSE(without.paint(VideoKey::stream(1), s.slot, s.counter, nullptr, sdr));
}

TEST_F(StreamVideo, SixteenBitPqInSdrIsConvertedIntoTheDisplayTexture) {
  if (!state_->device->features().texture_format_16bit_norm) GTEST_SKIP() << "no 16-bit textures";
  Source s;
  s.put_grey16(4, 4, 0.508);
  renderer::VideoColorRequest pq{std::nullopt, 1000.0f, 1, 0, 1};
  auto id = videos.paint(VideoKey::stream(2), s.slot, s.counter, nullptr, pq);
  ASSERT_TRUE(id);
  const auto* r = record(2);
  ASSERT_TRUE(r->source.has_value());
  ASSERT_TRUE(r->sdr_binding.has_value());
  ASSERT_TRUE(videos.video_color_pass().has_value());
  const auto out = texels(*state_->device, r->display);
  // A PQ grey of about 100 nits comes out at about 0.728 sRGB.
  for (std::size_t i = 0; i < out.size(); i += 4) {
    EXPECT_NEAR(out[i], 0.728 * 255, 2.0);
    EXPECT_NEAR(out[i + 1], 0.728 * 255, 2.0);
    EXPECT_EQ(out[i + 3], 255);
  }
  // A second picture converts again through the same binding.
  const auto params = r->sdr_binding->params.get();
  s.put_grey16(4, 4, 0.0);
  ASSERT_TRUE(videos.paint(VideoKey::stream(2), s.slot, s.counter, nullptr, pq));
  EXPECT_EQ(record(2)->sdr_binding->params.get(), params);
  EXPECT_EQ(texels(*state_->device, record(2)->display)[0], 0);
}

TEST_F(StreamVideo, SixteenBitInHdrOutputBindsTheSourceOnce) {
  if (!state_->device->features().texture_format_16bit_norm) GTEST_SKIP() << "no 16-bit textures";
  Source s;
  s.put_grey16(4, 4, 0.5);
  renderer::VideoColorRequest hdr{std::nullopt, 1000.0f, 1, 1, 1};
  ASSERT_TRUE(videos.paint(VideoKey::stream(8), s.slot, s.counter, nullptr, hdr));
  GLuint bound = 0;
  {
    auto renderer = state_->renderer->read();
    const auto* resources = renderer->callback_resources().get<HdrVideoResources>();
    ASSERT_NE(resources, nullptr);
    ASSERT_EQ(resources->bindings.count(8), 1u);
    bound = resources->bindings.at(8).params.get();
  }
  EXPECT_TRUE(record(8)->hdr_bound);
  EXPECT_FALSE(record(8)->sdr_binding.has_value());
  EXPECT_FALSE(videos.video_color_pass().has_value());
  s.put_grey16(4, 4, 0.6);
  ASSERT_TRUE(videos.paint(VideoKey::stream(8), s.slot, s.counter, nullptr, hdr));
  {
    auto renderer = state_->renderer->read();
    EXPECT_EQ(renderer->callback_resources().get<HdrVideoResources>()->bindings.at(8).params.get(), bound);
  }
  // The route: HDR display, the session's flag, a PQ or HLG colour (the secondary when the primary says
  // nothing) and a 16-bit record.
  protocol::ColorSpec hlg;
  hlg.transfer = protocol::TransferFunction::Hlg;
  EXPECT_TRUE(videos.uses_hdr_path(8, StreamColor{{}, hlg, true}, true));
  EXPECT_FALSE(videos.uses_hdr_path(8, StreamColor{{}, hlg, true}, false));
  EXPECT_FALSE(videos.uses_hdr_path(8, StreamColor{{}, hlg, false}, true));
  protocol::ColorSpec sdr_spec;
  sdr_spec.transfer = protocol::TransferFunction::Bt709;
  EXPECT_FALSE(videos.uses_hdr_path(8, StreamColor{sdr_spec, hlg, true}, true));
  // Releasing the record drops the binding too.
  videos.release(VideoKey::stream(8));
  auto renderer = state_->renderer->read();
  EXPECT_EQ(renderer->callback_resources().get<HdrVideoResources>()->bindings.count(8), 0u);
}

TEST_F(StreamVideo, TracedPicturesAreMarkedAndRecordedOnlyWithTracingOn) {
  std::vector<telemetry_log::TelemetryRecord> records;
  videos.telemetry = [&](telemetry_log::TelemetryRecord r) { records.push_back(std::move(r)); };
  latency_trace::ViewerLatencyTrace trace(6, true, [](telemetry_log::TelemetryRecord) {});
  const auto now = std::chrono::steady_clock::now();
  Source s;
  const bool was = latency_trace::TRACE_ENABLED.load();
  latency_trace::TRACE_ENABLED.store(false);
  const auto wall = std::chrono::system_clock::now();
  latency_trace::viewer_note_packet(trace, 1000, true, 1200, std::nullopt, now, wall);
  latency_trace::viewer_begin_frame(trace, 1000, 50, true, now);
  s.put(2, 2, FrameFormat::Rgba8, std::vector<std::uint8_t>(16, 9), 50);
  ASSERT_TRUE(videos.paint(VideoKey::stream(6), s.slot, s.counter, &trace, sdr));
  EXPECT_TRUE(records.empty());
  // The mark ran: the frame is no longer pending.
  EXPECT_FALSE(latency_trace::viewer_mark_texture(trace, 50, now, wall));
  // A frame begun but not yet drawn is pending (so the check above can fail).
  latency_trace::viewer_note_packet(trace, 1500, true, 1200, std::nullopt, now, wall);
  latency_trace::viewer_begin_frame(trace, 1500, 55, true, now);
  EXPECT_TRUE(latency_trace::viewer_mark_texture(trace, 55, now, wall));

  latency_trace::TRACE_ENABLED.store(true);
  latency_trace::viewer_note_packet(trace, 2000, true, 1200, std::nullopt, now, wall);
  latency_trace::viewer_begin_frame(trace, 2000, 60, true, now);
  s.put(2, 2, FrameFormat::Rgba8, std::vector<std::uint8_t>(16, 9), 60);
  ASSERT_TRUE(videos.paint(VideoKey::stream(6), s.slot, s.counter, &trace, sdr));
  latency_trace::TRACE_ENABLED.store(was);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["kind"], "frame_rx");
  EXPECT_EQ(records[0]["stream"], 6);
}

TEST_F(StreamVideo, TwoLocalPreviewsInOneFrameKeepTheirPictures) {
  Source room;
  Source tile;
  room.put_solid(8, 4, {200, 0, 0, 255});
  tile.put_solid(2, 2, {0, 200, 0, 255});
  for (int frame = 0; frame < 3; ++frame) {
    auto a = videos.paint(VideoKey::local(room.slot), room.slot, room.counter, nullptr, sdr);
    auto b = videos.paint(VideoKey::local(tile.slot), tile.slot, tile.counter, nullptr, sdr);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    videos.prune([](std::uint64_t) { return false; });
  }
  const auto& a = videos.records().at(VideoKey::local(room.slot));
  const auto& b = videos.records().at(VideoKey::local(tile.slot));
  EXPECT_EQ(a.size, (renderer::Extent{8, 4}));
  EXPECT_EQ(b.size, (renderer::Extent{2, 2}));
  EXPECT_EQ(a.display.descriptor().label, "stream-18446744073709551615");
  EXPECT_EQ(texels(*state_->device, a.display)[0], 200);
  EXPECT_EQ(texels(*state_->device, b.display)[1], 200);
  // A preview not drawn since the last pruning goes.
  videos.prune([](std::uint64_t) { return false; });
  EXPECT_TRUE(videos.records().empty());
}

TEST_F(StreamVideo, RekeyMovesTheRecordAndPruningDropsStreamsWithoutAView) {
  Source s;
  s.put_solid(2, 2, {1, 2, 3, 255});
  auto id = videos.paint(VideoKey::stream(10), s.slot, s.counter, nullptr, sdr);
  Source other;
  other.put_solid(2, 2, {1, 2, 3, 255});
  auto gone = videos.paint(VideoKey::stream(11), other.slot, other.counter, nullptr, sdr);
  ASSERT_TRUE(id && gone);
  videos.rekey(10, 20);
  videos.prune([](std::uint64_t member) { return member == 20; });
  ASSERT_NE(record(20), nullptr);
  EXPECT_EQ(record(20)->texture_id, *id);
  EXPECT_EQ(record(10), nullptr);
  EXPECT_EQ(record(11), nullptr);
  EXPECT_TRUE(registered(*id));
  EXPECT_FALSE(registered(*gone));
  // Same counter under the new id: no upload, same id.
  EXPECT_EQ(videos.paint(VideoKey::stream(20), s.slot, s.counter, nullptr, sdr), id);
  videos.release_all();
  EXPECT_FALSE(registered(*id));
}

TEST(StreamColorRequest, FromTheMemberColour) {
  protocol::ColorSpec c;
  c.transfer = protocol::TransferFunction::Pq;
  c.primaries = protocol::ColorPrimaries::Bt2020;
  c.mastering = protocol::MasteringDisplay{};
  c.mastering->max_luminance = 40'000'000;
  auto r = stream_color_request(StreamColor{c, {}, false}, false);
  EXPECT_FLOAT_EQ(r.peak_nits, 4000.0f);
  EXPECT_EQ(r.primaries, 1);
  EXPECT_EQ(r.transfer, 1);
  EXPECT_EQ(r.mode, 0);
  EXPECT_FALSE(r.uv.has_value());
  protocol::ColorSpec hlg;
  hlg.transfer = protocol::TransferFunction::Hlg;
  auto s = stream_color_request(StreamColor{{}, hlg, false}, true);
  EXPECT_FLOAT_EQ(s.peak_nits, 1000.0f);
  EXPECT_EQ(s.transfer, 2);
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.primaries, 0);
}

}  // namespace
}  // namespace zorvane::ui
