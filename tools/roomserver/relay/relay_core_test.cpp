// The relay core between real engines joined in memory: a host publishing three rungs and viewers on our own
// peer client, in virtual time (or real time where data channels need it).
#include "relay/relay_core.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "client/peer_drive.hpp"
#include "client/peer_media.hpp"
#include "client/peer_sdp.hpp"
#include "client/rtc_config.hpp"
#include "protocol/control.hpp"
#include "rtc/base/random.hpp"
#include "rtc/engine/test_bare_peer.hpp"
#include "rtc/rtp/rtcp.hpp"
#include "rtc/streams/streams.hpp"
#include "rtc/stun/stun.hpp"

namespace zorvane::roomserver::relay {
namespace {

using namespace std::chrono_literals;

constexpr SessionId kHost = 1;
const std::vector<protocol::Layer> kCoreLayers = {{.rid = "720", .width = 1280, .height = 720, .kbps = 2500},
                                              {.rid = "360", .width = 640, .height = 360, .kbps = 600},
                                              {.rid = "180", .width = 320, .height = 180, .kbps = 150}};

rtc::SocketAddr addr(const char* s) {
  return *rtc::SocketAddr::parse(s);
}

std::optional<rtc::Instant> wake_of(const rtc::Output& out) {
  if (auto* wake = std::get_if<rtc::Wake>(&out)) return wake->at;
  return std::nullopt;
}

// One member's side: our peer client on an address of its own, and what it received.
struct Side {
  Side(rtc::Config config, rtc::SocketAddr a, rtc::Instant now) : address(a), peer(config.build(now), nullptr, a) {
    peer.engine.add_local_candidate(*rtc::Candidate::host(a, "udp"));
  }
  rtc::SocketAddr address;
  client::Peer peer;
  std::vector<rtc::RtpPacket> rtp;
  std::vector<rtc::Instant> rtp_at;  // when each of `rtp` arrived
  std::vector<std::pair<client::ChannelSlot, std::vector<std::uint8_t>>> frames;
  std::vector<rtc::KeyframeRequest> keyframe_requests;
  std::vector<rtc::EgressBitrateEstimate> estimates;
  std::optional<rtc::Instant> wake;
  bool connected = false;
  // Datagrams to the relay that are lost, and datagrams from it.
  std::function<bool(const rtc::Transmit&)> drop_in;
  std::function<bool(const rtc::Transmit&)> drop_out;
};

// A viewer whose far end is the engine's own parts (test_bare_peer.hpp) with its leg's real keys: it sends what
// our peer client never writes, RTP of invented SSRCs and picture-loss reports at any rate.
struct BareSide {
  BareSide(rtc::SocketAddr a, std::shared_ptr<const rtc::Certificate> c, rtc::Instant now)
      : address(a), cert(c), peer(client::build_rtc(true).dtls_cert(c).build(now), nullptr, a) {
    peer.engine.add_local_candidate(*rtc::Candidate::host(a, "udp"));
  }
  rtc::SocketAddr address;
  std::shared_ptr<const rtc::Certificate> cert;
  client::Peer peer;  // only for its offer and identity; the bare peer speaks for it
  std::optional<rtc::testing::BarePeer> bare;
  bool keyed() const { return bare && bare->srtp; }
};

class Rig {
 public:
  explicit Rig(bool real_time = false, CoreSettings settings = {})
      : real_time_(real_time),
        now_(real_time ? rtc::Clock::now() : rtc::Instant{} + 1000s),
        core_(std::move(settings), [this](const rtc::Transmit& t) { from_relay_.push_back(t); }) {}

  rtc::Instant now() const { return now_; }
  RelayCore& core() { return core_; }
  Side& host() { return *host_; }
  Side& viewer(SessionId id) { return *viewers_.at(id); }

  void publish(std::vector<protocol::Layer> layers = kCoreLayers, bool audio = true, bool low_latency = false) {
    host_ = std::make_unique<Side>(client::build_rtc(true), addr("10.0.0.2:5000"), now_);
    std::vector<rtc::Rid> rids;
    for (const auto& l : layers)
      rids.push_back(*rtc::Rid::from(l.rid));
    if (layers.size() < 2) rids.clear();
    auto offer = client::create_offer(host_->peer, rtc::Direction::SendOnly, audio, rids);
    ASSERT_TRUE(offer);
    auto answer = core_.open_publishing(kHost, *offer, layers, low_latency, relay_, now_);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(client::accept_answer(host_->peer, *answer));
  }

  void watch(SessionId viewer, std::optional<std::uint32_t> max_height = std::nullopt) {
    const auto a = viewer_address(viewer);
    auto side = std::make_unique<Side>(client::build_rtc(true), a, now_);
    auto offer = client::create_offer(side->peer, rtc::Direction::RecvOnly, true, {});
    ASSERT_TRUE(offer);
    auto answer = core_.open_viewer(kHost, viewer, *offer, max_height, relay_, now_);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(client::accept_answer(side->peer, answer->sdp));
    viewers_[viewer] = std::move(side);
  }

