#pragma once
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/media/decode_catalogue.hpp"
#include "app/media/frame_slot.hpp"
#include "app/media/gst_ref.hpp"
#include "app/media/pipeline_error.hpp"
#include "app/media/playout.hpp"
#include "app/media/reception_bus.hpp"
#include "app/media/recovery.hpp"
#include "app/media/switches.hpp"
#include "app/runtime/clock.hpp"
#include "protocol/enums.hpp"

namespace zorvane::latency_trace {
class ViewerLatencyTrace;
}

// The video and audio pipelines of a watched stream: RTP pushed into "src", pictures out of "frames", sound out
// of the sound server, both on one clock.
namespace zorvane::decode {

using media::PipelineError;

// The clock both pipelines of a stream run on.
struct ReceiveClock {
  media::GstRef<GstClock> clock;
  // Clock time when the watch started; base time of both pipelines.
  std::uint64_t base_time = 0;
  // Jitter-buffer latency: 200 (20 in low-latency mode) at the start, then the playout target.
  std::uint32_t latency_ms = 200;
  bool low_latency = false;
};

// The system clock, based now, at the start latency of the mode.
ReceiveClock make_receive_clock(bool low_latency);

// A stream's running video pipeline.
struct VideoPlayout {
  media::GstRef<GstAppSrc> source;  // "src"
  media::GstRef<GstAppSink> sink;   // "frames"
  std::shared_ptr<FrameSlot> slot;
  std::shared_ptr<std::atomic<std::uint64_t>> frames_decoded;
  std::shared_ptr<FrameTime> last_frame_at;
  std::shared_ptr<playout::KeyframeGate> gate;
  std::shared_ptr<playout::ClockAnchor> anchor;
  std::shared_ptr<latency_trace::ViewerLatencyTrace> trace;
  DecoderCandidate decoder;
  std::uint8_t payload_type = 0;
  bool ten_bit = false;
  bool low_latency = false;
  std::optional<BusStream> bus;
  // Declared last, so it is released first: the pipeline is at NULL before anything it fed goes.
  media::OwnedPipeline pipeline;
};

// A stream's running audio pipeline.
struct AudioPlayout {
  media::GstRef<GstAppSrc> source;   // "src"
  media::GstRef<GstElement> volume;  // "vol": "mute" and "volume"
  std::shared_ptr<playout::ClockAnchor> anchor;
  std::optional<BusStream> bus;
  media::OwnedPipeline pipeline;
};

// The video pipeline text for one decoder.
std::string video_receive_description(VideoCodec codec, std::uint8_t payload_type, const DecoderCandidate& decoder,
                                      bool low_latency);

// The audio pipeline text (Opus into "pulsesink").
std::string audio_receive_description(std::uint8_t payload_type, bool low_latency);

// What the peer negotiated for the payload type of a stream's first video packet.
struct NegotiatedVideo {
  std::uint8_t payload_type = 0;
  // None when the payload type was never negotiated or is not one of the five video codecs.
  std::optional<VideoCodec> codec;
  // The peer's name for what it negotiated, for the refusal text.
  std::string codec_name;
  // H.265 whose format parameters mark the Main 10 profile.
  bool main10 = false;
};

// Everything the video pipeline build needs besides the stream's records it updates.
struct VideoBuildRequest {
  NegotiatedVideo negotiated;
  const ReceiveClock* clock = nullptr;
  protocol::BitDepth announced_depth = protocol::BitDepth::Unknown;
  // The session saw an unannounced 10-bit signal on this stream.
  bool ten_bit_detected = false;
  // The stream id, for the latency trace's records.
  std::uint64_t stream = 0;
  RepaintHandle repaint;
  const runtime::Clock* time = &runtime::system_clock();
  // The decoder choice and the GPU's 16-bit textures, as the run was started.
  media::MediaSwitches switches;
};

// A started video pipeline with what the session stores about it.
struct VideoBuilt {
  VideoPlayout playout;
  VideoCodec codec = VideoCodec::H264;
  std::string_view codec_display;
  // "avdec_h264 (software)".
  std::string decoder_label;
  bool hardware = false;
  // "Reprodução por software (CPU): …", none after a hardware decoder.
  std::optional<std::string> software_notice;
};

// Why no video pipeline was built.
struct VideoBuildFailure {
  std::string text;
  // No decoder of the codec exists here: the stream shows UnsupportedCodec with this display name and records
  // the failure reason "decoder_unavailable".
  std::optional<std::string_view> unsupported_codec;
};

// Builds and starts the video pipeline, trying the codec's available decoders in order and skipping those in
// `rejected`; each decoder that fails is logged, added to `rejected` and counted as a restart in `window`.
std::expected<VideoBuilt, VideoBuildFailure> build_video_playout(const VideoBuildRequest& request,
                                                                 std::vector<std::string>& rejected,
                                                                 recovery::RecoveryWindow& window);

// Builds and starts the audio pipeline on the stream's clock.
std::expected<AudioPlayout, PipelineError> start_audio_playout(std::uint8_t payload_type, const ReceiveClock& clock);

// Puts a pipeline on the stream's clock and base time and sets the named jitter buffer's latency.
void attach_shared_clock(const ReceiveClock& clock, GstElement* pipeline, std::string_view jitter_name);

// Clock time minus base time in ns; 0 before the base time.
std::uint64_t pipeline_running_time(const ReceiveClock& clock);

// Pushes one RTP packet into a pipeline's "src" as one buffer, without a copy; false when the source refused it.
bool push_rtp(GstAppSrc* source, std::vector<std::uint8_t> packet);
inline bool push_rtp(const VideoPlayout& playout, std::vector<std::uint8_t> packet) {
  return push_rtp(playout.source.get(), std::move(packet));
}
inline bool push_rtp(const AudioPlayout& playout, std::vector<std::uint8_t> packet) {
  return push_rtp(playout.source.get(), std::move(packet));
}

// The audio pipeline's anchor; none before its first packet.
std::optional<playout::AnchorPoint> audio_anchor(const AudioPlayout& playout);

// Signed ms until the audio with `rtp_timestamp` plays at `running_time_ns`; none without an anchor.
std::optional<std::int64_t> audio_playout_offset_ms(const AudioPlayout& playout, std::uint32_t rtp_timestamp,
                                                    std::uint64_t running_time_ns);

// The RTP timestamp of the picture now shown: the video anchor advanced by the "frames" sink's last sample's
// PTS minus the anchor's, at 90 kHz; none before both exist.
std::optional<std::uint32_t> shown_video_timestamp(const VideoPlayout& playout);

// The RTP timestamp of the sound now heard: the audio anchor advanced by the pipeline's position minus the
// anchor's PTS, at 48 kHz; none before both exist.
std::optional<std::uint32_t> heard_audio_timestamp(const AudioPlayout& playout);

// (Re)attaches the stream of the pipeline's bus messages into `playout.bus`; fails with "pipeline sem bus".
std::expected<void, std::string> watch_pipeline_bus(VideoPlayout& playout, std::function<void()> wake = {});
std::expected<void, std::string> watch_pipeline_bus(AudioPlayout& playout, std::function<void()> wake = {});

// The software-decoding notice for a decoder that started.
std::optional<std::string> software_decoding_notice(VideoCodec codec, bool hardware, bool software_forced);

}  // namespace zorvane::decode
