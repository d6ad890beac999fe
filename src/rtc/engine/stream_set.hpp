#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "rtc/base/fixed_string.hpp"
#include "rtc/engine/media.hpp"
#include "rtc/rtp/rtp.hpp"
#include "rtc/streams/streams.hpp"

namespace zorvane::rtc {

// The engine's send and receive streams, and where a received packet belongs among them.
class StreamSet {
 public:
  // The receive stream a packet is for, its m-line, and whether it came on the stream's RTX SSRC.
  struct Route {
    StreamRx* stream;
    const Media* media;
    bool rtx;
  };

  void add(std::unique_ptr<StreamTx> tx) { tx_.push_back(std::move(tx)); }
  void add(std::unique_ptr<StreamRx> rx) { rx_.push_back(std::move(rx)); }
  std::span<const std::unique_ptr<StreamTx>> tx() const { return tx_; }
  std::span<const std::unique_ptr<StreamRx>> rx() const { return rx_; }

  StreamTx* tx(const Mid& mid, const std::optional<Rid>& rid) const;
  StreamTx* tx_by_ssrc(std::uint32_t ssrc) const;
  // The first receive stream of the mid (and rid, when given).
  StreamRx* rx(const Mid& mid, const std::optional<Rid>& rid) const;

  // The remote `ssrc` is gone: a receive stream made for it goes, a stream that took it as its RTX forgets it.
  void forget(std::uint32_t ssrc);

  // Routes a received header: by SSRC (the media one or RTX); an SSRC the SDP did not announce by the mid header
  // extension, else by a payload type unique to one receiving m-line, then by rid. RTX of an unannounced SSRC
  // joins the stream it repairs; a new media SSRC gets a new stream. None when nothing takes the packet.
  std::optional<Route> route(const RtpHeader& h, std::span<const std::unique_ptr<Media>> media,
                             std::size_t nack_window) {
    // Inline: a known SSRC is every packet's path.
    for (const auto& s : rx_) {
      const bool rtx = s->rtx_ssrc() == h.ssrc;
      if (s->ssrc() != h.ssrc && !rtx) continue;
      for (const auto& m : media)
        if (m->mid() == s->mid()) return Route{s.get(), m.get(), rtx};
      return std::nullopt;
    }
    return route_unannounced(h, media, nack_window);
  }

 private:
  // The packets of an SSRC no stream has yet.
  std::optional<Route> route_unannounced(const RtpHeader& h, std::span<const std::unique_ptr<Media>> media,
                                         std::size_t nack_window);

  std::vector<std::unique_ptr<StreamTx>> tx_;
  std::vector<std::unique_ptr<StreamRx>> rx_;
};

}  // namespace zorvane::rtc
