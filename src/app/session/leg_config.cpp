#include "app/session/leg_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>

#include "app/media/pipeline.hpp"
#include "app/runtime/logging.hpp"
#include "app/session/leg_network.hpp"
#include "app/session/state_writers.hpp"
#include "client/peer_media.hpp"
#include "client/peer_sdp.hpp"
#include "client/rtc_config.hpp"
#include "protocol/ascii.hpp"

namespace zorvane::session {
namespace {

using runtime::kv;

constexpr std::size_t kVideoSendBuffer = 4096;

void enable_family(rtc::Config& config, settings::VideoCodec codec) {
  switch (codec) {
    case settings::VideoCodec::H264:
      config.enable_h264();
      return;
    case settings::VideoCodec::H265:
      config.enable_h265();
      return;
    case settings::VideoCodec::Vp9:
      config.enable_vp9();
      return;
    case settings::VideoCodec::Av1:
      config.enable_av1();
      return;
    case settings::VideoCodec::Vp8:
      config.enable_vp8();
      return;
  }
}

std::uint64_t pace_mbps_of(const std::optional<std::string>& raw) {
  if (!raw) return kDefaultKeyframePaceMbps;
  auto value = protocol::parse_decimal(*raw, std::numeric_limits<std::uint64_t>::max(), protocol::LeadingPlus::Allowed);
  return value ? *value : kDefaultKeyframePaceMbps;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

const rtc::PayloadParams* negotiated_entry(const client::Peer& peer, std::uint8_t pt) {
  for (const auto& entry : peer.engine.negotiated())
    if (entry.pt == pt) return &entry;
  return nullptr;
}

// The negotiated entries of `family` that the leg's media of `kind` lists (all of them when it lists none).
std::expected<std::vector<const rtc::PayloadParams*>, std::string> family_entries(const client::Peer& peer,
                                                                                  rtc::MediaKind kind,
                                                                                  rtc::Codec family) {
  const auto& mid = client::mid_of_kind(peer, kind);
  const rtc::Media* media = mid ? peer.engine.media(*mid) : nullptr;
  if (media == nullptr) return std::unexpected(fmt::format("no {} media on this leg", client::media_kind_name(kind)));
  const auto listed = media->payload_types();
  std::vector<const rtc::PayloadParams*> out;
  for (const auto& entry : peer.engine.negotiated()) {
    if (entry.codec != family) continue;
    if (!listed.empty() && std::find(listed.begin(), listed.end(), entry.pt) == listed.end()) continue;
    out.push_back(&entry);
  }
  return out;
}

void set_pt(GstElement* pipeline, const char* name, std::uint8_t pt) {
  if (auto element = media::find_element(pipeline, name))
    g_object_set(element.get(), "pt", static_cast<guint>(pt), nullptr);
}

// A payload type the answer did not settle is the engine's negotiation failing.
client::PeerError negotiation_error(std::string text) {
  return client::PeerError::engine({rtc::Error::Kind::Negotiation, std::move(text)});
}

std::string no_audio_suffix(const std::string& error) {
  return fmt::format(" (sem áudio: {})", negotiation_error(error));
}

}  // namespace

rtc::Codec engine_codec(settings::VideoCodec codec) {
  switch (codec) {
    case settings::VideoCodec::H264:
      return rtc::Codec::H264;
    case settings::VideoCodec::H265:
      return rtc::Codec::H265;
    case settings::VideoCodec::Vp9:
      return rtc::Codec::VP9;
    case settings::VideoCodec::Av1:
      return rtc::Codec::AV1;
    case settings::VideoCodec::Vp8:
      return rtc::Codec::VP8;
  }
  return rtc::Codec::H264;
}

std::string_view family_name(rtc::Codec family) {
  switch (family) {
    case rtc::Codec::H264:
      return "H264";
    case rtc::Codec::H265:
      return "H265";
    case rtc::Codec::VP9:
      return "Vp9";
    case rtc::Codec::AV1:
      return "Av1";
    case rtc::Codec::VP8:
      return "Vp8";
    case rtc::Codec::Opus:
      return "Opus";
    default:
      return rtc::codec_name(family);
  }
}

bool wants_main10(protocol::TransferFunction transfer) {
  return transfer == protocol::TransferFunction::Pq || transfer == protocol::TransferFunction::Hlg;
}

rtc::Config leg_rtc_config(settings::VideoCodec codec, bool with_audio, bool main10) {
  using namespace std::chrono_literals;
  rtc::Config config;
  config.clear_codecs();
  config.rtp_mode(true).stats_interval(1s).send_buffer_video(kVideoSendBuffer);
  config.extensions().set(5, rtc::Extension::AbsCaptureTime);
  enable_family(config, codec);
  if (codec == settings::VideoCodec::H265 && main10) {
    rtc::FormatParams fmtp;
    fmtp.profile_id = 2;
    fmtp.tier_flag = 0;
    fmtp.level_id = 180;
    config.codecs().add_config(
        rtc::PayloadParams{106, 110, rtc::Codec::H265, 90000, 0, fmtp, rtc::stock_video_feedback()});
  }
  if (with_audio) return client::build_rtc_with_opus(std::move(config));
  return config;
}

rtc::Config leg_rtc_config_with_fallback(settings::VideoCodec codec, std::optional<settings::VideoCodec> fallback,
                                         bool with_audio, bool main10) {
  rtc::Config config = leg_rtc_config(codec, with_audio, main10);
  if (fallback == settings::VideoCodec::H264 && codec != settings::VideoCodec::H264) config.enable_h264();
  if (fallback == settings::VideoCodec::H265 && codec != settings::VideoCodec::H265) config.enable_h265();
  return config;
}

client::SendLimit keyframe_pace_rate(const settings::Preset& preset, const std::vector<protocol::Layer>& layers,
                                     const std::optional<std::string>& pace_mbps) {
  if (preset.mode == settings::PresetMode::RemoteControl) {
    const std::uint64_t mbps = pace_mbps_of(pace_mbps);
    if (mbps == 0) return client::send_limit::Off{};
    return client::send_limit::Fixed{saturating_mul(mbps, 1'000'000), kRemoteControlBurstBytes};
  }
  std::uint64_t video_kbps = preset.kbps;
  if (layers.size() >= 2) {
    video_kbps = 0;
    for (const auto& layer : layers)
      video_kbps += layer.kbps;
  }
  const std::uint64_t rate = 2000 * video_kbps + 1000 * static_cast<std::uint64_t>(preset.audio_kbps);
  return client::send_limit::Adaptive{std::max(kSharePaceFloorBps, rate)};
}

std::expected<std::uint8_t, std::string> negotiated_payload_type(const client::Peer& peer, rtc::MediaKind kind,
                                                                 rtc::Codec family) {
  auto entries = family_entries(peer, kind, family);
  if (!entries) return std::unexpected(std::move(entries.error()));
  if (entries->empty()) return std::unexpected(fmt::format("{} not negotiated", family_name(family)));
  return entries->front()->pt;
}

std::expected<std::uint8_t, std::string> negotiated_h265_payload_type(const client::Peer& peer, bool main10) {
  auto entries = family_entries(peer, rtc::MediaKind::Video, rtc::Codec::H265);
  if (!entries) return std::unexpected(std::move(entries.error()));
  if (entries->empty()) return std::unexpected(fmt::format("{} not negotiated", family_name(rtc::Codec::H265)));
  for (const auto* entry : *entries)
    if (entry->is_main10() == main10) return entry->pt;
  return entries->front()->pt;
}

std::expected<std::uint8_t, std::string> negotiated_video_pt(const client::Peer& peer, settings::VideoCodec codec,
                                                             bool main10) {
  if (codec == settings::VideoCodec::H265) return negotiated_h265_payload_type(peer, main10);
  return negotiated_payload_type(peer, rtc::MediaKind::Video, engine_codec(codec));
}

void log_negotiated_video_pt(const client::Peer& peer, settings::VideoCodec codec, bool main10_wanted,
                             std::uint8_t pt) {
  if (codec != settings::VideoCodec::H265) return;
  const auto* entry = negotiated_entry(peer, pt);
  const bool main10 = entry != nullptr && entry->is_main10();
  runtime::log_event(kLogTarget, spdlog::level::info, "payload do vídeo negociado", kv("pt", pt), kv("main10", main10));
  if (main10_wanted && !main10)
    runtime::log_event(kLogTarget, spdlog::level::warn,
                       "H.265 Main 10 não negociado pelo outro lado: enviando no payload Main", kv("pt", pt));
}

void retarget_video_payloaders(GstElement* pipeline, const std::vector<protocol::Layer>& ladder, std::uint8_t pt) {
  if (ladder.size() < 2) {
    set_pt(pipeline, "pay", pt);
    return;
  }
  for (const auto& layer : ladder)
    set_pt(pipeline, fmt::format("pay_{}", layer.rid).c_str(), pt);
}

std::expected<PublishAnswer, client::PeerError> take_publish_answer(client::Peer& sfu_peer, std::string_view sdp,
                                                                    settings::VideoCodec codec, bool main10,
                                                                    bool with_audio,
                                                                    const std::vector<protocol::Layer>& ladder,
                                                                    GstElement* pipeline) {
  if (auto accepted = client::accept_answer(sfu_peer, sdp); !accepted) return std::unexpected(accepted.error());
  auto video = negotiated_video_pt(sfu_peer, codec, main10);
  if (!video) return std::unexpected(negotiation_error(std::move(video.error())));
  log_negotiated_video_pt(sfu_peer, codec, main10, *video);
  PublishAnswer answer;
  answer.video_pt = *video;
  retarget_video_payloaders(pipeline, ladder, *video);
  if (with_audio) {
    auto audio = negotiated_payload_type(sfu_peer, rtc::MediaKind::Audio, rtc::Codec::Opus);
    if (audio) {
      answer.audio_pt = *audio;
      set_pt(pipeline, "apay", *audio);
      answer.suffix = fmt::format(", áudio {}", *audio);
    } else {
      answer.audio_dropped = true;
      answer.suffix = no_audio_suffix(audio.error());
    }
  }
  return answer;
}

std::string publish_answer_notice(const PublishAnswer& answer) {
  return fmt::format("answer aceita, payload {}{}", answer.video_pt, answer.suffix);
}

std::expected<ViewerAnswer, client::PeerError> take_viewer_answer(client::Peer& peer, std::string_view sdp,
                                                                  settings::VideoCodec codec,
                                                                  std::optional<settings::VideoCodec> light_codec,
                                                                  bool main10, bool with_audio,
                                                                  const SessionSwitches& switches) {
  std::string filtered;
  if (switches.test_p2p_no_relay && !switches.test_p2p_relay) {
    filtered = sdp_drop_relay_candidates(sdp);
    sdp = filtered;
  }
  if (auto accepted = client::accept_answer(peer, sdp); !accepted) return std::unexpected(accepted.error());
  auto video = negotiated_video_pt(peer, codec, main10);
  if (!video) return std::unexpected(negotiation_error(std::move(video.error())));
  log_negotiated_video_pt(peer, codec, main10, *video);
  ViewerAnswer answer;
  answer.video_pt = *video;
  if (light_codec) {
    if (auto light = negotiated_video_pt(peer, *light_codec, false)) answer.light_pt = *light;
  }
  if (with_audio) {
    auto audio = negotiated_payload_type(peer, rtc::MediaKind::Audio, rtc::Codec::Opus);
    if (audio) {
      answer.audio_pt = *audio;
      answer.suffix = fmt::format(", áudio {}", *audio);
    } else {
      answer.suffix = no_audio_suffix(audio.error());
    }
  }
  return answer;
}

std::string viewer_answer_notice(std::uint64_t epoch, const ViewerAnswer& answer) {
  return fmt::format("answer aceita (época {}), payload {}{}", epoch, answer.video_pt, answer.suffix);
}

}  // namespace zorvane::session
