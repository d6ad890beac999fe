#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "rtc/base/bytes.hpp"
#include "rtc/base/error.hpp"
#include "rtc/base/fixed_string.hpp"
#include "rtc/base/seq.hpp"
#include "rtc/rtp/rtp.hpp"

namespace zorvane::rtc {

enum class KeyframeKind : std::uint8_t { Pli, Fir };

struct QueueSnapshot {
  std::size_t queued_bytes = 0;
  std::size_t packets = 0;
  std::optional<Instant> oldest_unsent;
};

// An RTP packet waiting to leave; the payload is shared with the writer, never copied until it is sent.
struct QueuedRtp {
  std::uint8_t pt;
  std::uint16_t seq;
  std::uint32_t timestamp;
  bool marker;
  bool nackable;
  ExtensionValues ext;
  SharedBytes payload;
  Instant wallclock;
  Instant enqueued;
};

// One outgoing stream: an SSRC (and its RTX SSRC), a rid under simulcast, and the queue of written packets.
class StreamTx {
 public:
  StreamTx(Mid mid, std::optional<Rid> rid, std::uint32_t ssrc, std::optional<std::uint32_t> rtx_ssrc,
           std::vector<std::uint8_t> payload_types, std::shared_ptr<const bool> keyed, std::size_t rtx_cache_packets);

  const Mid& mid() const { return mid_; }
  const std::optional<Rid>& rid() const { return rid_; }
  std::uint32_t ssrc() const { return ssrc_; }
  std::optional<std::uint32_t> rtx_ssrc() const { return rtx_ssrc_; }
  bool has_rtx() const { return rtx_ssrc_.has_value(); }

  // Queues a complete packet; the engine writes the header with the low 16 bits of `seq`. Refused before SRTP
  // is keyed (nothing written then would count towards queue age) and for payload types not negotiated here.
  Result<void> write_rtp(std::uint8_t pt, std::uint64_t seq, std::uint32_t timestamp, Instant wallclock, bool marker,
                         const ExtensionValues& ext, bool nackable, SharedBytes payload);
  // Retransmission cache limits: packets kept, their age, the share of media bytes retransmissions may take.
  void set_rtx_cache(std::size_t max_packets, Duration max_age, std::optional<float> ratio_cap);
  std::size_t rtx_cache_packets() const { return rtx_max_packets_; }
  Duration rtx_cache_age() const { return rtx_max_age_; }
  std::optional<float> rtx_ratio_cap() const { return rtx_ratio_cap_; }
  QueueSnapshot queue() const;

  // Engine side.
  std::optional<QueuedRtp> pop();
  void on_sent(std::size_t bytes);
  std::uint64_t packets_sent() const { return packets_sent_; }
  std::uint64_t bytes_sent() const { return bytes_sent_; }

 private:
  Mid mid_;
  std::optional<Rid> rid_;
  std::uint32_t ssrc_;
  std::optional<std::uint32_t> rtx_ssrc_;
  std::vector<std::uint8_t> payload_types_;
  std::shared_ptr<const bool> keyed_;
  std::deque<QueuedRtp> queue_;
  std::size_t queued_bytes_ = 0;
  std::size_t rtx_max_packets_;
  Duration rtx_max_age_ = std::chrono::seconds(3);
  std::optional<float> rtx_ratio_cap_;
  std::uint64_t packets_sent_ = 0;
  std::uint64_t bytes_sent_ = 0;
};

// Which extended sequence numbers arrived, over a window, so duplicates (and later, losses) are known.
class ReceiveRegister {
 public:
  explicit ReceiveRegister(std::size_t window) : bits_(window, false) {}
  // False when `seq` was already seen or is older than the window.
  bool record(std::uint64_t seq);

 private:
  std::vector<bool> bits_;
  std::optional<std::uint64_t> max_;
};

// One incoming stream and its RTX SSRC.
class StreamRx {
 public:
  StreamRx(Mid mid, std::optional<Rid> rid, std::uint32_t ssrc, std::size_t window)
      : mid_(mid), rid_(rid), ssrc_(ssrc), register_(window) {}

  const Mid& mid() const { return mid_; }
  const std::optional<Rid>& rid() const { return rid_; }
  std::uint32_t ssrc() const { return ssrc_; }
  std::optional<std::uint32_t> rtx_ssrc() const { return rtx_ssrc_; }
  void set_rtx_ssrc(std::uint32_t s) { rtx_ssrc_ = s; }

  // Marks the stream as wanting a keyframe; the request goes with the next RTCP.
  void request_keyframe(KeyframeKind kind);
  std::optional<KeyframeKind> pending_keyframe_request() const { return keyframe_; }
  std::optional<KeyframeKind> take_keyframe_request();

  // Engine side: the extended sequence number, or none for a duplicate.
  std::optional<std::uint64_t> accept(std::uint16_t seq, std::size_t bytes);
  std::uint64_t packets() const { return packets_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  Mid mid_;
  std::optional<Rid> rid_;
  std::uint32_t ssrc_;
  std::optional<std::uint32_t> rtx_ssrc_;
  SeqExtender seq_;
  ReceiveRegister register_;
  std::optional<KeyframeKind> keyframe_;
  std::uint64_t packets_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace zorvane::rtc
