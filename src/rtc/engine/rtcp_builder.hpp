#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/cc/twcc_receiver.hpp"
#include "rtc/engine/media.hpp"
#include "rtc/engine/stream_set.hpp"
#include "rtc/rtp/rtcp.hpp"

namespace zorvane::rtc {

// A receive stream's round trip: its own from DLRR, else the one our reports measured, since every stream shares
// the one transport.
std::optional<Duration> path_rtt(const StreamRx& rx, std::optional<Duration> egress_rtt);

// The engine's RTCP: which feedback is due and the plain compounds that carry it and the regular reports.
class RtcpBuilder {
 public:
  explicit RtcpBuilder(std::string cname) : cname_(std::move(cname)) {}
  const std::string& cname() const { return cname_; }

  // An RRTR from `ssrc` arrived at `now`: the next regular report answers it with a DLRR.
  void on_rrtr(std::uint32_t ssrc, std::uint64_t ntp, Instant now);
  // A REMB for the remote sender of `ssrcs` goes out with the next feedback; a later one before that replaces it.
  void send_remb(std::uint64_t bits_per_second, std::vector<std::uint32_t> ssrcs);

  // Whether feedback (transport-cc, NACK, keyframe requests, a REMB asked for) is due at `now`: without it and without
  // a regular report due, there is no compound to build.
  bool feedback_due(Instant now, const StreamSet& streams, const TwccReceiver* twcc,
                    std::optional<Duration> egress_rtt) const;

  // One round's compounds from `sender`, appended to `out`: feedback first, as it is what the remote waits for,
  // split so that none passes the size limit; with `regular`, the reports and the extended report too.
  void build(Instant now, bool regular, std::uint32_t sender, StreamSet& streams, TwccReceiver* twcc,
             std::span<const std::unique_ptr<Media>> media, std::optional<Duration> egress_rtt,
             std::deque<std::vector<std::uint8_t>>& out);

 private:
  std::string cname_;
  // RRTRs the remote sent (middle NTP bits, arrival), answered with DLRR in our next report.
  std::vector<std::pair<std::uint32_t, std::pair<std::uint32_t, Instant>>> remote_rrtr_;
  std::optional<Remb> pending_remb_;
};

}  // namespace zorvane::rtc
