#include "rtc/engine/rtcp_builder.hpp"

#include <algorithm>
#include <utility>

#include "rtc/rtp/rtcp.hpp"

namespace zorvane::rtc {
namespace {

constexpr std::size_t kMaxRtcpSize = 1100;  // plain compound, before the SRTCP trailer
constexpr std::size_t kNackSeqsPerPacket = 128;

const Media* find(std::span<const std::unique_ptr<Media>> media, const Mid& mid) {
  for (const auto& m : media)
    if (m->mid() == mid) return m.get();
  return nullptr;
}

}  // namespace

std::optional<Duration> path_rtt(const StreamRx& rx, std::optional<Duration> egress_rtt) {
  if (rx.rtt()) return rx.rtt();
  return egress_rtt;
}

void RtcpBuilder::on_rrtr(std::uint32_t ssrc, std::uint64_t ntp, Instant now) {
  std::erase_if(remote_rrtr_, [&](const auto& e) { return e.first == ssrc; });
  remote_rrtr_.push_back({ssrc, {ntp_middle(ntp), now}});
}

void RtcpBuilder::send_remb(std::uint64_t bits_per_second, std::vector<std::uint32_t> ssrcs) {
  pending_remb_ = Remb{.sender_ssrc = 0, .bitrate = bits_per_second, .ssrcs = std::move(ssrcs)};
}

bool RtcpBuilder::feedback_due(Instant now, const StreamSet& streams, const TwccReceiver* twcc,
                               std::optional<Duration> egress_rtt) const {
  if (pending_remb_) return true;
  const auto due = [now](std::optional<Instant> at) { return at && *at <= now; };
  if (twcc && due(twcc->next_timeout())) return true;
  for (const auto& rx : streams.rx())
    if (rx->pending_keyframe_request() || due(rx->next_nack(path_rtt(*rx, egress_rtt)))) return true;
  return false;
}

void RtcpBuilder::build(Instant now, bool regular, std::uint32_t sender, StreamSet& streams, TwccReceiver* twcc,
                        std::span<const std::unique_ptr<Media>> media, std::optional<Duration> egress_rtt,
                        std::deque<std::vector<std::uint8_t>>& compounds) {
  // Feedback first: it is what the remote is waiting for.
  std::vector<RtcpPacket> feedback;
  if (twcc)
    for (auto& fb : twcc->poll_feedback(now))
      feedback.push_back(std::move(fb));
  for (const auto& rx : streams.rx()) {
    auto seqs = rx->due_nacks(now, path_rtt(*rx, egress_rtt));
    for (std::size_t i = 0; i < seqs.size(); i += kNackSeqsPerPacket) {
      const auto end = std::min(seqs.size(), i + kNackSeqsPerPacket);
      feedback.push_back(
          Nack{sender,
               rx->ssrc(),
               {seqs.begin() + static_cast<std::ptrdiff_t>(i), seqs.begin() + static_cast<std::ptrdiff_t>(end)}});
      rx->count_nack();
    }
    if (auto k = rx->take_keyframe_request()) {
      if (*k == KeyframeKind::Pli)
        feedback.push_back(Pli{sender, rx->ssrc()});
      else
        feedback.push_back(Fir{sender, {{rx->ssrc(), rx->next_fir_seq()}}});
      rx->count_pli();
    }
  }
  if (pending_remb_) {
    pending_remb_->sender_ssrc = sender;
    feedback.push_back(*std::exchange(pending_remb_, std::nullopt));
  }
  if (feedback.empty() && !regular) return;

  // The head every compound starts with: reports (or an empty RR) and our CNAME.
  std::vector<RtcpPacket> head;
  std::vector<ReportBlock> blocks;
  if (regular)
    for (const auto& rx : streams.rx())
      if (blocks.size() < 31)
        if (auto b = rx->report(now)) blocks.push_back(*b);
  std::vector<std::uint32_t> sdes_ssrcs;
  if (regular) {
    const std::uint64_t ntp = ntp_of(now);
    for (const auto& tx : streams.tx()) {
      const auto& last = tx->last_sent();
      const Media* m = find(media, tx->mid());
      if (!last || !m) continue;
      const auto* p = m->payload(last->pt);
      const std::uint32_t clock = p ? p->clock : 90000;
      // The RTP time of `now` on the clock of the last packet written.
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - last->wallclock).count();
      const auto advance = static_cast<std::uint32_t>(us * static_cast<std::int64_t>(clock) / 1'000'000);
      SenderReport sr{tx->ssrc(),
                      ntp,
                      last->timestamp + advance,
                      static_cast<std::uint32_t>(tx->packets_sent()),
                      static_cast<std::uint32_t>(tx->bytes_sent()),
                      {}};
      if (head.empty()) sr.reports = blocks;
      sdes_ssrcs.push_back(sr.ssrc);
      head.push_back(std::move(sr));
    }
  }
  if (head.empty()) {
    head.push_back(ReceiverReport{sender, blocks});
    sdes_ssrcs.push_back(sender);
  }
  Sdes sdes;
  for (auto s : sdes_ssrcs)
    sdes.chunks.push_back({s, cname_});
  head.push_back(std::move(sdes));
  if (regular) {
    ExtendedReport xr;
    xr.ssrc = sender;
    xr.rrtr_ntp = ntp_of(now);
    for (const auto& [ssrc, rrtr] : remote_rrtr_)
      xr.dlrr.push_back({ssrc, rrtr.first, to_ntp_short(now - rrtr.second)});
    remote_rrtr_.clear();
    head.push_back(std::move(xr));
  }

  std::vector<std::uint8_t> out;
  for (const auto& p : head)
    write_rtcp(out, p);
  for (const auto& f : feedback) {
    std::vector<std::uint8_t> one;
    if (!write_rtcp(one, f)) continue;
    if (out.size() + one.size() > kMaxRtcpSize) {
      compounds.push_back(std::move(out));
      out.clear();
      write_rtcp(out, ReceiverReport{sender, {}});
      write_rtcp(out, Sdes{{{sender, cname_}}});
    }
    out.insert(out.end(), one.begin(), one.end());
  }
  compounds.push_back(std::move(out));
}

}  // namespace zorvane::rtc
