// The room server's media relay on its hot path: one 1200-byte packet from the host received by the relay core
// and forwarded to N viewer legs, each its own engine, beside bare libsrtp (one unprotect, N protects). Cost is
// per packet per viewer. The host's own sending runs outside the timing, in batches.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "client/peer_media.hpp"
#include "client/peer_sdp.hpp"
#include "client/rtc_config.hpp"
#include "relay/relay_core.hpp"
#include "relay_latency.hpp"
#include "rtc_engine_pair.hpp"

namespace zorvane::roomserver::relay {
namespace {

using namespace std::chrono_literals;

constexpr SessionId kHost = 1;
// One packet every 5 ms (about 2 Mbit/s), under what each viewer leg's estimate starts at, so pacing holds
// nothing; a batch is a second of the host's packets, made at once.
constexpr rtc::Duration kSpacing = std::chrono::milliseconds(5);
constexpr std::size_t kBatch = 200;

bool is_rtp(const std::vector<std::uint8_t>& b) {
  return b.size() >= 12 && b[0] >= 128 && b[0] <= 191 && !(b[1] >= 192 && b[1] <= 223);
}

std::optional<rtc::Instant> wake_of(const rtc::Output& out) {
  if (auto* wake = std::get_if<rtc::Wake>(&out)) return wake->at;
  return std::nullopt;
}

struct Member {
  Member(rtc::SocketAddr a, rtc::Instant now) : address(a), peer(client::build_rtc(true).build(now), nullptr, a) {
    peer.engine.add_local_candidate(*rtc::Candidate::host(a, "udp"));
  }
  rtc::SocketAddr address;
  client::Peer peer;
  rtc::Instant wake{};
  std::uint64_t rtp = 0;
};

// A host and N viewers joined to one relay core in memory, in virtual time.
class Bed {
 public:
  Bed(std::size_t viewers, std::shared_ptr<const rtc::Certificate> cert)
      : core_(CoreSettings{.max_uplink_kbps = std::nullopt,
                           .connect_limit = std::chrono::seconds(15),
                           .disconnected_limit = std::chrono::seconds(10),
                           .certificate = std::move(cert)},
              [this](const rtc::Transmit& t) { on_send(t); }) {
    const std::vector<protocol::Layer> layers = {{.rid = "720", .width = 1280, .height = 720, .kbps = 2500}};
    host_ = std::make_unique<Member>(*rtc::SocketAddr::parse("10.0.0.2:5000"), now_);
    auto offer = client::create_offer(host_->peer, rtc::Direction::SendOnly, true, {});
    if (!offer) return;
    auto answer = core_.open_publishing(kHost, *offer, layers, false, relay_, now_);
    if (!answer || !client::accept_answer(host_->peer, *answer)) return;
    for (std::size_t i = 0; i < viewers; ++i) {
      const auto a = rtc::SocketAddr::v4(
          {10, 1, static_cast<std::uint8_t>(i / 200), static_cast<std::uint8_t>(i % 200 + 1)}, 6000);
      auto v = std::make_unique<Member>(a, now_);
      auto o = client::create_offer(v->peer, rtc::Direction::RecvOnly, true, {});
      if (!o) return;
      auto ans = core_.open_viewer(kHost, static_cast<SessionId>(10 + i), *o, std::nullopt, relay_, now_);
      if (!ans || !client::accept_answer(v->peer, ans->sdp)) return;
      by_address_[a] = v.get();
      viewers_.push_back(std::move(v));
    }
    by_address_[host_->address] = host_.get();
    ok_ = true;
  }

  // Connects every leg and gets a keyframe through to every viewer.
  bool start() {
    if (!ok_) return false;
    for (int i = 0; i < 3000; ++i) {
      tick(now_ + 1ms);
      if (i % 33 == 0) send_host(true);
      bool all = true;
      for (auto& v : viewers_)
        all = all && v->rtp > 0;
      if (all) return true;
    }
    return false;
  }

  // The next batch of the host's datagrams, each with its instant, and what the relay sent the host delivered.
  void make_batch() {
    batch_.clear();
    next_ = 0;
    for (auto& t : std::exchange(to_host_, {}))
      deliver(*host_, std::move(t));
    for (std::size_t i = 0; i < kBatch; ++i) {
      at_ += kSpacing;
      if (at_ >= host_->wake) (void)host_->peer.engine.handle_timeout(at_);
      send_host(false);
      drain_host(at_);
    }
  }

  // Hands the relay the host's next datagram (and any timers due by then); false when the batch is used up. Out
  // of line, so that a profiler can count what one step costs (valgrind --toggle-collect).
  [[gnu::noinline]] bool step() {
    if (next_ >= batch_.size()) return false;
    auto& [at, bytes] = batch_[next_++];
    now_ = at;
    if (auto w = core_.next_wake(); w && *w <= now_) core_.timeout(now_);
    core_.receive(host_->address, std::move(bytes), now_);
    route();
    return true;
  }

