#include "rtc/engine/engine.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "rtc/engine/test_loopback.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;
using testing::addr;
using testing::Loopback;
using testing::payload_of;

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
