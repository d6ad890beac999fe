// Headless Chromium as a room member through the real zorvane-roomserver's relay: a viewer of our VP8 host, and a
// host in three simulcast encodings that our viewer watches. Our engine at both ends of the relay would hide a
// misreading both ends share (of rid, repaired-rid, RTX or the data channels); a browser does not share it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness.hpp"
#include "member_process.hpp"
#include "protocol/control.hpp"
#include "tests/support/isolated_network.hpp"

namespace zorvane::roomserver {
namespace {

using namespace itest;

const std::string kRoom = "sala-relay";

// The page's driver, joined to the server's room in `role` ("room-viewer" or "room-host").
std::unique_ptr<MemberProcess> chromium(const std::string& role, std::uint16_t port) {
  return std::make_unique<MemberProcess>(std::vector<std::string>{"/usr/bin/python3", ZORVANE_CHROMIUM_PEER_PATH, role,
                                                                  "ws://127.0.0.1:" + std::to_string(port), kRoom});
}

// The page's latest getStats figures for the video it receives; empty before the first.
json inbound(const MemberProcess& page) {
  for (auto it = page.events.rbegin(); it != page.events.rend(); ++it)
    if (it->value("ev", "") == "stats" && it->contains("inbound")) return (*it)["inbound"];
  return json::object();
}

int figure(const json& stats, const char* key) {
  return stats.value(key, 0);
}

// The page's session id, as its `joined` said.
std::optional<std::uint64_t> page_session(const MemberProcess& page) {
  auto joined = page.server("joined");
  if (joined.empty()) return std::nullopt;
  return joined.front()["session_id"].get<std::uint64_t>();
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (auto b : bytes)
    out += fmt::format("{:02x}", b);
  return out;
}

// What the page retransmitted over all its encodings, by its latest getStats.
int page_retransmissions(const MemberProcess& page) {
  for (auto it = page.events.rbegin(); it != page.events.rend(); ++it) {
    if (it->value("ev", "") != "stats") continue;
    int sum = 0;
    for (const auto& o : (*it)["outbound"])
      sum += o.value("retransmittedPacketsSent", 0);
    return sum;
  }
  return 0;
}

void expect_accepted_route(const MemberProcess& member, const std::string& who) {
  ASSERT_FALSE(member.server("route").empty()) << who;
  EXPECT_EQ(member.server("route").front()["mode"], "sfu") << who;
  EXPECT_EQ(member.server("answer").size(), 1u) << who;
  EXPECT_TRUE(member.of("error").empty()) << who << ": " << member.of("error").front().dump();
}

class ChromiumRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::isolated_network()) GTEST_SKIP() << "Chromium runs only inside a private network namespace (unshare -n)";
    server_.emplace();
  }
  std::optional<ServerProcess> server_;
};

TEST_F(ChromiumRelay, ItWatchesOurVp8HostFollowsTheLayerAndIsRepairedByTheRelay) {
  MemberProcess host("host", server_->port(), {"--codec", "vp8", "--name", "Ana", "--print-rtp", "0"});
  ASSERT_TRUE(host.until([&] { return !host.of("pipeline").empty(); }, 60s)) << "the host's leg never connected";
  auto page = chromium("room-viewer", server_->port());

  // The top rung, decoding.
  ASSERT_TRUE(all_until(
      {&host, page.get()},
      [&] { return figure(inbound(*page), "frameWidth") == 1280 && figure(inbound(*page), "framesDecoded") >= 60; },
      120s))
      << "the page's inbound video: " << inbound(*page).dump();
  expect_accepted_route(*page, "page");
  ASSERT_EQ(page->server("reception_state").size(), 1u);
  EXPECT_EQ(page->server("reception_state").front()["state"], "compatible");
  EXPECT_EQ(page->server("reception_state").front()["codec"]["name"], "VP8");
  EXPECT_EQ(current_layer(*page), "720");

  // Down to 360 lines: the same stream goes on at 640 wide, without a gap in its numbers.
  page->command({{"type", "command"}, {"cmd", "set_layer"}, {"max_height", 360}});
  int decoded_at_640 = -1;
  ASSERT_TRUE(all_until({&host, page.get()},
                        [&] {
                          const auto stats = inbound(*page);
                          if (current_layer(*page) != "360" || figure(stats, "frameWidth") != 640) return false;
                          if (decoded_at_640 < 0) decoded_at_640 = figure(stats, "framesDecoded");
                          return figure(stats, "framesDecoded") >= decoded_at_640 + 60;
                        }))
      << "the page's inbound video: " << inbound(*page).dump();
  EXPECT_EQ(figure(inbound(*page), "frameHeight"), 360);
  EXPECT_EQ(figure(inbound(*page), "packetsLost"), 0);

  // A ping on "control" reaches the host stamped with the page's id; the pong comes back without one.
  const auto id = page_session(*page);
  ASSERT_TRUE(id);
  namespace control = protocol::control;
  page->command({{"type", "command"},
                 {"cmd", "control"},
                 {"label", "control"},
                 {"hex", hex(control::encode(control::Ping{.seq = 7, .sent_us = 1234}))}});
  const auto pong = hex(control::encode(control::Pong{.seq = 7, .echo_us = 1234, .reply_us = 1}));
  ASSERT_TRUE(all_until({&host, page.get()},
                        [&] {
                          if (host.of("control_from").empty()) return false;
                          for (const auto& e : page->of("control"))
                            if (e["label"] == "control" && e["hex"] == pong) return true;
                          return false;
                        }))
      << "the host read " << host.of("control_from").size() << " frames; no pong reached the page";
  ASSERT_EQ(host.of("control_from").size(), 1u);
  EXPECT_EQ(host.of("control_from").front()["from"].get<std::uint64_t>(), *id);
  EXPECT_EQ(host.of("control_from").front()["kind"], "ping");

  // 5 % of what reaches the page lost: it asks again, and the relay's cache answers. (Its rung under that loss is
  // the relay's estimate's business, not this case's.)
  const int nacks_before = figure(inbound(*page), "nackCount");
  const auto host_nacks_before = host_nacks(host);
  page->command({{"type", "drop"}, {"rate", 0.05}});
  const int decoded_before = figure(inbound(*page), "framesDecoded");
  ASSERT_TRUE(all_until({&host, page.get()},
                        [&] {
                          const auto stats = inbound(*page);
                          return figure(stats, "nackCount") >= nacks_before + 10 &&
                                 figure(stats, "retransmittedPacketsReceived") >= 10 &&
                                 figure(stats, "framesDecoded") >= decoded_before + 90;
                        }))
      << "the page's inbound video: " << inbound(*page).dump();
  pump_all({&host, page.get()}, 1500ms);
  EXPECT_EQ(host_nacks(host), host_nacks_before) << "the host's NACK count does not follow the page's";
}

