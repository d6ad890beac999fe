#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "rtc/engine/engine.hpp"
#include "rtc/engine/test_channels.hpp"
#include "rtc/engine/test_loopback.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;
using testing::Loopback;

using testing::control;
using testing::control_lossy;

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// Channel handles by label, as the ChannelOpen events of one side named them; ours and the other side's.
std::multimap<std::string, ChannelId> opened(const std::vector<Event>& events) {
  std::multimap<std::string, ChannelId> out;
  for (const auto& o : Loopback::all<ChannelOpen>(events))
    out.emplace(o.label, o.id);
  return out;
}

// Both sides create "control" and "control-lossy"; A offers, B answers and creates its own without an offer.
struct ChannelPair {
  // usrsctp retransmits by the wall clock: this runs in real time.
  Loopback net{Loopback::RealTime{}};
  std::map<std::string, ChannelId> a_own, b_own;

  ChannelPair() {
    net.negotiate([&](SdpChanges& c) {
      a_own["control"] = c.add_channel(control());
      a_own["control-lossy"] = c.add_channel(control_lossy());
    });
    auto b_changes = net.b().sdp_changes();
    b_own["control"] = b_changes.add_channel(control());
    b_own["control-lossy"] = b_changes.add_channel(control_lossy());
  }

  bool all_open() {
    return Loopback::all<ChannelOpen>(net.a_events()).size() == 4 &&
           Loopback::all<ChannelOpen>(net.b_events()).size() == 4;
  }
};

// The channel the other side opened under `label`.
ChannelId remote_of(const std::multimap<std::string, ChannelId>& opened, const std::map<std::string, ChannelId>& own,
                    const std::string& label) {
  auto [from, to] = opened.equal_range(label);
  for (auto it = from; it != to; ++it)
    if (it->second != own.at(label)) return it->second;
  return 0;
}

TEST(EngineChannels, BothSidesOpenExchangeAndClose) {
  ChannelPair p;
  auto& net = p.net;
  ASSERT_TRUE(net.run_until([&] { return p.all_open(); }, 10s));
  EXPECT_TRUE(net.errors.empty()) << net.errors.front();

  const auto a_opened = opened(net.a_events());
  const auto b_opened = opened(net.b_events());
  for (const char* label : {"control", "control-lossy"}) {
    EXPECT_EQ(a_opened.count(label), 2u) << label;
    EXPECT_EQ(b_opened.count(label), 2u) << label;
    EXPECT_NE(remote_of(a_opened, p.a_own, label), 0u) << label;
    EXPECT_NE(remote_of(b_opened, p.b_own, label), 0u) << label;
  }
  // Every handle on one side is distinct: the remote's channels take ids from the same counter as ours.
  std::set<ChannelId> ids;
  for (const auto& [label, id] : a_opened)
    ids.insert(id);
  EXPECT_EQ(ids.size(), 4u);

  // One message each way on each of the four channels.
  for (const char* label : {"control", "control-lossy"}) {
    auto* a = net.a().channel(p.a_own[label]);
    auto* b = net.b().channel(p.b_own[label]);
    ASSERT_NE(a, nullptr) << label;
    ASSERT_NE(b, nullptr) << label;
    EXPECT_EQ(a->write(true, bytes_of(std::string("from a on ") + label)), true);
    EXPECT_EQ(b->write(false, bytes_of(std::string("from b on ") + label)), true);
  }
  ASSERT_TRUE(net.run_until(
      [&] {
        return Loopback::all<ChannelData>(net.a_events()).size() == 2 &&
               Loopback::all<ChannelData>(net.b_events()).size() == 2;
      },
      5s));
  for (const char* label : {"control", "control-lossy"}) {
    const ChannelId at_b = remote_of(b_opened, p.b_own, label);
    const ChannelId at_a = remote_of(a_opened, p.a_own, label);
    bool b_got = false, a_got = false;
    for (const auto& d : Loopback::all<ChannelData>(net.b_events()))
      if (d.id == at_b) {
        b_got = true;
        EXPECT_TRUE(d.binary);
        EXPECT_EQ(d.bytes, bytes_of(std::string("from a on ") + label));
      }
    for (const auto& d : Loopback::all<ChannelData>(net.a_events()))
      if (d.id == at_a) {
        a_got = true;
        EXPECT_FALSE(d.binary);
        EXPECT_EQ(d.bytes, bytes_of(std::string("from b on ") + label));
      }
    EXPECT_TRUE(b_got) << label;
    EXPECT_TRUE(a_got) << label;
  }

  // Larger than the whole budget: refused whole, nothing sent.
  auto* a_control = net.a().channel(p.a_own["control"]);
  ASSERT_NE(a_control, nullptr);
  const std::size_t before = a_control->buffered_amount();
  auto refused = a_control->write(true, std::vector<std::uint8_t>(200000, 1));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(a_control->buffered_amount(), before);

  // Closing the connection closes every channel on both sides.
  net.a().close();
  EXPECT_EQ(net.a().channel(p.a_own["control"]), nullptr);
  ASSERT_TRUE(net.run_until(
      [&] {
        return Loopback::all<ChannelClose>(net.a_events()).size() == 4 &&
               Loopback::all<ChannelClose>(net.b_events()).size() == 4;
      },
      5s));
  EXPECT_EQ(net.b().channel(p.b_own["control"]), nullptr);
}

TEST(EngineChannels, LargeMessageTravelsInDatagramsThatFitThePath) {
  ChannelPair p;
  auto& net = p.net;
  ASSERT_TRUE(net.run_until([&] { return p.all_open(); }, 10s));
  std::size_t largest = 0;
  net.drop = [&](const Transmit& t) {
    largest = std::max(largest, t.contents.size());
    return false;
  };
  auto* a = net.a().channel(p.a_own["control"]);
  ASSERT_NE(a, nullptr);
  std::vector<std::uint8_t> message(100000);
  for (std::size_t i = 0; i < message.size(); ++i)
    message[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(a->write(true, message), true);
  EXPECT_EQ(a->buffered_amount(), message.size());

  const ChannelId at_b = remote_of(opened(net.b_events()), p.b_own, "control");
  ASSERT_TRUE(net.run_until(
      [&] {
        return Loopback::has<ChannelData>(net.b_events()) && Loopback::has<ChannelBufferedAmountLow>(net.a_events());
      },
      10s));
  auto got = Loopback::all<ChannelData>(net.b_events());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, at_b);
  EXPECT_EQ(got[0].bytes, message);
  EXPECT_EQ(a->buffered_amount(), 0u);
  EXPECT_EQ(Loopback::all<ChannelBufferedAmountLow>(net.a_events()).front().id, p.a_own["control"]);
  // A 1200-byte IPv6 datagram leaves 1152 bytes of UDP payload for the DTLS record.
  EXPECT_GT(largest, 1000u);
  EXPECT_LE(largest, 1152u);
}

TEST(EngineChannels, OfferAnnouncesTheSctpPortAndMessageSize) {
  Loopback net;
  auto changes = net.a().sdp_changes();
  changes.add_channel(control());
  auto applied = changes.apply();
  ASSERT_TRUE(applied);
  const auto text = applied->first.to_sdp_string();
  EXPECT_NE(text.find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel"), std::string::npos) << text;
  EXPECT_NE(text.find("a=sctp-port:5000"), std::string::npos);
  EXPECT_NE(text.find("a=max-message-size:262144"), std::string::npos);
}

}  // namespace
}  // namespace zorvane::rtc
