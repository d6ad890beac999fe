// Simulcast between two engines: layers told apart by mid and rid, keyframe requests and repairs per layer.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "rtc/engine/engine.hpp"
#include "rtc/engine/test_loopback.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;
using testing::Loopback;
using testing::payload_of;
using testing::wire_rtp;

constexpr std::uint8_t kEngineSimulcastVp8 = 96;
constexpr std::uint8_t kVp8Rtx = 97;

struct Layer {
  Mid mid;
  Rid rid;
  friend auto operator<=>(const Layer&, const Layer&) = default;
};

// A sends two simulcast video m-lines to B: three layers on the first, two on the second, under the same rid
// names, so only mid and rid together tell a layer; the payload type alone names no m-line either.
struct SimulcastCall {
  Loopback net;
  Mid first, second;
  std::vector<Layer> layers;

  SimulcastCall() {
    net.negotiate([&](SdpChanges& c) {
      first = c.add_media(MediaKind::Video, Direction::SendOnly, SimulcastSend{{Rid("q"), Rid("h"), Rid("f")}});
      second = c.add_media(MediaKind::Video, Direction::SendOnly, SimulcastSend{{Rid("q"), Rid("h")}});
    });
    EXPECT_TRUE(net.run_until([&] { return net.connected(); }, 10s));
    layers = {{first, "q"}, {first, "h"}, {first, "f"}, {second, "q"}, {second, "h"}};
  }

  StreamTx& tx(const Layer& l) { return *net.a().stream_tx(l.mid, l.rid); }
  StreamRx* rx(const Layer& l) { return net.b().stream_rx(l.mid, l.rid); }
  // Each layer's payload is filled with its own index plus one.
  std::uint8_t fill(const Layer& l) const {
    return static_cast<std::uint8_t>(std::find(layers.begin(), layers.end(), l) - layers.begin() + 1);
  }

  // `count` packets on every layer, one round every 10 ms.
  void send(std::uint64_t first_seq, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      for (const auto& l : layers)
        EXPECT_TRUE(tx(l).write_rtp(kEngineSimulcastVp8, first_seq + i,
                                    static_cast<std::uint32_t>((first_seq + i) * 900), net.now(), true, {}, true,
                                    payload_of(fill(l), 200)));
      net.run_until([] { return false; }, 10ms);
    }
  }
  void idle(Duration d) {
    net.run_until([] { return false; }, d);
  }

  // Sequence numbers B delivered per layer.
  std::map<Layer, std::multiset<std::uint16_t>> delivered() {
    std::map<Layer, std::multiset<std::uint16_t>> out;
    for (const auto& p : Loopback::all<RtpPacket>(net.b_events()))
      if (p.rid) out[{p.mid, *p.rid}].insert(p.seq);
    return out;
  }
};

TEST(EngineSimulcast, LayersOfTwoMidsWithTheSameRidsStayApart) {
  SimulcastCall call;
  for (const auto& l : call.layers)
    ASSERT_NE(call.net.a().stream_tx(l.mid, l.rid), nullptr) << l.mid.str() << "/" << l.rid.str();
  call.send(1, 5);
  call.idle(50ms);

  const auto got = Loopback::all<RtpPacket>(call.net.b_events());
  ASSERT_EQ(got.size(), 5u * call.layers.size());
  for (const auto& p : got) {
    ASSERT_TRUE(p.rid);
    const Layer l{p.mid, *p.rid};
    ASSERT_NE(std::find(call.layers.begin(), call.layers.end(), l), call.layers.end())
        << p.mid.str() << "/" << p.rid->str();
    EXPECT_EQ(p.ssrc, call.tx(l).ssrc());
    EXPECT_EQ(p.pt, kEngineSimulcastVp8);
    EXPECT_EQ(p.payload.span()[0], call.fill(l));
  }
  std::set<std::uint32_t> ssrcs;
  for (const auto& [layer, seqs] : call.delivered()) {
    EXPECT_EQ(seqs, (std::multiset<std::uint16_t>{1, 2, 3, 4, 5})) << layer.mid.str() << "/" << layer.rid.str();
    ASSERT_NE(call.rx(layer), nullptr);
    EXPECT_EQ(call.rx(layer)->ssrc(), call.tx(layer).ssrc());
    ssrcs.insert(call.rx(layer)->ssrc());
  }
  EXPECT_EQ(ssrcs.size(), call.layers.size());

  auto added = Loopback::all<MediaAdded>(call.net.b_events());
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].simulcast, (std::vector<Rid>{"q", "h", "f"}));
  EXPECT_EQ(added[1].simulcast, (std::vector<Rid>{"q", "h"}));
}

struct KeyframeCase {
  const char* name;
  std::vector<std::size_t> asked;  // indices into the call's layers
  KeyframeKind kind;
};