  std::uint64_t forwarded() const { return forwarded_; }

 private:
  void send_host(bool key) {
    auto& peer = host_->peer;
    auto* tx = peer.engine.stream_tx(*peer.video_mid, std::nullopt);
    if (!tx) return;
    const std::uint8_t pt = peer.engine.media(*peer.video_mid)->spec().payloads.front().pt;
    std::vector<std::uint8_t> payload(1200, 0x5a);
    payload[0] = key ? 0x65 : 0x41;
    const auto ts = static_cast<std::uint32_t>(seq_ * 90);
    (void)tx->write_rtp(pt, seq_++, ts, at_, true, {}, true, rtc::SharedBytes(std::move(payload)));
  }

  void drain_host(rtc::Instant at) {
    for (;;) {
      auto out = host_->peer.engine.poll_output();
      if (!out) continue;
      if (auto* t = std::get_if<rtc::Transmit>(&*out)) {
        batch_.emplace_back(at, std::move(t->contents));
        continue;
      }
      if (std::get_if<rtc::Event>(&*out)) continue;
      host_->wake = *wake_of(*out);
      return;
    }
  }

  void drain(Member& m) {
    for (;;) {
      auto out = m.peer.engine.poll_output();
      if (!out) continue;
      if (auto* t = std::get_if<rtc::Transmit>(&*out)) {
        core_.receive(m.address, std::move(t->contents), now_);
        continue;
      }
      if (auto* ev = std::get_if<rtc::Event>(&*out)) {
        if (std::holds_alternative<rtc::RtpPacket>(*ev)) ++m.rtp;
        continue;
      }
      m.wake = *wake_of(*out);
      return;
    }
  }

  void deliver(Member& m, rtc::Transmit&& t) {
    auto d = rtc::Datagram::parse(std::move(t.contents));
    if (!d) return;
    rtc::Receive r{t.source, t.destination, std::move(*d)};
    if (m.peer.engine.accepts(r)) (void)m.peer.engine.handle_receive(now_, std::move(r));
    drain(m);
  }

  // Media to a viewer is counted where the relay hands it out (its decoding is not the relay's cost, nor is a
  // copy of it the relay never makes); everything else is kept for route().
  void on_send(const rtc::Transmit& t) {
    if (!during_setup_ && t.destination != host_->address && is_rtp(t.contents)) {
      ++forwarded_;
      benchmark::DoNotOptimize(t.contents.data());
      return;
    }
    out_.push_back(t);
  }

  // What the relay sent that is not media to viewers: delivered so consent and reports keep the legs up; what goes
  // to the host waits for its next batch.
  void route() {
    for (int round = 0; round < 100 && !out_.empty(); ++round) {
      for (auto& t : std::exchange(out_, {})) {
        auto it = by_address_.find(t.destination);
        if (it == by_address_.end()) continue;
        Member& m = *it->second;
        if (&m == host_.get()) {
          if (during_setup_) {
            deliver(m, std::move(t));
          } else {
            to_host_.push_back(std::move(t));
          }
          continue;
        }
        deliver(m, std::move(t));
      }
    }
    for (auto& v : viewers_)
      if (now_ >= v->wake) {
        (void)v->peer.engine.handle_timeout(now_);
        drain(*v);
      }
  }

  void tick(rtc::Instant at) {
    now_ = at_ = at;
    if (auto w = core_.next_wake(); w && *w <= now_) core_.timeout(now_);
    if (now_ >= host_->wake) (void)host_->peer.engine.handle_timeout(now_);
    drain(*host_);
    for (auto& v : viewers_) {
      if (now_ >= v->wake) (void)v->peer.engine.handle_timeout(now_);
      drain(*v);
    }
    route();
  }

 public:
  void end_setup() { during_setup_ = false; }