  // A viewer at the address `watch` would give it, whose far end is a bare peer.
  void watch_bare(SessionId viewer) {
    auto side = std::make_unique<BareSide>(viewer_address(viewer), *rtc::Certificate::generate(), now_);
    auto offer = client::create_offer(side->peer, rtc::Direction::RecvOnly, true, {});
    ASSERT_TRUE(offer);
    auto answer = core_.open_viewer(kHost, viewer, *offer, std::nullopt, relay_, now_);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(client::accept_answer(side->peer, answer->sdp));
    rtc::Engine* leg = core_.viewer_engine(kHost, viewer);
    ASSERT_NE(leg, nullptr);
    side->bare.emplace(side->peer.engine, *leg, side->cert, side->address, relay_);
    bares_[viewer] = std::move(side);
  }
  BareSide& bare(SessionId id) { return *bares_.at(id); }
  // A datagram from `from` to the relay, now.
  void inject(const rtc::SocketAddr& from, std::vector<std::uint8_t> bytes) {
    core_.receive(from, std::move(bytes), now_);
  }
  static rtc::SocketAddr viewer_address(SessionId viewer) {
    return rtc::SocketAddr::v4({10, 0, 0, static_cast<std::uint8_t>(10 + viewer)}, 6000);
  }
  const rtc::SocketAddr& relay_address() const { return relay_; }

  // Runs the network until `done` or `limit` passes.
  bool run(const std::function<bool()>& done, rtc::Duration limit) {
    const auto end = now_ + limit;
    for (int guard = 0; guard < 1'000'000; ++guard) {
      pump();
      if (done()) return true;
      if (now_ >= end) return false;
      rtc::Instant next = end;
      auto consider = [&](std::optional<rtc::Instant> t) {
        if (t) next = std::min(next, *t);
      };
      consider(core_.next_wake());
      for (auto* s : sides())
        consider(s->wake);
      // A bare peer's DTLS keeps its own timers: it is looked at every 10 ms.
      if (!bares_.empty()) consider(now_ + 10ms);
      if (real_time_) {
        std::this_thread::sleep_until(std::min(next, rtc::Clock::now() + 5ms));
        now_ = std::max(now_, rtc::Clock::now());
      } else {
        now_ = std::max(now_, next);
      }
      core_.timeout(now_);
      for (auto* s : sides())
        if (s->wake && *s->wake <= now_) (void)s->peer.engine.handle_timeout(now_);
    }
    return false;
  }
  bool connected() {
    for (auto* s : sides())
      if (!s->connected) return false;
    return true;
  }
  // Moves time on while the sides keep talking.
  void advance(rtc::Duration d) {
    run([] { return false; }, d);
  }

  // A video packet of `rung` from the host: H.264, its payload marked with the rung and a counter.
  void send_video(std::size_t rung, bool key, std::uint32_t ts, rtc::Instant wallclock) {
    auto& peer = host_->peer;
    const auto& mid = *peer.video_mid;
    const auto rid = kCoreLayers.size() > 1 ? std::optional(*rtc::Rid::from(kCoreLayers[rung].rid)) : std::nullopt;
    auto* tx = peer.engine.stream_tx(mid, rid);
    ASSERT_NE(tx, nullptr);
    const std::uint8_t pt = peer.engine.media(mid)->spec().payloads.front().pt;
    std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(key ? 0x65 : 0x41), static_cast<std::uint8_t>(rung),
                                      static_cast<std::uint8_t>(counter_ >> 8), static_cast<std::uint8_t>(counter_)};
    payload.resize(200, 0x5a);
    ++counter_;
    rtc::ExtensionValues ext;
    ext.abs_capture_time = rtc::AbsCaptureTime{capture_ntp(wallclock), std::nullopt};
    ASSERT_TRUE(
        tx->write_rtp(pt, video_seq_[rung]++, ts, wallclock, true, ext, true, rtc::SharedBytes(std::move(payload))));
  }
  void send_audio(std::uint32_t ts, rtc::Instant wallclock) {
    auto& peer = host_->peer;
    auto* tx = peer.engine.stream_tx(*peer.audio_mid, std::nullopt);
    ASSERT_NE(tx, nullptr);
    rtc::ExtensionValues ext;
    ext.abs_capture_time = rtc::AbsCaptureTime{capture_ntp(wallclock), std::nullopt};
    ASSERT_TRUE(tx->write_rtp(111, audio_seq_++, ts, wallclock, false, ext, true,
                              rtc::SharedBytes(std::vector<std::uint8_t>(80, 0x11))));
  }
  // The capture instant as the packets say it: NTP of the instant, whatever its epoch.
  static std::uint64_t capture_ntp(rtc::Instant t) { return rtc::ntp_of(t); }