TEST_F(ChromiumRelay, OurViewerTakesOneOfItsSimulcastEncodingsAndSwitches) {
  auto page = chromium("room-host", server_->port());
  ASSERT_TRUE(all_until(
      {page.get()},
      [&] {
        for (auto it = page->events.rbegin(); it != page->events.rend(); ++it)
          if (it->value("ev", "") == "stats") {
            int sending = 0;
            for (const auto& o : (*it)["outbound"])
              if (o.value("packetsSent", 0) > 0) ++sending;
            return sending == 3;
          }
        return false;
      },
      120s))
      << "the page never sent its three encodings";
  expect_accepted_route(*page, "page");

  MemberProcess viewer("viewer", server_->port(), {"--codec", "vp8", "--name", "Bia"});
  ASSERT_TRUE(all_until({page.get(), &viewer}, [&] { return viewer.frames_of(1280) >= 60; }))
      << "frames at 1280: " << viewer.frames_of(1280) << ", at 640: " << viewer.frames_of(640);
  ASSERT_EQ(viewer.server("reception_state").size(), 1u);
  EXPECT_EQ(viewer.server("reception_state").front()["codec"]["name"], "VP8");
  EXPECT_EQ(current_layer(viewer), "720");
  EXPECT_EQ(viewer.frames_of(640) + viewer.frames_of(320), 0u) << "one encoding only";

  viewer.command({{"cmd", "set_layer"}, {"max_height", 360}});
  const auto mark = viewer.events.size();
  ASSERT_TRUE(all_until({page.get(), &viewer},
                        [&] { return current_layer(viewer) == "360" && viewer.frames_of(640, mark) >= 60; }))
      << "frames at 640 since the switch: " << viewer.frames_of(640, mark);

  // 2 % of what the page sends lost: the relay asks it again, and its repairs (RTX naming the encoding by
  // repaired-rid) fill the viewer's numbers.
  page->command({{"type", "drop"}, {"rate", 0.02}, {"towards", "relay"}});
  const auto lossy = viewer.events.size();
  ASSERT_TRUE(all_until({page.get(), &viewer},
                        [&] { return page_retransmissions(*page) >= 10 && viewer.frames_of(640, lossy) >= 90; }))
      << "the page retransmitted " << page_retransmissions(*page)
      << ", frames at 640 since: " << viewer.frames_of(640, lossy);
  pump_all({page.get(), &viewer}, 1s);
  // After the first picture of the new encoding, every picture is of it.
  bool switched = false;
  for (std::size_t i = mark; i < viewer.events.size(); ++i) {
    const auto& e = viewer.events[i];
    if (e.value("ev", "") != "frame") continue;
    if (e["width"] == 640) switched = true;
    if (!switched) continue;
    EXPECT_EQ(e["width"], 640);
    EXPECT_EQ(e["height"], 360);
  }
  EXPECT_TRUE(viewer.of("decoder_error").empty());
  // One SSRC and every number once from the first on: the switch left no gap or duplicate, and repairs (which
  // may arrive after their successors) landed on their own numbers. The newest numbers may still wait for theirs.
  std::optional<json> ssrc;
  std::set<std::uint64_t> numbers;
  std::size_t video = 0;
  for (const auto& e : viewer.of("rtp")) {
    if (e["video"] != true) continue;
    if (!ssrc) ssrc = e["ssrc"];
    EXPECT_EQ(e["ssrc"], *ssrc);
    numbers.insert(e["seq"].get<std::uint64_t>());
    ++video;
  }
  ASSERT_GT(numbers.size(), 100u);
  EXPECT_EQ(numbers.size(), video) << "a number came twice";
  std::string missing;
  for (std::uint64_t n = *numbers.begin(); n <= *numbers.rbegin() - 100; ++n)
    if (!numbers.contains(n)) missing += " " + std::to_string(n);
  EXPECT_TRUE(missing.empty()) << "a gap stayed at" << missing;
}

}  // namespace
}  // namespace zorvane::roomserver
