#include "rtc/engine/stream_set.hpp"

#include "rtc/sdp/sdp.hpp"

namespace zorvane::rtc {
namespace {

const Media* find(std::span<const std::unique_ptr<Media>> media, const Mid& mid) {
  for (const auto& m : media)
    if (m->mid() == mid) return m.get();
  return nullptr;
}

// The one receiving m-line that has `pt` as a payload or an RTX payload type; none when none or several have.
const Media* by_payload_type(std::span<const std::unique_ptr<Media>> media, std::uint8_t pt) {
  const Media* found = nullptr;
  for (const auto& m : media) {
    if (m->application() || m->spec().rejected || !sdp::receives(m->direction())) continue;
    if (m->payload(pt) || m->repaired_by(pt)) {
      if (found) return nullptr;
      found = m.get();
    }
  }
  return found;
}

}  // namespace

StreamTx* StreamSet::tx(const Mid& mid, const std::optional<Rid>& rid) const {
  for (const auto& s : tx_)
    if (s->mid() == mid && s->rid() == rid) return s.get();
  return nullptr;
}

StreamTx* StreamSet::tx_by_ssrc(std::uint32_t ssrc) const {
  for (const auto& s : tx_)
    if (s->ssrc() == ssrc) return s.get();
  return nullptr;
}

StreamRx* StreamSet::rx(const Mid& mid, const std::optional<Rid>& rid) const {
  for (const auto& s : rx_)
    if (s->mid() == mid && (!rid || s->rid() == rid)) return s.get();
  return nullptr;
}

void StreamSet::forget(std::uint32_t ssrc) {
  std::erase_if(rx_, [&](const std::unique_ptr<StreamRx>& s) { return s->ssrc() == ssrc; });
  for (const auto& s : rx_)
    if (s->rtx_ssrc() == ssrc) s->clear_rtx_ssrc();
}

std::optional<StreamSet::Route> StreamSet::route_unannounced(const RtpHeader& h,
                                                             std::span<const std::unique_ptr<Media>> media,
                                                             std::size_t nack_window) {
  const Media* m = h.ext.mid ? find(media, *h.ext.mid) : nullptr;
  if (!m) m = by_payload_type(media, h.pt);
  if (!m || !sdp::receives(m->direction())) return std::nullopt;
  if (m->repaired_by(h.pt)) {
    // RTX for a stream we know by rid or, without simulcast, the one stream of the mid.
    const std::optional<Rid>& rid = h.ext.repaired_rid;
    StreamRx* rx = nullptr;
    for (const auto& s : rx_)
      if (s->mid() == m->mid() && (!rid || s->rid() == rid) && !s->rtx_ssrc()) rx = s.get();
    if (!rx) return std::nullopt;
    rx->set_rtx_ssrc(h.ssrc);
    return Route{rx, m, true};
  }
  const std::optional<Rid>& rid = h.ext.rid;
  StreamRx* rx = nullptr;
  for (const auto& s : rx_)
    if (s->mid() == m->mid() && rid && s->rid() == rid) rx = s.get();
  if (!rx) {
    rx_.push_back(std::make_unique<StreamRx>(m->mid(), rid, h.ssrc, nack_window));
    rx = rx_.back().get();
  }
  return Route{rx, m, false};
}

}  // namespace zorvane::rtc
