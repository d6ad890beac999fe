// usrsctp judges retransmission by the wall clock, so these tests run two associations in real time.
#include "rtc/sctp/channels.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "rtc/base/bytes.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kChunkData = 0;
constexpr std::uint8_t kChunkInit = 1;

struct DataChunk {
  std::uint32_t tsn;
  std::uint16_t stream;
  std::uint32_t ppid;
  bool unordered;
};

struct Chunks {
  std::vector<std::uint8_t> types;
  std::vector<DataChunk> data;
};

// The chunks of one SCTP packet, as the test's own reading of RFC 9260 section 3.
Chunks chunks_of(std::span<const std::uint8_t> packet) {
  Chunks out;
  std::size_t pos = 12;
  while (pos + 4 <= packet.size()) {
    const std::uint8_t type = packet[pos];
    const std::uint8_t flags = packet[pos + 1];
    const std::size_t len = get_u16(&packet[pos + 2]);
    if (len < 4 || pos + len > packet.size()) break;
    out.types.push_back(type);
    if (type == kChunkData && len >= 16)
      out.data.push_back(
          {get_u32(&packet[pos + 4]), get_u16(&packet[pos + 8]), get_u32(&packet[pos + 12]), (flags & 0x04) != 0});
    pos += (len + 3) & ~std::size_t{3};
  }
  return out;
}

bool carries_user_data(std::span<const std::uint8_t> packet) {
  for (const auto& d : chunks_of(packet).data)
    if (d.ppid != ppid::kDcep) return true;
  return false;
}

// CRC-32C bit by bit (RFC 9260 appendix B), independent of usrsctp's table-driven one.
std::uint32_t crc32c(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xffffffff;
  for (auto b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i)
      crc = (crc >> 1) ^ (0x82f63b78 & (0u - (crc & 1)));
  }
  return ~crc;
}

std::vector<std::uint8_t> numbered(std::uint32_t n, std::size_t size) {
  std::vector<std::uint8_t> m(size, static_cast<std::uint8_t>(n));
  put_u32(m.data(), n);
  return m;
}

DataChannelParams labelled(std::string label) {
  DataChannelParams p;
  p.label = std::move(label);
  return p;
}
DataChannelParams control() {
  return labelled("control");
}
DataChannelParams control_lossy() {
  auto p = labelled("control-lossy");
  p.ordered = false;
  p.reliability = DataChannelReliability::MaxRetransmits;
  return p;
}

DtlsRole other(DtlsRole r) {
  return r == DtlsRole::Client ? DtlsRole::Server : DtlsRole::Client;
}

// Two connections joined in memory, with a drop shim on each direction.
struct Link {
  Channels a;
  Channels b;
  std::function<bool(std::span<const std::uint8_t>)> drop_a_to_b;
  std::function<bool(std::span<const std::uint8_t>)> drop_b_to_a;
  std::vector<std::vector<std::uint8_t>> wire_a_to_b;  // every packet a sent, dropped or not
  std::vector<sctp::ChannelEvent> events_a;
  std::vector<sctp::ChannelEvent> events_b;
  bool hold_b = false;  // b not started yet: its packets wait

  void start(DtlsRole role_a) {
    ASSERT_TRUE(a.start(role_a, Clock::now()).has_value());
    ASSERT_TRUE(b.start(other(role_a), Clock::now()).has_value());
  }

  void pump() {
    const auto now = Clock::now();
    a.handle_timeout(now);
    b.handle_timeout(now);
    for (bool moved = true; moved;) {
      moved = false;
      while (auto p = a.poll_transmit()) {
        moved = true;
        wire_a_to_b.push_back(*p);
        if (!(drop_a_to_b && drop_a_to_b(*p))) b.handle_packet(now, *p);
      }
      while (auto p = b.poll_transmit()) {
        moved = true;
        if (!(drop_b_to_a && drop_b_to_a(*p))) a.handle_packet(now, *p);
      }
    }
    while (auto e = a.poll_event())
      events_a.push_back(std::move(*e));
    while (auto e = b.poll_event())
      events_b.push_back(std::move(*e));
  }

