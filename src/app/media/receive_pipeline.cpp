#include "app/media/receive_pipeline.hpp"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>

#include "app/diag/viewer_latency_trace.hpp"
#include "app/media/frame_sink.hpp"
#include "app/media/pipeline.hpp"
#include "app/media/pipeline_checks.hpp"
#include "app/media/receive_probes.hpp"
#include "app/media/rtp_batch.hpp"
#include "app/runtime/logging.hpp"

namespace zorvane::decode {
namespace {

using media::GstRef;
using media::MiniRef;
using media::OwnedPipeline;
using namespace media::pipeline_error;

constexpr std::string_view kSessionTarget = "zorvane_app::session";
constexpr std::uint32_t kTextLatencyMs = 200;
constexpr std::uint64_t kLevelIntervalNs = 100'000'000;
constexpr std::uint64_t kAudioDeadlineNs = 2'000'000;

std::string_view parser_fragment(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::H264:
      return "h264parse ! ";
    case VideoCodec::H265:
      return "h265parse ! ";
    case VideoCodec::Vp9:
      return "vp9parse ! ";
    case VideoCodec::Av1:
      return "av1parse ! ";
    case VideoCodec::Vp8:
      return "";
  }
  return "";
}

// Parses a whole pipeline text; a parse error names the text it read.
std::expected<OwnedPipeline, PipelineError> parse_receive_pipeline(const std::string& text) {
  auto parsed = media::parse_pipeline(text);
  if (parsed || media::not_a_pipeline(parsed.error())) return parsed;
  const auto& invalid = std::get<Invalid>(parsed.error().v);
  return std::unexpected(PipelineError{Invalid{fmt::format("{}: {}", invalid.text, text)}});
}

GstRef<GstPad> static_pad(const GstRef<GstElement>& element, const char* name) {
  return media::static_pad(element.get(), name);
}

bool ten_bit_stream(const VideoBuildRequest& r) {
  bool wanted = r.announced_depth == protocol::BitDepth::Ten || r.negotiated.main10 || r.ten_bit_detected;
  return wanted && r.switches.sixteen_bit_textures;
}

std::string_view converter_of(const DecoderCandidate& decoder) {
  return decoder.hardware ? "vapostproc ! videoconvert" : "videoconvert";
}

// One decoder's whole attempt: the text, the elements the program reaches for, the probes, the clock, PLAYING.
std::expected<VideoPlayout, PipelineError> start_candidate(const VideoBuildRequest& r, VideoCodec codec,
                                                           const DecoderCandidate& decoder, bool ten_bit) {
  const ReceiveClock& clock = *r.clock;
  bool low = clock.low_latency;
  auto parsed = parse_receive_pipeline(video_receive_description(codec, r.negotiated.payload_type, decoder, low));
  if (!parsed) return std::unexpected(parsed.error());
  VideoPlayout p;
  p.pipeline = std::move(*parsed);
  GstElement* pipeline = p.pipeline.get();

  auto source = media::appsrc(pipeline, "src");
  if (!source) return std::unexpected(PipelineError{MissingElement{"appsrc"}});
  p.source = std::move(*source);
  auto sink = media::appsink(pipeline, "frames");
  if (!sink) return std::unexpected(PipelineError{MissingElement{"appsink"}});
  p.sink = std::move(*sink);

  FrameSink frames;
  frames.trace = std::make_shared<latency_trace::ViewerLatencyTrace>(r.stream, true);
  frames.repaint = r.repaint;
  frames.clock = r.time;
  install_frame_sink(p.sink.get(), frames);
  p.slot = frames.slot;
  p.frames_decoded = frames.frames_decoded;
  p.last_frame_at = frames.last_frame_at;
  p.trace = frames.trace;
  p.gate = std::make_shared<playout::KeyframeGate>();

  auto context = std::make_shared<playout::ProbeContext>();
  context->gate = p.gate;
  context->trace = p.trace;
  context->clock = r.time;

  auto depay = media::find_element(pipeline, "depay");
  auto depay_sink = static_pad(depay, "sink");
  if (!depay_sink) return std::unexpected(PipelineError{MissingElement{"depay"}});
  auto dec = media::find_element(pipeline, "dec");
  auto dec_sink = static_pad(dec, "sink");
  if (!dec_sink) return std::unexpected(PipelineError{MissingElement{"dec"}});
  playout::add_gap_probe(depay_sink.get(), context);
  // Before the decoder-input stamp, so that held-back delta frames are not stamped.
  playout::add_keyframe_gate_probe(dec_sink.get(), context);

  p.anchor = std::make_shared<playout::ClockAnchor>();
  context->anchor = p.anchor;
  if (!low) {
    auto jitter_src = static_pad(media::find_element(pipeline, "video_jitter"), "src");
    if (!jitter_src) return std::unexpected(PipelineError{MissingElement{"video_jitter"}});
    playout::add_anchor_probe(jitter_src.get(), p.anchor);
    playout::add_trace_start_probe(jitter_src.get(), context);
  } else {
    // Without a jitter buffer the depayloader's input is the first point in pipeline time.
    playout::add_anchor_probe(depay_sink.get(), p.anchor);
    playout::add_marker_note_probe(depay_sink.get(), context);
    auto feeding = GstRef<GstPad>::adopt(gst_pad_get_peer(dec_sink.get()));
    if (!feeding) return std::unexpected(PipelineError{MissingElement{"dec"}});
    playout::add_marked_frame_start_probe(feeding.get(), context);
  }
  playout::add_decoder_in_probe(dec_sink.get(), context);
  auto dec_src = static_pad(dec, "src");
  if (!dec_src) return std::unexpected(PipelineError{MissingElement{"dec"}});
  playout::add_decoded_probe(dec_src.get(), context);
  auto frames_sink = media::static_pad(GST_ELEMENT(p.sink.get()), "sink");
  if (!frames_sink) return std::unexpected(PipelineError{MissingElement{"frames"}});
  playout::add_sink_in_probe(frames_sink.get(), context);

  attach_shared_clock(clock, pipeline, "video_jitter");
  if (auto started = capture::set_pipeline_state_checked(pipeline, GST_STATE_PLAYING); !started) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return std::unexpected(PipelineError{Start{started.error()}});
  }
  p.decoder = decoder;
  p.payload_type = r.negotiated.payload_type;
  p.ten_bit = ten_bit;
  p.low_latency = low;
  return p;
}

