#include "app/session/live_prepare.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app/media/capture_source.hpp"
#include "app/media/clip.hpp"
#include "app/media/gst_ref.hpp"
#include "app/media/pipeline.hpp"
#include "app/media/pipeline_checks.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/thread.hpp"
#include "app/session/bitrate.hpp"
#include "app/session/state_writers.hpp"

namespace zorvane::session::live {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFrameDeadline = std::chrono::seconds(5);
constexpr auto kCollectWindow = std::chrono::seconds(2);
constexpr std::uint64_t kCollectLimit = 32ULL * 1024 * 1024;
constexpr auto kPause = std::chrono::milliseconds(2);
constexpr auto kFreshKeyframeWait = std::chrono::seconds(1);

bool cancelled(const CapturePreparation& p) {
  return p.cancel && p.cancel->load(std::memory_order_relaxed);
}

// The first error waiting on the bus, without waiting; every other message is dropped.
std::optional<std::string> bus_error(GstElement* pipeline) {
  auto bus = media::GstRef<GstBus>::adopt(gst_element_get_bus(pipeline));
  if (!bus) return std::nullopt;
  while (auto message = media::MiniRef<GstMessage>::adopt(gst_bus_pop(bus.get()))) {
    if (GST_MESSAGE_TYPE(message.get()) != GST_MESSAGE_ERROR) continue;
    GError* err = nullptr;
    gst_message_parse_error(message.get(), &err, nullptr);
    std::string text = err != nullptr ? err->message : "";
    if (err != nullptr) g_error_free(err);
    return text;
  }
  return std::nullopt;
}

void set_capture_mute(GstElement* pipeline, bool muted) {
  auto volume = media::find_element(pipeline, "capture_volume");
  if (volume) g_object_set(volume.get(), "mute", muted ? TRUE : FALSE, nullptr);
}

bool every_keyframe_seen(const capture::CapturePipeline& capture) {
  for (const auto& mark : capture.keyframes) {
    if (!mark || !mark->seen.load(std::memory_order_acquire)) return false;
  }
  return true;
}

// The second key frame the preparation waits for. An encoder holds its first picture while it starts, and the
// capture waits meanwhile, so the picture after the first key frame is a start-up later than it: a receiver that
// paces its playout by the timestamps would hold the last old picture that long. A key frame asked for once the
// encoders run comes a frame interval after its predecessor; the packets before it are let go.
struct FreshKeyframe {
  bool asked = false;
  Clock::time_point asked_at;
  // Per video track, where its fresh key frame begins in `collected`.
  std::map<capture::PacketTrack, std::size_t> opened;
};

settings::VideoCodec codec_of(const CapturePreparation& p, const capture::track::Video& video) {
  if (video.layer == capture::kLightLayerSlot && p.light) return p.light->codec;
  return p.change.preset.codec;
}

// The collected packets from each video track's fresh key frame on, and the audio from the first of them on.
std::vector<capture::CapturedPacket> from_fresh_keyframe(std::vector<capture::CapturedPacket> collected,
                                                         const FreshKeyframe& fresh) {
  std::size_t first = collected.size();
  for (const auto& [track, at] : fresh.opened)
    first = std::min(first, at);
  std::vector<capture::CapturedPacket> out;
  for (std::size_t i = 0; i < collected.size(); ++i) {
    const auto opened = fresh.opened.find(collected[i].track);
    const bool video = std::holds_alternative<capture::track::Video>(collected[i].track);
    if (video ? opened != fresh.opened.end() && i >= opened->second : i >= first)
      out.push_back(std::move(collected[i]));
  }
  return out;
}

// Runs the blocking part and hands its result on; a result nobody takes any more is released here.
void run_blocking(CapturePreparation preparation, runtime::Sender<PreparationResult> done) {
  auto result = prepare_capture_blocking(std::move(preparation));
  (void)done.try_send(std::move(result));
}

void start_blocking(CapturePreparation preparation, runtime::Sender<PreparationResult> done) {
  // The sender stays with this frame until the thread has surely taken its own copy.
  auto spawned = runtime::spawn_detached("live-prepare", [preparation = std::move(preparation), done]() mutable {
    run_blocking(std::move(preparation), std::move(done));
  });
  if (!spawned) (void)done.try_send(std::unexpected(fmt::format("Preparação interrompida: {}", spawned.error())));
}

boost::asio::awaitable<void> portal_then_blocking(CapturePreparation preparation,
                                                  runtime::Sender<PreparationResult> done) {
  auto opened = co_await portal::open_screencast(preparation.change.show_pointer);
  if (!opened) {
    (void)done.try_send(std::unexpected(std::move(opened.error())));
    co_return;
  }
  preparation.portal.emplace(std::move(*opened));
  start_blocking(std::move(preparation), std::move(done));
}

}  // namespace

