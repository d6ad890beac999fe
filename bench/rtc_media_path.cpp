// Cost per 1200-byte packet of the engine's media path, beside bare SRTP on the same packets.
// The goal is send + receive through two engines within 1.3 times SRTP protect + unprotect alone.
#include <benchmark/benchmark.h>

#include <optional>

#include "rtc/engine/engine.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;

struct Pair {
  SocketAddr a_addr = *SocketAddr::parse("127.0.0.1:10001");
  SocketAddr b_addr = *SocketAddr::parse("127.0.0.1:10002");
  Engine a = Config().build(Instant{});
  Engine b = Config().build(Instant{});
  Instant now{};
  Mid video;

  // Moves everything in flight at once; returns the earliest wake-up.
  Instant pump(std::vector<RtpPacket>* received = nullptr) {
    Instant wake = now + 1s;
    for (bool moved = true; moved;) {
      moved = false;
      for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        for (;;) {
          auto out = from->poll_output();
          if (!out) continue;
          if (auto* t = std::get_if<Transmit>(&*out)) {
            moved = true;
            Receive r{t->source, t->destination, std::move(*Datagram::parse(std::move(t->contents)))};
            (void)to->handle_receive(now, std::move(r));
            continue;
          }
          if (auto* e = std::get_if<Event>(&*out)) {
            if (auto* p = std::get_if<RtpPacket>(e); p && received) received->push_back(std::move(*p));
            continue;
          }
          wake = std::min(wake, std::get<Instant>(*out));
          break;
        }
      }
    }
    return wake;
  }

  Pair() {
    a.add_local_candidate(*Candidate::host(a_addr, "udp"));
    b.add_local_candidate(*Candidate::host(b_addr, "udp"));
    auto changes = a.sdp_changes();
    video = changes.add_media(MediaKind::Video, Direction::SendOnly);
    auto offer = changes.apply();
    auto answer = b.accept_offer(offer->first);
    (void)a.accept_answer(std::move(offer->second), *answer);
    for (int i = 0; i < 2000 && !(a.srtp_profile() && b.srtp_profile()); ++i) {
      now = std::max(now + 1ms, pump());
      (void)a.handle_timeout(now);
      (void)b.handle_timeout(now);
    }
  }
};

void BM_EngineSendAndReceive(benchmark::State& state) {
  Pair p;
  auto* tx = p.a.stream_tx(p.video);
  if (!tx || !p.b.srtp_profile()) {
    state.SkipWithError("engines did not connect");
    return;
  }
  SharedBytes payload(std::vector<std::uint8_t>(1200, 0x5a));
  std::uint64_t seq = 0;
  std::optional<Transmit> out;
  for (auto _ : state) {
    const auto ts = static_cast<std::uint32_t>(seq * 3000);
    (void)tx->write_rtp(96, seq++, ts, p.now, false, {}, true, payload);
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
  state.SetItemsProcessed(state.iterations());
}

void BM_BareSrtpProtectAndUnprotect(benchmark::State& state) {
  std::vector<std::uint8_t> a(28, 1), b(28, 2);
  auto sender = *SrtpSession::create({SrtpProfile::AeadAes128Gcm, a, b});
  auto receiver = *SrtpSession::create({SrtpProfile::AeadAes128Gcm, b, a});
  std::vector<std::uint8_t> header = {0x80, 96, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
  std::uint16_t seq = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> packet;
    packet.reserve(12 + 1200 + SrtpSession::kMaxTrailer);
    packet.insert(packet.end(), header.begin(), header.end());
    packet[2] = static_cast<std::uint8_t>(seq >> 8);
    packet[3] = static_cast<std::uint8_t>(seq++);
    packet.resize(12 + 1200, 0x5a);
    (void)sender->protect_rtp(packet);
    (void)receiver->unprotect_rtp(packet);
    benchmark::DoNotOptimize(packet);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BareSrtpProtectAndUnprotect);
BENCHMARK(BM_EngineSendAndReceive);

}  // namespace
}  // namespace zorvane::rtc

BENCHMARK_MAIN();
