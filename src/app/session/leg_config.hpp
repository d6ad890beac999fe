#pragma once
#include <gst/gst.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session/switches.hpp"
#include "app/settings/settings.hpp"
#include "client/peer.hpp"
#include "client/peer_error.hpp"
#include "client/send_limiter.hpp"
#include "protocol/enums.hpp"
#include "protocol/stream_records.hpp"
#include "rtc/engine/config.hpp"
#include "rtc/format/codec.hpp"

// The engine configuration of a leg that sends the own transmission, its send pacing, the payload types an
// answer negotiated and what taking an answer sets on the transmission.
namespace zorvane::session {

inline constexpr std::uint64_t kDefaultKeyframePaceMbps = 200;
inline constexpr std::uint64_t kRemoteControlBurstBytes = 65536;
inline constexpr std::uint64_t kSharePaceFloorBps = 3'000'000;

// The engine's codec family of a video codec.
rtc::Codec engine_codec(settings::VideoCodec codec);
// "H264", "H265", "Vp9", "Av1", "Vp8", "Opus": the names the error texts give the families.
std::string_view family_name(rtc::Codec family);

// A transmission of this transfer function sends H.265 Main 10 (PQ and HLG).
bool wants_main10(protocol::TransferFunction transfer);

// One video family with its fixed payload types (H.265 Main 10 106/110 after Main when `main10`), Opus 111/112
// when `with_audio`, a 4096-packet video send buffer and absolute capture time at extension id 5.
rtc::Config leg_rtc_config(settings::VideoCodec codec, bool with_audio, bool main10);
// As above, with the H.264 or H.265 family appended when it is the fallback and not already the leg's own.
rtc::Config leg_rtc_config_with_fallback(settings::VideoCodec codec, std::optional<settings::VideoCodec> fallback,
                                         bool with_audio, bool main10);

// The send pacing of the transmission's legs. Remote control: `pace_mbps`, the value of ZORVANE_KEYFRAME_PACE_MBPS
// (200 when unset or not a number), in Mb/s with a 65536-byte burst, 0 for none. Share: at least 3 Mb/s, else
// twice the video (the preset's, or the layers' sum with two or more layers) plus the audio bit rate.
client::SendLimit keyframe_pace_rate(const settings::Preset& preset, const std::vector<protocol::Layer>& layers,
                                     const std::optional<std::string>& pace_mbps);

// The payload type negotiated for `family` on the leg's media of `kind`, or "no {} media on this leg" /
// "{} not negotiated".
std::expected<std::uint8_t, std::string> negotiated_payload_type(const client::Peer& peer, rtc::MediaKind kind,
                                                                 rtc::Codec family);
// The H.265 form: the first entry whose Main 10 attribute is `main10`, else the first H.265 entry.
std::expected<std::uint8_t, std::string> negotiated_h265_payload_type(const client::Peer& peer, bool main10);
std::expected<std::uint8_t, std::string> negotiated_video_pt(const client::Peer& peer, settings::VideoCodec codec,
                                                             bool main10);

// For H.265 only: logs the chosen payload, and warns when Main 10 was wanted but not negotiated.
void log_negotiated_video_pt(const client::Peer& peer, settings::VideoCodec codec, bool main10_wanted, std::uint8_t pt);

// Points the transmission's payloaders at `pt`: "pay" with fewer than two layers, else "pay_{rid}" per layer;
// missing elements are skipped.
void retarget_video_payloaders(GstElement* pipeline, const std::vector<protocol::Layer>& ladder, std::uint8_t pt);

// What an answer on the media server's leg set.
struct PublishAnswer {
  std::uint8_t video_pt = 0;
  std::optional<std::uint8_t> audio_pt;
  // Audio was wanted and not negotiated: the transmission no longer carries it.
  bool audio_dropped = false;
  // ", áudio {}", " (sem áudio: {})" or nothing.
  std::string suffix;
};

// Applies the media server's answer to its leg and retargets the payloaders ("pay…" and "apay"); the caller
// stores the payload types, starts the capture pipeline and then posts `publish_answer_notice`.
std::expected<PublishAnswer, client::PeerError> take_publish_answer(client::Peer& sfu_peer, std::string_view sdp,
                                                                    settings::VideoCodec codec, bool main10,
                                                                    bool with_audio,
                                                                    const std::vector<protocol::Layer>& ladder,
                                                                    GstElement* pipeline);
// "answer aceita, payload {}{}".
std::string publish_answer_notice(const PublishAnswer& answer);

// What a direct viewer's answer set on its leg.
struct ViewerAnswer {
  std::uint8_t video_pt = 0;
  std::optional<std::uint8_t> light_pt;
  std::optional<std::uint8_t> audio_pt;
  std::string suffix;
};

// Applies a direct viewer's answer (relay candidates dropped under the no-relay switch alone); the caller
// stores the payload types on the viewer leg and posts `viewer_answer_notice`. No pipeline element changes.
std::expected<ViewerAnswer, client::PeerError> take_viewer_answer(client::Peer& peer, std::string_view sdp,
                                                                  settings::VideoCodec codec,
                                                                  std::optional<settings::VideoCodec> light_codec,
                                                                  bool main10, bool with_audio,
                                                                  const SessionSwitches& switches);
// "answer aceita (época {}), payload {}{}".
std::string viewer_answer_notice(std::uint64_t epoch, const ViewerAnswer& answer);

}  // namespace zorvane::session
