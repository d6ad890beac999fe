#include "app/session/reception.hpp"

#include <fmt/format.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/diag/telemetry_log.hpp"
#include "app/diag/telemetry_records.hpp"
#include "app/diag/viewer_latency_trace.hpp"
#include "app/media/pipeline.hpp"
#include "app/media/reception_bus.hpp"
#include "app/media/reception_stats.hpp"
#include "app/runtime/logging.hpp"
#include "app/session/member_texts.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/watching.hpp"
#include "base/overloaded.hpp"
#include "client/peer_media.hpp"
#include "protocol/control.hpp"
#include "protocol/printed.hpp"
#include "protocol/texts.hpp"

namespace zorvane::session {
namespace {

using nlohmann::json;
using runtime::kv;
using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

constexpr std::string_view kResumeFailedText = "Não foi possível retomar o vídeo. Tente novamente.";
constexpr std::size_t kHistoryLength = 60;
constexpr std::size_t kPendingPings = 8;

std::int64_t whole_seconds(MonoTime from, MonoTime now) {
  return now <= from ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now - from).count();
}

float seconds_since(MonoTime from, MonoTime now) {
  return now <= from ? 0.0F : std::chrono::duration<float>(now - from).count();
}

json finite_or_null(float v) {
  return std::isfinite(v) ? json(v) : json(nullptr);
}

template <class T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

json counters_json(const std::optional<decode::JitterCounters>& c) {
  if (!c) return nullptr;
  return json{{"pushed", c->pushed}, {"lost", c->lost}, {"late", c->late}};
}

std::optional<JitterCounters> as_view(const std::optional<decode::JitterCounters>& c) {
  if (!c) return std::nullopt;
  return JitterCounters{c->pushed, c->lost, c->late};
}

std::optional<std::uint64_t> pipeline_latency_ms(GstElement* pipeline) {
  if (pipeline == nullptr) return std::nullopt;
  GstQuery* query = gst_query_new_latency();
  std::optional<std::uint64_t> out;
  if (gst_element_query(pipeline, query)) {
    gboolean live = FALSE;
    GstClockTime min = 0;
    GstClockTime max = 0;
    gst_query_parse_latency(query, &live, &min, &max);
    if (GST_CLOCK_TIME_IS_VALID(min)) out = min / GST_MSECOND;
  }
  gst_query_unref(query);
  return out;
}

std::optional<std::int64_t> pipeline_position(GstElement* pipeline) {
  gint64 position = 0;
  if (pipeline == nullptr || !gst_element_query_position(pipeline, GST_FORMAT_TIME, &position)) return std::nullopt;
  return position;
}

std::uint64_t wall_us() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void send_ping(WatchLeg& leg, MonoTime now) {
  auto& cc = *leg.control_channel;
  if (leg.view.control)
    leg.view.control->channels_open = leg.peer && leg.peer->channels[0] && leg.peer->channels[0]->open &&
                                      leg.peer->channels[1] && leg.peer->channels[1]->open;
  const bool open = leg.peer && leg.peer->channels[0] && leg.peer->channels[0]->open;
  if (!open || (cc.last_ping_at && whole_seconds(*cc.last_ping_at, now) < 1)) return;
  const std::uint32_t seq = cc.ping_sequence++;
  const std::uint64_t t_us = wall_us();
  const auto bytes = protocol::control::encode(protocol::control::Ping{seq, t_us});
  auto written = client::write_channel(*leg.peer, client::ChannelSlot::Control, bytes);
  if (!written) {
    runtime::log_event(kLogTarget, debug, "ping not written", kv("err", fmt::format("{}", written.error())),
                       kv("stream", leg.stream));
  } else if (*written) {
    cc.pending_pings.push_back(PendingEcho{now, seq, t_us});
    while (cc.pending_pings.size() > kPendingPings)
      cc.pending_pings.pop_front();
    if (leg.view.control) leg.view.control->pings_sent += 1;
  }
  cc.last_ping_at = now;
}

// The audio backlog: how far the newest audio packet runs ahead of what plays now, in ms.
std::optional<std::int64_t> audio_backlog_ms(const WatchLeg& leg) {
  if (!leg.audio || !leg.last_audio_rtp_ts) return std::nullopt;
  auto position = pipeline_position(leg.audio->pipeline.get());
  auto anchor = decode::audio_anchor(*leg.audio);
  if (!position || !anchor) return std::nullopt;
  // Nanoseconds to 48 kHz ticks without overflow: whole seconds and the rest apart.
  const std::int64_t ns = *position - static_cast<std::int64_t>(anchor->pts);
  const std::int64_t elapsed = ns / 1'000'000'000 * 48000 + ns % 1'000'000'000 * 48000 / 1'000'000'000;
  const auto d =
      static_cast<std::int32_t>(*leg.last_audio_rtp_ts - (anchor->rtp_timestamp + static_cast<std::uint32_t>(elapsed)));
  return d / 48;
}

void reanchor(WatchLeg& leg, std::optional<std::int64_t> sample, std::optional<std::int64_t> backlog) {
  auto& ls = leg.lipsync;
  if (ls.anchor_ticks < std::numeric_limits<std::uint32_t>::max()) ++ls.anchor_ticks;
  if (ls.anchor_cooldown > 0) {
    --ls.anchor_cooldown;
  } else {
    std::int64_t threshold = ls.reanchor_threshold_ms;
    if (ls.anchor_ticks <= 10 && ls.anchor_corrections == 0) threshold = std::min<std::int64_t>(threshold, 20);
    if (sample && std::llabs(*sample) > threshold) {
      if (++ls.anchor_strikes >= 2) {
        ls.anchor_strikes = 0;
        ls.anchor_cooldown = 2;
        ls.anchor_offset_ns -= *sample * 1'000'000;
        ls.anchor_corrections += 1;
        if (leg.audio) {
          if (auto jitter = media::find_element(leg.audio->pipeline.get(), "audio_jitter"))
            g_object_set(jitter.get(), "ts-offset", static_cast<gint64>(ls.anchor_offset_ns), nullptr);
        }
        runtime::log_event(kLogTarget, info, "áudio reancorado na chegada", kv("stream", leg.stream),
                           kv("error_ms", *sample), kv("offset_ms", ls.anchor_offset_ns / 1'000'000),
                           kv("corrections", ls.anchor_corrections));
      }
    } else {
      ls.anchor_strikes = 0;
    }
  }
  if (sample && *sample < -static_cast<std::int64_t>(leg.clock.latency_ms)) {
    ++ls.late_audio_secs;
    if (ls.late_audio_secs >= 10 && (ls.late_audio_secs - 10) % 60 == 0)
      runtime::log_event(kLogTarget, warn, "áudio chegando atrasado além do jitter buffer", kv("stream", leg.stream),
                         kv("secs", ls.late_audio_secs), kv("error_ms", *sample),
                         kv("backlog_ms", backlog ? fmt::format("{}", *backlog) : std::string("none")),
                         kv("offset_ms", ls.anchor_offset_ns / 1'000'000), kv("corrections", ls.anchor_corrections),
                         kv("jitter_ms", leg.clock.latency_ms));
  } else {
    ls.late_audio_secs = 0;
  }
}

json control_json(const ControlView& c) {
  json gamepad_fault = nullptr;
  if (c.gamepad_fault == 0) gamepad_fault = "NoDriver";
  if (c.gamepad_fault == 1) gamepad_fault = "Failed";
  if (c.gamepad_fault == 2) gamepad_fault = "NoSlot";
  json input_latency = nullptr;
  if (c.input_latency)
    input_latency = {{"p50", std::get<0>(*c.input_latency)},
                     {"p95", std::get<1>(*c.input_latency)},
                     {"n", std::get<2>(*c.input_latency)}};
  return json{{"rtt_ms", opt(c.control_rtt_ms)},
              {"clock_offset_us", opt(c.clock_offset_us)},
              {"pings_sent", c.pings_sent},
              {"pongs_received", c.pongs_received},
              {"channels_open", c.channels_open},
              {"inputs_sent", c.inputs_sent},
              {"inputs_injected", c.inputs_injected},
              {"input_latency", input_latency},
              {"cursor_visible", (c.cursor_flags & 1) != 0},
              {"cursor_showing", (c.cursor_flags & 2) != 0},
              {"cursor_shape_id", opt(c.cursor_shape_serial)},
              {"gamepads", c.gamepads},
              {"input_blocked", c.input_blocked != 0},
              {"input_refused", c.input_refusals},
              {"gamepad_fault", gamepad_fault},
              {"keyhook", nullptr}};
}

void once_per_second(SessionContext& ctx, WatchLeg& leg, MonoTime now, std::uint64_t decoded) {
  auto& view = leg.view;
  if (leg.video && leg.video->playout.gate->awaiting_keyframe.load()) view.awaiting_keyframe_secs += 1;
  const auto backlog = audio_backlog_ms(leg);
  auto sample = std::exchange(leg.max_audio_lead_ms, std::nullopt);
  reanchor(leg, sample, backlog);

  const auto audio_counters =
      leg.audio ? decode::audio_jitter_counters(*leg.audio) : std::optional<decode::JitterCounters>{};
  const auto video_counters =
      leg.video ? decode::video_jitter_counters(leg.video->playout) : std::optional<decode::JitterCounters>{};
  const bool trouble = decode::playout_trouble(leg.trouble, video_counters, audio_counters);
  if (!leg.low_latency) {
    const float jitter = leg.audio ? view.audio_jitter_ms : view.jitter_ms;
    const auto update = playout::playout_target_delay_update(leg.playout_target, trouble, view.rtt_ms, jitter);
    if (update.changed)
      decode::apply_playout_target(update.target, leg.clock, leg.video ? &leg.video->playout : nullptr,
                                   leg.audio ? &*leg.audio : nullptr, leg.reorder, leg.stream, jitter, trouble);
  }
  view.av_offset_ms.reset();
  if (leg.video && leg.audio && leg.video_timing && leg.audio_timing) {
    auto shown = decode::shown_video_timestamp(leg.video->playout);
    auto heard = decode::heard_audio_timestamp(*leg.audio);
    if (shown && heard)
      view.av_offset_ms = playout::lipsync_offset_ms(*leg.video_timing, *shown, *leg.audio_timing, *heard);
  }
  view.video_jitter_counters = as_view(video_counters);
  view.latency.reset();
  if (leg.video && leg.video->playout.trace) {
    const auto offset = view.control ? view.control->clock_offset_us : std::nullopt;
    view.latency = latency_trace::viewer_summary(*leg.video->playout.trace, now, offset);
  }
  view.shown_fps = view.latency ? static_cast<float>(view.latency->frames) : 0.0F;
  const float dt = seconds_since(leg.received_fps_mark.at, now);
  if (dt > 0) {
    view.received_fps = static_cast<float>(leg.frames - leg.received_fps_mark.count) / dt;
    leg.received_fps_mark = {now, leg.frames};
  }
  if (leg.control_channel && view.control) {
    auto& samples = leg.control_channel->input_latency_ms;
    const auto stage = latency_trace::percentiles(samples);
    view.control->input_latency.reset();
    if (stage) view.control->input_latency = std::tuple{stage->p50, stage->p95, stage->n};
    samples.clear();
  }

  const auto elapsed = now - leg.since;
  std::optional<std::uint64_t> last_decoded_age;
  if (leg.video) {
    if (auto at = leg.video->playout.last_frame_at->get())
      last_decoded_age =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *at).count());
  }
  std::optional<json> jitter_buffer;
  if (leg.video) jitter_buffer = decode::video_jitter_stats(leg.video->playout);
  json reading{{"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()},
               {"generation", leg.recovery.generation()},
               {"attempt", opt(leg.watch_attempt)},
               {"packets", view.packets},
               {"video_timestamp", opt(leg.newest_video_rtp_ts)},
               {"decoded", decoded},
               {"decoder", opt(view.decoder)},
               {"failure", view.failure ? json(std::string(*view.failure)) : json(nullptr)},
               {"connected", leg.peer && leg.peer->connected},
               {"jitter_buffer", jitter_buffer ? *jitter_buffer : json(nullptr)},
               {"decoder_event", view.decoder_event ? *view.decoder_event : json(nullptr)},
               {"audio_event", view.audio_event ? *view.audio_event : json(nullptr)},
               {"last_decoded_age_ms", opt(last_decoded_age)}};
  json record = reading;
  record["kind"] = "receive";
  record["stream"] = leg.stream;
  record["receive_mode"] = leg.low_latency ? "low_latency" : "buffered";
  record["codec"] = opt(view.codec);
  record["fps"] = finite_or_null(view.fps);
  record["bitrate_bps"] = view.bitrate_bps;
  record["loss_pct"] = finite_or_null(view.loss_pct);
  record["jitter_ms"] = finite_or_null(view.jitter_ms);
  record["audio_jitter_ms"] = finite_or_null(view.audio_jitter_ms);
  record["rtt_ms"] = view.rtt_ms ? finite_or_null(*view.rtt_ms) : json(nullptr);
  record["route"] = view.route_kind ? json(std::string(*view.route_kind)) : json(nullptr);
  record["nacks"] = view.nacks;
  record["plis"] = view.plis;
  record["control"] = view.control ? control_json(*view.control) : json(nullptr);
  record["av_offset_ms"] = opt(view.av_offset_ms);
  record["audio_backlog_ms"] = opt(backlog);
  record["audio_anchor_error_ms"] = opt(sample);
  record["audio_anchor_offset_ms"] = leg.lipsync.anchor_offset_ns / 1'000'000;
  record["audio_anchor_corrections"] = leg.lipsync.anchor_corrections;
  record["jitter_latency_ms"] = leg.clock.latency_ms;
  record["playout_ms"] = leg.low_latency ? leg.clock.latency_ms : leg.clock.latency_ms + 60;
  record["audio_jitter_buffer"] = counters_json(audio_counters);
  record["video_latency_ms"] = opt(leg.video ? pipeline_latency_ms(leg.video->playout.pipeline.get()) : std::nullopt);
  record["audio_latency_ms"] = opt(leg.audio ? pipeline_latency_ms(leg.audio->pipeline.get()) : std::nullopt);
  record["awaiting_keyframe"] = leg.video ? json(leg.video->playout.gate->awaiting_keyframe.load()) : json(nullptr);
  record["latency"] = view.latency ? latency_trace::latency_summary_json(*view.latency) : json(nullptr);
  record["frames"] = {{"received", finite_or_null(view.received_fps)},
                      {"decoded", finite_or_null(view.fps)},
                      {"shown", finite_or_null(view.shown_fps)}};
  record["host"] = view.control && view.control->host_stats
                       ? telemetry_log::host_window_stats_json(view.control->host_stats->first)
                       : json(nullptr);
  telemetry_log::record(std::move(record));
  view.reception_history.push_back(std::move(reading));
  while (view.reception_history.size() > kHistoryLength)
    view.reception_history.pop_front();
  (void)ctx;
}