  // Pumps in real time until `done`; the limit only keeps a broken build from hanging.
  bool run_until(const std::function<bool()>& done, Duration limit = 30s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      pump();
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  void settle(Duration d) {
    const auto end = Clock::now() + d;
    run_until([&] { return Clock::now() >= end; }, d + 1s);
  }
};

template <class T>
std::vector<T> of(const std::vector<sctp::ChannelEvent>& events) {
  std::vector<T> out;
  for (const auto& e : events)
    if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
  return out;
}

std::optional<ChannelId> channel_opened(const std::vector<sctp::ChannelEvent>& events, std::string_view label) {
  for (const auto& o : of<sctp::ChannelOpen>(events))
    if (o.label == label) return o.id;
  return std::nullopt;
}

std::vector<std::vector<std::uint8_t>> received(const std::vector<sctp::ChannelEvent>& events, ChannelId id) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& d : of<sctp::ChannelData>(events))
    if (d.id == id) out.push_back(d.bytes);
  return out;
}

struct ParityCase {
  const char* name;
  DtlsRole role_a;
  std::uint16_t first_a;
  std::uint16_t first_b;
};

class ChannelParity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(ChannelParity, StreamIdsFollowTheDtlsRole) {
  const auto& c = GetParam();
  Link link;
  // Handles exist before the role is known and stay the same once the channels open.
  const ChannelId mine = link.a.create(control());
  const ChannelId theirs = link.b.create(labelled("from-b"));
  EXPECT_FALSE(link.a.stream_id(mine).has_value());
  EXPECT_FALSE(link.a.is_open(mine));
  link.start(c.role_a);
  ASSERT_TRUE(link.run_until(
      [&] { return channel_opened(link.events_a, "from-b") && channel_opened(link.events_b, "control"); }));

  EXPECT_EQ(channel_opened(link.events_a, "control"), mine);
  EXPECT_EQ(channel_opened(link.events_b, "from-b"), theirs);
  EXPECT_EQ(link.a.stream_id(mine), c.first_a);
  EXPECT_EQ(link.b.stream_id(theirs), c.first_b);
  const ChannelId remote_at_a = *channel_opened(link.events_a, "from-b");
  const ChannelId remote_at_b = *channel_opened(link.events_b, "control");
  EXPECT_NE(remote_at_a, mine);
  EXPECT_EQ(link.a.stream_id(remote_at_a), c.first_b);
  EXPECT_EQ(link.b.stream_id(remote_at_b), c.first_a);

  // A channel made once the association is up takes the next id of the same parity.
  const ChannelId later = link.a.create(labelled("later"));
  ASSERT_TRUE(link.run_until([&] { return channel_opened(link.events_b, "later").has_value(); }));
  EXPECT_EQ(link.a.stream_id(later), c.first_a + 2);

  const std::vector<std::uint8_t> hello = {'h', 'i'};
  ASSERT_EQ(link.a.write(mine, true, hello), true);
  ASSERT_EQ(link.b.write(theirs, false, hello), true);
  ASSERT_TRUE(link.run_until(
      [&] { return !received(link.events_b, remote_at_b).empty() && !received(link.events_a, remote_at_a).empty(); }));
  EXPECT_EQ(received(link.events_b, remote_at_b).front(), hello);
  EXPECT_TRUE(of<sctp::ChannelData>(link.events_b).front().binary);
  EXPECT_EQ(received(link.events_a, remote_at_a).front(), hello);
  EXPECT_FALSE(of<sctp::ChannelData>(link.events_a).front().binary);
}

