#pragma once
// Test support: engine A joined in memory, in virtual time, to a bare peer (test_bare_peer.hpp) standing in for the
// engine that answered A's offer.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "rtc/engine/test_bare_peer.hpp"
#include "rtc/engine/test_loopback.hpp"

namespace zorvane::rtc::testing {

// Engine A offers one video m-line; an engine built with `cert` answers, and a BarePeer with that engine's
// identity stands in for it on the wire.
struct BareCall {
  SocketAddr a_addr = addr("127.0.0.1:10001");
  std::shared_ptr<const Certificate> cert = *Certificate::generate();
  Engine a = Config().build(Instant{});
  Engine answerer = Config().dtls_cert(cert).build(Instant{});
  Mid video;
  std::optional<BarePeer> peer;
  std::vector<Event> events;  // A's
  Instant now{};

  void connect(Direction direction) {
    a.add_local_candidate(*Candidate::host(a_addr, "udp"));
    auto changes = a.sdp_changes();
    video = changes.add_media(MediaKind::Video, direction);
    auto offer = changes.apply();
    ASSERT_TRUE(offer);
    // The answer carries no candidate: A learns the bare peer's address as a trickled one.
    auto answer = answerer.accept_offer(offer->first);
    ASSERT_TRUE(answer);
    peer.emplace(answerer, a, cert, addr("127.0.0.1:10002"), a_addr);
    ASSERT_TRUE(a.accept_answer(std::move(offer->second), *answer));
    a.add_remote_candidate(*Candidate::host(peer->here, "udp"));
  }

  // Drives both ends until `done`. Once A is connected and the peer has its keys, `act` sees each round's
  // datagrams from A and may add its own for A.
  void run(const std::function<bool()>& done,
           const std::function<void(const std::vector<Transmit>& from_a, std::vector<Transmit>& to_a)>& act) {
    for (int i = 0; i < 20000 && !done(); ++i) {
      std::vector<Transmit> to_peer, to_a;
      Instant wake = now + 1s;
      for (;;) {
        auto o = a.poll_output();
        ASSERT_TRUE(o) << o.error().text;
        if (auto* t = std::get_if<Transmit>(&*o)) {
          to_peer.push_back(std::move(*t));
        } else if (auto* e = std::get_if<Event>(&*o)) {
          events.push_back(std::move(*e));
        } else {
          wake = std::get<Wake>(*o).at;
          break;
        }
      }
      for (const auto& t : to_peer)
        peer->receive(now, t);
      peer->step(now, to_a);
      if (peer->srtp && Loopback::has<Connected>(events)) act(to_peer, to_a);
      for (auto& t : to_a) {
        Receive r{t.source, t.destination, std::move(*Datagram::parse(std::move(t.contents)))};
        if (a.accepts(r)) {
          ASSERT_TRUE(a.handle_receive(now, std::move(r)));
        }
      }
      if (to_a.empty()) {
        auto next = std::min(wake, now + 10ms);
        if (auto t = peer->ice.next_timeout()) next = std::min(next, std::max(*t, now));
        now = std::max(now, next);
        ASSERT_TRUE(a.handle_timeout(now));
      }
    }
  }
};

}  // namespace zorvane::rtc::testing
