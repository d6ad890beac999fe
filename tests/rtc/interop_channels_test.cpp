// The two control data channels against SCTP stacks no one here wrote: webrtcbin's and Chromium's.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "interop_support.hpp"
#include "rtc/engine/test_channels.hpp"

namespace zorvane::rtc::interop {
namespace {

using namespace std::chrono_literals;

using testing::control;
using testing::control_lossy;

// Message `i` of a channel: its label and number first, then filler, in sizes from one SCTP chunk to many; odd
// numbers go as binary, even ones as text.
std::vector<std::uint8_t> message(const std::string& label, std::size_t i) {
  static constexpr std::size_t kSizes[] = {24, 200, 1200, 3000, 9000, 16000};
  std::string s = label + "#" + std::to_string(i) + ":";
  const std::size_t size = std::max(kSizes[i % std::size(kSizes)], s.size());
  for (std::size_t k = s.size(); k < size; ++k)
    s.push_back(static_cast<char>('a' + (i + k) % 26));
  return {s.begin(), s.end()};
}

bool binary_of(std::size_t i) {
  return i % 2 == 1;
}

// One channel's messages out and what the echoing peer sent back on it.
struct Echo {
  std::string label;
  std::size_t count = 0;
  std::optional<ChannelId> id;
  std::size_t written = 0;
  std::vector<ChannelData> back;
  std::vector<ChannelData> other;  // what the peer sent of its own accord

  // Writes as many of the messages as the send budget takes now.
  void pump(Engine& engine, std::vector<std::string>& errors) {
    Channel* ch = id ? engine.channel(*id) : nullptr;
    while (ch && written < count) {
      auto r = ch->write(binary_of(written), message(label, written));
      if (!r) {
        errors.push_back(r.error().text);
        return;
      }
      if (!*r) return;  // budget full: again once some of it is acknowledged
      ++written;
    }
  }
  void take(ChannelData&& d) {
    const std::string prefix = label + "#";
    if (d.bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), d.bytes.begin()))
      back.push_back(std::move(d));
    else
      other.push_back(std::move(d));
  }
  bool all_back() const { return back.size() >= count; }

  // Every echoed message must be one we sent, byte for byte and with its type; `in_order` also wants all of them,
  // each once, in the order written.
  void check(bool in_order) const {
    std::vector<bool> seen(count, false);
    std::size_t expected = 0;
    for (const auto& d : back) {
      const std::string text(d.bytes.begin(), d.bytes.end());
      const auto colon = text.find(':');
      ASSERT_NE(colon, std::string::npos) << label;
      const std::size_t i = std::stoul(text.substr(label.size() + 1, colon - label.size() - 1));
      ASSERT_LT(i, count) << label;
      EXPECT_EQ(d.bytes, message(label, i)) << label << " message " << i << " came back changed";
      EXPECT_EQ(d.binary, binary_of(i)) << label << " message " << i;
      EXPECT_FALSE(seen[i]) << label << " message " << i << " came back twice";
      seen[i] = true;
      if (in_order) {
        EXPECT_EQ(i, expected++) << label << ": out of order";
      }
    }
    if (in_order) {
      EXPECT_EQ(back.size(), count) << label;
    }
  }
};

Echo echo_of(std::string label) {
  Echo e;
  e.label = std::move(label);
  e.count = 40;
  return e;
}

// Our two channels' echoes, and when everything written on them has had time to come back.
struct EchoPair {
  Echo reliable = echo_of("control");
  Echo lossy = echo_of("control-lossy");
  std::optional<Instant> all_written;

