// Cost per packet of send-side congestion control: pacing decision, sequence stamp, the receiver's arrival
// record, and (amortised) the feedback round: build, encode, parse, match and estimate.
#include <benchmark/benchmark.h>

#include <vector>

#include "rtc/cc/send_side_bwe.hpp"
#include "rtc/cc/twcc_receiver.hpp"
#include "rtc/rtp/twcc_feedback.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;

void BM_CongestionControlPerPacket(benchmark::State& state) {
  SendSideBwe bwe(GccConfig{.initial_bps = 5e6});
  TwccReceiver receiver(1);
  Instant now = Instant{} + 1000s;
  PacerBacklog backlog;
  backlog.set(PacketClass::Video, 1200);
  backlog.queued_bytes = 1200;
  std::vector<std::uint8_t> wire;
  for (auto _ : state) {
    now += 1ms;  // 1200 bytes a millisecond: 9.6 Mbit/s
    if (auto c = bwe.next(now, backlog)) {
      const std::uint16_t seq = bwe.on_send(now, *c, 1200);
      receiver.on_packet(now + 20ms, seq, 2);
    }
    for (const auto& fb : receiver.poll_feedback(now + 20ms)) {
      wire.clear();
      write_twcc_feedback(wire, fb);
      if (auto parsed = parse_twcc_feedback(wire)) bwe.on_feedback(now + 40ms, *parsed);
    }
    benchmark::DoNotOptimize(bwe.gcc().target_bps());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CongestionControlPerPacket);

}  // namespace
}  // namespace zorvane::rtc

BENCHMARK_MAIN();