 private:
  std::vector<Side*> sides() {
    std::vector<Side*> out;
    if (host_) out.push_back(host_.get());
    for (auto& [id, v] : viewers_)
      out.push_back(v.get());
    return out;
  }

  void drain(Side& s) {
    for (;;) {
      auto out = s.peer.engine.poll_output();
      if (!out) continue;
      if (auto* t = std::get_if<rtc::Transmit>(&*out)) {
        if (s.drop_in && s.drop_in(*t)) continue;
        auto bytes = std::move(t->contents);
        core_.receive(s.address, std::move(bytes), now_);
        continue;
      }
      if (auto* ev = std::get_if<rtc::Event>(&*out)) {
        if (std::holds_alternative<rtc::Connected>(*ev)) s.connected = true;
        if (auto* p = std::get_if<rtc::RtpPacket>(ev)) {
          s.rtp.push_back(std::move(*p));
          s.rtp_at.push_back(now_);
        }
        if (auto* o = std::get_if<rtc::ChannelOpen>(ev)) client::note_channel_open(s.peer, o->id, o->label);
        if (auto* d = std::get_if<rtc::ChannelData>(ev))
          if (auto slot = client::channel_role(s.peer, d->id)) s.frames.emplace_back(*slot, d->bytes);
        if (auto* k = std::get_if<rtc::KeyframeRequest>(ev)) s.keyframe_requests.push_back(*k);
        if (auto* e = std::get_if<rtc::EgressBitrateEstimate>(ev)) s.estimates.push_back(*e);
        continue;
      }
      s.wake = wake_of(*out);
      return;
    }
  }

  void pump() {
    for (int round = 0; round < 100; ++round) {
      for (auto* s : sides())
        drain(*s);
      for (auto& [id, b] : bares_) {
        std::vector<rtc::Transmit> out;
        b->bare->step(now_, out);
        for (auto& t : out)
          core_.receive(t.source, std::move(t.contents), now_);
      }
      if (from_relay_.empty()) return;
      auto out = std::exchange(from_relay_, {});
      for (auto& t : out) {
        if (auto b = std::find_if(bares_.begin(), bares_.end(),
                                  [&](const auto& e) { return e.second->address == t.destination; });
            b != bares_.end()) {
          b->second->bare->receive(now_, t);
          continue;
        }
        for (auto* s : sides()) {
          if (s->address != t.destination) continue;
          if (s->drop_out && s->drop_out(t)) break;
          auto d = rtc::Datagram::parse(std::move(t.contents));
          if (!d) break;
          rtc::Receive r{t.source, t.destination, std::move(*d)};
          if (s->peer.engine.accepts(r)) (void)s->peer.engine.handle_receive(now_, std::move(r));
          break;
        }
      }
    }
  }

