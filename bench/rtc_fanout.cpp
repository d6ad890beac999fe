// The media relay's hot path: one 1200-byte packet written to N connected peers, each through its own engine,
// beside bare SRTP protect of the same packet. Cost is per packet per peer.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "rtc_engine_pair.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;
using bench::EnginePair;

// One packet written to one peer and everything its engines then have to say; returns the media datagrams the
// relay's side sent. Out of line, so that a profiler can count what one packet per peer costs (valgrind
// --toggle-collect).
[[gnu::noinline]] std::uint64_t send_to_peer(EnginePair& p, StreamTx& tx, const SharedBytes& payload, std::uint64_t seq,
                                             std::uint32_t ts, Instant now) {
  std::uint64_t sent = 0;
  (void)tx.write_rtp(96, seq, ts, now, false, {}, true, payload);
  p.now = now;
  if (now >= p.a_wake) (void)p.a.handle_timeout(now);
  bool answer = false;
  for (;;) {
    auto out = p.a.poll_output();
    if (!out) continue;
    if (auto* t = std::get_if<Transmit>(&*out)) {
      Receive r{t->source, t->destination, std::move(*Datagram::parse(std::move(t->contents)))};
      if (r.contents.kind() == Datagram::Kind::Rtp) {
        ++sent;
        benchmark::DoNotOptimize(r.contents.bytes().data());
      } else {
        (void)p.b.handle_receive(now, std::move(r));
        answer = true;
      }
      continue;
    }
    if (auto* w = std::get_if<Wake>(&*out)) {
      p.a_wake = w->at;
      break;
    }
  }
  // Consent checks and reports still go both ways, or the connection would lapse.
  if (answer || now >= p.b_wake) {
    if (now >= p.b_wake) (void)p.b.handle_timeout(now);
    p.pump();
  }
  return sent;
}

// N peers, each an engine pair: A is the relay's side of the connection, B the viewer. The payload is shared by
// every send queue, as the relay does with a packet it forwards. One packet a millisecond, so each engine's
// reports and statistics come at their real rate. The relay's cost is the sending: the viewers get everything
// but the media (consent checks, reports) and answer.
void BM_Fanout(benchmark::State& state) {
  const auto peers = static_cast<std::size_t>(state.range(0));
  auto cert = Certificate::generate();
  if (!cert) {
    state.SkipWithError("no certificate");
    return;
  }
  std::vector<std::unique_ptr<EnginePair>> pairs;
  std::vector<StreamTx*> txs;
  for (std::size_t i = 0; i < peers; ++i) {
    pairs.push_back(std::make_unique<EnginePair>(bench::feedback_config(*cert), bench::feedback_config(*cert)));
    txs.push_back(pairs.back()->a.stream_tx(pairs.back()->video));
    if (!txs.back() || !pairs.back()->connected()) {
      state.SkipWithError("engines did not connect");
      return;
    }
  }
  SharedBytes payload(std::vector<std::uint8_t>(1200, 0x5a));
  Instant now = pairs.front()->now;
  for (auto& p : pairs)
    now = std::max(now, p->now);
  std::uint64_t seq = 0;
  // One packet through the whole path first: what the loop sends reaches a viewer.
  for (std::size_t i = 0; i < peers; ++i) {
    (void)txs[i]->write_rtp(96, seq, 0, now, false, {}, true, payload);
    pairs[i]->tick(now);
    if (pairs[i]->received != 1) {
      state.SkipWithError("packet did not reach the viewer");
      return;
    }
  }
  ++seq;

  std::uint64_t sent = 0;
  for (auto _ : state) {
    now += 1ms;
    const auto ts = static_cast<std::uint32_t>(seq * 90);
    for (std::size_t i = 0; i < peers; ++i)
      sent += send_to_peer(*pairs[i], *txs[i], payload, seq, ts, now);
    ++seq;
  }
  if (sent < state.iterations() * peers) {
    state.SkipWithError("packets not sent");
    return;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * peers));
  state.counters["peers"] = static_cast<double>(peers);
}

void BM_BareSrtpProtect(benchmark::State& state) {
  std::vector<std::uint8_t> key(28, 1);
  auto sender = *SrtpSession::create({SrtpProfile::AeadAes128Gcm, key, key});
  std::uint16_t seq = 0;
  for (auto _ : state) {
    auto packet = bench::bare_rtp_packet(seq++);
    (void)sender->protect_rtp(packet);
    benchmark::DoNotOptimize(packet);
  }
  state.SetItemsProcessed(state.iterations());
}

// Bare SRTP again, one packet to each of N sessions in turn: what the relay's SRTP costs when every peer's
// session state is cold again by its turn, as it is in the fan-out; the baseline above stays warm.
void BM_BareSrtpProtectSessions(benchmark::State& state) {
  const auto sessions = static_cast<std::size_t>(state.range(0));
  std::vector<std::unique_ptr<SrtpSession>> senders;
  for (std::size_t i = 0; i < sessions; ++i) {
    std::vector<std::uint8_t> key(28, static_cast<std::uint8_t>(i + 1));
    senders.push_back(*SrtpSession::create({SrtpProfile::AeadAes128Gcm, key, key}));
  }
  std::uint16_t seq = 0;
  for (auto _ : state) {
    for (auto& sender : senders) {
      auto packet = bench::bare_rtp_packet(seq);
      (void)sender->protect_rtp(packet);
      benchmark::DoNotOptimize(packet);
    }
    ++seq;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sessions));
  state.counters["peers"] = static_cast<double>(sessions);
}

BENCHMARK(BM_BareSrtpProtect);
BENCHMARK(BM_BareSrtpProtectSessions)->ArgName("sessions")->Arg(32);
BENCHMARK(BM_Fanout)->ArgName("peers")->Arg(1)->Arg(8)->Arg(32);

}  // namespace
}  // namespace zorvane::rtc

int main(int argc, char** argv) {
  return zorvane::rtc::bench::run_with_ratios(argc, argv,
                                              {{"BM_Fanout/peers:1", "BM_BareSrtpProtect", 0},
                                               {"BM_Fanout/peers:8", "BM_BareSrtpProtect", 0},
                                               {"BM_Fanout/peers:32", "BM_BareSrtpProtect", 0},
                                               {"BM_BareSrtpProtectSessions/sessions:32", "BM_BareSrtpProtect", 0},
                                               {"BM_Fanout/peers:32", "BM_BareSrtpProtectSessions/sessions:32", 0}});
}
