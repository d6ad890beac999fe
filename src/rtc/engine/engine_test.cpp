#include "rtc/engine/engine.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;

SocketAddr addr(const char* s) {
  return *SocketAddr::parse(s);
}

// Two engines joined in memory, in virtual time, with 5 ms of latency each way.
class Loopback {
 public:
  Loopback(Config a_config = Config(), Config b_config = Config())
      : a_(a_config.build(Instant{})), b_(b_config.build(Instant{})) {
    a_.add_local_candidate(*Candidate::host(a_addr_, "udp"));
    b_.add_local_candidate(*Candidate::host(b_addr_, "udp"));
  }

  Engine& a() { return a_; }
  Engine& b() { return b_; }
  std::vector<Event>& a_events() { return a_events_; }
  std::vector<Event>& b_events() { return b_events_; }
  Instant now() const { return now_; }
  std::function<bool(const Transmit&)> drop;  // true drops the datagram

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
      auto wa = drain(a_, a_events_, b_addr_);
      auto wb = drain(b_, b_events_, a_addr_);
      if (done()) return true;
      if (now_ >= end) return false;
      Instant next = std::min({wa, wb, end});
      for (const auto& f : flight_)
        next = std::min(next, f.at);
      now_ = std::max(now_, next);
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

 private:
  struct InFlight {
    Instant at;
    Engine* to;
    Transmit t;
  };

  Instant drain(Engine& e, std::vector<Event>& events, const SocketAddr& peer) {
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
        flight_.push_back({now_ + 5ms, to, std::move(*t)});
        continue;
      }
      if (auto* ev = std::get_if<Event>(&*out)) {
        events.push_back(std::move(*ev));
        continue;
      }
      return std::get<Instant>(*out);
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
  std::vector<InFlight> flight_;
  std::vector<Event> a_events_;
  std::vector<Event> b_events_;
};

SharedBytes payload_of(std::uint8_t fill, std::size_t n) {
  return SharedBytes(std::vector<std::uint8_t>(n, fill));
}

Config with_capture_time() {
  Config c;
  c.extensions().set(5, Extension::AbsCaptureTime);
  return c;
}

TEST(Engine, TwoEnginesConnectAndExchangeRtpBothWays) {
  Loopback net(with_capture_time(), with_capture_time());
  Mid video, audio;
  net.negotiate([&](SdpChanges& c) {
    video = c.add_media(MediaKind::Video, Direction::SendRecv);
    audio = c.add_media(MediaKind::Audio, Direction::SendRecv);
    ChannelConfig control;
    control.label = "control";
    c.add_channel(control);
  });
  // Nothing is written before the connection is up.
  ASSERT_NE(net.a().stream_tx(video), nullptr);
  EXPECT_FALSE(net.a().stream_tx(video)->write_rtp(96, 1, 0, net.now(), false, {}, true, payload_of(1, 10)));

  ASSERT_TRUE(net.run_until([&] { return net.connected(); }, 10s));
  EXPECT_TRUE(net.errors.empty()) << net.errors.front();
  EXPECT_EQ(net.a().dtls_role(), DtlsRole::Server);
  EXPECT_EQ(net.b().dtls_role(), DtlsRole::Client);
  EXPECT_EQ(net.a().srtp_profile(), SrtpProfile::AeadAes128Gcm);
  EXPECT_TRUE(net.a().ice_controlling());
  EXPECT_FALSE(net.b().ice_controlling());
  auto added = Loopback::all<MediaAdded>(net.b_events());
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].mid, video);
  EXPECT_EQ(added[0].kind, MediaKind::Video);
  EXPECT_EQ(added[1].kind, MediaKind::Audio);
  EXPECT_TRUE(Loopback::has<IceConnectionStateChange>(net.a_events()));

  // A sends three video packets, one with a capture time; B sends one audio packet back.
  auto* tx = net.a().stream_tx(video);
  ASSERT_NE(tx, nullptr);
  ExtensionValues capture;
  capture.abs_capture_time = AbsCaptureTime{0x1122334455667788ULL, std::nullopt};
  auto big = payload_of(7, 1200);
  for (std::uint64_t seq = 65534; seq < 65537; ++seq)
    ASSERT_TRUE(
        tx->write_rtp(127, seq, 9000, net.now(), seq == 65536, seq == 65535 ? capture : ExtensionValues{}, true, big));
  EXPECT_EQ(tx->queue().packets, 3u);
  EXPECT_EQ(big.use_count(), 4);  // shared by the queue, not copied
  auto* back = net.b().stream_tx(audio);
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(back->write_rtp(111, 5, 960, net.now(), false, {}, false, payload_of(3, 80)));

  ASSERT_TRUE(net.run_until(
      [&] { return Loopback::all<RtpPacket>(net.b_events()).size() == 3 && Loopback::has<RtpPacket>(net.a_events()); },
      1s));
  EXPECT_EQ(tx->queue().packets, 0u);
  auto got = Loopback::all<RtpPacket>(net.b_events());
  EXPECT_EQ(got[0].mid, video);
  EXPECT_EQ(got[0].pt, 127);
  EXPECT_EQ(got[0].seq, 65534);
  EXPECT_EQ(got[2].seq, 0);
  EXPECT_EQ(got[2].seq_ext, got[0].seq_ext + 2);
  EXPECT_TRUE(got[2].marker);
  EXPECT_EQ(got[1].timestamp, 9000u);
  EXPECT_EQ(got[1].ext.abs_capture_time, capture.abs_capture_time);
  EXPECT_EQ(got[0].ssrc, tx->ssrc());
  EXPECT_EQ(got[0].payload.size(), 1200u);
  EXPECT_TRUE(std::all_of(got[0].payload.span().begin(), got[0].payload.span().end(), [](auto b) { return b == 7; }));
  EXPECT_TRUE(got[0].ext.transport_cc.has_value());
  auto audio_in = Loopback::all<RtpPacket>(net.a_events());
  EXPECT_EQ(audio_in[0].mid, audio);
  EXPECT_EQ(audio_in[0].pt, 111);
  EXPECT_EQ(audio_in[0].payload.size(), 80u);

  // Payload types lookups for the peer.
  const Media* vm = net.b().media(video);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->payload_types().front(), 96);  // default table: VP8 first among video entries
  EXPECT_FALSE(net.b().negotiated().empty());
  EXPECT_NE(net.b().stream_rx(video), nullptr);
}