void act_on(WatchLeg& leg, RecoveryAction verdict, MonoTime now) {
  auto& view = leg.view;
  switch (verdict) {
    case RecoveryAction::Idle:
      break;
    case RecoveryAction::NoMedia:
      view.state = playback::WaitingMedia{};
      break;
    case RecoveryAction::RequestKeyframe:
      if (leg.peer) client::request_keyframe(*leg.peer);
      view.state = playback::Recovering{};
      break;
    case RecoveryAction::Rebuild:
      if (leg.video && leg.video->hardware) leg.excluded_decoders.emplace_back(leg.video->playout.decoder.element);
      leg.video.reset();
      view.state = playback::Recovering{};
      view.failure = "decode_stalled";
      if (leg.peer) client::request_keyframe(*leg.peer);
      break;
    case RecoveryAction::GiveUp:
      if (!std::holds_alternative<playback::UnsupportedCodec>(view.state))
        view.state = playback::Error{std::string(kResumeFailedText)};
      break;
    case RecoveryAction::AwaitKeyframe:
      request_keyframe_throttled(leg, now);
      break;
  }
  view.generation = leg.recovery.generation();
}

void drain_audio_bus(WatchLeg& leg, std::vector<std::pair<SessionId, std::string>>& failures) {
  if (!leg.audio) return;
  if (auto c = decode::audio_jitter_counters(*leg.audio)) leg.view.audio_jitter_counters = as_view(c);
  if (!leg.audio->bus) return;
  for (;;) {
    auto message = leg.audio->bus->messages.try_receive();
    if (!message) break;
    std::visit(overloaded{
                   [&](const decode::bus::Level& l) {
                     leg.view.audio_level = std::pair{l.reading.rms, l.reading.peak};
                   },
                   [&](const decode::bus::Qos& q) { leg.view.audio_event = q.fields; },
                   [&](const decode::bus::Event& e) {
                     leg.view.audio_event = e.fields;
                     failures.emplace_back(leg.stream, e.text);
                   },
                   [&](const decode::bus::Warning& w) {
                     runtime::log_event(kLogTarget, warn, w.text, kv("stream", leg.stream));
                   },
                   [&](const decode::bus::Other&) {},
               },
               decode::describe_bus_message(message->get()));
  }
}

