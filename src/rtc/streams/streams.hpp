#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "rtc/base/bytes.hpp"
#include "rtc/base/error.hpp"
#include "rtc/base/fixed_string.hpp"
#include "rtc/base/ring.hpp"
#include "rtc/base/seq.hpp"
#include "rtc/rtp/rtcp.hpp"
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
  std::uint64_t seq_ext = 0;  // as written, for the retransmission cache
};

// A packet the engine is to send again: the original as it first left.
struct Retransmission {
  QueuedRtp packet;
};

// The last Sender Report of a stream, for mapping its RTP clock to the sender's wall clock.
struct SenderInfo {
  std::uint64_t ntp = 0;
  std::uint32_t rtp_time = 0;
  std::uint32_t packets = 0;
  std::uint32_t octets = 0;
  Instant received{};
};

// What a reception report block says about one of our send streams.
struct RemoteReport {
  float loss = 0;  // fraction lost since the previous report
  std::optional<Duration> rtt;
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
  // A media packet left at `now`: counted, and kept for retransmission when it was written nackable.
  void on_sent(QueuedRtp&& packet, Instant now);
  std::uint64_t packets_sent() const { return packets_sent_; }
  std::uint64_t bytes_sent() const { return bytes_sent_; }
  std::size_t rtx_cached() const { return cache_.size(); }

  // A NACK for these numbers arrived: cached packets young enough, not resent within `spacing` and within the
  // ratio cap are queued to go again. Returns how many were queued.
  std::size_t on_nack(std::span<const std::uint16_t> seqs, Instant now, Duration spacing);
  std::optional<Retransmission> pop_retransmission();
  bool has_retransmission() const { return !rtx_queue_.empty(); }
  // A retransmission of `bytes` left (on the RTX SSRC, or the media SSRC without RTX).
  void on_retransmitted(std::size_t bytes, Instant now);
  std::uint16_t next_rtx_seq() { return rtx_seq_++; }
  std::uint64_t rtx_packets_sent() const { return rtx_packets_; }
  std::uint64_t rtx_bytes_sent() const { return rtx_bytes_; }

  // The last packet sent, from which a Sender Report's RTP time is advanced.
  struct LastSent {
    std::uint8_t pt;
    std::uint32_t timestamp;
    Instant wallclock;
  };
  const std::optional<LastSent>& last_sent() const { return last_; }

  // Feedback from the remote side.
  void on_report(const RemoteReport& r) { report_ = r; }
  const std::optional<RemoteReport>& remote_report() const { return report_; }
  void count_nack() { ++nacks_received_; }
  void count_pli() { ++plis_received_; }
  std::uint64_t nacks_received() const { return nacks_received_; }
  std::uint64_t plis_received() const { return plis_received_; }
  // FIR requests repeat their number until answered; only a new number is a new request.
  bool fir_is_new(std::uint32_t from, std::uint8_t seq);

 private:
  struct Cached {
    QueuedRtp packet;
    Instant sent;
    std::optional<Instant> resent;
  };
  void expire_cache(Instant now);
  void trim_window(Instant now);
  // Where `seq_ext` is or would be in the cache (which is in sending order).
  std::size_t cache_index(std::uint64_t seq_ext) const;

  Ring<Cached> cache_;
  std::deque<Retransmission> rtx_queue_;
  // Bytes sent over the last second, media and retransmission apart, for the ratio cap.
  struct Sent {
    Instant at;
    std::size_t bytes;
    bool rtx;
  };
  Ring<Sent> window_;
  std::size_t window_media_ = 0;
  std::size_t window_rtx_ = 0;  // sent and queued
  std::uint16_t rtx_seq_;
  std::uint64_t rtx_packets_ = 0;
  std::uint64_t rtx_bytes_ = 0;
  std::optional<LastSent> last_;
  std::optional<RemoteReport> report_;
  std::uint64_t nacks_received_ = 0;
  std::uint64_t plis_received_ = 0;
  std::map<std::uint32_t, std::uint8_t> fir_seen_;

  Mid mid_;
  std::optional<Rid> rid_;
  std::uint32_t ssrc_;
  std::optional<std::uint32_t> rtx_ssrc_;
  std::vector<std::uint8_t> payload_types_;
  std::shared_ptr<const bool> keyed_;
  Ring<QueuedRtp> queue_;
  std::size_t queued_bytes_ = 0;
  std::size_t rtx_max_packets_;
  Duration rtx_max_age_ = std::chrono::seconds(3);
  std::optional<float> rtx_ratio_cap_;
  std::uint64_t packets_sent_ = 0;
  std::uint64_t bytes_sent_ = 0;
};

// Which extended sequence numbers arrived, over a window, so duplicates and losses are known.
class ReceiveRegister {
 public:
  explicit ReceiveRegister(std::size_t window) : bits_(window, false) {}
  // False when `seq` was already seen or is older than the window.
  bool record(std::uint64_t seq);
  std::optional<std::uint64_t> max() const { return max_; }
  std::size_t window() const { return bits_.size(); }

