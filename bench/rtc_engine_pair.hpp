#pragma once
// Bench support: two engines joined in memory, and a console report that sets each engine figure beside its
// bare-SRTP baseline.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "rtc/engine/config.hpp"
#include "rtc/engine/engine.hpp"
#include "rtc/srtp/srtp_session.hpp"
#include "rtc/streams/streams.hpp"

namespace zorvane::rtc::bench {

using namespace std::chrono_literals;

// The engine configuration a room member runs with: NACK over a long window, RTX and statistics every second.
inline Config feedback_config(std::shared_ptr<const Certificate> cert) {
  Config c;
  c.stats_interval(1s).nack_window(4096).dtls_cert(std::move(cert));
  return c;
}

// A plain 1200-byte RTP packet of sequence `seq`, with room for the SRTP trailer: the bare-SRTP baselines' input.
inline std::vector<std::uint8_t> bare_rtp_packet(std::uint16_t seq) {
  static constexpr std::uint8_t kHeader[] = {0x80, 96, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
  std::vector<std::uint8_t> packet;
  packet.reserve(12 + 1200 + SrtpSession::kMaxTrailer);
  packet.insert(packet.end(), std::begin(kHeader), std::end(kHeader));
  packet[2] = static_cast<std::uint8_t>(seq >> 8);
  packet[3] = static_cast<std::uint8_t>(seq);
  packet.resize(12 + 1200, 0x5a);
  return packet;
}

// Two engines joined in memory, no delay, in virtual time; A sends video to B.
struct EnginePair {
  SocketAddr a_addr = *SocketAddr::parse("127.0.0.1:10001");
  SocketAddr b_addr = *SocketAddr::parse("127.0.0.1:10002");
  Engine a;
  Engine b;
  Instant now{};
  Mid video;
  Instant a_wake{};
  Instant b_wake{};
  std::uint64_t received = 0;    // RTP packets B handed out
  std::uint64_t events = 0;      // every other event either side handed out
  std::uint64_t drop_every = 0;  // A's n-th, 2n-th, ... media datagram is lost; 0: none
  std::uint64_t a_media_sent = 0;

  explicit EnginePair(const Config& a_config = Config(), const Config& b_config = Config())
      : a(a_config.build(Instant{})), b(b_config.build(Instant{})) {
    a.add_local_candidate(*Candidate::host(a_addr, "udp"));
    b.add_local_candidate(*Candidate::host(b_addr, "udp"));
    auto changes = a.sdp_changes();
    video = changes.add_media(MediaKind::Video, Direction::SendOnly);
    auto offer = changes.apply();
    auto answer = b.accept_offer(offer->first);
    if (!answer) return;
    (void)a.accept_answer(std::move(offer->second), *answer);
    for (int i = 0; i < 2000 && !connected(); ++i) {
      now = std::max(now + 1ms, pump());
      (void)a.handle_timeout(now);
      (void)b.handle_timeout(now);
    }
    a_wake = b_wake = now;
  }

  bool connected() const { return a.srtp_profile() && b.srtp_profile(); }

  // Everything `from` has to say, datagrams delivered to `to` at once; returns its next wake-up.
  Instant drain(Engine& from, Engine& to, bool& moved) {
    for (;;) {
      auto out = from.poll_output();
      if (!out) continue;
      if (auto* t = std::get_if<Transmit>(&*out)) {
        moved = true;
        Receive r{t->source, t->destination, std::move(*Datagram::parse(std::move(t->contents)))};
        if (&from == &a && r.contents.kind() == Datagram::Kind::Rtp && drop_every && ++a_media_sent % drop_every == 0)
          continue;
        (void)to.handle_receive(now, std::move(r));
        continue;
      }
      if (auto* e = std::get_if<Event>(&*out)) {
        if (std::holds_alternative<RtpPacket>(*e))
          ++received;
        else
          ++events;
        continue;
      }
      return std::get<Wake>(*out).at;
    }
  }

  // Both ways until neither side has anything more to send; returns the earliest wake-up.
  Instant pump() {
    // B drains right after A, so only what B sends back needs another round.
    for (bool b_sent = true; b_sent;) {
      bool a_sent = false;
      b_sent = false;
      a_wake = drain(a, b, a_sent);
      b_wake = drain(b, a, b_sent);
    }
    return std::min(a_wake, b_wake);
  }

  // What a driver does when `now` moves on: fire the timers that are due, then pass everything on.
  void tick(Instant at) {
    now = at;
    if (now >= a_wake) (void)a.handle_timeout(now);
    if (now >= b_wake) (void)b.handle_timeout(now);
    pump();
  }
};

// The console report, then each figure named in `ratios` as a multiple of its baseline's. A figure is CPU time
// per iteration, divided by the run's "peers" counter when it has one.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Ratio {
    std::string name;      // run name, e.g. "BM_Fanout/8"
    std::string baseline;  // run name of the bare-SRTP figure
    double goal = 0;       // printed beside the ratio; 0: none
  };
  explicit RatioReporter(std::vector<Ratio> ratios)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      // With repetitions, the median stands for the run.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      double t = r.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                 benchmark::GetTimeUnitMultiplier(r.time_unit);
      if (auto it = r.counters.find("peers"); it != r.counters.end() && it->second.value > 0) t /= it->second.value;
      std::string name = r.run_name.str();
      if (r.run_type != Run::RT_Aggregate && seen_.count(name)) continue;  // repetitions: wait for the median
      seen_[name] = t;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nper packet (CPU time):\n");
    for (const auto& q : ratios_) {
      auto n = seen_.find(q.name);
      auto b = seen_.find(q.baseline);
      if (n == seen_.end() || b == seen_.end() || b->second <= 0) continue;
      std::printf("  %-52s %7.0f ns  = %5.2f x %s (%.0f ns)", q.name.c_str(), n->second, n->second / b->second,
                  q.baseline.c_str(), b->second);
      if (q.goal > 0) std::printf("  goal <= %.2f", q.goal);
      std::printf("\n");
    }
  }

 private:
  std::vector<Ratio> ratios_;
  std::map<std::string, double> seen_;
};

// BENCHMARK_MAIN with the ratio report.
inline int run_with_ratios(int argc, char** argv, std::vector<RatioReporter::Ratio> ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zorvane::rtc::bench
