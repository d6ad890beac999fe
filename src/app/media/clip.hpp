#pragma once
// The last seconds of every stream as RTP packets, and their replay into an MP4 or WebM file without re-encoding.
#include <gst/app/gstappsrc.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/runtime/clock.hpp"
#include "app/settings/settings.hpp"
#include "rtc/base/bytes.hpp"

namespace zorvane::clip {

using runtime::MonoTime;
using settings::VideoCodec;

// Video payload kept at most, whatever the window says.
inline constexpr std::uint64_t kVideoCap = 419'430'400;
// Audio is kept from this long before the oldest buffered video.
inline constexpr std::chrono::seconds kAudioLead{1};
// Without video, audio is kept for the window plus this.
inline constexpr std::chrono::seconds kAudioOnlyExtra{30};
inline constexpr std::uint8_t kVideoPayloadType = 96;
inline constexpr std::uint8_t kAudioPayloadType = 111;
inline constexpr std::uint32_t kClipSsrc = 0x5C110001;

// One buffered RTP packet; the payload is shared with the stream's other users, never copied.
struct ReplayPacket {
  MonoTime arrival;
  rtc::SharedBytes payload;
  std::uint32_t timestamp = 0;
  std::uint16_t sequence = 0;
  std::uint8_t marker = 0;
  bool keyframe_start = false;  // video only: the first packet of a key frame
};

// What a clip is written from: each list in sequence order, the video starting at a key frame.
struct ClipSnapshot {
  std::vector<ReplayPacket> video;
  std::vector<ReplayPacket> audio;
  VideoCodec codec = VideoCodec::H264;
};

// A stream's recent packets: at least the window of video from a key frame on, the audio beside it, never more
// than `kVideoCap` of video payload. Used on the session thread only.
struct ReplayBuffer {
  std::deque<ReplayPacket> video;
  std::deque<ReplayPacket> audio;
  std::uint64_t video_bytes = 0;
  std::uint16_t next_video_sequence = 0;
  std::uint16_t next_audio_sequence = 0;
  std::optional<VideoCodec> codec;  // none: every video packet is dropped

  // A different codec than the buffered one empties the buffer; the same one, or the first, keeps it.
  void set_codec(VideoCodec next);
  // Appends one video packet (`sequence` none: the buffer's own number), marks key-frame starts, drops what the
  // window and the cap no longer need, then trims the audio.
  void push_video(MonoTime arrival, std::optional<std::uint16_t> sequence, std::uint32_t timestamp, bool marker,
                  rtc::SharedBytes payload, std::chrono::nanoseconds window);
  // Appends one audio packet and trims the audio.
  void push_audio(MonoTime arrival, std::optional<std::uint16_t> sequence, std::uint32_t timestamp, bool marker,
                  rtc::SharedBytes payload, std::chrono::nanoseconds window);
  // Drops the audio older than the oldest video minus 1 s, or, without video, older than the window plus 30 s.
  void trim_audio(MonoTime now, std::chrono::nanoseconds window);
  // Empties the video queue (a new capture pipeline of the own transmission).
  void clear_video();
  // The last `length` from a key frame on; none without codec or key frame. The buffer is not changed.
  std::optional<ClipSnapshot> snapshot(MonoTime now, std::chrono::nanoseconds length) const;
};

// Whether an RTP payload of `codec` begins a key frame (empty: never).
bool payload_starts_keyframe(VideoCodec codec, std::span<const std::uint8_t> payload);

// The AV1 payload with the size fields taken out of its OBUs; none when nothing needs rewriting or the payload is
// malformed (the payload is then used as received).
std::optional<std::vector<std::uint8_t>> av1_obu_elements(std::span<const std::uint8_t> payload);

// The file name's label: ASCII letters, digits, space, '-' and '_' kept, every other character one '_';
// "clipe" when nothing is left.
std::string sanitize_label(std::string_view label);

// The job of one "clip-writer" thread.
struct ClipRequest {
  ClipSnapshot snapshot;
  std::filesystem::path folder;  // empty: the default clip folder
  std::string label;
};

// Serialises the packet (with `replacement` as payload when given), wraps it with only its presentation time and
// pushes it into `source`; "gravação interrompida: {}" when the source refuses it.
std::optional<std::string> build_packet_buffer(GstAppSrc* source, std::uint8_t payload_type, const ReplayPacket& packet,
                                               std::optional<std::vector<std::uint8_t>> replacement,
                                               std::uint64_t pts_ns);

// The pipeline text of a clip of `codec`, with the audio branch when `audio`.
std::string clip_pipeline_description(VideoCodec codec, bool audio);

// Writes the clip on the calling thread and returns its path, or the error text. The file appears under its
// final name only once it is whole; on failure nothing of it is left.
std::expected<std::filesystem::path, std::string> write_clip(const ClipRequest& request);

}  // namespace zorvane::clip