class SimulcastKeyframes : public ::testing::TestWithParam<KeyframeCase> {};

TEST_P(SimulcastKeyframes, ReachTheSenderNamingOnlyTheLayersAskedFor) {
  const auto& c = GetParam();
  SimulcastCall call;
  call.send(1, 3);
  std::set<Layer> asked;
  for (const auto i : c.asked) {
    const Layer& l = call.layers.at(i);
    ASSERT_NE(call.rx(l), nullptr);
    call.rx(l)->request_keyframe(c.kind);
    asked.insert(l);
  }
  ASSERT_TRUE(call.net.run_until(
      [&] { return Loopback::all<KeyframeRequest>(call.net.a_events()).size() >= asked.size(); }, 200ms));
  call.idle(1500ms);  // regular reports follow; none may repeat or widen the request

  std::set<Layer> requested;
  const auto requests = Loopback::all<KeyframeRequest>(call.net.a_events());
  for (const auto& r : requests) {
    ASSERT_TRUE(r.rid);
    EXPECT_EQ(r.kind, c.kind);
    requested.insert({r.mid, *r.rid});
  }
  EXPECT_EQ(requests.size(), asked.size());
  EXPECT_EQ(requested, asked);
  for (const auto& l : call.layers) {
    const bool was_asked = asked.contains(l);
    EXPECT_EQ(call.rx(l)->plis_sent(), was_asked ? 1u : 0u) << l.mid.str() << "/" << l.rid.str();
    EXPECT_EQ(call.tx(l).plis_received(), was_asked ? 1u : 0u) << l.mid.str() << "/" << l.rid.str();
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, SimulcastKeyframes,
                         ::testing::Values(KeyframeCase{"pli_lowest_layer_of_first_mid", {0}, KeyframeKind::Pli},
                                           KeyframeCase{"fir_rid_shared_with_first_mid", {3}, KeyframeKind::Fir},
                                           KeyframeCase{"pli_two_layers_at_once", {1, 4}, KeyframeKind::Pli},
                                           KeyframeCase{"fir_two_layers_at_once", {2, 3}, KeyframeKind::Fir}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EngineSimulcast, LostPacketOfALayerIsRepairedOnThatLayersRtx) {
  SimulcastCall call;
  const Layer h{call.first, "h"};
  const Layer second_q{call.second, "q"};
  // One packet of each of two layers is lost once; everything else arrives.
  std::set<std::pair<std::uint32_t, std::uint16_t>> to_drop = {{call.tx(h).ssrc(), 4}, {call.tx(second_q).ssrc(), 6}};
  std::set<std::uint32_t> rtx_ssrcs;
  call.net.drop = [&](const Transmit& t) {
    auto w = wire_rtp(t);
    if (!w) return false;
    if (w->pt == kVp8Rtx) rtx_ssrcs.insert(w->ssrc);
    return to_drop.erase({w->ssrc, w->seq}) > 0;
  };
  call.send(1, 10);
  call.idle(300ms);
  EXPECT_TRUE(to_drop.empty());

  for (const auto& [layer, seqs] : call.delivered())
    EXPECT_EQ(seqs, (std::multiset<std::uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}))
        << layer.mid.str() << "/" << layer.rid.str();
  EXPECT_EQ(call.delivered().size(), call.layers.size());
  // The repairs travelled on the RTX SSRC of their own layer and came out as that layer's media.
  ASSERT_TRUE(call.tx(h).rtx_ssrc());
  ASSERT_TRUE(call.tx(second_q).rtx_ssrc());
  EXPECT_EQ(rtx_ssrcs, (std::set<std::uint32_t>{*call.tx(h).rtx_ssrc(), *call.tx(second_q).rtx_ssrc()}));
  for (const auto& l : call.layers) {
    const bool repaired = l == h || l == second_q;
    EXPECT_EQ(call.rx(l)->rtx_ssrc(), repaired ? call.tx(l).rtx_ssrc() : std::nullopt)
        << l.mid.str() << "/" << l.rid.str();
    EXPECT_EQ(call.tx(l).rtx_packets_sent(), repaired ? 1u : 0u) << l.mid.str() << "/" << l.rid.str();
  }
  for (const auto& p : Loopback::all<RtpPacket>(call.net.b_events())) {
    const Layer l{p.mid, *p.rid};
    if ((l == h && p.seq == 4) || (l == second_q && p.seq == 6)) {
      EXPECT_EQ(p.pt, kEngineSimulcastVp8);
      EXPECT_EQ(p.ssrc, call.tx(l).ssrc());
      EXPECT_EQ(p.payload.size(), 200u);
      EXPECT_EQ(p.payload.span()[0], call.fill(l));
    }
  }
}

}  // namespace
}  // namespace zorvane::rtc