LiveChange normalised(LiveChange change) {
  if (std::holds_alternative<capture::source::Camera>(change.source)) {
    change.overlay.reset();
    change.preset.height.reset();
    change.preset.audio = false;
  }
  return change;
}

PreparationResult prepare_capture_blocking(CapturePreparation p) {
  if (cancelled(p)) return std::unexpected(std::string("Alteração cancelada"));
  if (!capture::source_available(p.change.source))
    return std::unexpected(std::string("A fonte escolhida não está mais disponível"));

  const capture::CaptureOptions options{p.change.overlay, p.change.preset, p.change.show_pointer};
  auto built = capture::build_capture_pipeline(p.change.source, options, p.encoder, p.video_pt, p.audio_pt, p.layers,
                                               p.generation, p.use_mixer, p.light);
  if (!built) return std::unexpected(std::move(built.error()));
  PreparedCapture prepared;
  prepared.portal = std::move(p.portal);
  prepared.capture = std::move(*built);
  auto& capture = prepared.capture;
  GstElement* pipeline = capture.pipeline.get();

  if (prepared.portal) {
    auto fd = portal::attach_to_pipewiresrc(*prepared.portal, pipeline);
    if (!fd) return std::unexpected(std::move(fd.error()));
    capture.handed_descriptors.push_back(std::move(*fd));
  }
  set_capture_mute(pipeline, p.muted);
  if (auto playing = capture::set_pipeline_state_checked(pipeline, GST_STATE_PLAYING); !playing)
    return std::unexpected(std::move(playing.error()));

  const auto start = Clock::now();
  const auto deadline = start + kFrameDeadline;
  auto window_start = start;
  std::vector<bool> seen(std::max<std::size_t>(1, p.layers.size()), false);
  std::uint64_t total = 0;
  FreshKeyframe fresh;
  const auto lost_packets = [&] { return capture.dropped && capture.dropped->load(std::memory_order_relaxed) != 0; };
  for (;;) {
    if (Clock::now() >= deadline)
      return std::unexpected(
          std::string("A nova captura não produziu quadros a tempo; a transmissão anterior continua"));
    if (auto err = bus_error(pipeline)) return std::unexpected(fmt::format("Falha na nova captura: {}", *err));
    // An encoder that does not answer the request: its first key frame, which proved the capture, goes out.
    if (fresh.asked && Clock::now() - fresh.asked_at > kFreshKeyframeWait) {
      if (lost_packets()) return std::unexpected(std::string("A nova captura perdeu pacotes na preparação"));
      return prepared;
    }
    bool received = false;
    while (auto packet = capture.packets.try_receive()) {
      received = true;
      total += packet->payload.size();
      if (total > kCollectLimit || (!prepared.collected.empty() && Clock::now() - window_start > kCollectWindow))
        return std::unexpected(std::string("Limite de preparação da captura excedido"));
      if (const auto* video = std::get_if<capture::track::Video>(&packet->track)) {
        bool counts = true;
        if (fresh.asked) {
          if (!fresh.opened.contains(packet->track) &&
              clip::payload_starts_keyframe(codec_of(p, *video), packet->payload.span()))
            fresh.opened.emplace(packet->track, prepared.collected.size());
          counts = fresh.opened.contains(packet->track);
        }
        if (counts && video->layer < seen.size() && packet->marker) seen[video->layer] = true;
      }
      prepared.collected.push_back(std::move(*packet));
      if (std::find(seen.begin(), seen.end(), false) != seen.end() || !every_keyframe_seen(capture)) continue;
      if (lost_packets()) return std::unexpected(std::string("A nova captura perdeu pacotes na preparação"));
      if (fresh.asked) {
        if (p.light && !fresh.opened.contains(capture::PacketTrack{capture::track::Video{capture::kLightLayerSlot}}))
          continue;
        prepared.collected = from_fresh_keyframe(std::move(prepared.collected), fresh);
        return prepared;
      }
      const auto profiles = capture::payloader_profiles(pipeline, p.layers);
      if (!capture::profiles_compatible(p.initial_profiles, profiles))
        return std::unexpected(std::string("A configuração exige mudar o perfil negociado do codec"));
      if (auto bus = media::GstRef<GstBus>::adopt(gst_element_get_bus(pipeline)); !bus)
        return std::unexpected(std::string("pipeline sem bus"));
      fresh.asked = true;
      fresh.asked_at = Clock::now();
      window_start = fresh.asked_at;
      std::fill(seen.begin(), seen.end(), false);
      force_keyframe(pipeline, 0, std::nullopt);
    }
    if (!received) {
      std::this_thread::sleep_for(kPause);
      if (cancelled(p)) return std::unexpected(std::string("Alteração cancelada"));
    }
  }
}