std::expected<AudioPlayout, PipelineError> start_audio(std::string text, const ReceiveClock& clock) {
  auto parsed = parse_receive_pipeline(text);
  if (!parsed) return std::unexpected(parsed.error());
  AudioPlayout a;
  a.pipeline = std::move(*parsed);
  GstElement* pipeline = a.pipeline.get();
  auto source = media::appsrc(pipeline, "src");
  if (!source) return std::unexpected(PipelineError{MissingElement{"appsrc"}});
  a.source = std::move(*source);
  a.volume = media::find_element(pipeline, "vol");
  if (!a.volume) return std::unexpected(PipelineError{MissingElement{"volume"}});
  auto jitter_src = static_pad(media::find_element(pipeline, "audio_jitter"), "src");
  if (!jitter_src) return std::unexpected(PipelineError{MissingElement{"audio_jitter"}});
  a.anchor = std::make_shared<playout::ClockAnchor>();
  playout::add_anchor_probe(jitter_src.get(), a.anchor);
  attach_shared_clock(clock, pipeline, "audio_jitter");
  if (auto started = capture::set_pipeline_state_checked(pipeline, GST_STATE_PLAYING); !started) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return std::unexpected(PipelineError{Start{started.error()}});
  }
  return a;
}

// The signed distance from `from` to `to` in ns, as RTP ticks at `rate`, added to `base`.
std::uint32_t advance_timestamp(std::uint32_t base, std::uint64_t from, std::uint64_t to, std::uint32_t rate) {
  auto delta = static_cast<std::int64_t>(to - from);
  std::int64_t ticks = delta / 1'000'000'000 * rate + delta % 1'000'000'000 * rate / 1'000'000'000;
  return base + static_cast<std::uint32_t>(ticks);
}

// One RTP packet as a buffer that owns its bytes.
GstBuffer* wrap_packet(std::vector<std::uint8_t> packet) {
  if (packet.empty()) return gst_buffer_new();
  auto* held = new std::vector<std::uint8_t>(std::move(packet));
  return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, held->data(), held->size(), 0, held->size(), held,
                                     [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
}

}  // namespace

ReceiveClock make_receive_clock(bool low_latency) {
  ReceiveClock c;
  c.clock = GstRef<GstClock>::adopt(gst_system_clock_obtain());
  c.base_time = gst_clock_get_time(c.clock.get());
  c.latency_ms = low_latency ? 20 : 200;
  c.low_latency = low_latency;
  return c;
}

