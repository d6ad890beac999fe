// A driver that wakes each engine only at the instant its poll_output named: every timer the engine needs
// (ICE checks and consent, reports, statistics) must be in that wake-up. DTLS retransmission is not covered
// here: OpenSSL times it on the real clock, not on the virtual one.
#include <gtest/gtest.h>

#include "rtc/engine/engine.hpp"
#include "rtc/engine/test_loopback.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;
using testing::addr;

struct WakeDriven {
  SocketAddr a_addr = addr("127.0.0.1:20001");
  SocketAddr b_addr = addr("127.0.0.1:20002");
  Engine a;
  Engine b;
  Instant now{};
  Instant a_wake{};
  Instant b_wake{};
  int a_connected = 0, b_connected = 0;
  int a_stats = 0, b_stats = 0;
  std::vector<std::string> errors;

  explicit WakeDriven(const Config& config) : a(config.build(Instant{})), b(config.build(Instant{})) {
    a.add_local_candidate(*Candidate::host(a_addr, "udp"));
    b.add_local_candidate(*Candidate::host(b_addr, "udp"));
    auto changes = a.sdp_changes();
    changes.add_media(MediaKind::Video, Direction::SendRecv);
    auto offer = changes.apply();
    auto answer = b.accept_offer(offer->first);
    EXPECT_TRUE(answer);
    if (answer) {
      EXPECT_TRUE(a.accept_answer(std::move(offer->second), *answer));
    }
  }

  Instant drain(Engine& from, Engine& to, int& connected, int& stats, bool& sent) {
    for (;;) {
      auto out = from.poll_output();
      if (!out) {
        errors.push_back(out.error().text);
        continue;
      }
      if (auto* t = std::get_if<Transmit>(&*out)) {
        auto d = Datagram::parse(std::move(t->contents));
        if (!d) continue;
        sent = true;
        (void)to.handle_receive(now, Receive{t->source, t->destination, std::move(*d)});
        continue;
      }
      if (auto* e = std::get_if<Event>(&*out)) {
        connected += std::holds_alternative<Connected>(*e);
        stats += std::holds_alternative<PeerStats>(*e);
        continue;
      }
      return std::get<Instant>(*out);
    }
  }

  // Until `end`: each engine is woken at its own wake-up and at nothing else.
  void run(Instant end) {
    for (int guard = 0; guard < 100'000; ++guard) {
      // Both ways until neither has anything more to send.
      for (bool sent = true; sent;) {
        sent = false;
        a_wake = drain(a, b, a_connected, a_stats, sent);
        b_wake = drain(b, a, b_connected, b_stats, sent);
      }
      const Instant next = std::min(a_wake, b_wake);
      if (next > end) return;
      now = std::max(now, next);
      if (now >= a_wake) (void)a.handle_timeout(now);
      if (now >= b_wake) (void)b.handle_timeout(now);
    }
    ADD_FAILURE() << "no progress";
  }
};

TEST(EngineWake, StatisticsAndConsentKeepTheirPaceWithoutInput) {
  Config config;
  // Shorter than the report interval, so reports do not wake the engines for it.
  config.stats_interval(300ms);
  WakeDriven net(config);
  // Past consent expiry several times over: the checks must go out and be answered on time.
  net.run(Instant{} + 100s);
  EXPECT_TRUE(net.errors.empty()) << net.errors.front();
  EXPECT_TRUE(net.a.is_alive());
  EXPECT_TRUE(net.b.is_alive());
  EXPECT_EQ(net.a_connected, 1);
  EXPECT_EQ(net.b_connected, 1);
  EXPECT_EQ(net.a.ice_state(), IceConnectionState::Completed);
  EXPECT_EQ(net.b.ice_state(), IceConnectionState::Completed);
  // One set of statistics every 300 ms from the start: 300 ms, ..., 99.9 s.
  EXPECT_EQ(net.a_stats, 333);
  EXPECT_EQ(net.b_stats, 333);
}

}  // namespace
}  // namespace zorvane::rtc
