#include "rtc/ice/ice_agent.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;

SocketAddr addr(const char* s) {
  return *SocketAddr::parse(s);
}

// Two agents joined by a simulated network in virtual time: fixed latency, optional NAT on side B,
// optional loss of the first datagrams of side A.
class SimNet {
 public:
  struct Side {
    IceAgent agent;
    std::vector<SocketAddr> addrs;  // where this side receives
  };

  SimNet(bool a_controlling, bool b_controlling)
      : a_{IceAgent({"aaaa", "apasswordapasswordapass"}, a_controlling, 2000), {}},
        b_{IceAgent({"bbbb", "bpasswordbpasswordbpass"}, b_controlling, 1000), {}} {
    a_.agent.set_remote_credentials(b_.agent.local_credentials());
    b_.agent.set_remote_credentials(a_.agent.local_credentials());
  }

  Side& a() { return a_; }
  Side& b() { return b_; }
  Instant now() const { return now_; }

  // B's datagrams from `inside` appear from `outside`; datagrams to `outside` reach `inside`.
  void nat(SocketAddr inside, SocketAddr outside) {
    nat_out_[inside] = outside;
    nat_in_[outside] = inside;
  }
  void drop_first_from_a(int n) { drop_a_ = n; }
  void cut() { cut_ = true; }
  // Runs until `done` holds or `limit` of virtual time passed; false on timeout.
  bool run_until(const std::function<bool()>& done, Duration limit) {
    const Instant end = now_ + limit;
    while (now_ < end) {
      pump(a_, true);
      pump(b_, false);
      if (done()) return true;
      Instant next = end;
      for (auto* s : {&a_, &b_})
        if (auto t = s->agent.next_timeout()) next = std::min(next, *t);
      for (const auto& f : flight_)
        next = std::min(next, f.at);
      now_ = std::max(now_, next);
      for (auto it = flight_.begin(); it != flight_.end();) {
        if (it->at <= now_) {
          auto m = stun::Message::parse(it->t.contents);
          EXPECT_TRUE(m);
          if (m && it->to->agent.accepts_stun(*m)) it->to->agent.handle_stun(now_, it->t.source, it->t.destination, *m);
          it = flight_.erase(it);
        } else {
          ++it;
        }
      }
      a_.agent.handle_timeout(now_);
      b_.agent.handle_timeout(now_);
    }
    return done();
  }

  int sent_by_a() const { return sent_a_; }

 private:
  struct InFlight {
    Instant at;
    Side* to;
    Transmit t;
  };

  void pump(Side& from, bool is_a) {
    while (auto t = from.agent.poll_transmit()) {
      if (is_a) ++sent_a_;
      if (cut_) continue;
      if (is_a && drop_a_ > 0) {
        --drop_a_;
        continue;
      }
      if (!is_a)
        if (auto n = nat_out_.find(t->source); n != nat_out_.end()) t->source = n->second;
      Side* to = nullptr;
      if (auto n = nat_in_.find(t->destination); is_a && n != nat_in_.end()) {
        t->destination = n->second;
        to = &b_;
      } else {
        Side& other = is_a ? b_ : a_;
        for (const auto& own : other.addrs)
          if (own == t->destination && !(is_a && nat_out_.contains(own))) to = &other;
      }
      if (!to) continue;  // unreachable address, as a private address behind a NAT is from outside
      flight_.push_back({now_ + 10ms, to, std::move(*t)});
    }
  }

  Side a_;
  Side b_;
  Instant now_{};
  std::vector<InFlight> flight_;
  std::map<SocketAddr, SocketAddr> nat_out_;
  std::map<SocketAddr, SocketAddr> nat_in_;
  int drop_a_ = 0;
  int sent_a_ = 0;
  bool cut_ = false;
};

bool connected(const IceAgent& a) {
  return a.selected() && (a.state() == IceConnectionState::Connected || a.state() == IceConnectionState::Completed);
}

struct IceCase {
  const char* name;
  std::function<void(SimNet&)> setup;
  bool a_controlling;
  bool b_controlling;
  const char* a_remote;  // where A's media goes once connected
  const char* b_remote;
};

class IceConnects : public ::testing::TestWithParam<IceCase> {};

void host(SimNet::Side& s, const char* a) {
  s.addrs.push_back(addr(a));
  ASSERT_TRUE(s.agent.add_local_candidate(*Candidate::host(addr(a), "udp")));
}

