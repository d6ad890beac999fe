#pragma once
// The RTP packets a capture pipeline hands to the session, and the clock that keeps their timestamps running on
// across pipeline swaps.
#include <gst/app/gstappsink.h>

#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "app/runtime/clock.hpp"
#include "app/runtime/queue.hpp"
#include "rtc/base/bytes.hpp"

namespace zorvane::capture {

namespace track {
// A video branch: 0 … n − 1 for the ladder layers in layer order, `kLightLayerSlot` for the light layer.
struct Video {
  std::uint64_t layer = 0;
  friend auto operator<=>(const Video&, const Video&) = default;
};
struct Audio {
  friend auto operator<=>(const Audio&, const Audio&) = default;
};
}  // namespace track

using PacketTrack = std::variant<track::Video, track::Audio>;

inline constexpr std::uint64_t kLightLayerSlot = 4;
inline constexpr std::size_t kPacketQueueCapacity = 4096;

// One outgoing RTP payload; no key-frame flag and no sequence number.
struct CapturedPacket {
  PacketTrack track;
  std::optional<std::uint64_t> pts;  // ns
  runtime::MonoTime arrival;
  rtc::SharedBytes payload;
  std::uint64_t epoch = 0;
  std::uint32_t rtp_timestamp = 0;
  bool marker = false;
};

// What one RTP sink callback holds.
struct RtpSinkContext {
  PacketTrack track;
  runtime::Sender<CapturedPacket> packets;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped;
  std::uint64_t epoch = 0;
};

// The new-sample callback of an RTP appsink (`data` is an RtpSinkContext): queues the packet without waiting,
// counting it as dropped when the queue is full or gone.
GstFlowReturn on_rtp_sample(GstAppSink* sink, gpointer data);

// Installs `on_rtp_sample` with its own context on the sink.
void install_rtp_sink(GstAppSink* sink, RtpSinkContext context);

// The session's extended RTP clocks of the own transmission, one per track.
struct RtpClockState {
  struct Entry {
    std::uint64_t epoch = 0;
    std::uint64_t extended = 0;
    std::uint64_t highest = 0;
    std::uint32_t last_rtp = 0;
  };
  runtime::MonoTime base;
  std::map<PacketTrack, Entry> tracks;
};

// The packet's extended timestamp and the track's highest one so far, in units of the track's clock rate:
// follows the payloader within a pipeline and jumps to the wall-clock position (never back) on a new epoch.
std::pair<std::uint64_t, std::uint64_t> rtp_timestamp_extend(RtpClockState& state, const CapturedPacket& packet);

// The transmission's packet counters, one per track, starting where the test hook says. They belong to the
// transmission, not to a pipeline, so a pipeline swap continues them.
class PacketCounters {
 public:
  explicit PacketCounters(std::uint64_t start = 0) : start_(start) {}
  // The track's next extended sequence number.
  std::uint64_t next(const PacketTrack& track);

 private:
  std::uint64_t start_;
  std::map<PacketTrack, std::uint64_t> next_;
};

// `ZORVANE_TEST_SEQ_ADVANCE` as a decimal u64 (blanks around, optional '+'); 0 when absent or anything else.
std::uint64_t seq_advance_from_env();
std::uint64_t parse_seq_advance(std::optional<std::string_view> value);

}  // namespace zorvane::capture
