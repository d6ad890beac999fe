#include <gtest/gtest.h>

#include <map>
#include <set>

#include "interop_support.hpp"
#include "rtc/base/seq.hpp"

namespace zorvane::rtc::interop {
namespace {

using namespace std::chrono_literals;

struct Counters {
  int rtp_in = 0;
  int connected = 0;
  int peer_frames = 0;
};

class Webrtcbin : public Isolated {};

TEST_F(Webrtcbin, ItOffersVp8AndWeAnswerAndEchoIt) {
  PeerProcess peer({"/usr/bin/python3", kHere + "/webrtcbin_peer.py", "offer"});
  ASSERT_TRUE(peer.running());
  Driver d(program_config());
  Counters n;
  std::optional<Mid> video;
  std::uint64_t echo_seq = 1000;
  auto on_peer = [&](const nlohmann::json& j) {
    const auto type = j["type"].get<std::string>();
    if (type == "offer") {
      answer_peer_offer(d.engine(), peer, j);
    } else if (type == "candidate") {
      add_candidate(d.engine(), j);
    } else if (type == "report") {
      n.peer_frames = j["frames"].get<int>();
    }
  };
  auto on_event = [&](Event& e) {
    if (std::holds_alternative<Connected>(e)) ++n.connected;
    if (auto* m = std::get_if<MediaAdded>(&e); m && m->kind == MediaKind::Video) video = m->mid;
    if (auto* p = std::get_if<RtpPacket>(&e)) {
      ++n.rtp_in;
      // Send its own frames back: webrtcbin decodes what our engine packetized headers for.
      if (auto* tx = d.engine().stream_tx(p->mid))
        (void)tx->write_rtp(p->pt, echo_seq++, p->timestamp, Clock::now(), p->marker, {}, true, p->payload);
    }
  };
  const bool ok = d.run(
      peer, on_peer, on_event, [&] { return n.rtp_in >= 90 && n.peer_frames >= 30; }, 30s);
  EXPECT_TRUE(ok) << "rtp in " << n.rtp_in << ", frames decoded by webrtcbin " << n.peer_frames;
  EXPECT_EQ(n.connected, 1);
  EXPECT_TRUE(video);
  EXPECT_EQ(d.engine().dtls_role(), DtlsRole::Client);
  EXPECT_FALSE(d.engine().ice_controlling());
  for (const auto& e : d.errors)
    ADD_FAILURE() << e;
}

TEST_F(Webrtcbin, WeOfferRecvonlyVideoAndItAnswers) {
  PeerProcess peer({"/usr/bin/python3", kHere + "/webrtcbin_peer.py", "answer"});
  ASSERT_TRUE(peer.running());
  Driver d(program_config());
  Counters n;
  auto changes = d.engine().sdp_changes();
  const Mid video = changes.add_media(MediaKind::Video, Direction::RecvOnly);
  auto applied = changes.apply();
  ASSERT_TRUE(applied);
  std::optional<PendingOffer> pending = std::move(applied->second);
  peer.send({{"type", "offer"}, {"sdp", applied->first.to_sdp_string()}});
  std::set<std::uint8_t> pts;
  auto on_peer = [&](const nlohmann::json& j) {
    const auto type = j["type"].get<std::string>();
    if (type == "answer") {
      accept_peer_answer(d.engine(), std::move(*pending), j);
    } else if (type == "candidate") {
      add_candidate(d.engine(), j);
    }
  };
  auto on_event = [&](Event& e) {
    if (std::holds_alternative<Connected>(e)) ++n.connected;
    if (auto* p = std::get_if<RtpPacket>(&e)) {
      ++n.rtp_in;
      EXPECT_EQ(p->mid, video);
      pts.insert(p->pt);
    }
  };
  const bool ok = d.run(
      peer, on_peer, on_event, [&] { return n.rtp_in >= 90; }, 30s);
  EXPECT_TRUE(ok) << "rtp in " << n.rtp_in;
  EXPECT_EQ(n.connected, 1);
  EXPECT_EQ(pts, (std::set<std::uint8_t>{96}));
  EXPECT_TRUE(d.engine().ice_controlling());
  ASSERT_NE(d.engine().media(video), nullptr);
  EXPECT_EQ(d.engine().media(video)->payload(96)->codec, Codec::VP8);
  for (const auto& e : d.errors)
    ADD_FAILURE() << e;
}

class Chromium : public Webrtcbin {};

TEST_F(Chromium, ItSendsItsFakeCameraAndWeReceive) {
  PeerProcess peer({"/usr/bin/python3", kHere + "/chromium_peer.py", "send"});
  ASSERT_TRUE(peer.running());
  Driver d(program_config());
  std::map<std::string, int> rtp_by_kind;
  int connected = 0;
  std::string cipher;
  std::map<Mid, MediaKind> kinds;
  auto on_peer = [&](const nlohmann::json& j) {
    const auto type = j["type"].get<std::string>();
    if (type == "offer") {
      answer_peer_offer(d.engine(), peer, j);
    } else if (type == "report") {
      if (j.contains("error")) ADD_FAILURE() << j["error"].get<std::string>();
      if (j.contains("srtpCipher") && j["srtpCipher"].is_string()) cipher = j["srtpCipher"].get<std::string>();
    }
  };
  auto on_event = [&](Event& e) {
    if (std::holds_alternative<Connected>(e)) ++connected;
    if (auto* m = std::get_if<MediaAdded>(&e)) kinds[m->mid] = m->kind;
    if (auto* p = std::get_if<RtpPacket>(&e)) ++rtp_by_kind[kinds[p->mid] == MediaKind::Video ? "video" : "audio"];
  };
  const bool ok = d.run(
      peer, on_peer, on_event, [&] { return rtp_by_kind["video"] >= 90 && rtp_by_kind["audio"] >= 20; }, 40s);
  EXPECT_TRUE(ok) << "video " << rtp_by_kind["video"] << ", audio " << rtp_by_kind["audio"];
  EXPECT_EQ(connected, 1);
  // Chromium serves DTLS here and picks AES-CM from our list.
  EXPECT_EQ(d.engine().srtp_profile(), SrtpProfile::Aes128CmSha1_80);
  EXPECT_EQ(cipher, "SRTP_AES128_CM_HMAC_SHA1_80");
  for (const auto& e : d.errors)
    ADD_FAILURE() << e;
}

TEST_F(Chromium, WeSendVp8AndItDecodesFrames) {
  UdpSocket rtp_in;
  PeerProcess source({"/usr/bin/gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=ball", "!",
                      "video/x-raw,width=320,height=240,framerate=30/1", "!", "vp8enc", "deadline=1",
                      "keyframe-max-dist=30", "!", "rtpvp8pay", "pt=96", "mtu=1100", "!", "udpsink", "host=127.0.0.1",
                      "port=" + std::to_string(rtp_in.local().port())});
  ASSERT_TRUE(source.running());
  PeerProcess peer({"/usr/bin/python3", kHere + "/chromium_peer.py", "receive"});
  ASSERT_TRUE(peer.running());
  Config config = program_config();
  // Offer VP8 alone so that Chromium's answer cannot settle on another codec.
  config.clear_codecs().enable_vp8().enable_opus();
  Driver d(config);
  auto changes = d.engine().sdp_changes();
  const Mid video = changes.add_media(MediaKind::Video, Direction::SendOnly);
  auto applied = changes.apply();
  ASSERT_TRUE(applied);
  std::optional<PendingOffer> pending = std::move(applied->second);
  peer.send({{"type", "offer"}, {"sdp", applied->first.to_sdp_string()}});
  int connected = 0;
  int frames = 0;
  std::string role, cipher;
  auto on_peer = [&](const nlohmann::json& j) {
    const auto type = j["type"].get<std::string>();
    if (type == "answer") {
      accept_peer_answer(d.engine(), std::move(*pending), j);
    } else if (type == "report") {
      if (j.contains("error")) ADD_FAILURE() << j["error"].get<std::string>();
      if (j.contains("framesDecoded")) frames = j["framesDecoded"].get<int>();
      if (j.contains("dtlsRole") && j["dtlsRole"].is_string()) role = j["dtlsRole"].get<std::string>();
      if (j.contains("srtpCipher") && j["srtpCipher"].is_string()) cipher = j["srtpCipher"].get<std::string>();
    }
  };
  SeqExtender seq;
  auto on_event = [&](Event& e) {
    if (std::holds_alternative<Connected>(e)) ++connected;
  };
  auto done = [&] {
    // Forward the test pipeline's packets once the connection is up.
    while (auto pkt = rtp_in.receive()) {
      auto h = parse_rtp(pkt->bytes, ExtensionMap{});
      auto* tx = d.engine().stream_tx(video);
      if (!h || !tx || !connected) continue;
      auto payload = SharedBytes(std::move(pkt->bytes), h->header_len, h->payload_len);
      (void)tx->write_rtp(96, seq.extend(h->seq), h->timestamp, Clock::now(), h->marker, {}, true, std::move(payload));
    }
    return frames >= 30;
  };
  const bool ok = d.run(peer, on_peer, on_event, done, 40s);
  EXPECT_TRUE(ok) << "frames decoded by Chromium: " << frames;
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(role, "client");  // its answer took a=setup:active
  // As the DTLS server we choose, and GCM comes first.
  EXPECT_EQ(d.engine().srtp_profile(), SrtpProfile::AeadAes128Gcm);
  EXPECT_EQ(cipher, "SRTP_AEAD_AES_128_GCM");
  for (const auto& e : d.errors)
    ADD_FAILURE() << e;
}

}  // namespace
}  // namespace zorvane::rtc::interop