void drain_video_bus(WatchLeg& leg, std::vector<std::pair<SessionId, std::string>>& failures) {
  if (!leg.video) return;
  if (auto frame = leg.video->playout.slot->latest()) {
    leg.view.width = frame->width;
    leg.view.height = frame->height;
  }
  if (!leg.video->playout.bus) return;
  for (;;) {
    auto message = leg.video->playout.bus->messages.try_receive();
    if (!message) break;
    GstMessage* m = message->get();
    switch (GST_MESSAGE_TYPE(m)) {
      case GST_MESSAGE_EOS:
        failures.emplace_back(leg.stream, "fim do vídeo");
        break;
      case GST_MESSAGE_ERROR: {
        GError* err = nullptr;
        gchar* debug_text = nullptr;
        gst_message_parse_error(m, &err, &debug_text);
        json element = GST_MESSAGE_SRC(m) ? json(GST_OBJECT_NAME(GST_MESSAGE_SRC(m))) : json(nullptr);
        leg.view.decoder_event = json{{"kind", "error"}, {"element", element}, {"code", "decoder_pipeline_failed"}};
        failures.emplace_back(leg.stream,
                              fmt::format("{} ({})", err ? err->message : "", debug_text ? debug_text : ""));
        if (err) g_error_free(err);
        g_free(debug_text);
        break;
      }
      case GST_MESSAGE_WARNING: {
        GError* err = nullptr;
        gst_message_parse_warning(m, &err, nullptr);
        runtime::log_event(kLogTarget, warn, fmt::format("decodificação: {}", err ? err->message : ""),
                           kv("stream", leg.stream));
        if (err) g_error_free(err);
        break;
      }
      case GST_MESSAGE_QOS:
        leg.view.decoder_event = decode::describe_qos_message(m);
        break;
      default:
        break;
    }
  }
}

