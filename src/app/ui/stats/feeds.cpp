#include "app/ui/stats/feeds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/session/member_texts.hpp"
#include "app/ui/labels.hpp"
#include "app/ui/room/feed_subtitle.hpp"
#include "app/ui/room/sidebar.hpp"
#include "app/ui/stats/health.hpp"
#include "base/overloaded.hpp"
#include "protocol/texts.hpp"

namespace zorvane::ui::stats {

namespace {

constexpr const char* kDash = "—";

bool finite(std::optional<float> v) {
  return v && std::isfinite(*v);
}

const session::MemberView* view_of(const session::SharedSessionState& copy, std::uint64_t member) {
  for (const auto& v : copy.member_views) {
    if (v.member == member) return &v;
  }
  return nullptr;
}

bool is_hdr(const protocol::ColorSpec& c) {
  return c.transfer == protocol::TransferFunction::Pq || c.transfer == protocol::TransferFunction::Hlg;
}

std::string playback_mode(const protocol::ColorSpec& color, bool hdr_output) {
  if (is_hdr(color)) return hdr_output ? "reprodução HDR (scRGB FP16)" : "reprodução SDR (tone mapping BT.2390)";
  if (color.depth == protocol::BitDepth::Ten) return "reprodução SDR 8 bits · sem adaptação";
  return "reprodução SDR 8 bits";
}

std::string with_nits(std::string text, const protocol::ColorSpec& color) {
  if (color.mastering) text += fmt::format(", {:.0f} nits", static_cast<double>(color.mastering->max_luminance) / 1e4);
  return text;
}

std::string mbits(std::uint64_t bps) {
  return fmt::format("{:.1f} Mb/s", static_cast<double>(bps) / 1e6);
}

std::string counters_text(const std::optional<session::JitterCounters>& c) {
  if (!c) return fmt::format("{} / {}", kDash, kDash);
  return fmt::format("{} / {}", std::get<1>(*c), std::get<2>(*c));
}

bool send_stats_fresh(const session::LiveView& live, runtime::MonoTime now) {
  if (!live.stats_at) return false;
  const auto age = now > *live.stats_at ? now - *live.stats_at : runtime::MonoTime::duration::zero();
  return std::chrono::duration_cast<std::chrono::seconds>(age).count() <= kSendStatsWholeSeconds;
}

void fill_member(FeedEntry& e, const session::SharedSessionState& copy, std::uint64_t member, const FeedContext& fc) {
  std::string client;
  for (const auto& m : copy.members) {
    if (m.session == member) client = session::member_client_label(m).value_or("");
  }
  const std::string name = room::display_name(copy, member);
  e.title = client.empty() ? name : fmt::format("{} · {}", name, client);
  e.client_chip = client.empty() ? kDash : client;
  const session::MemberView* v = view_of(copy, member);
  e.quality = feed_quality(copy, e.key, fc.now);
  if (v == nullptr) {
    e.caption = kDash;
    e.hover = e.title;
    return;
  }
  e.subtitle = room::feed_subtitle(*v);
  e.hover = e.subtitle.empty() ? e.title : e.subtitle;
  e.live = !v->reception_history.empty();
  if (e.live) e.bitrate_bps = v->bitrate_bps;
  const std::string codec = v->codec.value_or(kDash);
  e.caption = codec;
  e.codec_chip = codec;
  const auto health = stream_health(*v, fc.now);
  e.fps = e.live ? fps_text(v->fps, health.host_fresh ? std::optional<std::uint32_t>(room::rounded_rate(health.target_fps))
                                                      : std::nullopt)
                 : "Aguardando medição";
  e.rate_line = fmt::format("{} • {}", codec, mbits(v->bitrate_bps));
  if (v->software_notice) e.rate_line += " · reprodução por software";
  e.resolution = v->width > 0 && v->height > 0 ? fmt::format("{}×{}", v->width, v->height) : kDash;
  e.jitter = ms_text(v->jitter_ms);
  e.server_rtt = ms_text(v->rtt_ms);
  e.loss = percent2_text(v->loss_pct);
  e.video_buffer = fmt::format("{} · {} s", counters_text(v->video_jitter_counters), v->awaiting_keyframe_secs);
  e.audio = fmt::format("{} · {} · {} · {}", percent2_text(v->audio_loss_pct), ms_text(v->audio_jitter_ms),
                        counters_text(v->audio_jitter_counters), v->audio_nacks);
  e.av_sync = av_sync_text(v->av_offset_ms);
  if (v->av_offset_ms) e.av_sync_design = av_sync_design(*v->av_offset_ms);
  e.signal_chip = with_nits(fmt::format("{} (anunciado) · {} (recebido) → {}",
                                        protocol::color_spec_display(v->announced_color),
                                        protocol::color_spec_display(v->color), playback_mode(v->color, fc.hdr_output)),
                            v->color);
  e.packets = fmt::format("{}", v->packets);
  e.nacks_plis = fmt::format("{} / {}", v->nacks, v->plis);
}

void fill_own(FeedEntry& e, const session::SharedSessionState& copy, const FeedContext& fc) {
  e.title = "Minha transmissão (Você)";
  e.client_chip = "app";
  e.quality = feed_quality(copy, e.key, fc.now);
  const session::LiveView* live = copy.live ? &*copy.live : nullptr;
  e.live = copy.phase == session::SessionPhase::Live && live != nullptr && !copy.send_history.empty();
  if (e.live) e.bitrate_bps = copy.live_bitrate_bps;
  const std::string codec = live != nullptr && !live->codec.empty() ? live->codec : std::string(kDash);
  e.caption = codec;
  e.codec_chip = live != nullptr && !live->codec.empty() ? fmt::format("{} (no codificador)", live->codec) : kDash;
  if (live != nullptr && live->height > 0) e.subtitle = fmt::format("{}p{} · {}", live->height, live->fps, codec);
  e.hover = e.subtitle.empty() ? e.title : e.subtitle;
  e.fps = e.live ? fps_text(copy.live_fps, live->fps > 0 ? std::optional<std::uint32_t>(live->fps) : std::nullopt)
                 : "Aguardando medição";
  e.rate_line = fmt::format("{} • {}", codec, mbits(copy.live_bitrate_bps));
  e.resolution = live != nullptr && live->width > 0 && live->height > 0
                     ? fmt::format("{}×{}", live->width, live->height)
                     : kDash;
  e.jitter = kDash;
  e.server_rtt = ms_text(live != nullptr ? live->rtt_ms : std::nullopt);
  e.loss = percent2_text(live != nullptr ? live->loss_pct : std::nullopt);
  e.video_buffer = kDash;
  e.audio = kDash;
  e.av_sync = kDash;
  if (live == nullptr || copy.send_history.empty()) {
    e.signal_chip = "aguardando o codificador";
  } else {
    const auto& detected = live->color_detected ? *live->color_detected : live->color_intended;
    e.signal_chip = with_nits(fmt::format("{} → {} → {}", protocol::color_spec_display(live->color_intended),
                                          protocol::color_spec_display(detected),
                                          playback_mode(detected, fc.hdr_output)),
                              detected);
  }
  e.packets = fmt::format("{}", copy.live_packets);
  e.nacks_plis = live != nullptr ? fmt::format("{} / {}", live->nacks, live->plis) : kDash;
}

}  // namespace

std::uint32_t quality_dot_design(std::uint8_t quality) {
  switch (quality) {
    case 1:
    case 2:
      return 0x4EDEA3;
    case 3:
      return 0xFBBF24;
    case 4:
      return 0xFFB3AD;
    default:
      return 0x8C909F;
  }
}

std::vector<StreamKey> feed_keys(const session::SharedSessionState& copy) {
  std::vector<StreamKey> keys;
  if (copy.phase == session::SessionPhase::Live) keys.emplace_back(OwnStream{});
  for (const auto member : copy.streams) {
    if (copy.own_session && member == *copy.own_session) continue;
    keys.emplace_back(member);
  }
  return keys;
}

std::uint8_t feed_quality(const session::SharedSessionState& copy, const StreamKey& key, runtime::MonoTime now) {
  return std::visit(overloaded{
                        [&](const OwnStream&) -> std::uint8_t {
                          if (!copy.live || !send_stats_fresh(*copy.live, now)) return 0;
                          return link_quality(copy.live->rtt_ms, copy.live->loss_pct);
                        },
                        [&](std::uint64_t member) -> std::uint8_t {
                          const auto* v = view_of(copy, member);
                          if (v == nullptr || v->reception_history.empty()) return 0;
                          return link_quality(v->rtt_ms, v->loss_pct);
                        },
                    },
                    key);
}

FeedEntry feed_inspection_rows(const session::SharedSessionState& copy, const StreamKey& key, const FeedContext& fc) {
  FeedEntry e;
  e.key = key;
  std::visit(overloaded{
                 [&](const OwnStream&) { fill_own(e, copy, fc); },
                 [&](std::uint64_t member) { fill_member(e, copy, member, fc); },
             },
             key);
  return e;
}

std::string fps_text(std::optional<float> rate, std::optional<std::uint32_t> target) {
  if (!finite(rate)) return "Aguardando medição";
  if (!target) return fmt::format("{:.1f} / {}", *rate, kDash);
  return fmt::format("{:.1f} / {}", *rate, *target);
}

std::string ms_text(std::optional<float> ms) {
  if (!finite(ms)) return kDash;
  return fmt::format("{:.1f} ms", *ms);
}

std::string percent2_text(std::optional<float> pct) {
  if (!finite(pct)) return kDash;
  return fmt::format("{:.2f}%", *pct);
}

std::string av_sync_text(std::optional<std::int64_t> offset_ms) {
  if (!offset_ms) return kDash;
  return fmt::format("{:+} ms", *offset_ms);
}

std::uint32_t av_sync_design(std::int64_t offset_ms) {
  const std::uint64_t a = offset_ms < 0 ? static_cast<std::uint64_t>(-(offset_ms + 1)) + 1
                                        : static_cast<std::uint64_t>(offset_ms);
  if (a <= 45) return 0x4EDEA3;
  if (a <= 90) return 0xFBBF24;
  return 0xFFB3AD;
}

std::string percent_comma(float pct) {
  if (!std::isfinite(pct)) return kDash;
  std::string s = fmt::format("{:.1f}%", pct);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

}  // namespace zorvane::ui::stats
