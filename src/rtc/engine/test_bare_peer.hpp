#pragma once
// Test support: the far end of a connection built from the engine's own parts (ICE, DTLS, SRTP) instead of an
// engine, so a test can send what our engine never writes itself: RTCP of any kind, RTP of any SSRC, checks from
// any address. It takes the place of an engine that has applied the offer or the answer (its credentials, its
// DTLS role and, through the shared certificate, its fingerprint).
#include <memory>
#include <string>
#include <vector>

#include "rtc/dtls/dtls.hpp"
#include "rtc/engine/engine.hpp"
#include "rtc/ice/ice_agent.hpp"
#include "rtc/net/datagram.hpp"
#include "rtc/srtp/srtp_session.hpp"
#include "rtc/stun/stun.hpp"

namespace zorvane::rtc::testing {

struct BarePeer {
  SocketAddr here;
  IceAgent ice;
  std::unique_ptr<DtlsEndpoint> dtls;
  std::unique_ptr<SrtpSession> srtp;

  // Stands in for an engine of `local` credentials, ICE role and DTLS `role`, built with `cert`, at `here`; the
  // remote has `remote` credentials and `fingerprint`, at `there`.
  BarePeer(const IceCredentials& local, bool controlling, DtlsRole role, std::shared_ptr<const Certificate> cert,
           const IceCredentials& remote, const std::string& fingerprint, SocketAddr here_, SocketAddr there)
      : here(here_), ice(local, controlling, 1) {
    ice.set_remote_credentials(remote);
    ice.add_local_candidate(*Candidate::host(here, "udp"));
    ice.add_remote_candidate(*Candidate::host(there, "udp"));
    dtls = std::move(*DtlsEndpoint::create(std::move(cert), role, fingerprint));
  }
  // Stands in for `stand_in` (built with `cert`) at `here`, facing `remote` at `there`.
  BarePeer(const Engine& stand_in, const Engine& remote, std::shared_ptr<const Certificate> cert, SocketAddr here_,
           SocketAddr there)
      : BarePeer(stand_in.local_ice_credentials(), stand_in.ice_controlling(), *stand_in.dtls_role(), std::move(cert),
                 remote.local_ice_credentials(), remote.local_fingerprint(), here_, there) {}

  void receive(Instant now, const Transmit& t) {
    auto d = Datagram::parse(std::span<const std::uint8_t>(t.contents));
    if (!d) return;
    if (d->kind() == Datagram::Kind::Stun) {
      if (auto m = stun::Message::parse(d->bytes()); m && ice.accepts_stun(*m))
        ice.handle_stun(now, t.source, t.destination, *m);
    } else if (d->kind() == Datagram::Kind::Dtls) {
      dtls->handle_datagram(now, d->bytes());
    }
  }

  void step(Instant now, std::vector<Transmit>& out) {
    ice.handle_timeout(now);
    dtls->handle_timeout(now);
    auto sel = ice.selected();
    if (sel && dtls->state() == DtlsEndpoint::State::Idle) dtls->start(now);
    while (auto t = ice.poll_transmit())
      out.push_back(std::move(*t));
    while (auto d = dtls->poll_datagram())
      if (sel) out.push_back(Transmit{sel->local, sel->remote, std::move(*d)});
    if (!srtp && dtls->srtp_keying()) srtp = std::move(*SrtpSession::create(*dtls->srtp_keying()));
  }
};

// A protected RTP packet of `ssrc` with `payload` bytes, from `peer`.
inline std::vector<std::uint8_t> bare_rtp(BarePeer& peer, std::uint8_t pt, std::uint16_t seq, std::uint32_t ssrc,
                                          std::size_t payload = 100) {
  std::vector<std::uint8_t> rtp = {0x80,
                                   pt,
                                   static_cast<std::uint8_t>(seq >> 8),
                                   static_cast<std::uint8_t>(seq),
                                   0,
                                   0,
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(ssrc >> 24),
                                   static_cast<std::uint8_t>(ssrc >> 16),
                                   static_cast<std::uint8_t>(ssrc >> 8),
                                   static_cast<std::uint8_t>(ssrc)};
  rtp.resize(rtp.size() + payload, 0x5a);
  if (!peer.srtp->protect_rtp(rtp)) rtp.clear();
  return rtp;
}

}  // namespace zorvane::rtc::testing
