#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/rtp/twcc_feedback.hpp"

namespace zorvane::rtc {

inline constexpr std::uint8_t kRtcpSr = 200;
inline constexpr std::uint8_t kRtcpRr = 201;
inline constexpr std::uint8_t kRtcpSdes = 202;
inline constexpr std::uint8_t kRtcpBye = 203;
inline constexpr std::uint8_t kRtcpRtpfb = 205;
inline constexpr std::uint8_t kRtcpPsfb = 206;
inline constexpr std::uint8_t kRtcpXr = 207;

// The keyframe requests of RTCP feedback: picture loss indication and full intra request.
enum class KeyframeKind : std::uint8_t { Pli, Fir };

// The last Sender Report of a stream, for mapping its RTP clock to the sender's wall clock.
struct SenderInfo {
  std::uint64_t ntp = 0;
  std::uint32_t rtp_time = 0;
  std::uint32_t packets = 0;
  std::uint32_t octets = 0;
  Instant received{};
};

// One reception report block (RFC 3550 6.4.1).
struct ReportBlock {
  std::uint32_t ssrc = 0;
  std::uint8_t fraction_lost = 0;    // of 256
  std::int32_t cumulative_lost = 0;  // 24 bits, signed
  std::uint32_t highest_seq = 0;     // extended: cycles << 16 | seq
  std::uint32_t jitter = 0;          // RTP timestamp units
  std::uint32_t lsr = 0;             // middle 32 bits of the last SR's NTP time
  std::uint32_t dlsr = 0;            // 1/65536 s since that SR arrived
  friend bool operator==(const ReportBlock&, const ReportBlock&) = default;
};

struct SenderReport {
  std::uint32_t ssrc = 0;
  std::uint64_t ntp = 0;
  std::uint32_t rtp_time = 0;
  std::uint32_t packets = 0;
  std::uint32_t octets = 0;
  std::vector<ReportBlock> reports;
  friend bool operator==(const SenderReport&, const SenderReport&) = default;
};

struct ReceiverReport {
  std::uint32_t ssrc = 0;
  std::vector<ReportBlock> reports;
  friend bool operator==(const ReceiverReport&, const ReceiverReport&) = default;
};

// Source descriptions; only CNAME is kept, other items are skipped when read.
struct Sdes {
  struct Chunk {
    std::uint32_t ssrc = 0;
    std::string cname;
    friend bool operator==(const Chunk&, const Chunk&) = default;
  };
  std::vector<Chunk> chunks;
  friend bool operator==(const Sdes&, const Sdes&) = default;
};

struct Bye {
  std::vector<std::uint32_t> ssrcs;
  std::string reason;
  friend bool operator==(const Bye&, const Bye&) = default;
};

// Generic NACK (RFC 4585 6.2.1): the lost sequence numbers, in the order written (PID/BLP pairs on the wire).
struct Nack {
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;
  std::vector<std::uint16_t> seqs;
  friend bool operator==(const Nack&, const Nack&) = default;
};

struct Pli {
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;
  friend bool operator==(const Pli&, const Pli&) = default;
};

// Full intra request (RFC 5104 4.3.1): one entry per media sender asked.
struct Fir {
  struct Entry {
    std::uint32_t ssrc = 0;
    std::uint8_t seq = 0;  // a repeated number is the same request again
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::uint32_t sender_ssrc = 0;
  std::vector<Entry> entries;
  friend bool operator==(const Fir&, const Fir&) = default;
};

// Receiver estimated maximum bitrate (draft-alvestrand-rmcat-remb).
struct Remb {
  std::uint32_t sender_ssrc = 0;
  std::uint64_t bitrate = 0;  // bit/s; written as 18-bit mantissa and 6-bit exponent, so rounded down
  std::vector<std::uint32_t> ssrcs;
  friend bool operator==(const Remb&, const Remb&) = default;
};

// Extended report (RFC 3611) with the two blocks that give a receiver its round-trip time.
struct ExtendedReport {
  struct Dlrr {
    std::uint32_t ssrc = 0;
    std::uint32_t lrr = 0;   // middle 32 bits of the RRTR's NTP time
    std::uint32_t dlrr = 0;  // 1/65536 s since it arrived
    friend bool operator==(const Dlrr&, const Dlrr&) = default;
  };
  std::uint32_t ssrc = 0;
  std::optional<std::uint64_t> rrtr_ntp;
  std::vector<Dlrr> dlrr;
  friend bool operator==(const ExtendedReport&, const ExtendedReport&) = default;
};

using RtcpPacket =
    std::variant<SenderReport, ReceiverReport, Sdes, Bye, Nack, Pli, Fir, Remb, ExtendedReport, TwccFeedback>;

// Reads a compound (or reduced-size) RTCP packet. Packet types and formats not listed above are skipped; an
// error only when the framing itself is broken (version, lengths, padding) or a known packet is truncated.
Result<std::vector<RtcpPacket>> parse_rtcp(std::span<const std::uint8_t> compound);

// Appends one packet; false (nothing written) when it cannot be expressed (more than 31 report blocks, SDES
// chunks or BYE sources; a NACK without numbers; an empty FIR; transport-cc the codec refuses).
bool write_rtcp(std::vector<std::uint8_t>& out, const RtcpPacket& packet);

// Middle 32 bits of an NTP time, as LSR and LRR carry it.
inline std::uint32_t ntp_middle(std::uint64_t ntp) {
  return static_cast<std::uint32_t>(ntp >> 16);
}

}  // namespace zorvane::rtc
