// A driver that wakes each engine only at the instant its poll_output named: every timer the engine needs
// (ICE checks and consent, reports, statistics) must be in that wake-up. DTLS retransmission is not covered
// here: OpenSSL times it on the real clock, not on the virtual one.
#include <gtest/gtest.h>

#include <map>

#include "rtc/engine/config.hpp"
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
  // Each wake-up of `a` and what the pass it started produced.
  struct Woken {
    WakeReason why;
    int stats = 0;
    int rtcp = 0;
    int stun = 0;
  };
  std::vector<Woken> a_woken;
  Wake a_last{};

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

  Wake drain(Engine& from, Engine& to, int& connected, int& stats, bool& sent, Woken* woken = nullptr) {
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
        if (woken) {
          woken->rtcp += d->kind() == Datagram::Kind::Rtcp;
          woken->stun += d->kind() == Datagram::Kind::Stun;
        }
        (void)to.handle_receive(now, Receive{t->source, t->destination, std::move(*d)});
        continue;
      }
      if (auto* e = std::get_if<Event>(&*out)) {
        connected += std::holds_alternative<Connected>(*e);
        stats += std::holds_alternative<PeerStats>(*e);
        if (woken) woken->stats += std::holds_alternative<PeerStats>(*e);
        continue;
      }
      return std::get<Wake>(*out);
    }
  }

  // Until `end`: each engine is woken at its own wake-up and at nothing else.
  void run(Instant end) {
    for (int guard = 0; guard < 100'000; ++guard) {
      // Both ways until neither has anything more to send.
      Woken* woken = a_woken.empty() ? nullptr : &a_woken.back();
      for (bool sent = true; sent;) {
        sent = false;
        a_last = drain(a, b, a_connected, a_stats, sent, woken);
        a_wake = a_last.at;
        b_wake = drain(b, a, b_connected, b_stats, sent).at;
      }
      const Instant next = std::min(a_wake, b_wake);
      if (next > end) return;
      now = std::max(now, next);
      if (now >= a_wake) {
        a_woken.push_back({a_last.why});
        (void)a.handle_timeout(now);
      }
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

TEST(EngineWake, EachWakeNamesTheTimerThatFires) {
  Config config;
  config.stats_interval(300ms);
  WakeDriven net(config);
  net.run(Instant{} + 30s);
  ASSERT_TRUE(net.errors.empty()) << net.errors.front();
  std::map<WakeReason, int> seen;
  for (const auto& w : net.a_woken) {
    ++seen[w.why];
    // The timer a wake-up names is the one that fires on it.
    if (w.why == WakeReason::Stats) {
      EXPECT_EQ(w.stats, 1);
    }
    if (w.why == WakeReason::Report) {
      EXPECT_GE(w.rtcp, 1);
    }
  }
  EXPECT_GT(seen[WakeReason::Ice], 0);
  EXPECT_GT(seen[WakeReason::Stats], 0);
  EXPECT_GT(seen[WakeReason::Report], 0);
  // Something is always due on a live connection: consent checks at the least.
  EXPECT_EQ(seen[WakeReason::Idle], 0);
}

struct LoneWakeCase {
  const char* name;
  std::optional<Duration> stats;
  Wake expected;
};

class EngineLoneWake : public ::testing::TestWithParam<LoneWakeCase> {};

// An engine with no peer: only its own timers, or none, decide the wake-up.
TEST_P(EngineLoneWake, NamesItsOnlyTimer) {
  Config config;
  if (GetParam().stats) config.stats_interval(*GetParam().stats);
  Engine e = config.build(Instant{});
  auto out = e.poll_output();
  ASSERT_TRUE(out);
  ASSERT_TRUE(std::holds_alternative<Wake>(*out));
  EXPECT_EQ(std::get<Wake>(*out), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, EngineLoneWake,
    ::testing::Values(LoneWakeCase{"nothing_due", std::nullopt, Wake{Instant{} + 1s, WakeReason::Idle}},
                      LoneWakeCase{"statistics", 250ms, Wake{Instant{} + 250ms, WakeReason::Stats}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::rtc
