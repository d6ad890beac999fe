#pragma once
// Test support: two engines joined in memory, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "rtc/engine/config.hpp"
#include "rtc/engine/engine.hpp"
#include "rtc/streams/streams.hpp"

namespace zorvane::rtc::testing {

using namespace std::chrono_literals;

inline SocketAddr addr(const char* s) {
  return *SocketAddr::parse(s);
}

inline SharedBytes payload_of(std::uint8_t fill, std::size_t n) {
  return SharedBytes(std::vector<std::uint8_t>(n, fill));
}

// The clear RTP header fields of a protected packet (SRTP encrypts only the payload).
struct WireRtp {
  std::uint8_t pt;
  std::uint16_t seq;
  std::uint32_t ssrc;
};
inline std::optional<WireRtp> wire_rtp(const Transmit& t) {
  const auto& b = t.contents;
  if (b.size() < 12 || b[0] >> 6 != 2) return std::nullopt;
  const std::uint8_t pt = b[1] & 0x7f;
  if (pt >= 64 && pt <= 95) return std::nullopt;  // RTCP
  return WireRtp{pt, static_cast<std::uint16_t>(b[2] << 8 | b[3]),
                 std::uint32_t{b[8]} << 24 | std::uint32_t{b[9]} << 16 | std::uint32_t{b[10]} << 8 | b[11]};
}

// One direction of the path between the engines: a bottleneck of `capacity_bps` (datagram bytes, no IP or UDP
// overhead) with a drop-tail queue, random loss ahead of it, then the propagation delay.
struct Link {
  double capacity_bps = 0;      // 0: no bottleneck, nothing queues
  std::size_t queue_bytes = 0;  // a datagram that would fill the queue past this is dropped; 0: no limit
  Duration queue_time{};        // the same in waiting time; zero: no limit
  double loss = 0;              // share of datagrams lost at random
  Duration delay = std::chrono::milliseconds(5);
};

// Two engines joined in memory, in virtual time, with 5 ms of latency each way unless a link says otherwise.
class Loopback {
 public:
  explicit Loopback(Config a_config = Config(), Config b_config = Config())
      : Loopback(std::move(a_config), std::move(b_config), Instant{}, false) {}

  // Runs on the steady clock instead: usrsctp judges retransmission by the wall clock, so SCTP needs real time.
  struct RealTime {};
  explicit Loopback(RealTime, Config a_config = Config(), Config b_config = Config())
      : Loopback(std::move(a_config), std::move(b_config), std::chrono::steady_clock::now(), true) {}

  Engine& a() { return a_; }
  Engine& b() { return b_; }
  std::vector<Event>& a_events() { return a_events_; }
  std::vector<Event>& b_events() { return b_events_; }
  Instant now() const { return now_; }
  std::function<bool(const Transmit&)> drop;  // true drops the datagram
  // The paths from A to B and back; change them at any time, the queue already built stays.
  Link& a_to_b() { return ab_.link; }
  Link& b_to_a() { return ba_.link; }
  // Datagrams the links lost or dropped from a full queue, per direction.
  std::uint64_t a_to_b_dropped() const { return ab_.dropped; }
  std::uint64_t b_to_a_dropped() const { return ba_.dropped; }

  // Offer from A (its media added by `add`), answer from B, both through SDP text.
  void negotiate(const std::function<void(SdpChanges&)>& add,
                 const std::function<void(std::string&)>& edit_answer = {}) {
    auto changes = a_.sdp_changes();
    add(changes);
    auto applied = changes.apply();
    ASSERT_TRUE(applied);
    auto offer = SdpOffer::parse(applied->first.to_sdp_string());
    ASSERT_TRUE(offer) << offer.error().text;
    auto answer = b_.accept_offer(*offer);
    ASSERT_TRUE(answer) << answer.error().text;
    auto text = answer->to_sdp_string();
    if (edit_answer) edit_answer(text);
    auto parsed = SdpAnswer::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().text;
    auto accepted = a_.accept_answer(std::move(applied->second), *parsed);
    ASSERT_TRUE(accepted) << accepted.error().text;
  }

  bool run_until(const std::function<bool()>& done, Duration limit) {
    const Instant end = now_ + limit;
    for (int guard = 0; guard < 1'000'000; ++guard) {
      auto wa = drain(a_, a_events_, b_addr_, a_waits);
      auto wb = drain(b_, b_events_, a_addr_, b_waits);
      if (done()) return true;
      if (now_ >= end) return false;
      Instant next = std::min({wa, wb, end});
      for (const auto& f : flight_)
        next = std::min(next, f.at);
      if (real_time_) {
        std::this_thread::sleep_until(std::min(next, std::chrono::steady_clock::now() + 5ms));
        now_ = std::max(now_, std::chrono::steady_clock::now());
      } else {
        now_ = std::max(now_, next);
      }
      deliver();
      EXPECT_TRUE(a_.handle_timeout(now_));
      EXPECT_TRUE(b_.handle_timeout(now_));
    }
    ADD_FAILURE() << "no progress";
    return false;
  }

