#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "relay/layer_choice.hpp"
#include "rtc/base/bytes.hpp"
#include "rtc/base/error.hpp"
#include "rtc/rtp/rtp.hpp"

// The relay's forwarding of one stream, without I/O: each packet of the publishing leg goes to the viewers
// whose rung it belongs to, renumbered onto each viewer's own sequence and timestamps; rung changes wait for a
// keyframe of the new rung, and keyframe requests to the host are throttled per rung.
namespace zorvane::roomserver::relay {

enum class Track : std::uint8_t { Video, Audio };

// One packet the publishing leg received.
struct Incoming {
  Track track = Track::Video;
  std::size_t rung = 0;   // video: the index of its layer in the ladder
  std::uint64_t seq = 0;  // extended by the stream that received it
  std::uint32_t timestamp = 0;
  bool keyframe_start = false;
  rtc::Instant arrival{};
};

// Where a forwarded packet lands on one viewer's leg.
struct Delivery {
  std::uint64_t viewer = 0;
  std::uint64_t seq = 0;  // extended; the low 16 bits go on the wire
  std::uint32_t timestamp = 0;
};

// Asks the host for keyframes at most once per rung per 100 ms, however many viewers want one: the host
// honours every relay request at once.
class KeyframeThrottle {
 public:
  static constexpr rtc::Duration kInterval = std::chrono::milliseconds(100);
  // Whether a request for `rung` goes upstream now.
  bool allow(std::size_t rung, rtc::Instant now);

 private:
  std::map<std::size_t, rtc::Instant> last_;
};

class Forwarder {
 public:
  using ViewerId = std::uint64_t;
  static constexpr std::uint32_t kVideoClock = 90000;
  static constexpr std::uint32_t kAudioClock = 48000;
  // A viewer still waiting for its keyframe asks again this often.
  static constexpr rtc::Duration kRekeyAfter = std::chrono::seconds(1);
  // A viewer's own requests reach the host at most this often, as the host spaces those of a direct viewer: once
  // a second, or every 100 ms while the stream is in remote control.
  static constexpr rtc::Duration kViewerRequestSpacing = std::chrono::seconds(1);
  static constexpr rtc::Duration kLowLatencyRequestSpacing = std::chrono::milliseconds(100);

  Forwarder(std::vector<Rung> rungs, std::uint32_t audio_kbps, rtc::Duration request_spacing = kViewerRequestSpacing)
      : rungs_(std::move(rungs)), audio_kbps_(audio_kbps), request_spacing_(request_spacing) {}

  // A new viewer gets nothing of the video until a keyframe of its rung, which is asked for now.
  void add_viewer(ViewerId viewer, std::optional<std::uint32_t> max_height, double estimate_bps, rtc::Instant now);
  void remove_viewer(ViewerId viewer);
  bool has_viewer(ViewerId viewer) const { return viewers_.contains(viewer); }
  // The rung the viewer should get (the one it gets once its keyframe came).
  std::optional<std::size_t> target(ViewerId viewer) const;
  // The rung whose packets the viewer gets now; none while it waits for its first keyframe.
  std::optional<std::size_t> flowing(ViewerId viewer) const;
  std::size_t viewer_count() const { return viewers_.size(); }

  // The viewers a packet goes to, with their numbers; valid until the next call.
  std::span<const Delivery> on_packet(const Incoming& packet);

  // The publishing leg was replaced: every viewer waits for a keyframe of the new one, and its numbering and
  // timestamps go on from where they were.
  void replace_source(rtc::Instant now);
  // Each returns whether the viewer's target rung changed; a change asks for a keyframe of the new rung.
  bool set_max_height(ViewerId viewer, std::optional<std::uint32_t> max_height, rtc::Instant now);
  bool on_estimate(ViewerId viewer, double bps, rtc::Instant now);
  // A new ladder: every viewer waits for a keyframe of its rung on it.
  void set_rungs(std::vector<Rung> rungs, rtc::Instant now);
  const std::vector<Rung>& rungs() const { return rungs_; }
  // The viewer lost a picture (its PLI or FIR), or its reception is restarted; within its spacing of its last
  // request that went through, nothing happens.
  void on_keyframe_request(ViewerId viewer, rtc::Instant now);
  // Pending rung changes and repeated keyframe requests that are due.
  void tick(rtc::Instant now);
  std::optional<rtc::Instant> next_timer() const;

  // What the calls above decided, taken by the caller: rungs to ask the host a keyframe of, and viewers whose
  // target rung changed on their own (estimate, timers).
  std::vector<std::size_t> take_keyframe_requests() { return std::exchange(keyframe_requests_, {}); }
  std::vector<std::pair<ViewerId, std::size_t>> take_rung_changes() { return std::exchange(rung_changes_, {}); }

 private:
  // One viewer's numbering of one track: out = in + offset, timestamps likewise; inputs below `floor` came
  // from before the last switch.
  struct Numbering {
    bool started = false;
    bool placed = false;       // `highest` holds a number
    std::uint64_t offset = 0;  // added modulo 2^64
    std::uint64_t floor = 0;
    std::uint32_t ts_offset = 0;
    std::uint64_t highest = 0;
    std::uint32_t last_ts = 0;
    rtc::Instant last_arrival{};
  };
  struct Viewer {
    LayerChoice choice;
    std::optional<std::size_t> flowing;
    Numbering video;
    Numbering audio;
    bool audio_rebase = false;
    std::optional<rtc::Instant> asked_at;      // the last keyframe asked for it while it waits
    std::optional<rtc::Instant> requested_at;  // the last of its own requests that went through
  };

  // The numbering continues from where it was at `packet`, which starts the new mapping.
  static void rebase(Numbering& n, const Incoming& packet, std::uint32_t clock);
  static std::optional<Delivery> place(Numbering& n, ViewerId viewer, const Incoming& packet);
  void ask_keyframe(std::size_t rung, rtc::Instant now);
  void ask_for(Viewer& v, rtc::Instant now);

  std::vector<Rung> rungs_;
  std::uint32_t audio_kbps_;
  rtc::Duration request_spacing_;
  std::map<ViewerId, Viewer> viewers_;
  KeyframeThrottle throttle_;
  std::vector<Delivery> out_;
  std::vector<std::size_t> keyframe_requests_;
  std::vector<std::pair<ViewerId, std::size_t>> rung_changes_;
};

}  // namespace zorvane::roomserver::relay