std::string video_receive_description(VideoCodec codec, std::uint8_t payload_type, const DecoderCandidate& decoder,
                                      bool low_latency) {
  const CodecReceive& row = codec_receive(codec);
  std::string jitter =
      low_latency ? std::string() : fmt::format("rtpjitterbuffer name=video_jitter latency={} ! ", kTextLatencyMs);
  bool flexible = low_latency && (decoder.element == "vah264dec" || decoder.element.starts_with("d3d11h264"));
  std::string_view sink = low_latency ? "appsink name=frames sync=false max-buffers=1 drop=true"
                                      : "appsink name=frames sync=true max-buffers=2 drop=true";
  return fmt::format(
      "appsrc name=src is-live=true format=time do-timestamp=true "
      "caps=\"application/x-rtp,media=video,encoding-name={},clock-rate=90000,payload={}\" ! {}{} name=depay ! {}{} "
      "name=dec{} ! {} ! video/x-raw,format=RGBA ! {}",
      row.encoding_name, payload_type, jitter, row.depayloader, parser_fragment(codec), decoder.element,
      flexible ? " compliance=flexible" : "", converter_of(decoder), sink);
}

std::string audio_receive_description(std::uint8_t payload_type, bool low_latency) {
  std::string jitter = fmt::format(
      "rtpjitterbuffer name=audio_jitter mode=synced latency={} do-lost=true ! rtpopusdepay ! opusdec plc=true "
      "use-inband-fec=false",
      kTextLatencyMs);
  std::string deadline = low_latency ? fmt::format(" processing-deadline={}", kAudioDeadlineNs) : std::string();
  return fmt::format(
      "appsrc name=src is-live=true format=time do-timestamp=true "
      "caps=\"application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload={}\" ! {} ! audioconvert ! "
      "audioresample ! level name=lvl interval={} post-messages=true ! volume name=vol ! pulsesink{}",
      payload_type, jitter, kLevelIntervalNs, deadline);
}

std::optional<std::string> software_decoding_notice(VideoCodec codec, bool hardware, bool software_forced) {
  if (hardware) return std::nullopt;
  if (software_forced) return std::string("Reprodução por software (CPU): forçada por ZORVANE_DECODER=software.");
  if (codec != VideoCodec::H264) {
    return fmt::format(
        "Reprodução por software (CPU): sua GPU não decodifica {} em hardware. Peça H.264 ao transmissor.",
        codec_display_name(codec));
  }
  return std::string("Reprodução por software (CPU): esta GPU (ou o driver dela) não decodifica H.264 em hardware.");
}

std::expected<VideoBuilt, VideoBuildFailure> build_video_playout(const VideoBuildRequest& r,
                                                                 std::vector<std::string>& rejected,
                                                                 recovery::RecoveryWindow& window) {
  if (!r.negotiated.codec) {
    return std::unexpected(VideoBuildFailure{
        fmt::format("codec não suportado no payload {}: {}", r.negotiated.payload_type, r.negotiated.codec_name),
        std::nullopt});
  }
  VideoCodec codec = *r.negotiated.codec;
  std::string_view display = codec_display_name(codec);
  bool ten_bit = ten_bit_stream(r);
  runtime::log_event(kSessionTarget, spdlog::level::info, "vídeo recebido no payload",
                     runtime::kv("pt", r.negotiated.payload_type), runtime::kv("codec", display),
                     runtime::kv("main10", r.negotiated.main10), runtime::kv("ten_bit", ten_bit));

  auto candidates = filter_available_decoders(codec_receive(codec).decoders, r.switches.software_decoder);
  if (candidates.empty()) {
    return std::unexpected(VideoBuildFailure{fmt::format("nenhum decodificador {} disponível", display), display});
  }

  for (const auto& candidate : candidates) {
    if (std::find(rejected.begin(), rejected.end(), candidate.element) != rejected.end()) continue;
    auto started = start_candidate(r, codec, candidate, ten_bit);
    if (started) {
      VideoBuilt built{
          .playout = std::move(*started),
          .codec = codec,
          .codec_display = display,
          .decoder_label = fmt::format("{} ({})", candidate.element, candidate.hardware ? "hardware" : "software"),
          .hardware = candidate.hardware,
          .software_notice = software_decoding_notice(codec, candidate.hardware, r.switches.software_decoder)};
      return built;
    }
    std::string err = media::pipeline_error_to_string(started.error());
    runtime::log_event(kSessionTarget, spdlog::level::warn, "decoder rejected; trying next candidate",
                       runtime::kv("decoder", candidate.element), runtime::kv("err", err));
    rejected.emplace_back(candidate.element);
    // Two rejected decoders a minute are absorbed, so a machine whose hardware decoders both fail still reaches
    // the software one; the third gives up.
    if (recovery::count_restart(window, r.time->now()) == recovery::RestartCount::GaveUp) break;
  }
  return std::unexpected(
      VideoBuildFailure{fmt::format("nenhum decodificador {} conseguiu iniciar", display), std::nullopt});
}

