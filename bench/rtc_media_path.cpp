// Cost per 1200-byte packet of the engine's media path, beside bare SRTP on the same packets.
// The goal is send + receive through two engines within 1.3 times SRTP protect + unprotect alone, also with
// NACK, RTX and statistics on as a room member runs them.
#include <benchmark/benchmark.h>

#include <optional>

#include "rtc_engine_pair.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;
using bench::EnginePair;

// One packet written at A, sent, received at B and taken as B's event. Out of line, so that a profiler can count
// what one packet costs (valgrind --toggle-collect).
[[gnu::noinline]] void send_and_receive(EnginePair& p, StreamTx& tx, const SharedBytes& payload, std::uint64_t seq) {
  const auto ts = static_cast<std::uint32_t>(seq * 3000);
  (void)tx.write_rtp(96, seq, ts, p.now, false, {}, true, payload);
  std::optional<Transmit> out;
  for (;;) {
    auto o = p.a.poll_output();
    if (auto* t = std::get_if<Transmit>(&*o)) {
      out = std::move(*t);
      break;
    }
  }
  Receive r{out->source, out->destination, std::move(*Datagram::parse(std::move(out->contents)))};
  (void)p.b.handle_receive(p.now, std::move(r));
  auto ev = p.b.poll_output();
  benchmark::DoNotOptimize(ev);
}

// One packet a millisecond with the whole driver loop around it. Out of line for the same reason.
[[gnu::noinline]] void send_and_tick(EnginePair& p, StreamTx& tx, const SharedBytes& payload, std::uint64_t seq) {
  const auto ts = static_cast<std::uint32_t>(seq * 90);
  (void)tx.write_rtp(96, seq, ts, p.now, false, {}, true, payload);
  p.tick(p.now);
  p.now += 1ms;
}

// The bare counterpart: one fresh packet protected and unprotected. Out of line for the same reason.
[[gnu::noinline]] void protect_and_unprotect(SrtpSession& sender, SrtpSession& receiver, std::uint16_t seq) {
  auto packet = bench::bare_rtp_packet(seq);
  (void)sender.protect_rtp(packet);
  (void)receiver.unprotect_rtp(packet);
  benchmark::DoNotOptimize(packet);
}

void BM_EngineSendAndReceive(benchmark::State& state) {
  EnginePair p;
  auto* tx = p.a.stream_tx(p.video);
  if (!tx || !p.connected()) {
    state.SkipWithError("engines did not connect");
    return;
  }
  SharedBytes payload(std::vector<std::uint8_t>(1200, 0x5a));
  std::uint64_t seq = 0;
  for (auto _ : state)
    send_and_receive(p, *tx, payload, seq++);
  state.SetItemsProcessed(state.iterations());
}

// NACK and RTX negotiated, every packet kept for retransmission and tracked by the receiver's loss register,
// statistics every second, and the whole driver loop: timers, RTCP both ways, every event taken. One packet a
// millisecond (9.6 Mbit/s), so reports and statistics come at their real rate per packet. Arg: one packet in
// that many is lost (0: none), so NACK and RTX run too.
void BM_EngineSendAndReceiveWithFeedback(benchmark::State& state) {
  auto cert = Certificate::generate();
  if (!cert) {
    state.SkipWithError("no certificate");
    return;
  }
  EnginePair p(bench::feedback_config(*cert), bench::feedback_config(*cert));
  p.drop_every = static_cast<std::uint64_t>(state.range(0));
  auto* tx = p.a.stream_tx(p.video);
  const Media* sent = p.a.media(p.video);
  const PayloadParams* vp8 = sent ? sent->payload(96) : nullptr;
  if (!tx || !p.connected() || !vp8 || !vp8->fb.nack || !vp8->rtx || !tx->has_rtx()) {
    state.SkipWithError("engines did not connect with NACK and RTX");
    return;
  }
  SharedBytes payload(std::vector<std::uint8_t>(1200, 0x5a));
  std::uint64_t seq = 0;
  const std::uint64_t events_before = p.events;
  for (auto _ : state)
    send_and_tick(p, *tx, payload, seq++);
  for (int i = 0; i < 500; ++i)  // the last losses repaired
    p.tick(p.now += 1ms);
  const StreamRx* rx = p.b.stream_rx(p.video);
  if (p.received < seq || !rx || !rx->rtx_ssrc() || tx->rtx_cached() == 0) {
    state.SkipWithError("packets lost or not kept for retransmission");
    return;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["rtx_sent"] = static_cast<double>(tx->rtx_packets_sent());
  state.counters["other_events"] = static_cast<double>(p.events - events_before);
}

void BM_BareSrtpProtectAndUnprotect(benchmark::State& state) {
  std::vector<std::uint8_t> a(28, 1), b(28, 2);
  auto sender = *SrtpSession::create({SrtpProfile::AeadAes128Gcm, a, b});
  auto receiver = *SrtpSession::create({SrtpProfile::AeadAes128Gcm, b, a});
  std::uint16_t seq = 0;
  for (auto _ : state)
    protect_and_unprotect(*sender, *receiver, seq++);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BareSrtpProtectAndUnprotect);
BENCHMARK(BM_EngineSendAndReceive);
BENCHMARK(BM_EngineSendAndReceiveWithFeedback)->ArgName("loss_one_in")->Arg(0)->Arg(200);

}  // namespace
}  // namespace zorvane::rtc

int main(int argc, char** argv) {
  return zorvane::rtc::bench::run_with_ratios(
      argc, argv,
      {{"BM_EngineSendAndReceive", "BM_BareSrtpProtectAndUnprotect", 1.3},
       {"BM_EngineSendAndReceiveWithFeedback/loss_one_in:0", "BM_BareSrtpProtectAndUnprotect", 1.3},
       {"BM_EngineSendAndReceiveWithFeedback/loss_one_in:200", "BM_BareSrtpProtectAndUnprotect", 0}});
}