template <class List>
void first_per_stream(List& list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  list.erase(std::unique(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             list.end());
}

}  // namespace

void prune_control_asks(SessionContext& ctx, MonoTime now, const std::vector<SessionId>& watched) {
  auto& room = ctx.room;
  std::erase_if(room.control_asks, [&](const ControlAsk& a) {
    if (!a.asked_at) return true;
    if (room.own_session && player_entry(room, a.stream, *room.own_session)) return true;
    if (std::find(watched.begin(), watched.end(), a.stream) == watched.end()) return true;
    return whole_seconds(*a.asked_at, now) >= 60;
  });
  publish(ctx.state, ctx.room);
}

std::optional<ReceiveRates> take_receive_rates(MonoTime& mark_at, std::uint64_t& video_mark, std::uint64_t& audio_mark,
                                               std::uint64_t video_bytes, std::uint64_t audio_bytes, MonoTime now) {
  const double dt = std::chrono::duration<double>(now - mark_at).count();
  if (dt < 0.9) return std::nullopt;
  auto rate = [&](std::uint64_t bytes, std::uint64_t mark) {
    const double bps = static_cast<double>(bytes - mark) * 8.0 / dt;
    return bps <= 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(std::min(bps, 1.8e19));
  };
  ReceiveRates rates{rate(video_bytes, video_mark), rate(audio_bytes, audio_mark)};
  mark_at = now;
  video_mark = video_bytes;
  audio_mark = audio_bytes;
  return rates;
}