  void on_open(const ChannelOpen& o) {
    if (o.label == reliable.label) reliable.id = o.id;
    if (o.label == lossy.label) lossy.id = o.id;
  }
  void on_data(ChannelData&& d) {
    if (reliable.id && d.id == *reliable.id)
      reliable.take(std::move(d));
    else if (lossy.id && d.id == *lossy.id)
      lossy.take(std::move(d));
  }
  void pump(Engine& engine, std::vector<std::string>& errors) {
    reliable.pump(engine, errors);
    lossy.pump(engine, errors);
    if (!all_written && reliable.written == reliable.count && lossy.written == lossy.count) all_written = Clock::now();
  }
  // The reliable channel must bring everything back; the lossy one gets a few seconds after the last write.
  bool settled() const {
    if (!reliable.all_back()) return false;
    return lossy.all_back() || (all_written && Clock::now() - *all_written > 5s);
  }
  // How far each channel got, for a run that timed out.
  std::string progress() const {
    return "control " + std::to_string(reliable.back.size()) + " back of " + std::to_string(reliable.written) +
           " written, control-lossy " + std::to_string(lossy.back.size()) + " of " + std::to_string(lossy.written);
  }
  // Without a drop shim the lossy channel loses only what the kernel drops when a loaded peer reads late: some
  // messages at most, not most of them.
  void check() const {
    reliable.check(true);
    lossy.check(false);
    EXPECT_GE(lossy.back.size() * 2, lossy.count)
        << "control-lossy: " << lossy.back.size() << " of " << lossy.count << " came back";
  }
};

// The options a peer reports for a channel it sees open.
struct PeerChannel {
  bool ordered = true;
  std::optional<int> max_retransmits;
  std::string protocol;
  int id = -1;
};

std::optional<int> optional_int(const nlohmann::json& j) {
  if (j.is_number_integer() && j.get<int>() >= 0) return j.get<int>();
  return std::nullopt;  // Chromium says null, webrtcbin -1
}

void take_peer_channel(const nlohmann::json& j, std::map<std::string, PeerChannel>& out) {
  const auto& c = j.contains("channel") ? j["channel"] : j;
  PeerChannel p;
  p.ordered = c["ordered"].get<bool>();
  p.max_retransmits = optional_int(c["maxRetransmits"]);
  p.protocol = c["protocol"].is_string() ? c["protocol"].get<std::string>() : "";
  p.id = c["id"].is_number_integer() ? c["id"].get<int>() : -1;
  out[c["label"].get<std::string>()] = p;
}

void expect_control_options(const std::map<std::string, PeerChannel>& seen) {
  ASSERT_EQ(seen.count("control"), 1u);
  ASSERT_EQ(seen.count("control-lossy"), 1u);
  EXPECT_TRUE(seen.at("control").ordered);
  EXPECT_EQ(seen.at("control").max_retransmits, std::nullopt);
  EXPECT_FALSE(seen.at("control-lossy").ordered);
  EXPECT_EQ(seen.at("control-lossy").max_retransmits, 0);
  EXPECT_EQ(seen.at("control").protocol, "");
}

// Our datagrams leave through a fast link rather than all at once: a whole send budget in one burst overflows
// a peer's socket buffer when the machine is busy.
void pace(Driver& d) {
  d.bottleneck.emplace(40e6, 2s);
}

// An offer of both control channels, and the answer handling for it.
struct ChannelsOffer {
  Driver d{program_config()};
  ChannelId control_id = 0;
  ChannelId lossy_id = 0;
  std::optional<PendingOffer> pending;
  std::string offer;
  std::map<std::string, PeerChannel> peer_channels;
  std::vector<std::string> peer_errors;

  ChannelsOffer() {
    pace(d);
    auto changes = d.engine().sdp_changes();
    control_id = changes.add_channel(control());
    lossy_id = changes.add_channel(control_lossy());
    auto applied = changes.apply();
    if (!applied) return;
    pending = std::move(applied->second);
    offer = applied->first.to_sdp_string();
  }
  void on_peer(const nlohmann::json& j) {
    const auto type = j["type"].get<std::string>();
    if (type == "answer") {
      accept_peer_answer(d.engine(), std::move(*pending), j);
    } else if (type == "candidate") {
      add_candidate(d.engine(), j);
    } else if (type == "channel" || (type == "report" && j.contains("channel"))) {
      take_peer_channel(j, peer_channels);
    } else if (type == "report" && j.contains("error")) {
      peer_errors.push_back(j["error"].get<std::string>());
    }
  }
};