INSTANTIATE_TEST_SUITE_P(Channels, ChannelParity,
                         ::testing::Values(ParityCase{"a_is_dtls_client", DtlsRole::Client, 0, 1},
                                           ParityCase{"a_is_dtls_server", DtlsRole::Server, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both control channels open and acknowledged, ready for traffic.
struct ControlLink : Link {
  ChannelId control_a = 0;
  ChannelId lossy_a = 0;
  ChannelId control_b = 0;
  ChannelId lossy_b = 0;

  void open() {
    control_a = a.create(control());
    lossy_a = a.create(control_lossy());
    start(DtlsRole::Client);
    ASSERT_TRUE(
        run_until([&] { return channel_opened(events_b, "control") && channel_opened(events_b, "control-lossy"); }));
    control_b = *channel_opened(events_b, "control");
    lossy_b = *channel_opened(events_b, "control-lossy");
    // Lets the ACKs and the acknowledgements of the OPEN messages come back.
    ASSERT_TRUE(run_until([&] { return a.buffered_amount() == 0; }));
    settle(100ms);
  }
};

TEST(Channels, ControlIsOrderedAndCompleteUnderDrops) {
  ControlLink link;
  link.open();
  int user_packets = 0;
  link.drop_a_to_b = [&](std::span<const std::uint8_t> p) { return carries_user_data(p) && ++user_packets % 4 == 0; };
  const std::size_t first_packet = link.wire_a_to_b.size();
  constexpr std::uint32_t kMessages = 200;
  for (std::uint32_t i = 0; i < kMessages; ++i)
    ASSERT_EQ(link.a.write(link.control_a, true, numbered(i, 300)), true);
  ASSERT_TRUE(link.run_until([&] { return received(link.events_b, link.control_b).size() == kMessages; }));

  const auto got = received(link.events_b, link.control_b);
  for (std::uint32_t i = 0; i < kMessages; ++i)
    ASSERT_EQ(got[i], numbered(i, 300)) << "message " << i;
  std::multiset<std::uint32_t> tsns;
  for (std::size_t i = first_packet; i < link.wire_a_to_b.size(); ++i)
    for (const auto& d : chunks_of(link.wire_a_to_b[i]).data) {
      EXPECT_FALSE(d.unordered);
      tsns.insert(d.tsn);
    }
  std::set<std::uint32_t> unique(tsns.begin(), tsns.end());
  EXPECT_GT(tsns.size(), unique.size()) << "the dropped packets must have been sent again";
  ASSERT_TRUE(link.run_until([&] { return link.a.buffered_amount() == 0; }));
}

TEST(Channels, ControlLossyIsUnorderedAndNeverResent) {
  ControlLink link;
  link.open();
  int user_packets = 0;
  link.drop_a_to_b = [&](std::span<const std::uint8_t> p) { return carries_user_data(p) && ++user_packets % 4 == 0; };
  const std::size_t first_packet = link.wire_a_to_b.size();
  constexpr std::uint32_t kMessages = 200;
  for (std::uint32_t i = 0; i < kMessages; ++i)
    ASSERT_EQ(link.a.write(link.lossy_a, true, numbered(i, 300)), true);
  // Every message is acknowledged or abandoned; nothing else is on its way.
  ASSERT_TRUE(link.run_until([&] { return link.a.buffered_amount() == 0; }));
  link.settle(300ms);

  const auto got = received(link.events_b, link.lossy_b);
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), kMessages);
  std::set<std::uint32_t> seen;
  for (const auto& m : got) {
    ASSERT_EQ(m.size(), 300u);
    const std::uint32_t n = get_u32(m.data());
    ASSERT_LT(n, kMessages);
    EXPECT_EQ(m, numbered(n, 300));
    EXPECT_TRUE(seen.insert(n).second) << "message " << n << " delivered twice";
  }
  std::multiset<std::uint32_t> tsns;
  for (std::size_t i = first_packet; i < link.wire_a_to_b.size(); ++i)
    for (const auto& d : chunks_of(link.wire_a_to_b[i]).data) {
      if (d.ppid == ppid::kDcep) continue;
      EXPECT_TRUE(d.unordered);
      EXPECT_EQ(tsns.count(d.tsn), 0u) << "TSN " << d.tsn << " sent again";
      tsns.insert(d.tsn);
    }
  EXPECT_EQ(tsns.size(), kMessages);
  // The channel keeps working after its losses.
  link.drop_a_to_b = nullptr;
  ASSERT_EQ(link.a.write(link.lossy_a, true, numbered(kMessages, 300)), true);
  ASSERT_TRUE(link.run_until([&] {
    const auto all = received(link.events_b, link.lossy_b);
    return !all.empty() && all.back() == numbered(kMessages, 300);
  }));
}

// usrsctp's timers are global: one connection's tick retransmits for another, possibly on another thread.
TEST(Channels, ConnectionsOnTwoThreadsEachDeliverInOrder) {
  constexpr std::uint32_t kMessages = 100;
  auto run = [](std::vector<std::vector<std::uint8_t>>& got) {
    ControlLink link;
    link.open();
    int user_packets = 0;
    link.drop_a_to_b = [&](std::span<const std::uint8_t> p) { return carries_user_data(p) && ++user_packets % 5 == 0; };
    for (std::uint32_t i = 0; i < kMessages; ++i)
      if (!link.a.write(link.control_a, true, numbered(i, 500)).value_or(false)) return;
    link.run_until([&] { return received(link.events_b, link.control_b).size() == kMessages; });
    got = received(link.events_b, link.control_b);
  };
  std::vector<std::vector<std::uint8_t>> first;
  std::vector<std::vector<std::uint8_t>> second;
  std::thread other([&] { run(second); });
  run(first);
  other.join();
  ASSERT_EQ(first.size(), kMessages);
  ASSERT_EQ(second.size(), kMessages);
  for (std::uint32_t i = 0; i < kMessages; ++i) {
    EXPECT_EQ(first[i], numbered(i, 500));
    EXPECT_EQ(second[i], numbered(i, 500));
  }
}

TEST(Channels, MessageLargerThanTheBudgetIsRefusedOnAnEmptyBuffer) {
  ControlLink link;
  link.open();
  const std::size_t packets_before = link.wire_a_to_b.size();
  EXPECT_EQ(link.a.write(link.control_a, true, std::vector<std::uint8_t>(200000, 7)), false);
  EXPECT_EQ(link.a.buffered_amount(), 0u);
  EXPECT_EQ(link.a.buffered_amount(link.control_a), 0u);
  link.pump();
  EXPECT_EQ(link.wire_a_to_b.size(), packets_before);

  // The whole budget is one message's worth.
  const std::vector<std::uint8_t> whole(Channels::kBufferBudget, 9);
  EXPECT_EQ(link.a.write(link.control_a, true, whole), true);
  ASSERT_TRUE(link.run_until([&] { return !received(link.events_b, link.control_b).empty(); }));
  EXPECT_EQ(received(link.events_b, link.control_b).front(), whole);
}

TEST(Channels, BudgetExhaustedThenRecovers) {
  ControlLink link;
  link.open();
  // Nothing is acknowledged while the writes go in, so the budget fills.
  int accepted = 0;
  while (link.a.write(link.control_a, true, numbered(static_cast<std::uint32_t>(accepted), 8192)).value_or(false))
    ++accepted;
  EXPECT_EQ(accepted, 16);
  EXPECT_EQ(link.a.buffered_amount(), Channels::kBufferBudget);
  EXPECT_EQ(link.a.buffered_amount(link.control_a), Channels::kBufferBudget);
  // The budget is the connection's: the other channel has no room either.
  EXPECT_EQ(link.a.write(link.lossy_a, true, std::vector<std::uint8_t>{1}), false);
  EXPECT_TRUE(of<sctp::ChannelBufferedAmountLow>(link.events_a).empty());

  ASSERT_TRUE(link.run_until([&] {
    for (const auto& low : of<sctp::ChannelBufferedAmountLow>(link.events_a))
      if (low.id == link.control_a) return true;
    return false;
  }));
  EXPECT_EQ(link.a.buffered_amount(), 0u);
  EXPECT_EQ(link.a.write(link.control_a, true, numbered(16, 8192)), true);
  ASSERT_TRUE(link.run_until([&] { return received(link.events_b, link.control_b).size() == 17; }));
  const auto got = received(link.events_b, link.control_b);
  for (std::uint32_t i = 0; i < 17; ++i)
    EXPECT_EQ(got[i], numbered(i, 8192)) << "message " << i;
}

TEST(Channels, RemoteChannelWithAnotherLabelOpensWithItsSettings) {
  ControlLink link;
  link.open();
  auto params = labelled("other");
  params.protocol = "proto";
  params.ordered = false;
  params.reliability = DataChannelReliability::MaxPacketLifetime;
  params.reliability_value = 150;
  const ChannelId at_b = link.b.create(params);
  ASSERT_TRUE(link.run_until([&] { return channel_opened(link.events_a, "other").has_value(); }));
  const ChannelId at_a = *channel_opened(link.events_a, "other");
  EXPECT_NE(at_a, link.control_a);
  EXPECT_NE(at_a, link.lossy_a);
  const auto* p = link.a.params(at_a);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->protocol, "proto");
  EXPECT_FALSE(p->ordered);
  EXPECT_EQ(p->reliability, DataChannelReliability::MaxPacketLifetime);
  EXPECT_EQ(p->reliability_value, 150u);
  // Only the channels a made itself open on a's side under their own labels.
  EXPECT_EQ(of<sctp::ChannelOpen>(link.events_a).size(), 3u);

  ASSERT_EQ(link.a.write(at_a, false, std::vector<std::uint8_t>{'x'}), true);
  ASSERT_EQ(link.a.write(at_a, false, {}), true);
  ASSERT_TRUE(link.run_until([&] { return received(link.events_b, at_b).size() == 2; }));
  EXPECT_EQ(received(link.events_b, at_b)[0], std::vector<std::uint8_t>{'x'});
  EXPECT_TRUE(received(link.events_b, at_b)[1].empty());
}