std::expected<AudioPlayout, PipelineError> start_audio_playout(std::uint8_t payload_type, const ReceiveClock& clock) {
  return start_audio(audio_receive_description(payload_type, clock.low_latency), clock);
}

void attach_shared_clock(const ReceiveClock& clock, GstElement* pipeline, std::string_view jitter_name) {
  gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock.clock.get());
  gst_element_set_base_time(pipeline, clock.base_time);
  if (auto jitter = media::find_element(pipeline, jitter_name)) {
    g_object_set(jitter.get(), "latency", guint{clock.latency_ms}, nullptr);
  }
  if (!clock.low_latency) {
    gst_pipeline_set_latency(GST_PIPELINE(pipeline), (GstClockTime{clock.latency_ms} + 60) * GST_MSECOND);
  }
}

std::uint64_t pipeline_running_time(const ReceiveClock& clock) {
  if (!clock.clock) return 0;
  GstClockTime now = gst_clock_get_time(clock.clock.get());
  return now > clock.base_time ? now - clock.base_time : 0;
}

bool push_rtp(GstAppSrc* source, std::vector<std::uint8_t> packet) {
  if (source == nullptr) return false;
  return gst_app_src_push_buffer(source, wrap_packet(std::move(packet))) == GST_FLOW_OK;
}

void batch_rtp(RtpBatch& batch, std::vector<std::uint8_t> packet, std::uint64_t arrival_ns) {
  if (!batch.list) batch.list = MiniRef<GstBufferList>::adopt(gst_buffer_list_new());
  GstBuffer* buffer = wrap_packet(std::move(packet));
  // Both stamps, as the source's own stamping gives a buffer that is not a delta unit.
  GST_BUFFER_DTS(buffer) = arrival_ns;
  GST_BUFFER_PTS(buffer) = arrival_ns;
  gst_buffer_list_add(batch.list.get(), buffer);
}

bool push_rtp(GstAppSrc* source, RtpBatch& batch) {
  if (!batch.list) return true;
  if (source == nullptr) {
    batch.list = {};
    return false;
  }
  return gst_app_src_push_buffer_list(source, batch.list.release()) == GST_FLOW_OK;
}

std::optional<playout::AnchorPoint> audio_anchor(const AudioPlayout& playout) {
  if (!playout.anchor) return std::nullopt;
  return playout.anchor->get();
}

std::optional<std::int64_t> audio_playout_offset_ms(const AudioPlayout& playout, std::uint32_t rtp_timestamp,
                                                    std::uint64_t running_time_ns) {
  auto anchor = audio_anchor(playout);
  if (!anchor) return std::nullopt;
  return playout::audio_offset_ms(*anchor, rtp_timestamp, running_time_ns);
}

std::optional<std::uint32_t> shown_video_timestamp(const VideoPlayout& playout) {
  if (!playout.anchor || !playout.sink) return std::nullopt;
  auto anchor = playout.anchor->get();
  if (!anchor) return std::nullopt;
  GstSample* raw = nullptr;
  g_object_get(playout.sink.get(), "last-sample", &raw, nullptr);
  auto sample = MiniRef<GstSample>::adopt(raw);
  GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
  if (buffer == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) return std::nullopt;
  return advance_timestamp(anchor->rtp_timestamp, anchor->pts, GST_BUFFER_PTS(buffer), 90000);
}

std::optional<std::uint32_t> heard_audio_timestamp(const AudioPlayout& playout) {
  auto anchor = audio_anchor(playout);
  if (!anchor || !playout.pipeline) return std::nullopt;
  gint64 position = 0;
  if (!gst_element_query_position(playout.pipeline.get(), GST_FORMAT_TIME, &position) || position < 0) {
    return std::nullopt;
  }
  return advance_timestamp(anchor->rtp_timestamp, anchor->pts, static_cast<std::uint64_t>(position), 48000);
}

std::expected<void, std::string> watch_pipeline_bus(VideoPlayout& playout, std::function<void()> wake) {
  auto stream = watch_pipeline_bus(playout.pipeline.get(), std::move(wake));
  if (!stream) return std::unexpected(stream.error());
  playout.bus = std::move(*stream);
  return {};
}

std::expected<void, std::string> watch_pipeline_bus(AudioPlayout& playout, std::function<void()> wake) {
  auto stream = watch_pipeline_bus(playout.pipeline.get(), std::move(wake));
  if (!stream) return std::unexpected(stream.error());
  playout.bus = std::move(*stream);
  return {};
}

}  // namespace zorvane::decode