class WebrtcbinChannels : public Isolated {};

// webrtcbin opens both channels in its offer; we answer and learn of them from its DCEP OPEN.
TEST_F(WebrtcbinChannels, ItOpensBothControlChannelsAndEchoesOurMessages) {
  PeerProcess peer({"/usr/bin/python3", kHere + "/webrtcbin_peer.py", "channels-offer"});
  ASSERT_TRUE(peer.running());
  Driver d(program_config());
  pace(d);
  EchoPair echo;
  std::map<std::string, PeerChannel> peer_channels;
  std::vector<ChannelOpen> opened;
  int connected = 0;
  auto on_peer = [&](const nlohmann::json& j) {
    const auto type = j["type"].get<std::string>();
    if (type == "offer") {
      answer_peer_offer(d.engine(), peer, j);
    } else if (type == "candidate") {
      add_candidate(d.engine(), j);
    } else if (type == "channel") {
      take_peer_channel(j, peer_channels);
    }
  };
  auto on_event = [&](Event& e) {
    if (std::holds_alternative<Connected>(e)) ++connected;
    if (auto* o = std::get_if<ChannelOpen>(&e)) {
      opened.push_back(*o);
      echo.on_open(*o);
    }
    if (auto* c = std::get_if<ChannelData>(&e)) echo.on_data(std::move(*c));
  };
  const bool ok = d.run(
      peer, on_peer, on_event,
      [&] {
        echo.pump(d.engine(), d.errors);
        return echo.settled();
      },
      40s);
  EXPECT_TRUE(ok) << echo.progress();
  EXPECT_EQ(connected, 1);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[0].id, opened[1].id);
  EXPECT_TRUE(echo.reliable.id);
  EXPECT_TRUE(echo.lossy.id);
  expect_control_options(peer_channels);
  // We answered as the DTLS client, so the channels webrtcbin opened have the server's odd stream ids.
  EXPECT_EQ(d.engine().dtls_role(), DtlsRole::Client);
  for (const auto& [label, c] : peer_channels)
    EXPECT_EQ(c.id % 2, 1) << label << " has stream id " << c.id;
  echo.check();
  for (const auto& e : d.errors)
    ADD_FAILURE() << e;
}

// We offer both channels; webrtcbin answers, takes them from our DCEP OPEN and reports their options.
TEST_F(WebrtcbinChannels, WeOpenBothControlChannelsAndItEchoesOurMessages) {
  PeerProcess peer({"/usr/bin/python3", kHere + "/webrtcbin_peer.py", "channels-answer"});
  ASSERT_TRUE(peer.running());
  ChannelsOffer call;
  ASSERT_FALSE(call.offer.empty());
  peer.send({{"type", "offer"}, {"sdp", call.offer}});
  auto& d = call.d;
  EchoPair echo;
  std::map<ChannelId, std::string> opened;
  auto on_event = [&](Event& e) {
    if (auto* o = std::get_if<ChannelOpen>(&e)) {
      opened[o->id] = o->label;
      echo.on_open(*o);
    }
    if (auto* c = std::get_if<ChannelData>(&e)) echo.on_data(std::move(*c));
  };
  const bool ok = d.run(
      peer, [&](const nlohmann::json& j) { call.on_peer(j); }, on_event,
      [&] {
        echo.pump(d.engine(), d.errors);
        return echo.settled() && call.peer_channels.size() == 2;
      },
      40s);
  EXPECT_TRUE(ok) << echo.progress();
  // Our own channels open under the handles the offer gave out.
  EXPECT_EQ(opened, (std::map<ChannelId, std::string>{{call.control_id, "control"}, {call.lossy_id, "control-lossy"}}));
  expect_control_options(call.peer_channels);
  // We offered actpass and webrtcbin answered active: we serve DTLS and open odd stream ids.
  EXPECT_EQ(d.engine().dtls_role(), DtlsRole::Server);
  for (const auto& [label, c] : call.peer_channels)
    EXPECT_EQ(c.id % 2, 1) << label << " has stream id " << c.id;
  echo.check();
  for (const auto& e : d.errors)
    ADD_FAILURE() << e;
}