  bool real_time_;
  rtc::Instant now_;
  rtc::SocketAddr relay_ = addr("10.0.0.1:8787");
  std::vector<rtc::Transmit> from_relay_;
  RelayCore core_;
  std::unique_ptr<Side> host_;
  std::map<SessionId, std::unique_ptr<Side>> viewers_;
  std::map<SessionId, std::unique_ptr<BareSide>> bares_;
  std::map<std::size_t, std::uint64_t> video_seq_;
  std::uint64_t audio_seq_ = 0;
  std::uint16_t counter_ = 0;
};

std::vector<const rtc::RtpPacket*> video_of(const Side& s) {
  std::vector<const rtc::RtpPacket*> out;
  for (const auto& p : s.rtp)
    if (s.peer.video_mid && p.mid == *s.peer.video_mid) out.push_back(&p);
  return out;
}

// Sends a frame per rung every 33 ms (a keyframe every `key_every` frames) for `frames` frames.
void stream(Rig& rig, int frames, int key_every, std::uint32_t& ts) {
  for (int f = 0; f < frames; ++f) {
    for (std::size_t rung = 0; rung < kCoreLayers.size(); ++rung)
      rig.send_video(rung, f % key_every == 0, ts, rig.now());
    ts += 2970;
    rig.advance(33ms);
  }
}

TEST(RelayCore, EachViewerGetsItsRungOnOneSsrcAndSwitchesAtAKeyframe) {
  Rig rig;
  rig.publish();
  rig.watch(2);
  rig.watch(3, 360);
  ASSERT_TRUE(rig.run([&] { return rig.connected(); }, 10s));
  std::uint32_t ts = 1000;
  stream(rig, 10, 5, ts);
  auto a = video_of(rig.viewer(2));
  auto b = video_of(rig.viewer(3));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  for (const auto* p : a)
    EXPECT_EQ(p->payload.span()[1], 0) << "the uncapped viewer gets the top rung";
  for (const auto* p : b)
    EXPECT_EQ(p->payload.span()[1], 1) << "the capped viewer gets the 360 rung";
  EXPECT_EQ(a.front()->payload.span()[0], 0x65) << "a new viewer starts at a keyframe";

  const auto before = a.size();
  ASSERT_EQ(rig.core().set_max_height(kHost, 2, 360, rig.now()), std::optional<std::size_t>(1));
  stream(rig, 10, 5, ts);
  a = video_of(rig.viewer(2));
  std::size_t switched = 0;
  for (std::size_t i = before; i < a.size(); ++i)
    if (a[i]->payload.span()[1] == 1) {
      switched = i;
      break;
    }
  ASSERT_GT(switched, 0u);
  EXPECT_EQ(a[switched]->payload.span()[0], 0x65) << "the first packet of the new rung starts a keyframe";
  for (std::size_t i = 1; i < a.size(); ++i) {
    EXPECT_EQ(a[i]->ssrc, a[0]->ssrc);
    EXPECT_EQ(a[i]->seq_ext, a[i - 1]->seq_ext + 1) << "at " << i;
    EXPECT_GE(static_cast<std::int32_t>(a[i]->timestamp - a[i - 1]->timestamp), 0) << "at " << i;
  }
  for (std::size_t i = switched; i < a.size(); ++i)
    EXPECT_EQ(a[i]->payload.span()[1], 1);
  EXPECT_NE(a[0]->ssrc, b[0]->ssrc);
}

struct KeyFrameCase {
  std::string name;
  bool low_latency;
};

class RelayKeyFrame : public ::testing::TestWithParam<KeyFrameCase> {};

TEST_P(RelayKeyFrame, ReachesTheViewerAsItArrivedNotSpreadAgain) {
  Rig rig;
  rig.publish(kCoreLayers, true, GetParam().low_latency);
  rig.watch(2);
  ASSERT_TRUE(rig.run([&] { return rig.connected(); }, 10s));
  // A key frame of some 40 kB on the wire, as the host's limiter lets it go: all at once.
  constexpr std::size_t kPackets = 150;
  for (std::size_t i = 0; i < kPackets; ++i)
    rig.send_video(0, true, 1000, rig.now());
  rig.advance(500ms);
  const Side& viewer = rig.viewer(2);
  std::vector<rtc::Instant> at;
  for (std::size_t i = 0; i < viewer.rtp.size(); ++i)
    if (viewer.rtp[i].mid == *viewer.peer.video_mid) at.push_back(viewer.rtp_at[i]);
  ASSERT_EQ(at.size(), kPackets);
  // The viewer's pacer at 2.5 times its estimate would spread these over some 45 ms.
  EXPECT_LE(at.back() - at.front(), 2ms);
}

INSTANTIATE_TEST_SUITE_P(Modes, RelayKeyFrame,
                         ::testing::Values(KeyFrameCase{"remote_control", true}, KeyFrameCase{"share", false}),
                         [](const auto& info) { return info.param.name; });

TEST(RelayCore, AViewersPictureLossAsksTheHostForItsRung) {
  Rig rig;
  rig.publish();
  rig.watch(2, 360);
  ASSERT_TRUE(rig.run([&] { return rig.connected(); }, 10s));
  std::uint32_t ts = 1000;
  stream(rig, 3, 1, ts);
  rig.advance(200ms);
  rig.host().keyframe_requests.clear();
  ASSERT_TRUE(client::request_keyframe(rig.viewer(2).peer));
  rig.advance(100ms);
  ASSERT_EQ(rig.host().keyframe_requests.size(), 1u);
  EXPECT_EQ(rig.host().keyframe_requests[0].rid, rtc::Rid::from("360"));
}

TEST(RelayCore, ViewerNacksAreAnsweredFromTheRelayNotTheHost) {
  Rig rig;
  rig.publish();
  rig.watch(2);
  ASSERT_TRUE(rig.run([&] { return rig.connected(); }, 10s));
  std::uint32_t ts = 1000;
  stream(rig, 2, 100, ts);
  auto& v = rig.viewer(2);
  const std::uint8_t pt = v.peer.engine.media(*v.peer.video_mid)->spec().payloads.front().pt;
  int n = 0;
  // Every tenth video packet towards the viewer is lost on the way; retransmissions are not.
  v.drop_out = [&](const rtc::Transmit& t) {
    const auto& b = t.contents;
    return b.size() > 12 && (b[1] & 0x7f) == pt && ++n % 10 == 0;
  };
  stream(rig, 40, 100, ts);
  rig.advance(500ms);
  ASSERT_GT(n, 20);
  auto got = video_of(v);
  std::set<std::uint64_t> numbers;
  for (const auto* p : got)
    numbers.insert(p->seq_ext);
  EXPECT_EQ(numbers.size(), *numbers.rbegin() - *numbers.begin() + 1) << "every lost packet was repaired";
  auto* leg = rig.core().viewer_engine(kHost, 2);
  ASSERT_NE(leg, nullptr);
  auto* relay_tx = leg->stream_tx(*v.peer.video_mid);
  ASSERT_NE(relay_tx, nullptr);
  EXPECT_GT(relay_tx->nacks_received(), 0u);
  for (const auto& l : kCoreLayers) {
    auto* tx = rig.host().peer.engine.stream_tx(*rig.host().peer.video_mid, rtc::Rid::from(l.rid));
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(tx->nacks_received(), 0u) << "the host is never asked for what the relay has";
  }
}

TEST(RelayCore, ReportsPlaceAudioAndVideoAtOneOffsetFromTheHostsClock) {
  Rig rig;
  rig.publish();
  rig.watch(2);
  ASSERT_TRUE(rig.run([&] { return rig.connected(); }, 10s));
  std::uint32_t vts = 1000;
  std::uint32_t ats = 500;
  for (int i = 0; i < 150; ++i) {
    const auto t = rig.now();
    if (i % 3 == 0) rig.send_video(0, i % 30 == 0, vts, t);
    rig.send_audio(ats, t);
    vts += 900;
    ats += 480;
    rig.advance(10ms);
  }
  // For each packet the viewer has a relay report for: where the report puts its timestamp, minus where the
  // host captured it.
  auto offsets = [](const Side& s, bool video, std::uint32_t clock) {
    std::vector<double> out;
    for (const auto& p : s.rtp) {
      if ((p.mid == *s.peer.video_mid) != video || !p.last_sr || !p.ext.abs_capture_time) continue;
      const auto ticks = static_cast<std::int32_t>(p.timestamp - p.last_sr->rtp_time);
      const double reported = static_cast<double>(p.last_sr->ntp) / 4294967296.0 + double(ticks) / clock;
      const double captured = static_cast<double>(p.ext.abs_capture_time->ntp) / 4294967296.0;
      out.push_back(reported - captured);
    }
    return out;
  };
  auto v = offsets(rig.viewer(2), true, 90000);
  auto a = offsets(rig.viewer(2), false, 48000);
  ASSERT_GT(v.size(), 5u);
  ASSERT_GT(a.size(), 5u);
  for (double x : v)
    EXPECT_NEAR(x, v.back(), 0.001);
  for (double x : a)
    EXPECT_NEAR(x, v.back(), 0.001);
}

TEST(RelayCore, ControlFramesAreStampedRoutedAndKeepTheirChannel) {
  Rig rig(true);
  rig.publish();
  rig.watch(2);
  rig.watch(3);
  ASSERT_TRUE(rig.run([&] { return rig.connected(); }, 20s));
  auto open = [&](Side& s) {
    return s.peer.channels[0] && s.peer.channels[0]->open && s.peer.channels[1] && s.peer.channels[1]->open;
  };
  ASSERT_TRUE(rig.run([&] { return open(rig.host()) && open(rig.viewer(2)) && open(rig.viewer(3)); }, 20s));

  const auto ping = protocol::control::encode(protocol::control::Ping{.seq = 1, .sent_us = 5});
  const auto forged = protocol::control::frame_with_sender(
      3, protocol::control::encode(protocol::control::KeyDown{.seq = 1, .scancode = 30, .extended = false}));
  ASSERT_TRUE(client::write_channel(rig.viewer(2).peer, client::ChannelSlot::Control, ping).value_or(false));
  ASSERT_TRUE(client::write_channel(rig.viewer(2).peer, client::ChannelSlot::Control, forged).value_or(false));
  const auto pong = protocol::control::encode(protocol::control::Pong{.seq = 1, .echo_us = 5, .reply_us = 6});
  const auto stats = protocol::control::encode(protocol::control::HostStats{});
  auto& host = rig.host().peer;
  ASSERT_TRUE(client::write_channel(host, client::ChannelSlot::Control, protocol::control::frame_with_sender(2, pong))
                  .value_or(false));
  ASSERT_TRUE(
      client::write_channel(host, client::ChannelSlot::ControlLossy, protocol::control::frame_with_sender(0, stats))
          .value_or(false));
  ASSERT_TRUE(client::write_channel(host, client::ChannelSlot::Control, protocol::control::frame_with_sender(99, pong))
                  .value_or(false));
  ASSERT_TRUE(rig.run(
      [&] {
        return rig.viewer(3).frames.size() >= 1 && rig.viewer(2).frames.size() >= 2 && rig.host().frames.size() >= 1;
      },
      10s));
  rig.advance(300ms);

  // The viewer's ping reaches the host behind the viewer's id; the forged frame, if it passed, too.
  ASSERT_FALSE(rig.host().frames.empty());
  for (const auto& [slot, bytes] : rig.host().frames) {
    ASSERT_GE(bytes.size(), 8u);
    std::uint64_t id = 0;
    for (std::size_t i = 0; i < 8; ++i)
      id |= std::uint64_t{bytes[i]} << (8 * i);
    EXPECT_EQ(id, 2u);
  }
  EXPECT_EQ(std::vector<std::uint8_t>(rig.host().frames[0].second.begin() + 8, rig.host().frames[0].second.end()),
            ping);
  // The pong to 2 reaches only 2, bare; the statistics to 0 reach both on the lossy channel; 99 reaches nobody.
  using Frame = std::pair<client::ChannelSlot, std::vector<std::uint8_t>>;
  EXPECT_EQ(rig.viewer(2).frames,
            (std::vector<Frame>{{client::ChannelSlot::Control, pong}, {client::ChannelSlot::ControlLossy, stats}}));
  EXPECT_EQ(rig.viewer(3).frames, (std::vector<Frame>{{client::ChannelSlot::ControlLossy, stats}}));
}

// What the relay tells the host it may send, in the host's terms: the top rung's rate on a clean path, however
// little the host's own rates say, and the uplink cap scaled to the top rung's share of the ladder.
struct RembCase {
  const char* name;
  std::optional<std::uint32_t> cap_kbps;
  double drop;  // share of the host's datagrams lost on the way to the relay
  double expected_bps;
};

class RelayRemb : public ::testing::TestWithParam<RembCase> {};

TEST_P(RelayRemb, TellsTheHostItsRate) {
  const auto& c = GetParam();
  CoreSettings settings;
  settings.max_uplink_kbps = c.cap_kbps;
  Rig rig(false, settings);
  rig.publish();
  rig.watch(2);
  ASSERT_TRUE(rig.run([&] { return rig.connected(); }, 10s));
  std::mt19937 random(7);
  rig.host().drop_in = [&](const rtc::Transmit&) { return std::bernoulli_distribution(c.drop)(random); };
  std::uint32_t ts = 1000;
  stream(rig, 150, 30, ts);
  std::vector<double> rembs;
  for (const auto& e : rig.host().estimates)
    if (e.kind == rtc::BitrateEstimateKind::Remb) rembs.push_back(e.bits_per_second);
  // About once a second over five seconds.
  EXPECT_GE(rembs.size(), 3u);
  EXPECT_LE(rembs.size(), 7u);
  for (double bps : rembs)
    EXPECT_NEAR(bps, c.expected_bps, c.expected_bps * 0.002);  // the mantissa rounds down
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayRemb,
                         ::testing::Values(RembCase{"clean", std::nullopt, 0.0, 2'500'000},
                                           RembCase{"light_loss_keeps_the_rates", std::nullopt, 0.05, 2'500'000},
                                           // (1000 − 64 audio) × 2500 ÷ (2500 + 600 + 150)
                                           RembCase{"uplink_cap", 1000, 0.0, 720'000},
                                           RembCase{"cap_above_the_ladder_leaves_the_top_rate", 20000, 0.0, 2'500'000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RelayCore, ALegThatNeverConnectsIsLostAfterItsLimit) {
  Rig rig(
      false,
      CoreSettings{
          .max_uplink_kbps = std::nullopt, .connect_limit = 15s, .disconnected_limit = 10s, .certificate = nullptr});
  rig.publish();
  ASSERT_TRUE(rig.run([&] { return rig.host().connected; }, 10s));
  rig.watch(2);
  // ICE gets through, DTLS never does: the leg never connects.
  rig.viewer(2).drop_in = [](const rtc::Transmit& t) {
    return !t.contents.empty() && t.contents[0] >= 20 && t.contents[0] <= 63;
  };
  rig.advance(14s);
  for (const auto& r : rig.core().take_reports())
    EXPECT_FALSE(std::holds_alternative<LegLost>(r)) << std::get<LegLost>(r).member;
  rig.advance(2s);
  bool lost = false;
  for (const auto& r : rig.core().take_reports())
    if (auto* l = std::get_if<LegLost>(&r)) lost = l->member == 2;
  EXPECT_TRUE(lost);
  EXPECT_EQ(rig.core().leg_count(), 1u);
}

// A media node that dies says nothing: after `drop_all` no datagram leaves the relay for any leg, and no leg is
// left. Closing every leg in order, by contrast, tells each far end at once.
TEST(RelayCore, DroppingEveryLegSendsNothingToTheirFarEnds) {
  for (const bool silent : {true, false}) {
    Rig rig;
    rig.publish();
    rig.watch(2);
    ASSERT_TRUE(rig.run([&] { return rig.connected(); }, 10s));
    std::size_t heard = 0;
    auto count = [&](const rtc::Transmit&) {
      ++heard;
      return true;
    };
    rig.host().drop_out = count;
    rig.viewer(2).drop_out = count;
    if (silent) {
      rig.core().drop_all();
    } else {
      rig.core().close_all();
    }
    rig.advance(1s);
    EXPECT_EQ(rig.core().leg_count(), 0u);
    if (silent) {
      EXPECT_EQ(heard, 0u);
    } else {
      EXPECT_GT(heard, 0u) << "a closed leg tells its far end";
    }
  }
}

// A connectivity check from `from` naming `username`, with MESSAGE-INTEGRITY under `key` when one is given.
std::vector<std::uint8_t> check(const std::string& username, std::optional<std::string> key) {
  rtc::stun::TransactionId id{};
  rtc::random_bytes(id);
  rtc::stun::MessageBuilder b(rtc::stun::kBinding, rtc::stun::Class::Request, id);
  b.add_text(rtc::stun::attr::kUsername, username);
  b.add_u32(rtc::stun::attr::kPriority, 1853817087);
  b.add_u64(rtc::stun::attr::kIceControlling, 7);
  if (!key) return b.finish(std::nullopt, true);
  return b.finish(rtc::stun::as_bytes(*key), true);
}

const rtc::Media* video_media(const rtc::Engine& engine) {
  for (const rtc::Media* m : engine.all_media())
    if (!m->application() && m->kind() == rtc::MediaKind::Video) return m;
  return nullptr;
}

bool lost(const std::vector<CoreReport>& reports) {
  return std::any_of(reports.begin(), reports.end(),
                     [](const CoreReport& r) { return std::holds_alternative<LegLost>(r); });
}

TEST(RelayCore, ChecksClaimingALegBindNoSourceAndANewViewerAtAClaimedAddressPlays) {
  Rig rig;
  rig.publish();
  rig.watch(2);
  ASSERT_TRUE(rig.run([&] { return rig.connected(); }, 10s));
  const auto before = rig.core().source_count();
  // Viewer 2 knows its leg: the relay's fragment and password came in its answer.
  const auto& relay_ice = rig.core().viewer_engine(kHost, 2)->local_ice_credentials();
  const std::string username = relay_ice.ufrag + ":" + rig.viewer(2).peer.engine.local_ice_credentials().ufrag;
  const SessionId next = 3;
  const auto claimed = Rig::viewer_address(next);
  // First the address the next viewer will use, then thousands more: without the password, with a wrong one, and
  // with the leg's own.
  std::vector<rtc::SocketAddr> sources{claimed};
  for (std::uint32_t i = 0; i < 3000; ++i)
    sources.push_back(
        rtc::SocketAddr::v4({10, 9, static_cast<std::uint8_t>(i / 250), static_cast<std::uint8_t>(i % 250)},
                            static_cast<std::uint16_t>(20000 + i)));
  for (const auto& from : sources) {
    rig.inject(from, check(username, std::nullopt));
    rig.inject(from, check(username, std::string("senha-errada-de-24-letras")));
  }
  EXPECT_EQ(rig.core().source_count(), before) << "a check without the leg's password proves nothing";
  for (const auto& from : sources)
    rig.inject(from, check(username, relay_ice.pwd));
  EXPECT_LE(rig.core().source_count(), before + kMaxSourcesPerLeg) << "a leg speaks from a few addresses";

  // The next viewer, at the address claimed first, connects and plays from a keyframe.
  rig.watch(next);
  ASSERT_TRUE(rig.run([&] { return rig.connected(); }, 10s)) << "the new viewer never connected";
  std::uint32_t ts = 1000;
  stream(rig, 10, 5, ts);
  auto got = video_of(rig.viewer(next));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front()->payload.span()[0], 0x65);
  EXPECT_FALSE(video_of(rig.viewer(2)).empty()) << "the claimant's own viewing goes on";
  EXPECT_FALSE(lost(rig.core().take_reports()));
}

TEST(RelayCore, AnSsrcSprayOnAViewerLegLeavesNoStateAndTheOtherLegsPlay) {
  Rig rig;
  rig.publish();
  rig.watch(2);
  rig.watch_bare(3);
  ASSERT_TRUE(rig.run([&] { return rig.connected() && rig.bare(3).keyed(); }, 10s));
  std::uint32_t ts = 1000;
  stream(rig, 3, 3, ts);
  const auto legs = rig.core().leg_count();
  const auto sources = rig.core().source_count();
  rtc::Engine* leg = rig.core().viewer_engine(kHost, 3);
  ASSERT_NE(leg, nullptr);
  auto& bare = *rig.bare(3).bare;
  constexpr std::uint32_t kFirst = 0x30000000;
  constexpr std::uint32_t kSpray = 20000;
  // The payload type of the leg's own video: the packets would be media, had the leg taken any.
  const std::uint8_t pt = video_media(*leg)->spec().payloads.front().pt;
  for (std::uint32_t i = 0; i < kSpray; ++i)
    rig.inject(bare.here, rtc::testing::bare_rtp(bare, pt, static_cast<std::uint16_t>(i), kFirst + i));
  std::uint32_t held = 0;
  for (std::uint32_t i = 0; i < kSpray; ++i)
    held += leg->holds_inbound_ssrc(kFirst + i) ? 1 : 0;
  EXPECT_EQ(held, 0u) << "the relay keeps nothing for media a viewer sends";
  EXPECT_EQ(rig.core().leg_count(), legs);
  EXPECT_EQ(rig.core().source_count(), sources);

  const auto had = video_of(rig.viewer(2)).size();
  stream(rig, 30, 10, ts);
  EXPECT_GT(video_of(rig.viewer(2)).size(), had + 20) << "the other viewer still gets its pictures";
  EXPECT_FALSE(lost(rig.core().take_reports())) << "no leg was lost";
}

struct PliCase {
  const char* name;
  bool low_latency;
  int flooders;
  rtc::Duration spacing;  // what one viewer may ask for
  friend void PrintTo(const PliCase& c, std::ostream* os) { *os << c.name; }
};

class RelayPliFlood : public ::testing::TestWithParam<PliCase> {};

// A picture-loss report every 2 ms from each flooding viewer for 5 s: the host hears one per viewer per spacing at
// most, and never more than one per rung per 100 ms however many viewers ask. Counted, in virtual time.
TEST_P(RelayPliFlood, TheHostHearsAViewersRequestsWithinItsBudget) {
  const auto& c = GetParam();
  Rig rig;
  rig.publish(kCoreLayers, true, c.low_latency);
  rig.watch(2);
  for (int i = 0; i < c.flooders; ++i)
    rig.watch_bare(static_cast<SessionId>(3 + i));
  ASSERT_TRUE(rig.run(
      [&] {
        if (!rig.connected()) return false;
        for (int i = 0; i < c.flooders; ++i)
          if (!rig.bare(static_cast<SessionId>(3 + i)).keyed()) return false;
        return true;
      },
      10s));
  std::uint32_t ts = 1000;
  stream(rig, 45, 15, ts);
  rig.host().keyframe_requests.clear();
  constexpr int kReports = 2500;
  // Each flooder starts its share of the spacing after the one before, so that their budgets do not coincide.
  const auto stagger = c.spacing / c.flooders / 2ms;
  for (int n = 0; n < kReports; ++n) {
    for (int i = 0; i < c.flooders; ++i) {
      if (n < i * stagger) continue;
      const auto viewer = static_cast<SessionId>(3 + i);
      rtc::Engine* leg = rig.core().viewer_engine(kHost, viewer);
      ASSERT_NE(leg, nullptr);
      auto& bare = *rig.bare(viewer).bare;
      const auto* video = leg->stream_tx(video_media(*leg)->mid());
      ASSERT_NE(video, nullptr);
      const auto sender = static_cast<std::uint32_t>(0x0b0b0000u + viewer);
      std::vector<std::uint8_t> rtcp;
      rtc::write_rtcp(rtcp, rtc::ReceiverReport{sender, {}});
      rtc::write_rtcp(rtcp, rtc::Pli{sender, video->ssrc()});
      ASSERT_TRUE(bare.srtp->protect_rtcp(rtcp));
      rig.inject(bare.here, std::move(rtcp));
    }
    rig.advance(2ms);
  }
  const auto flood = std::chrono::duration_cast<rtc::Duration>(kReports * 2ms);
  const auto per_viewer = static_cast<std::size_t>(flood / c.spacing) + 1;
  const auto per_rung = static_cast<std::size_t>(flood / KeyframeThrottle::kInterval) + 1;
  const auto budget = std::min(per_rung, per_viewer * static_cast<std::size_t>(c.flooders));
  const auto heard = rig.host().keyframe_requests.size();
  EXPECT_LE(heard, budget);
  EXPECT_GE(heard, budget - 2) << "a viewer's requests within its budget are honoured";
  // The viewer beside them kept its pictures.
  const auto had = video_of(rig.viewer(2)).size();
  stream(rig, 15, 15, ts);
  EXPECT_GT(video_of(rig.viewer(2)).size(), had);
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, RelayPliFlood,
    ::testing::Values(PliCase{"one_viewer_once_a_second", false, 1, Forwarder::kViewerRequestSpacing},
                      PliCase{"two_viewers_each_once_a_second", false, 2, Forwarder::kViewerRequestSpacing},
                      PliCase{"remote_control_every_100ms", true, 1, Forwarder::kLowLatencyRequestSpacing},
                      // 50 ms apart, each within its own budget: the rung's 100 ms hold them to one.
                      PliCase{"remote_control_two_viewers_share_the_rung", true, 2,
                              Forwarder::kLowLatencyRequestSpacing}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::roomserver::relay