TEST(Engine, SimulcastLayersAreDemuxedByRid) {
  Loopback net;
  Mid video;
  net.negotiate([&](SdpChanges& c) {
    video = c.add_media(MediaKind::Video, Direction::SendOnly, SimulcastSend{{Rid("q"), Rid("h"), Rid("f")}});
  });
  ASSERT_TRUE(net.run_until([&] { return net.connected(); }, 10s));
  EXPECT_EQ(net.a().stream_tx(video), nullptr);  // only per layer
  for (const char* r : {"q", "h", "f"}) {
    auto* tx = net.a().stream_tx(video, Rid(r));
    ASSERT_NE(tx, nullptr) << r;
    ASSERT_TRUE(tx->write_rtp(96, 1, 0, net.now(), true, {}, true, payload_of(r[0], 100)));
  }
  ASSERT_TRUE(net.run_until([&] { return Loopback::all<RtpPacket>(net.b_events()).size() == 3; }, 1s));
  std::vector<std::string> rids;
  for (const auto& p : Loopback::all<RtpPacket>(net.b_events())) {
    ASSERT_TRUE(p.rid);
    EXPECT_EQ(p.payload.span()[0], p.rid->view()[0]);
    rids.push_back(p.rid->str());
  }
  EXPECT_EQ(rids, (std::vector<std::string>{"q", "h", "f"}));
  EXPECT_NE(net.b().stream_rx(video, Rid("h")), nullptr);
  const auto* m = net.b().media(video);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->direction(), Direction::RecvOnly);
  EXPECT_EQ(m->rids().size(), 3u);
}

TEST(Engine, FingerprintMismatchEndsTheConnection) {
  Loopback net;
  net.negotiate([&](SdpChanges& c) { c.add_media(MediaKind::Video, Direction::SendRecv); },
                [](std::string& answer) {
                  auto at = answer.find("a=fingerprint:sha-256 ") + 22;
                  answer[at] = answer[at] == 'A' ? 'B' : 'A';
                });
  net.run_until([&] { return !net.a().is_alive(); }, 10s);
  EXPECT_FALSE(net.a().is_alive());
  EXPECT_FALSE(net.connected());
  ASSERT_FALSE(net.errors.empty());
  EXPECT_EQ(net.errors.front(), "remote fingerprint does not match");
}

TEST(Engine, CloseNotifyEndsTheOtherSide) {
  Loopback net;
  net.negotiate([&](SdpChanges& c) { c.add_media(MediaKind::Audio, Direction::SendRecv); });
  ASSERT_TRUE(net.run_until([&] { return net.connected(); }, 10s));
  net.a().close();
  EXPECT_FALSE(net.a().is_alive());
  ASSERT_TRUE(net.run_until([&] { return !net.b().is_alive(); }, 1s));
}

TEST(Engine, LostConsentEndsTheConnection) {
  Loopback net;
  net.negotiate([&](SdpChanges& c) { c.add_media(MediaKind::Audio, Direction::SendRecv); });
  ASSERT_TRUE(net.run_until([&] { return net.connected(); }, 10s));
  net.drop = [](const Transmit&) { return true; };
  ASSERT_TRUE(net.run_until([&] { return !net.a().is_alive(); }, 60s));
  auto states = Loopback::all<IceConnectionStateChange>(net.a_events());
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2].state, IceConnectionState::Disconnected);
  EXPECT_EQ(states.back().state, IceConnectionState::Failed);
}

TEST(Engine, AcceptsOnlyItsOwnTraffic) {
  Loopback net;
  net.negotiate([&](SdpChanges& c) { c.add_media(MediaKind::Audio, Direction::SendRecv); });
  auto stray = Datagram::parse(std::vector<std::uint8_t>(20, 0x80));
  ASSERT_TRUE(stray);
  EXPECT_FALSE(net.a().accepts(Receive{addr("127.0.0.1:9999"), addr("127.0.0.1:10001"), std::move(*stray)}));
  auto from_peer = Datagram::parse(std::vector<std::uint8_t>(20, 0x80));
  EXPECT_TRUE(net.a().accepts(Receive{addr("127.0.0.1:10002"), addr("127.0.0.1:10001"), std::move(*from_peer)}));
}

TEST(Engine, SecondOfferIsRefused) {
  Loopback net;
  net.negotiate([&](SdpChanges& c) { c.add_media(MediaKind::Audio, Direction::SendRecv); });
  auto again = net.a().sdp_changes();
  again.add_media(MediaKind::Video, Direction::SendOnly);
  auto applied = again.apply();
  ASSERT_TRUE(applied);
  auto r = net.b().accept_offer(applied->first);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "renegotiation is not supported");
  EXPECT_FALSE(net.a().sdp_changes().apply());
}

}  // namespace
}  // namespace zorvane::rtc