class ChromiumChannels : public Isolated {};

// We offer both channels; Chromium's page answers, reports the options it saw, greets on each and echoes. The
// connection's send budget is checked against a receiver that takes messages larger than it.
TEST_F(ChromiumChannels, BothControlChannelsCarryMessagesWithinTheSendBudget) {
  PeerProcess peer({"/usr/bin/python3", kHere + "/chromium_peer.py", "channels"});
  ASSERT_TRUE(peer.running());
  ChannelsOffer call;
  ASSERT_FALSE(call.offer.empty());
  peer.send({{"type", "offer"}, {"sdp", call.offer}});
  auto& d = call.d;
  const ChannelId control_id = call.control_id;
  const ChannelId lossy_id = call.lossy_id;
  EchoPair echo;
  std::map<ChannelId, std::string> opened;
  // The budget steps, on the reliable channel once everything else has come back.
  enum class Step { Echo, Large, Refill, Done } step = Step::Echo;
  std::vector<std::uint8_t> big(100000);
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  std::optional<bool> too_large_on_empty, first_big, over_free, refill;
  std::size_t buffered_after_big = 0;
  int bigs_back = 0;

  auto write = [&](std::size_t size) -> std::optional<bool> {
    Channel* ch = d.engine().channel(control_id);
    if (!ch) return std::nullopt;
    auto r = ch->write(true, std::span(big).first(size));
    if (!r) {
      d.errors.push_back(r.error().text);
      return std::nullopt;
    }
    return *r;
  };
  auto on_event = [&](Event& e) {
    if (auto* o = std::get_if<ChannelOpen>(&e)) {
      opened[o->id] = o->label;
      echo.on_open(*o);
      if (o->id == control_id) {
        // Nothing written yet: a message above the whole budget is refused at once, whole.
        Channel* ch = d.engine().channel(control_id);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(ch->buffered_amount(), 0u);
        std::vector<std::uint8_t> huge(200000, 0x5a);
        auto r = ch->write(true, huge);
        ASSERT_TRUE(r) << r.error().text;
        too_large_on_empty = *r;
        EXPECT_EQ(ch->buffered_amount(), 0u);
      }
    }
    if (auto* c = std::get_if<ChannelData>(&e)) {
      if (c->id == control_id && c->bytes.size() == big.size()) {
        EXPECT_TRUE(c->bytes == big) << "the 100000-byte message came back changed";
        ++bigs_back;
        return;
      }
      echo.on_data(std::move(*c));
    }
  };
  auto done = [&] {
    echo.pump(d.engine(), d.errors);
    switch (step) {
      case Step::Echo:
        if (echo.settled() && d.engine().channel(control_id) &&
            d.engine().channel(control_id)->buffered_amount() == 0) {
          // 100000 of the 131072 bytes taken; then 40000 more do not fit what is left and are refused whole.
          first_big = write(big.size());
          buffered_after_big = d.engine().channel(control_id)->buffered_amount();
          over_free = write(40000);
          step = Step::Large;
        }
        break;
      case Step::Large:
        // Acknowledged and echoed: the budget is free again for another 100000 bytes.
        if (bigs_back == 1 && d.engine().channel(control_id)->buffered_amount() == 0) {
          refill = write(big.size());
          step = Step::Refill;
        }
        break;
      case Step::Refill:
        if (bigs_back == 2) step = Step::Done;
        break;
      case Step::Done:
        break;
    }
    // The page's greeting on "control" may come after our echoes when it is slow to see the channel open.
    return step == Step::Done && call.peer_channels.size() == 2 && !echo.reliable.other.empty();
  };
  const bool ok = d.run(
      peer, [&](const nlohmann::json& j) { call.on_peer(j); }, on_event, done, 50s);
  EXPECT_TRUE(ok) << echo.progress() << ", large messages back " << bigs_back << ", greetings "
                  << echo.reliable.other.size();
  for (const auto& e : call.peer_errors)
    ADD_FAILURE() << "page: " << e;
  EXPECT_EQ(opened, (std::map<ChannelId, std::string>{{control_id, "control"}, {lossy_id, "control-lossy"}}));
  expect_control_options(call.peer_channels);
  // Chromium answers active, so we serve DTLS and our channels have odd stream ids.
  EXPECT_EQ(d.engine().dtls_role(), DtlsRole::Server);
  for (const auto& [label, c] : call.peer_channels)
    EXPECT_EQ(c.id % 2, 1) << label << " has stream id " << c.id;
  echo.check();
  // The page greets on each channel as it opens: messages the other way of its own accord.
  ASSERT_EQ(echo.reliable.other.size(), 1u);
  EXPECT_EQ(std::string(echo.reliable.other[0].bytes.begin(), echo.reliable.other[0].bytes.end()), "hello on control");
  EXPECT_FALSE(echo.reliable.other[0].binary);
  // The lossy channel's greeting may be lost, never doubled or changed.
  ASSERT_LE(echo.lossy.other.size(), 1u);
  for (const auto& m : echo.lossy.other)
    EXPECT_EQ(std::string(m.bytes.begin(), m.bytes.end()), "hello on control-lossy");
  EXPECT_EQ(too_large_on_empty, false);
  EXPECT_EQ(first_big, true);
  EXPECT_GE(buffered_after_big, big.size());
  EXPECT_EQ(over_free, false);
  EXPECT_EQ(refill, true);
  EXPECT_EQ(bigs_back, 2);
  for (const auto& e : d.errors)
    ADD_FAILURE() << e;
}

