#include "app/ui/stats/health.hpp"

#include <algorithm>

namespace zorvane::ui::stats {

std::string_view bottleneck_text(std::optional<Bottleneck> bottleneck) {
  if (!bottleneck) return "nenhum gargalo visível";
  switch (*bottleneck) {
    case Bottleneck::HostEncoder:
      return "host: o encoder não acompanha a captura";
    case Bottleneck::HostUplinkLoss:
      return "rede do host: perda no envio";
    case Bottleneck::ReceiveLoss:
      return "sua rede: perda na recepção";
    case Bottleneck::LocalPc:
      return "seu PC: quadros chegam e não aparecem (PC ou monitor mais lento que o vídeo)";
    case Bottleneck::Distance:
      return "distância: ida e volta alta";
  }
  return "nenhum gargalo visível";
}

namespace {

void host_figures(StreamHealth& h, const protocol::HostWindowStats& s) {
  h.host_fresh = true;
  h.target_fps = static_cast<float>(s.target_fps);
  if (s.host_p50) {
    h.host_known = true;
    h.host_ms = static_cast<float>(*s.host_p50) / 10.0f;
  }
  if (s.host_p95) {
    h.host_p95_known = true;
    h.host_p95_ms = static_cast<float>(*s.host_p95) / 10.0f;
  }
  const float window = static_cast<float>(s.window_ms) / 1000.0f;
  if (window > 0) {
    h.sent_fps_known = true;
    h.sent_fps = static_cast<float>(s.sent) / window;
    if (s.skipped) {
      h.host_skips_known = true;
      h.skipped_per_sec = static_cast<float>(*s.skipped) / window;
    }
  }
  if (s.captured && s.skipped) {
    const unsigned total = static_cast<unsigned>(*s.captured) + static_cast<unsigned>(*s.skipped);
    if (total > 0) {
      h.skip_pct_known = true;
      h.skip_pct = static_cast<float>(*s.skipped) * 100.0f / static_cast<float>(total);
    }
  }
  if (s.uplink_loss) {
    h.uplink_loss_known = true;
    h.uplink_loss_pct = static_cast<float>(*s.uplink_loss) / 100.0f;
  }
}

}  // namespace

StreamHealth stream_health(const session::MemberView& view, runtime::MonoTime now) {
  StreamHealth h;
  h.control_present = view.control.has_value();
  if (view.control) {
    const auto& c = *view.control;
    h.control_rtt_ms = c.control_rtt_ms;
    if (c.input_latency) {
      const auto& [p50, p95, n] = *c.input_latency;
      h.input_latency = latency_trace::StageLatency{p50, p95, n};
    }
    if (c.host_stats) {
      const auto& [stats, at] = *c.host_stats;
      const auto age = now > at ? now - at : runtime::MonoTime::duration::zero();
      if (age <= kHostStatsFresh) host_figures(h, stats);
    }
  }
  if (view.latency && !view.latency->stages.empty()) {
    if (auto video = latency_trace::find_stage(*view.latency, "captura → textura")) {
      h.video_known = true;
      h.video_p50 = video->p50;
      h.video_p95 = video->p95;
      h.video_n = video->n;
    }
    if (auto local = latency_trace::find_stage(*view.latency, "chegada → textura")) {
      h.local_known = true;
      h.local_ms = local->p50;
    }
  }
  if (h.video_known && h.local_known && h.host_known) {
    h.network_known = true;
    h.network_ms = std::max(h.video_p50 - h.host_ms - h.local_ms, 0.0f);
  }
  h.media_rtt_ms = view.rtt_ms;
  h.route = view.route_kind;
  h.arriving_fps = view.received_fps;
  h.shown_fps = view.shown_fps;
  h.loss_pct = view.loss_pct;
  h.not_shown_per_sec = std::max(h.arriving_fps - h.shown_fps, 0.0f);

  const std::optional<float> rtt = h.control_rtt_ms ? h.control_rtt_ms : h.media_rtt_ms;
  if (h.skip_pct_known && h.skip_pct > 2.0f) {
    h.bottleneck = Bottleneck::HostEncoder;
  } else if (h.route == std::string_view("sfu") && h.uplink_loss_known && h.uplink_loss_pct > 1.0f) {
    h.bottleneck = Bottleneck::HostUplinkLoss;
  } else if (h.loss_pct > 1.0f) {
    h.bottleneck = Bottleneck::ReceiveLoss;
  } else if (h.arriving_fps >= 10.0f && h.not_shown_per_sec / h.arriving_fps > 0.05f) {
    h.bottleneck = Bottleneck::LocalPc;
  } else if (rtt && *rtt > 60.0f) {
    h.bottleneck = Bottleneck::Distance;
  }
  return h;
}

}  // namespace zorvane::ui::stats