  bool connected() { return has<Connected>(a_events_) && has<Connected>(b_events_); }

  template <class T>
  static bool has(const std::vector<Event>& events) {
    return std::any_of(events.begin(), events.end(), [](const Event& e) { return std::holds_alternative<T>(e); });
  }
  template <class T>
  static std::vector<T> all(const std::vector<Event>& events) {
    std::vector<T> out;
    for (const auto& e : events)
      if (auto* t = std::get_if<T>(&e)) out.push_back(*t);
    return out;
  }

  std::vector<std::string> errors;
  // The reasons of the wake-ups each engine asked for.
  std::set<WakeReason> a_waits;
  std::set<WakeReason> b_waits;

 private:
  struct InFlight {
    Instant at;
    Engine* to;
    Transmit t;
  };
  struct Path {
    Link link;
    Instant busy_until{};  // when the bottleneck has sent everything queued so far
    std::uint64_t dropped = 0;
  };

  // When a datagram of `bytes` sent now arrives, or none when the link loses it.
  std::optional<Instant> cross(Path& p, std::size_t bytes) {
    if (p.link.loss > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < p.link.loss) {
      ++p.dropped;
      return std::nullopt;
    }
    Instant leaves = now_;
    if (p.link.capacity_bps > 0) {
      const Instant start = std::max(now_, p.busy_until);
      const Duration waiting = start - now_;
      const double waiting_bytes = std::chrono::duration<double>(waiting).count() * p.link.capacity_bps / 8;
      if ((p.link.queue_bytes &&
           waiting_bytes + static_cast<double>(bytes) > static_cast<double>(p.link.queue_bytes)) ||
          (p.link.queue_time > Duration::zero() && waiting > p.link.queue_time)) {
        ++p.dropped;
        return std::nullopt;
      }
      const auto serialise = std::chrono::duration<double>(static_cast<double>(bytes) * 8 / p.link.capacity_bps);
      p.busy_until = start + std::chrono::duration_cast<Duration>(serialise);
      leaves = p.busy_until;
    }
    return leaves + p.link.delay;
  }

  Loopback(Config a_config, Config b_config, Instant start, bool real_time)
      : a_(a_config.build(start)), b_(b_config.build(start)), now_(start), real_time_(real_time) {
    a_.add_local_candidate(*Candidate::host(a_addr_, "udp"));
    b_.add_local_candidate(*Candidate::host(b_addr_, "udp"));
  }

  Instant drain(Engine& e, std::vector<Event>& events, const SocketAddr& peer, std::set<WakeReason>& waits) {
    for (;;) {
      auto out = e.poll_output();
      if (!out) {
        errors.push_back(out.error().text);
        continue;
      }
      if (auto* t = std::get_if<Transmit>(&*out)) {
        EXPECT_EQ(t->destination, peer);
        if (drop && drop(*t)) continue;
        Engine* to = t->destination == a_addr_ ? &a_ : &b_;
        const auto at = cross(to == &b_ ? ab_ : ba_, t->contents.size());
        if (!at) continue;
        flight_.push_back({*at, to, std::move(*t)});
        continue;
      }
      if (auto* ev = std::get_if<Event>(&*out)) {
        events.push_back(std::move(*ev));
        continue;
      }
      const auto wake = std::get<Wake>(*out);
      waits.insert(wake.why);
      return wake.at;
    }
  }

  void deliver() {
    for (auto it = flight_.begin(); it != flight_.end();) {
      if (it->at > now_) {
        ++it;
        continue;
      }
      auto d = Datagram::parse(std::move(it->t.contents));
      EXPECT_TRUE(d);
      Receive r{it->t.source, it->t.destination, std::move(*d)};
      if (it->to->accepts(r)) {
        auto h = it->to->handle_receive(now_, std::move(r));
        if (!h) errors.push_back(h.error().text);
      }
      it = flight_.erase(it);
    }
  }

  SocketAddr a_addr_ = addr("127.0.0.1:10001");
  SocketAddr b_addr_ = addr("127.0.0.1:10002");
  Engine a_;
  Engine b_;
  Instant now_{};
  bool real_time_ = false;
  std::vector<InFlight> flight_;
  Path ab_;
  Path ba_;
  std::mt19937 rng_{7};
  std::vector<Event> a_events_;
  std::vector<Event> b_events_;
};

}  // namespace zorvane::rtc::testing