// Once both channels are open the shim loses 10 % of our SCTP packets (seeded): the reliable channel still
// brings back everything in order, the lossy one loses messages for good and what it brings back is intact.
TEST_F(ChromiumChannels, UnderLossControlStaysCompleteAndControlLossyDrops) {
  PeerProcess peer({"/usr/bin/python3", kHere + "/chromium_peer.py", "channels"});
  ASSERT_TRUE(peer.running());
  ChannelsOffer call;
  ASSERT_FALSE(call.offer.empty());
  peer.send({{"type", "offer"}, {"sdp", call.offer}});
  auto& d = call.d;
  EchoPair echo;
  bool lossy_link = false;
  std::mt19937 rng(10);
  std::bernoulli_distribution lose(0.1);
  // DTLS application data records: the SCTP packets.
  d.drop = [&](const Transmit& t) { return lossy_link && !t.contents.empty() && t.contents[0] == 23 && lose(rng); };
  auto on_event = [&](Event& e) {
    if (auto* o = std::get_if<ChannelOpen>(&e)) echo.on_open(*o);
    if (auto* c = std::get_if<ChannelData>(&e)) echo.on_data(std::move(*c));
  };
  const bool ok = d.run(
      peer, [&](const nlohmann::json& j) { call.on_peer(j); }, on_event,
      [&] {
        // The page has seen both channels open: from here on our packets get lost.
        lossy_link = call.peer_channels.size() == 2;
        if (lossy_link) echo.pump(d.engine(), d.errors);
        return echo.settled();
      },
      50s);
  EXPECT_TRUE(ok) << echo.progress();
  for (const auto& e : call.peer_errors)
    ADD_FAILURE() << "page: " << e;
  EXPECT_GT(d.dropped, 0u);
  echo.reliable.check(true);
  echo.lossy.check(false);
  EXPECT_LT(echo.lossy.back.size(), echo.lossy.count) << "nothing lost on the lossy channel";
  EXPECT_GT(echo.lossy.back.size(), 0u);
  for (const auto& e : d.errors)
    ADD_FAILURE() << e;
}

}  // namespace
}  // namespace zorvane::rtc::interop