void supervise_reception(SessionContext& ctx) {
  const MonoTime now = ctx.clock.now();
  if (!ctx.room.control_asks.empty()) {
    std::vector<SessionId> watched;
    for (const auto& [stream, leg] : ctx.watch_legs)
      watched.push_back(stream);
    prune_control_asks(ctx, now, watched);
  }
  std::vector<std::pair<SessionId, std::string>> audio_failures;
  std::vector<std::pair<SessionId, std::string>> decoder_failures;

  for (auto& [stream, leg] : ctx.watch_legs) {
    auto& view = leg.view;
    view.watching_secs = static_cast<std::uint64_t>(whole_seconds(leg.since, now));
    if (leg.control_channel) send_ping(leg, now);
    if (view.control)
      view.control->gamepads = leg.control_channel && leg.control_channel->gamepad_reader
                                   ? leg.control_channel->gamepad_reader->pads()
                                   : std::uint8_t{0};

    std::uint64_t decoded = 0;
    if (leg.video) {
      decoded = leg.video->playout.frames_decoded->load();
      const float dt = seconds_since(leg.fps_mark.at, now);
      if (dt >= 0.9F) {
        // A rebuilt decoder counts from zero: that measurement is skipped and the mark starts again.
        if (decoded >= leg.fps_mark.count) view.fps = static_cast<float>(decoded - leg.fps_mark.count) / dt;
        leg.fps_mark = {now, decoded};
      }
      if (protocol::color_spec_is_unspecified(view.color)) {
        if (auto caps = decode::decoder_output_caps(leg.video->playout)) {
          view.color = decode::color_spec_from_caps(caps->get());
          if (!protocol::color_spec_is_unspecified(view.color))
            runtime::log_event(kLogTarget, info, "cor recebida nos caps decodificados", kv("stream", stream),
                               kv("color", protocol::color_spec_display(view.color)));
        }
      }
      if (view.color.depth == protocol::BitDepth::Ten && !leg.video->playout.ten_bit && !leg.ten_bit_rebuilt) {
        leg.ten_bit_rebuilt = true;
        runtime::log_event(kLogTarget, info, "sinal de 10 bits sem anúncio: reconstruindo a decodificação em 16 bits",
                           kv("stream", stream));
        stop_video_decoder(leg, "ten_bit_rebuild", false, now);
      }
    }
    if (leg.video && decoded > leg.recovery.window.progress.frames_seen && !leg.recovery.decoder_failed()) {
      view.state = playback::Playing{};
      view.failure.reset();
      view.frame_slot = leg.video->playout.slot;
      view.latency_trace = leg.video->playout.trace;
    }
    const bool awaiting = leg.video && leg.video->playout.gate->awaiting_keyframe.load();
    act_on(leg, leg.recovery.tick(now, leg.newest_video_rtp_ts, decoded, true, awaiting), now);

    if (whole_seconds(leg.stats_tick_at, now) >= 1) {
      leg.stats_tick_at = now;
      once_per_second(ctx, leg, now, decoded);
    }

    if (auto rates = take_receive_rates(leg.bitrate_at, leg.bitrate_video_mark, leg.bitrate_audio_mark, leg.video_bytes,
                                        leg.audio_bytes, now)) {
      view.bitrate_bps = rates->video_bps;
      view.audio_bitrate_bps = rates->audio_bps;
    }

    drain_audio_bus(leg, audio_failures);
    drain_video_bus(leg, decoder_failures);
  }

  first_per_stream(audio_failures);
  for (const auto& [stream, text] : audio_failures) {
    auto it = ctx.watch_legs.find(stream);
    if (it == ctx.watch_legs.end()) continue;
    const auto delay = stop_audio_playout(it->second, now);
    push_notice(ctx.state, fmt::format("áudio de {} parou: {}; nova tentativa em {} s", member_label(ctx.room, stream),
                                       text, std::chrono::duration_cast<std::chrono::seconds>(delay).count()));
    publish_views(ctx);
  }
  first_per_stream(decoder_failures);
  for (const auto& [stream, text] : decoder_failures) {
    push_notice(ctx.state, fmt::format("decodificação de {} falhou: {}", member_label(ctx.room, stream), text));
    if (auto it = ctx.watch_legs.find(stream); it != ctx.watch_legs.end())
      stop_video_decoder(it->second, "decoder_pipeline_failed", true, now);
  }
  publish_views(ctx);
}

}  // namespace zorvane::session