 private:
  std::vector<bool> bits_;
  std::optional<std::uint64_t> max_;
};

// Missing packets of a receive stream and when to ask for them again.
class NackTracker {
 public:
  // Reordering is waited out this long before the first NACK.
  static constexpr Duration kReorderWait = std::chrono::milliseconds(10);
  static constexpr Duration kMinSpacing = std::chrono::milliseconds(20);
  static constexpr int kMaxTries = 10;
  static constexpr Duration kMaxAge = std::chrono::seconds(3);

  explicit NackTracker(std::size_t window) : window_(window) {}
  // `seq` arrived; `previous_max` was the highest before it (none for the first packet).
  void on_arrival(Instant now, std::uint64_t seq, std::optional<std::uint64_t> previous_max);
  // Numbers due for a NACK at `now`, repeats spaced by `rtt` (at least kMinSpacing).
  std::vector<std::uint64_t> due(Instant now, std::optional<Duration> rtt);
  std::optional<Instant> next_due(std::optional<Duration> rtt) const;
  std::size_t missing() const { return missing_.size(); }

 private:
  struct Missing {
    Instant detected;
    std::optional<Instant> last_sent;
    int tries = 0;
  };
  std::size_t window_;
  std::map<std::uint64_t, Missing> missing_;
};

// One incoming stream and its RTX SSRC.
class StreamRx {
 public:
  StreamRx(Mid mid, std::optional<Rid> rid, std::uint32_t ssrc, std::size_t window)
      : mid_(mid), rid_(rid), ssrc_(ssrc), register_(window), nacks_(window) {}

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
  // The same, with what loss tracking, NACK and jitter need; `retransmitted` packets say nothing of jitter.
  std::optional<std::uint64_t> accept(std::uint16_t seq, std::size_t bytes, Instant arrival, std::uint32_t timestamp,
                                      std::uint32_t clock, bool retransmitted);
  std::uint64_t packets() const { return packets_; }
  std::uint64_t bytes() const { return bytes_; }

  // Whether losses are NACKed: the payload negotiated NACK feedback.
  void set_nack_enabled(bool on) { nack_enabled_ = on; }
  // Sequence numbers to NACK now (16-bit, as the wire has them).
  std::vector<std::uint16_t> due_nacks(Instant now, std::optional<Duration> rtt);
  std::optional<Instant> next_nack(std::optional<Duration> rtt) const { return nacks_.next_due(rtt); }
  std::size_t missing() const { return nacks_.missing(); }

  // The reception report block for the next RTCP; starts a new report interval.
  std::optional<ReportBlock> report(Instant now);
  // Loss over the statistics interval that ends now (none when nothing was expected).
  std::optional<float> take_interval_loss();
  double jitter() const { return jitter_; }

  void on_sender_report(const SenderInfo& sr) { last_sr_ = sr; }
  const std::optional<SenderInfo>& last_sr() const { return last_sr_; }
  void set_rtt(Duration rtt) { rtt_ = rtt; }
  std::optional<Duration> rtt() const { return rtt_; }

  void count_nack() { ++nacks_sent_; }
  void count_pli() { ++plis_sent_; }
  std::uint64_t nacks_sent() const { return nacks_sent_; }
  std::uint64_t plis_sent() const { return plis_sent_; }
  std::uint8_t next_fir_seq() { return fir_seq_++; }

 private:
  std::uint64_t expected() const;

  Mid mid_;
  std::optional<Rid> rid_;
  std::uint32_t ssrc_;
  std::optional<std::uint32_t> rtx_ssrc_;
  SeqExtender seq_;
  ReceiveRegister register_;
  NackTracker nacks_;
  bool nack_enabled_ = true;
  std::optional<KeyframeKind> keyframe_;
  std::uint64_t packets_ = 0;
  std::uint64_t bytes_ = 0;
  std::optional<std::uint64_t> base_;  // first extended number
  std::uint64_t report_expected_ = 0;
  std::uint64_t report_received_ = 0;
  std::uint64_t stats_expected_ = 0;
  std::uint64_t stats_received_ = 0;
  double jitter_ = 0;
  std::optional<std::int64_t> last_transit_;
  std::optional<SenderInfo> last_sr_;
  std::optional<Duration> rtt_;
  std::uint64_t nacks_sent_ = 0;
  std::uint64_t plis_sent_ = 0;
  std::uint8_t fir_seq_ = 0;
};

// NTP time (32.32) of an instant. The engine keeps no wall clock: instants are placed as if their clock's epoch
// were 1970, so the sender's streams share one time base, which is what RTP clock mapping needs.
std::uint64_t ntp_of(Instant t);
// 1/65536 s units, as LSR/DLSR and LRR/DLRR count, to a duration and back.
Duration from_ntp_short(std::uint32_t units);
std::uint32_t to_ntp_short(Duration d);

}  // namespace zorvane::rtc