TEST(Channels, CloseReachesBothSidesAndTheStreamIsReused) {
  ControlLink link;
  link.open();
  const auto stream = link.a.stream_id(link.control_a);
  link.a.close(link.control_a);
  EXPECT_EQ(link.a.write(link.control_a, true, std::vector<std::uint8_t>{1}), false);
  ASSERT_TRUE(link.run_until([&] {
    return !of<sctp::ChannelClose>(link.events_a).empty() && !of<sctp::ChannelClose>(link.events_b).empty();
  }));
  EXPECT_EQ(of<sctp::ChannelClose>(link.events_a).front().id, link.control_a);
  EXPECT_EQ(of<sctp::ChannelClose>(link.events_b).front().id, link.control_b);
  EXPECT_FALSE(link.b.is_open(link.control_b));
  EXPECT_EQ(link.b.write(link.control_b, true, std::vector<std::uint8_t>{1}), false);
  // The other channel is untouched.
  EXPECT_TRUE(link.a.is_open(link.lossy_a));
  link.settle(200ms);

  // Once both directions are reset the stream id is free again, for a new channel with a new handle.
  const ChannelId again = link.a.create(labelled("again"));
  ASSERT_TRUE(link.run_until([&] { return channel_opened(link.events_b, "again").has_value(); }));
  EXPECT_EQ(link.a.stream_id(again), stream);
  const ChannelId again_b = *channel_opened(link.events_b, "again");
  EXPECT_NE(again_b, link.control_b);
  ASSERT_EQ(link.a.write(again, true, std::vector<std::uint8_t>{5}), true);
  ASSERT_TRUE(link.run_until([&] { return !received(link.events_b, again_b).empty(); }));
  EXPECT_TRUE(received(link.events_b, link.control_b).empty());
}

