#pragma once
// The GStreamer side of the audio mixer: one long-lived mix pipeline that sums its inputs, limits, meters and
// encodes them as Opus RTP, and per source a capture pipeline of its own feeding a small bin inside the mix.
// Everything here runs on the mixer thread, except the sink callbacks.
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/audio_mixer/mixer_link.hpp"
#include "app/media/captured_packet.hpp"
#include "app/media/gst_ref.hpp"

namespace zorvane::audio_mixer::runtime {

using Instant = std::chrono::steady_clock::time_point;

// How long a source that ended or failed waits before it is tried again.
inline constexpr std::chrono::seconds kRetryCooldown{3};

// The mix: inputs through "mix", the master gain, a hard limiter at about -1 dBFS, the "total" meter, Opus RTP
// out through "rtp". A silent live source keeps packets coming without any input. The mix's buffers last one 20 ms
// Opus frame, so it wakes half as often; the low-delay encoder keeps the mixer's own 10 ms. "force-live": a pad
// counts as inactive until its first buffer, and a mixer whose first timeout (on a busy machine, before the silent
// source's first buffer) finds every pad inactive would otherwise end its stream for good.
inline constexpr const char* kMixLaunch =
    "audiomixer name=mix ignore-inactive-pads=true force-live=true latency=40000000 output-buffer-duration={} ! "
    "audio/x-raw,format=F32LE,rate=48000,channels=2 "
    "! volume name=master mute=true ! audiodynamic mode=compressor characteristics=hard-knee threshold=0.89125 "
    "ratio=0 ! level name=total interval=100000000 ! audioconvert ! opusenc bitrate={} {} ! rtpopuspay pt=111 ! "
    "appsink name=rtp sync=false enable-last-sample=false max-buffers=32 drop=true audiotestsrc is-live=true wave=silence ! "
    "audio/x-raw,format=F32LE,rate=48000,channels=2 ! mix.";
inline constexpr const char* kOpusLowLatency = "frame-size=5 audio-type=restricted-lowdelay bitrate-type=cbr";
inline constexpr const char* kOpusDefault = "frame-size=20 audio-type=generic";
// A live appsrc answers a maximum latency of 0 unless told otherwise, below the silent source's minimum, which
// leaves the mix without a latency; "min-latency=0" makes the maximum unbounded.
inline constexpr const char* kFeedBin =
    "appsrc name=feed is-live=true format=time block=false max-buffers=4 leaky-type=downstream min-latency=0 ! "
    "volume name=gain mute=true ! level name=meter interval=100000000";
// The node's serial is set on "head" after parsing: it comes from any local PipeWire client, so it never
// becomes part of a launch text.
inline constexpr const char* kNodeHead = "pipewiresrc name=head do-timestamp=true always-copy=true ! audio/x-raw";
inline constexpr const char* kDesktopHead = "pulsesrc device=@DEFAULT_MONITOR@ provide-clock=false";
// "samples" keeps no last sample: a buffer still held there shares its memory with the one pushed into the feed,
// and the gain would copy it to write.
inline constexpr const char* kCaptureLaunch =
    "{} ! audioconvert ! audioresample ! audio/x-raw,format=F32LE,rate=48000,channels=2 ! appsink name=samples "
    "sync=false enable-last-sample=false max-buffers=4 drop=true";

// One source the request asks for.
struct WantedSource {
  // The application key, or "source" for the whole desktop.
  std::string label;
  // The head of the capture launch text.
  std::string launch;
  double volume = 1.0;
  bool muted = false;
  // The PipeWire object serial; none for the desktop capture.
  std::optional<std::string> serial;
  std::uint32_t pid = 0;
  friend bool operator==(const WantedSource&, const WantedSource&) = default;
};

// One running branch.
struct MixSource {
  std::string label;
  media::GstRef<GstElement> capture;
  media::GstRef<GstElement> bin;
  media::GstRef<GstPad> pad;
  media::GstRef<GstElement> gain;
};

// The mixer thread's record.
struct MixRuntime {
  MixRuntime() = default;
  MixRuntime(const MixRuntime&) = delete;
  MixRuntime& operator=(const MixRuntime&) = delete;
  MixRuntime(MixRuntime&&) noexcept;
  MixRuntime& operator=(MixRuntime&&) = delete;
  // Tears every branch and the mix down.
  ~MixRuntime();

  std::optional<std::string> error;
  std::map<std::string, Application> applications;
  std::uint64_t revision = 0;
  std::map<std::string, float> levels;
  std::map<std::string, std::string> ended;
  std::optional<Level> total_level;
  media::GstRef<GstElement> pipeline;
  media::GstRef<GstElement> mix;
  media::GstRef<GstElement> master;
  std::map<std::string, MixSource> sources;
  std::map<std::string, Instant> cooldown;
  std::uint64_t inputs = 0;
  // Packets the full or closed queue dropped; nothing reads it.
  std::shared_ptr<std::atomic<std::uint64_t>> dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The Opus bit rate of `audio_kbps`: 32 to 510 kbit/s, in bit/s.
int opus_bitrate(int audio_kbps);

// The mix pipeline's launch text.
std::string mix_launch_text(int audio_kbps, bool low_latency);

// Builds and plays the mix pipeline, its packets going to `packets` as the audio track; the failure's text.
std::expected<MixRuntime, std::string> build_pipeline(int audio_kbps, bool low_latency,
                                                      zorvane::runtime::Sender<capture::CapturedPacket> packets);

// Adds the branch `key`; on failure its text is the label's ended entry and the key cools down 3 s.
void add_source(MixRuntime& mix, const std::string& key, const WantedSource& wanted, Instant now);

// Takes the branch `key` out of the mix; an absent key does nothing.
void remove_source(MixRuntime& mix, const std::string& key);

// Brings the running branches to `wanted`: removes the unwanted, forgets their cool-downs and the ended texts of
// labels nothing wanted carries, sets the gain of the running ones and adds the others once they have cooled down.
void reconcile_sources(MixRuntime& mix, const std::map<std::string, WantedSource>& wanted, Instant now);

// The master's volume (0..1) and mute.
void set_master(MixRuntime& mix, double volume, bool muted);

// Drains every bus once: ended captures (removed, cooling down), levels per label and of the whole mix, and a mix
// error, which mutes the master for good.
void poll_capture_buses(MixRuntime& mix, Instant now);

// How many mix pipelines exist in the process now; what a test reads to see none is left behind.
std::uint64_t live_mix_pipelines();

}  // namespace zorvane::audio_mixer::runtime