 private:
  rtc::Instant now_ = rtc::Instant{} + 1000s;
  rtc::Instant at_ = now_;
  rtc::SocketAddr relay_ = *rtc::SocketAddr::parse("10.0.0.1:8787");
  std::vector<rtc::Transmit> out_;
  RelayCore core_;
  std::unique_ptr<Member> host_;
  std::vector<std::unique_ptr<Member>> viewers_;
  std::map<rtc::SocketAddr, Member*> by_address_;
  std::vector<std::pair<rtc::Instant, std::vector<std::uint8_t>>> batch_;
  std::size_t next_ = 0;
  std::vector<rtc::Transmit> to_host_;
  std::uint64_t seq_ = 1;
  std::uint64_t forwarded_ = 0;
  bool during_setup_ = true;
  bool ok_ = false;
};

void BM_RelayFanout(benchmark::State& state) {
  const auto viewers = static_cast<std::size_t>(state.range(0));
  auto cert = rtc::Certificate::generate();
  if (!cert) {
    state.SkipWithError("no certificate");
    return;
  }
  Bed bed(viewers, *cert);
  if (!bed.start()) {
    state.SkipWithError("legs did not connect");
    return;
  }
  bed.end_setup();
  std::uint64_t packets = 0;
  for (auto _ : state) {
    if (!bed.step()) {
      state.PauseTiming();
      bed.make_batch();
      state.ResumeTiming();
      if (!bed.step()) {
        state.SkipWithError("the host sent nothing");
        return;
      }
    }
    ++packets;
  }
  // Nearly every datagram from the host is media, each forwarded to every viewer.
  if (bed.forwarded() < packets * viewers * 9 / 10) {
    state.SkipWithError("packets not forwarded");
    return;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * viewers));
  state.counters["peers"] = static_cast<double>(viewers);
}

// One unprotect, then a copy protected for each viewer. Out of line, as Bed::step is.
[[gnu::noinline]] bool bare_step(rtc::SrtpSession& in, std::vector<std::unique_ptr<rtc::SrtpSession>>& out,
                                 std::vector<std::uint8_t>& packet, std::vector<std::uint8_t>& copy) {
  if (!in.unprotect_rtp(packet)) return false;
  for (auto& s : out) {
    copy.assign(packet.begin(), packet.end());
    (void)s->protect_rtp(copy);
    benchmark::DoNotOptimize(copy.data());
  }
  return true;
}

// What the relay cannot avoid: the host's packet unprotected once, then protected for each viewer. The host's
// protection runs outside the timing, in batches.
void BM_BareSrtpUnprotectAndProtect(benchmark::State& state) {
  const auto viewers = static_cast<std::size_t>(state.range(0));
  const auto keying = [](std::uint8_t k) {
    return rtc::SrtpKeying{rtc::SrtpProfile::AeadAes128Gcm, std::vector<std::uint8_t>(28, k),
                           std::vector<std::uint8_t>(28, k)};
  };
  auto host = *rtc::SrtpSession::create(keying(1));
  auto relay_in = *rtc::SrtpSession::create(keying(1));
  std::vector<std::unique_ptr<rtc::SrtpSession>> out;
  for (std::size_t i = 0; i < viewers; ++i)
    out.push_back(*rtc::SrtpSession::create(keying(static_cast<std::uint8_t>(i + 2))));
  std::uint16_t seq = 0;
  std::vector<std::vector<std::uint8_t>> batch;
  std::size_t next = 0;
  std::vector<std::uint8_t> copy;
  copy.reserve(12 + 1200 + rtc::SrtpSession::kMaxTrailer);
  for (auto _ : state) {
    if (next == batch.size()) {
      state.PauseTiming();
      batch.clear();
      next = 0;
      for (std::size_t i = 0; i < kBatch; ++i) {
        batch.push_back(rtc::bench::bare_rtp_packet(seq++));
        (void)host->protect_rtp(batch.back());
      }
      state.ResumeTiming();
    }
    if (!bare_step(*relay_in, out, batch[next++], copy)) {
      state.SkipWithError("unprotect failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * viewers));
  state.counters["peers"] = static_cast<double>(viewers);
}

BENCHMARK(BM_BareSrtpUnprotectAndProtect)->ArgName("peers")->Arg(1)->Arg(8)->Arg(32);
BENCHMARK(BM_RelayFanout)->ArgName("peers")->Arg(1)->Arg(8)->Arg(32);

}  // namespace
}  // namespace zorvane::roomserver::relay

// After the benchmarks, the latency half; --latency_seconds=S records S seconds of each path (0: none).
int main(int argc, char** argv) {
  double latency_seconds = 10;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--latency_seconds=")) {
      latency_seconds = std::strtod(argv[i] + arg.find('=') + 1, nullptr);
      continue;
    }
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  const int rc = zorvane::rtc::bench::run_with_ratios(
      count, args.data(),
      {{"BM_RelayFanout/peers:1", "BM_BareSrtpUnprotectAndProtect/peers:1", 1.5},
       {"BM_RelayFanout/peers:8", "BM_BareSrtpUnprotectAndProtect/peers:8", 1.5},
       {"BM_RelayFanout/peers:32", "BM_BareSrtpUnprotectAndProtect/peers:32", 1.5}});
  if (rc != 0 || latency_seconds <= 0) return rc;
  return zorvane::roomserver::relay::run_relay_latency(latency_seconds);
}