runtime::Receiver<PreparationResult> spawn_preparation(const boost::asio::any_io_executor& executor,
                                                       CapturePreparation preparation) {
  auto [done, result] = runtime::bounded<PreparationResult>(1);
  if (std::holds_alternative<capture::source::Portal>(preparation.change.source)) {
    boost::asio::co_spawn(executor, portal_then_blocking(std::move(preparation), std::move(done)),
                          boost::asio::detached);
  } else {
    start_blocking(std::move(preparation), std::move(done));
  }
  return std::move(result);
}

namespace {

// The releases still running; a count the release's own token keeps, so a release that never got its thread
// (and was done inline) counts too.
struct Releases {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};

// Never destroyed: a detached release may still end while the process runs its exit.
Releases& releases() {
  static auto* r = new Releases;
  return *r;
}

class ReleaseToken {
 public:
  ReleaseToken() {
    std::lock_guard lock(releases().mutex);
    ++releases().running;
  }
  ReleaseToken(const ReleaseToken&) = delete;
  ReleaseToken& operator=(const ReleaseToken&) = delete;
  ~ReleaseToken() {
    auto& r = releases();
    std::lock_guard lock(r.mutex);
    if (--r.running == 0) r.ended.notify_all();
  }
};

}  // namespace

bool wait_for_releases(std::chrono::nanoseconds limit) {
  auto& r = releases();
  std::unique_lock lock(r.mutex);
  return r.ended.wait_for(lock, limit, [&] { return r.running == 0; });
}

void release_in_background(capture::CapturePipeline capture, std::optional<portal::PortalCapture> portal,
                           std::move_only_function<void()> first) {
  if (!capture.pipeline && !portal) return;
  // The packet queue's wake-up belongs to the caller's runtime, which may end before the thread below does.
  capture.packets.close();
  struct Released {
    Released(std::optional<portal::PortalCapture> p, capture::CapturePipeline c)
        : portal(std::move(p)), capture(std::move(c)) {}
    // Declared first so that it counts the release as ended only after the rest is gone.
    ReleaseToken token;
    std::optional<portal::PortalCapture> portal;
    capture::CapturePipeline capture;
  };
  auto held = std::make_shared<Released>(std::move(portal), std::move(capture));
  // Without a thread the lambda, and with it the capture, is released here.
  (void)runtime::spawn_detached("pipeline-release", [held = std::move(held), first = std::move(first)]() mutable {
    if (first) first();
    if (held->capture.pipeline &&
        gst_element_set_state(held->capture.pipeline.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
      runtime::log_event(kLogTarget, spdlog::level::warn, "pipeline to null",
                         runtime::kv("err", "GST_STATE_CHANGE_FAILURE"));
    held.reset();
  });
}

PendingLiveChange::~PendingLiveChange() {
  if (cancel) cancel->store(true, std::memory_order_relaxed);
  if (restore) release_in_background(std::move(restore->capture));
  if (result && *result) release_in_background(std::move((*result)->capture), std::move((*result)->portal));
}

}  // namespace zorvane::session::live