TEST(Channels, ClosingTheAssociationClosesEveryChannel) {
  ControlLink link;
  link.open();
  link.a.close();
  ASSERT_TRUE(link.run_until([&] { return of<sctp::ChannelClose>(link.events_b).size() == 2; }));
  std::set<ChannelId> closed_b;
  for (const auto& c : of<sctp::ChannelClose>(link.events_b))
    closed_b.insert(c.id);
  EXPECT_EQ(closed_b, (std::set<ChannelId>{link.control_b, link.lossy_b}));
  EXPECT_EQ(of<sctp::ChannelClose>(link.events_a).size(), 2u);
  EXPECT_FALSE(link.a.next_timeout().has_value());
  EXPECT_FALSE(link.b.next_timeout().has_value());
}

TEST(Channels, PacketsBeforeStartAreKept) {
  Link link;
  const ChannelId id = link.a.create(control());
  ASSERT_TRUE(link.a.start(DtlsRole::Client, Clock::now()).has_value());
  // b's DTLS is not done yet: a's INIT reaches it before its SCTP exists.
  link.pump();
  ASSERT_TRUE(link.b.start(DtlsRole::Server, Clock::now()).has_value());
  ASSERT_TRUE(link.run_until([&] { return channel_opened(link.events_b, "control").has_value(); }));
  EXPECT_EQ(channel_opened(link.events_a, "control"), id);
  int inits = 0;
  for (const auto& p : link.wire_a_to_b)
    for (auto t : chunks_of(p).types)
      inits += t == kChunkInit;
  EXPECT_EQ(inits, 1) << "the INIT was not resent";
}

TEST(Channels, PacketsCarryAValidChecksum) {
  ControlLink link;
  link.open();
  ASSERT_EQ(link.a.write(link.control_a, true, numbered(1, 1000)), true);
  link.pump();
  ASSERT_FALSE(link.wire_a_to_b.empty());
  for (auto p : link.wire_a_to_b) {
    ASSERT_GE(p.size(), 12u);
    const std::uint32_t stated = std::uint32_t{p[8]} | std::uint32_t{p[9]} << 8 | std::uint32_t{p[10]} << 16 |
                                 std::uint32_t{p[11]} << 24;  // sent least significant byte first
    std::fill(p.begin() + 8, p.begin() + 12, 0);
    EXPECT_EQ(stated, crc32c(p));
    EXPECT_LE(p.size(), SctpAssociation::kPathMtu);
  }
}

}  // namespace
}  // namespace zorvane::rtc
