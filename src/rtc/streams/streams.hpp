#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "rtc/base/bytes.hpp"
#include "rtc/base/error.hpp"
#include "rtc/base/fixed_string.hpp"
#include "rtc/base/seq.hpp"
#include "rtc/rtp/rtcp.hpp"
#include "rtc/rtp/rtp.hpp"
#include "rtc/streams/receive_register.hpp"
#include "rtc/streams/rtx_cache.hpp"
#include "rtc/streams/send_queue.hpp"

namespace zorvane::rtc {

// What a reception report block says about one of our send streams.
struct RemoteReport {
  float loss = 0;  // fraction lost since the previous report
  std::optional<Duration> rtt;
};

// One outgoing stream: an SSRC (and its RTX SSRC), a rid under simulcast, the queue of written packets and the
// cache of sent ones.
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
  void set_rtx_cache(std::size_t max_packets, Duration max_age, std::optional<float> ratio_cap) {
    cache_.set_limits(max_packets, max_age, ratio_cap);
  }
  std::size_t rtx_cache_packets() const { return cache_.max_packets(); }
  Duration rtx_cache_age() const { return cache_.max_age(); }
  std::optional<float> rtx_ratio_cap() const { return cache_.ratio_cap(); }
  QueueSnapshot queue() const { return queue_.snapshot(); }

  // Engine side.
  std::optional<QueuedRtp> pop() { return queue_.pop(); }
  // A media packet left at `now`: counted, and kept for retransmission when it was written nackable.
  void on_sent(QueuedRtp&& packet, Instant now);
  std::uint64_t packets_sent() const { return packets_sent_; }
  std::uint64_t bytes_sent() const { return bytes_sent_; }
  std::size_t rtx_cached() const { return cache_.size(); }

  // A NACK for these numbers arrived: cached packets young enough, not resent within `spacing` and within the
  // ratio cap are queued to go again. Returns how many were queued.
  std::size_t on_nack(std::span<const std::uint16_t> seqs, Instant now, Duration spacing) {
    // RTX puts the original sequence number ahead of the payload.
    return cache_.on_nack(seqs, now, spacing, rtx_ssrc_ ? 2 : 0);
  }
  std::optional<Retransmission> pop_retransmission() { return cache_.pop(); }
  bool has_retransmission() const { return cache_.has_pending(); }
  // A retransmission of `bytes` left (on the RTX SSRC, or the media SSRC without RTX).
  void on_retransmitted(std::size_t bytes) {
    ++rtx_packets_;
    rtx_bytes_ += bytes;
  }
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
  Mid mid_;
  std::optional<Rid> rid_;
  std::uint32_t ssrc_;
  std::optional<std::uint32_t> rtx_ssrc_;
  std::vector<std::uint8_t> payload_types_;
  std::shared_ptr<const bool> keyed_;
  SendQueue queue_;
  RetransmissionCache cache_;
  std::uint16_t rtx_seq_;
  std::uint64_t rtx_packets_ = 0;
  std::uint64_t rtx_bytes_ = 0;
  std::optional<LastSent> last_;
  std::optional<RemoteReport> report_;
  std::uint64_t nacks_received_ = 0;
  std::uint64_t plis_received_ = 0;
  std::map<std::uint32_t, std::uint8_t> fir_seen_;
  std::uint64_t packets_sent_ = 0;
  std::uint64_t bytes_sent_ = 0;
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
  void clear_rtx_ssrc() { rtx_ssrc_.reset(); }

  // Marks the stream as wanting a keyframe; the request goes with the next RTCP.
  void request_keyframe(KeyframeKind kind);
  std::optional<KeyframeKind> pending_keyframe_request() const { return keyframe_; }
  std::optional<KeyframeKind> take_keyframe_request();

  // Engine side: the extended sequence number, or none for a duplicate; `retransmitted` packets say nothing of
  // jitter.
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