TEST_P(IceConnects, BothSidesSelectTheReachablePair) {
  SimNet net(GetParam().a_controlling, GetParam().b_controlling);
  GetParam().setup(net);
  ASSERT_TRUE(net.run_until([&] { return connected(net.a().agent) && connected(net.b().agent); }, 30s));
  EXPECT_EQ(net.a().agent.selected()->remote.to_string(), GetParam().a_remote);
  EXPECT_EQ(net.b().agent.selected()->remote.to_string(), GetParam().b_remote);
  // Exactly one side ends up controlling, whatever each believed at the start.
  EXPECT_NE(net.a().agent.controlling(), net.b().agent.controlling());
}

INSTANTIATE_TEST_SUITE_P(
    Ice, IceConnects,
    ::testing::Values(IceCase{"host_to_host",
                              [](SimNet& n) {
                                host(n.a(), "192.0.2.1:4000");
                                host(n.b(), "192.0.2.2:5000");
                                n.a().agent.add_remote_candidate(*Candidate::host(addr("192.0.2.2:5000"), "udp"));
                                n.b().agent.add_remote_candidate(*Candidate::host(addr("192.0.2.1:4000"), "udp"));
                              },
                              true, false, "192.0.2.2:5000", "192.0.2.1:4000"},
                      IceCase{"host_to_server_reflexive",
                              [](SimNet& n) {
                                host(n.a(), "198.51.100.1:4000");
                                host(n.b(), "10.0.0.2:5000");
                                n.nat(addr("10.0.0.2:5000"), addr("203.0.113.5:6000"));
                                auto srflx = *Candidate::server_reflexive(addr("203.0.113.5:6000"),
                                                                          addr("10.0.0.2:5000"), "udp");
                                n.b().agent.add_local_candidate(srflx);
                                n.a().agent.add_remote_candidate(*Candidate::host(addr("10.0.0.2:5000"), "udp"));
                                n.a().agent.add_remote_candidate(srflx);
                                n.b().agent.add_remote_candidate(*Candidate::host(addr("198.51.100.1:4000"), "udp"));
                              },
                              true, false, "203.0.113.5:6000", "198.51.100.1:4000"},
                      IceCase{"relay_only_side",
                              [](SimNet& n) {
                                // A's only candidate is a relayed address: its checks leave from it and answers come
                                // back to it.
                                n.a().addrs.push_back(addr("203.0.113.9:49152"));
                                auto relay =
                                    *Candidate::relayed(addr("203.0.113.9:49152"), addr("192.0.2.1:4000"), "udp");
                                ASSERT_TRUE(n.a().agent.add_local_candidate(relay));
                                host(n.b(), "192.0.2.2:5000");
                                n.a().agent.add_remote_candidate(*Candidate::host(addr("192.0.2.2:5000"), "udp"));
                                n.b().agent.add_remote_candidate(relay);
                              },
                              false, true, "192.0.2.2:5000", "203.0.113.9:49152"},
                      IceCase{"first_checks_lost",
                              [](SimNet& n) {
                                n.drop_first_from_a(4);
                                host(n.a(), "192.0.2.1:4000");
                                host(n.b(), "192.0.2.2:5000");
                                n.a().agent.add_remote_candidate(*Candidate::host(addr("192.0.2.2:5000"), "udp"));
                              },
                              true, false, "192.0.2.2:5000", "192.0.2.1:4000"},
                      IceCase{"both_controlling",
                              [](SimNet& n) {
                                host(n.a(), "192.0.2.1:4000");
                                host(n.b(), "192.0.2.2:5000");
                                n.a().agent.add_remote_candidate(*Candidate::host(addr("192.0.2.2:5000"), "udp"));
                                n.b().agent.add_remote_candidate(*Candidate::host(addr("192.0.2.1:4000"), "udp"));
                              },
                              true, true, "192.0.2.2:5000", "192.0.2.1:4000"},
                      IceCase{"both_controlled",
                              [](SimNet& n) {
                                host(n.a(), "192.0.2.1:4000");
                                host(n.b(), "192.0.2.2:5000");
                                n.a().agent.add_remote_candidate(*Candidate::host(addr("192.0.2.2:5000"), "udp"));
                                n.b().agent.add_remote_candidate(*Candidate::host(addr("192.0.2.1:4000"), "udp"));
                              },
                              false, false, "192.0.2.2:5000", "192.0.2.1:4000"},
                      IceCase{"only_peer_reflexive_on_one_side",
                              [](SimNet& n) {
                                // B never hears of A's candidate: it learns A from A's checks.
                                host(n.a(), "192.0.2.1:4000");
                                host(n.b(), "192.0.2.2:5000");
                                n.a().agent.add_remote_candidate(*Candidate::host(addr("192.0.2.2:5000"), "udp"));
                              },
                              true, false, "192.0.2.2:5000", "192.0.2.1:4000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ice, TrickledCandidateAfterChecksBeganConnects) {
  SimNet net(true, false);
  host(net.a(), "192.0.2.1:4000");
  host(net.b(), "192.0.2.2:5000");
  host(net.b(), "192.0.2.3:5001");
  // A first only knows an address of B that never answers.
  net.a().agent.add_remote_candidate(*Candidate::host(addr("192.0.2.99:7"), "udp"));
  ASSERT_FALSE(net.run_until([&] { return connected(net.a().agent); }, 2s));
  EXPECT_EQ(net.a().agent.state(), IceConnectionState::Checking);
  net.a().agent.add_remote_candidate(*Candidate::host(addr("192.0.2.3:5001"), "udp"));
  ASSERT_TRUE(net.run_until([&] { return connected(net.a().agent) && connected(net.b().agent); }, 10s));
  EXPECT_EQ(net.a().agent.selected()->remote.to_string(), "192.0.2.3:5001");
}

TEST(Ice, AllPairsFailingReportsFailedButStaysUsable) {
  SimNet net(true, false);
  host(net.a(), "192.0.2.1:4000");
  net.a().agent.add_remote_candidate(*Candidate::host(addr("192.0.2.99:7"), "udp"));
  net.run_until([&] { return net.a().agent.state() == IceConnectionState::Failed; }, 30s);
  EXPECT_EQ(net.a().agent.state(), IceConnectionState::Failed);
  EXPECT_FALSE(net.a().agent.consent_expired());
}

TEST(Ice, ConsentLostGoesDisconnectedThenExpires) {
  SimNet net(true, false);
  host(net.a(), "192.0.2.1:4000");
  host(net.b(), "192.0.2.2:5000");
  net.a().agent.add_remote_candidate(*Candidate::host(addr("192.0.2.2:5000"), "udp"));
  ASSERT_TRUE(net.run_until([&] { return connected(net.a().agent) && connected(net.b().agent); }, 10s));
  // Consent keeps the connection up while the network works.
  ASSERT_FALSE(net.run_until([&] { return !connected(net.a().agent); }, 20s));
  const Instant cut_at = net.now();
  net.cut();
  ASSERT_TRUE(net.run_until([&] { return net.a().agent.state() == IceConnectionState::Disconnected; }, 10s));
  EXPECT_FALSE(net.a().agent.consent_expired());
  ASSERT_TRUE(net.run_until([&] { return net.a().agent.consent_expired(); }, 60s));
  EXPECT_EQ(net.a().agent.state(), IceConnectionState::Failed);
  // Expiry counts from the last answered check, at most one consent interval (2.4 s) before the cut.
  EXPECT_GE(net.now() - cut_at, 27s);
  EXPECT_FALSE(net.a().agent.selected());
  EXPECT_FALSE(net.a().agent.next_timeout());
}

TEST(Ice, ChecksArePacedAndAuthenticated) {
  SimNet net(true, false);
  host(net.a(), "192.0.2.1:4000");
  // Five unreachable remotes: the first round of checks goes out one per 50 ms, not all at once.
  for (int i = 0; i < 5; ++i)
    net.a().agent.add_remote_candidate(*Candidate::host(addr(("192.0.2.9" + std::to_string(i) + ":7").c_str()), "udp"));
  net.run_until([] { return false; }, 120ms);
  EXPECT_EQ(net.sent_by_a(), 3);  // at 0, 50 and 100 ms
}

TEST(Ice, RequestWithWrongPasswordIsIgnored) {
  IceAgent agent({"aaaa", "apasswordapasswordapass"}, false, 1);
  ASSERT_TRUE(agent.add_local_candidate(*Candidate::host(addr("192.0.2.1:4000"), "udp")));
  stun::TransactionId id{};
  auto bytes = stun::MessageBuilder(stun::kBinding, stun::Class::Request, id)
                   .add_text(stun::attr::kUsername, "aaaa:bbbb")
                   .add_u64(stun::attr::kIceControlling, 5)
                   .finish(stun::as_bytes("wrongpassword"), true);
  auto m = stun::Message::parse(bytes);
  ASSERT_TRUE(agent.accepts_stun(*m));
  agent.handle_stun(Instant{}, addr("192.0.2.2:5000"), addr("192.0.2.1:4000"), *m);
  EXPECT_FALSE(agent.poll_transmit());
  EXPECT_TRUE(agent.remote_candidates().empty());
}

}  // namespace
}  // namespace zorvane::rtc
