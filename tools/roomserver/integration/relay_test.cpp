// The media relay of the real zorvane-roomserver, between relay_peer members (our peer client with GStreamer
// test bars) as child processes on loopback.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "member_process.hpp"
#include "protocol/control.hpp"

namespace zorvane::roomserver {
namespace {

using namespace itest;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<json> video_rtp(const MemberProcess& m, std::size_t from = 0) {
  std::vector<json> out;
  for (std::size_t i = from; i < m.events.size(); ++i)
    if (m.events[i].value("ev", "") == "rtp" && m.events[i]["video"] == true) out.push_back(m.events[i]);
  return out;
}

std::vector<json> audio_rtp(const MemberProcess& m) {
  std::vector<json> out;
  for (const auto& e : m.events)
    if (e.value("ev", "") == "rtp" && e["video"] == false) out.push_back(e);
  return out;
}

// The seven bars of the test pattern at a third of the height: white, yellow, cyan, green, magenta, red, blue.
bool bars_look_right(const json& frame) {
  static const std::uint32_t expected[7] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF};
  for (int i = 0; i < 7; ++i) {
    const auto got = frame["bars"][i].get<std::uint32_t>();
    for (int shift : {16, 8, 0}) {
      const int a = static_cast<int>((got >> shift) & 0xFF);
      const int b = static_cast<int>((expected[i] >> shift) & 0xFF);
      if (std::abs(a - b) > 48) return false;
    }
  }
  return true;
}

// Where the relay's reports put each packet minus where the host captured it, in seconds.
std::vector<double> report_offsets(const std::vector<json>& rtp, double clock) {
  std::vector<double> out;
  for (const auto& p : rtp) {
    if (!p.contains("sr_ntp") || !p.contains("cap")) continue;
    const auto ticks = static_cast<std::int32_t>(p["ts"].get<std::uint32_t>() - p["sr_rtp"].get<std::uint32_t>());
    const double reported = static_cast<double>(p["sr_ntp"].get<std::uint64_t>()) / 4294967296.0 + ticks / clock;
    const double captured = static_cast<double>(p["cap"].get<std::uint64_t>()) / 4294967296.0;
    out.push_back(reported - captured);
  }
  return out;
}

// One SSRC, each number one past the one before, timestamps never going back.
void expect_continuous(const std::vector<json>& rtp, const std::string& who) {
  ASSERT_FALSE(rtp.empty()) << who;
  for (std::size_t i = 1; i < rtp.size(); ++i) {
    EXPECT_EQ(rtp[i]["ssrc"], rtp[0]["ssrc"]) << who << " at " << i;
    EXPECT_EQ(rtp[i]["seq"].get<std::uint64_t>(), rtp[i - 1]["seq"].get<std::uint64_t>() + 1) << who << " at " << i;
    EXPECT_GE(static_cast<std::int32_t>(rtp[i]["ts"].get<std::uint32_t>() - rtp[i - 1]["ts"].get<std::uint32_t>()), 0)
        << who << " at " << i;
  }
}

// Every number from the first to `unsettled` below the highest arrived (late repairs included). The newest
// numbers are left out by number, not by arrival: a repair arrives after the packets that follow it, so cutting
// the last arrivals would drop a repair and keep its successors, and show a gap that is not there.
void expect_complete(const std::vector<json>& rtp, const std::string& who, std::uint64_t unsettled = 0) {
  ASSERT_FALSE(rtp.empty()) << who;
  std::set<std::uint64_t> seen;
  for (const auto& p : rtp)
    seen.insert(p["seq"].get<std::uint64_t>());
  const std::uint64_t first = *seen.begin();
  const std::uint64_t last = *seen.rbegin() - std::min(unsettled, *seen.rbegin() - first);
  std::string missing;
  for (std::uint64_t n = first; n <= last; ++n)
    if (!seen.contains(n)) missing += " " + std::to_string(n);
  EXPECT_TRUE(missing.empty()) << who << ": a gap stayed at" << missing;
}

// What a process holds and has spent: its resident memory and its CPU time, user and system.
struct Usage {
  double rss_mb = 0;
  double cpu_s = 0;
};

Usage usage_of(pid_t pid) {
  Usage u;
  const auto status = read_file(fmt::format("/proc/{}/status", pid));
  if (auto at = status.find("VmRSS:"); at != std::string::npos) u.rss_mb = std::stod(status.substr(at + 6)) / 1024;
  const auto stat = read_file(fmt::format("/proc/{}/stat", pid));
  // After the name in parentheses: the state is field 3, user and system time fields 14 and 15.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;)
    fields.push_back(f);
  if (fields.size() > 12)
    u.cpu_s = static_cast<double>(std::stoull(fields[11]) + std::stoull(fields[12])) /
              static_cast<double>(::sysconf(_SC_CLK_TCK));
  return u;
}

// Prints what the relay spent over a phase, for the record.
void print_phase(const std::string& what, const Usage& before, const Usage& after, Clock::duration took) {
  const double seconds = std::chrono::duration<double>(took).count();
  std::printf("[relé] %s: memória %.1f → %.1f MB, CPU %.2f s em %.1f s (%.0f%%)\n", what.c_str(), before.rss_mb,
              after.rss_mb, after.cpu_s - before.cpu_s, seconds, 100 * (after.cpu_s - before.cpu_s) / seconds);
}

bool closed_leg(const MemberProcess& m) {
  return !m.of("leg_closed").empty() || !m.server("media_closed").empty();
}

// The keyframe requests a viewer has sent for its video.
std::uint64_t video_plis(const MemberProcess& viewer) {
  std::uint64_t n = 0;
  for (const auto& e : viewer.of("ingress"))
    if (e["video"] == true) n = std::max(n, e["plis"].get<std::uint64_t>());
  return n;
}

std::uint64_t viewer_nacks(const MemberProcess& viewer) {
  std::uint64_t n = 0;
  for (const auto& e : viewer.of("ingress"))
    if (e["video"] == true) n = std::max(n, e["nacks"].get<std::uint64_t>());
  return n;
}

class Relay : public ::testing::Test {
 protected:
  explicit Relay(std::vector<std::string> flags = {}) : server_(std::move(flags)) {}

  // The host publishing through the relay, its pipeline running.
  std::unique_ptr<MemberProcess> host(std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--name", "Ana", "--print-rtp", "0"});
    auto h = std::make_unique<MemberProcess>("host", server_.port(), extra);
    EXPECT_TRUE(h->until([&] { return !h->of("pipeline").empty(); }, 60s)) << "the host's leg never connected";
    return h;
  }
  std::unique_ptr<MemberProcess> viewer(const std::string& name, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--name", name});
    return std::make_unique<MemberProcess>("viewer", server_.port(), extra);
  }

  ServerProcess server_;
};

TEST_F(Relay, HostAndTwoViewersDecodeTheirRungsWithAudio) {
  auto h = host();
  auto a = viewer("Bia");
  auto b = viewer("Caio", {"--max-height", "360"});
  ASSERT_TRUE(all_until({h.get(), a.get(), b.get()},
                        [&] {
                          return a->frames_of(1280) >= 60 && b->frames_of(640) >= 60 && audio_rtp(*a).size() >= 100 &&
                                 audio_rtp(*b).size() >= 100;
                        }))
      << "A: " << a->frames_of(1280) << " frames, B: " << b->frames_of(640);
  EXPECT_EQ(a->frames_of(640) + a->frames_of(320), 0u);
  EXPECT_EQ(b->frames_of(1280) + b->frames_of(320), 0u);
  EXPECT_TRUE(a->of("decoder_error").empty());
  EXPECT_TRUE(b->of("decoder_error").empty());

  ASSERT_FALSE(h->server("route").empty());
  EXPECT_EQ(h->server("route").front()["mode"], "sfu");
  EXPECT_EQ(h->server("answer").size(), 1u);
  for (auto* v : {a.get(), b.get()}) {
    ASSERT_EQ(v->server("route").size(), 1u);
    EXPECT_EQ(v->server("route").front()["mode"], "sfu");
    EXPECT_EQ(v->server("answer").size(), 1u);
    ASSERT_EQ(v->server("reception_state").size(), 1u);
    EXPECT_EQ(v->server("reception_state").front()["state"], "compatible");
    EXPECT_EQ(v->server("reception_state").front()["codec"]["name"], "H264");
  }
  EXPECT_EQ(current_layer(*a), "720");
  EXPECT_EQ(current_layer(*b), "360");

  // A clean path never asks the host for less than its top rung's rate.
  ASSERT_FALSE(h->of("remb").empty());
  for (const auto& e : h->of("remb"))
    EXPECT_NEAR(e["bps"].get<double>(), 2'000'000, 2'000'000 * 0.002);

  // Each side said its route carries media.
  std::set<std::uint64_t> connected;
  for (const auto& line : server_.record()) {
    auto frame = json::parse(line["frame"].get<std::string>());
    if (frame["type"] == "route_connected")
      connected.insert(frame["stream"].get<std::uint64_t>() * 1000 + line["session"].get<std::uint64_t>());
  }
  EXPECT_EQ(connected.size(), 3u);

  // The relay's own reports sit at one offset from the host's capture clock, for audio as for video.
  auto video = report_offsets(video_rtp(*a), 90000);
  auto audio = report_offsets(audio_rtp(*a), 48000);
  ASSERT_GT(video.size(), 30u);
  ASSERT_GT(audio.size(), 30u);
  std::sort(video.begin(), video.end());
  const double offset = video[video.size() / 2];
  for (double x : video)
    EXPECT_NEAR(x, offset, 0.001);
  for (double x : audio)
    EXPECT_NEAR(x, offset, 0.001);
}

TEST_F(Relay, ALayerSwitchMidStreamContinuesTheViewersNumbersFromAKeyframe) {
  auto h = host();
  auto a = viewer("Bia");
  auto b = viewer("Caio");
  ASSERT_TRUE(
      all_until({h.get(), a.get(), b.get()}, [&] { return a->frames_of(1280) >= 30 && b->frames_of(1280) >= 30; }));

  a->command({{"cmd", "set_layer"}, {"max_height", 360}});
  const auto a_mark = a->events.size();
  ASSERT_TRUE(all_until({h.get(), a.get(), b.get()},
                        [&] { return current_layer(*a) == "360" && a->frames_of(640, a_mark) >= 60; }));
  // After the first picture of the new rung, every picture is of it and shows the bars.
  bool switched = false;
  for (std::size_t i = a_mark; i < a->events.size(); ++i) {
    const auto& e = a->events[i];
    if (e.value("ev", "") != "frame") continue;
    if (e["width"] == 640) switched = true;
    if (!switched) continue;
    EXPECT_EQ(e["width"], 640);
    EXPECT_EQ(e["height"], 360);
    EXPECT_TRUE(bars_look_right(e)) << e.dump();
  }
  EXPECT_TRUE(a->of("decoder_error").empty());
  auto rtp = video_rtp(*a);
  expect_continuous(rtp, "A");
  // The first packet that announces the new rung's pictures starts a keyframe, one number after the old rung.
  auto first_new = std::find_if(rtp.begin(), rtp.end(), [](const json& p) {
    return p.contains("sps_height") && p["sps_height"].get<int>() < 400;
  });
  ASSERT_NE(first_new, rtp.end());
  EXPECT_EQ((*first_new)["key"], true);
  for (auto it = first_new; it != rtp.end(); ++it) {
    if (it->contains("sps_height")) {
      EXPECT_LT((*it)["sps_height"].get<int>(), 400);
    }
  }
  // B did not notice.
  EXPECT_EQ(b->frames_of(640) + b->frames_of(320), 0u);
  expect_continuous(video_rtp(*b), "B");
  EXPECT_EQ(current_layer(*b), "720");

  // Back to automatic: the top rung again.
  a->command({{"cmd", "set_layer"}, {"max_height", nullptr}});
  const auto back = a->events.size();
  ASSERT_TRUE(all_until({h.get(), a.get(), b.get()},
                        [&] { return current_layer(*a) == "720" && a->frames_of(1280, back) >= 30; }));
  EXPECT_TRUE(a->of("decoder_error").empty());
  expect_continuous(video_rtp(*a), "A");
}

TEST_F(Relay, AViewerOnASlowDownlinkMovesDownAndTheOthersStay) {
  auto h = host();
  auto b = viewer("Caio");
  auto slow = viewer("Bia", {"--downlink-kbps", "700"});
  ASSERT_TRUE(all_until({h.get(), b.get(), slow.get()},
                        [&] {
                          auto layer = current_layer(*slow);
                          return layer && *layer != "720" &&
                                 slow->frames_of(1280) + slow->frames_of(640) + slow->frames_of(320) >= 30;
                        }))
      << "the capped viewer's rung: " << current_layer(*slow).value_or("none");
  pump_all({h.get(), b.get(), slow.get()}, 2s);
  EXPECT_EQ(current_layer(*b), "720");
  EXPECT_EQ(b->frames_of(640) + b->frames_of(320), 0u);
}

TEST_F(Relay, AViewerWhoseDownlinkRecoversClimbsBackToTheTopRung) {
  auto h = host();
  auto slow = viewer("Bia", {"--downlink-kbps", "250"});
  ASSERT_TRUE(all_until(
      {h.get(), slow.get()}, [&] { return current_layer(*slow) == "180" && slow->frames_of(320) >= 30; }, 60s))
      << "the capped viewer's rung: " << current_layer(*slow).value_or("none");
  // Its estimate follows what it gets, so only the relay's padding shows that the link carries more now.
  slow->command({{"cmd", "downlink"}, {"kbps", nullptr}});
  const auto mark = slow->events.size();
  // A loaded machine can fail a probe or two (each failure doubles the wait, up to 40 s), so the climb gets a few
  // of those waits.
  ASSERT_TRUE(all_until(
      {h.get(), slow.get()}, [&] { return current_layer(*slow) == "720" && slow->frames_of(1280, mark) >= 30; }, 200s))
      << "the viewer's rung: " << current_layer(*slow).value_or("none");
}

// Frames of any rung: a loaded machine may move a viewer down, which says nothing about repairs.
std::size_t decoded(const MemberProcess& viewer) {
  return viewer.frames_of(1280) + viewer.frames_of(640) + viewer.frames_of(320);
}

TEST_F(Relay, TheRelayAnswersAViewersNacksAndRepairsTheHostsLossUpstream) {
  {
    auto h = host();
    auto a = viewer("Bia", {"--drop-rate", "0.05"});
    auto b = viewer("Caio");
    ASSERT_TRUE(all_until({h.get(), a.get(), b.get()}, [&] { return viewer_nacks(*a) >= 20 && decoded(*a) >= 60; }))
        << "A's NACKs " << viewer_nacks(*a) << ", A " << decoded(*a) << " frames";
    pump_all({h.get(), a.get(), b.get()}, 1500ms);
    EXPECT_EQ(host_nacks(*h), 0u) << "the host's NACK count does not follow the viewer's";
    EXPECT_EQ(viewer_nacks(*b), 0u);
  }
  auto h = host({"--send-drop-rate", "0.02"});
  auto a = viewer("Bia");
  auto b = viewer("Caio");
  ASSERT_TRUE(all_until({h.get(), a.get(), b.get()},
                        [&] { return host_nacks(*h) >= 10 && decoded(*a) >= 90 && decoded(*b) >= 90; }))
      << "host NACKs " << host_nacks(*h) << ", A " << decoded(*a) << " frames, B " << decoded(*b);
  pump_all({h.get(), a.get(), b.get()}, 1s);
  for (auto [v, name] : {std::pair{a.get(), "A"}, std::pair{b.get(), "B"}}) {
    // The last half second's numbers may still be waiting for their repair.
    expect_complete(video_rtp(*v), name, 100);
  }
}

TEST_F(Relay, ControlFramesCarryTheirTrueSender) {
  auto h = host();
  auto a = viewer("Bia");
  auto b = viewer("Caio");
  auto both_open = [](const MemberProcess& m) { return m.of("channel_open").size() >= 2; };
  ASSERT_TRUE(all_until({h.get(), a.get(), b.get()},
                        [&] { return both_open(*a) && both_open(*b) && a->session() && b->session(); }));
  const auto a_id = *a->session();
  const auto b_id = *b->session();
  auto hex = [](const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (auto x : bytes)
      out += fmt::format("{:02x}", x);
    return out;
  };
  namespace control = protocol::control;
  const auto key = control::encode(control::KeyDown{.seq = 1, .scancode = 30, .extended = false});
  a->command({{"cmd", "control"}, {"slot", 0}, {"hex", hex(control::frame_with_sender(b_id, key))}});
  a->command({{"cmd", "control"}, {"slot", 0}, {"hex", hex(key)}});
  a->command({{"cmd", "control"}, {"slot", 0}, {"hex", hex(control::encode(control::Ping{.seq = 4, .sent_us = 99}))}});
  ASSERT_TRUE(all_until({h.get(), a.get(), b.get()}, [&] {
    for (const auto& e : h->of("control_from"))
      if (e["kind"] == "ping") return true;
    return false;
  }));
  // The host's pong to A reaches A alone, without the prefix.
  const auto pong = control::encode(control::Pong{.seq = 4, .echo_us = 99, .reply_us = 1});
  ASSERT_TRUE(all_until({h.get(), a.get(), b.get()}, [&] {
    for (const auto& e : a->of("control"))
      if (e["hex"] == hex(pong)) return true;
    return false;
  }));
  const auto stats = control::encode(control::HostStats{});
  h->command({{"cmd", "control"}, {"slot", 1}, {"hex", hex(control::frame_with_sender(0, stats))}});
  ASSERT_TRUE(all_until({h.get(), a.get(), b.get()}, [&] {
    auto got = [&](const MemberProcess& m) {
      for (const auto& e : m.of("control"))
        if (e["hex"] == hex(stats) && e["slot"] == 1) return true;
      return false;
    };
    return got(*a) && got(*b);
  }));
  pump_all({h.get(), a.get(), b.get()}, 500ms);
  for (const auto& e : h->of("control_from"))
    EXPECT_EQ(e["from"].get<std::uint64_t>(), a_id) << "nothing reaches the host under another member's id";
  EXPECT_EQ(h->of("control_from").size(), 2u) << "the key press and the ping, both stamped A";
  for (const auto& e : b->of("control"))
    EXPECT_NE(e["hex"], hex(pong)) << "the pong to A reached B";
}

TEST_F(Relay, AKilledViewerLeavesTheOtherUntouched) {
  auto h = host();
  auto a = viewer("Bia");
  auto b = viewer("Caio");
  ASSERT_TRUE(
      all_until({h.get(), a.get(), b.get()}, [&] { return a->frames_of(1280) >= 30 && b->frames_of(1280) >= 30; }));
  const auto a_id = *a->session();
  const auto host_mark = h->events.size();
  const auto a_mark = a->events.size();
  b->kill();
  const auto killed = Clock::now();
  ASSERT_TRUE(all_until({h.get(), a.get()}, [&] {
    auto watchers = h->server("stream_watchers");
    return !watchers.empty() && watchers.back()["watchers"] == json::array({a_id});
  }));
  EXPECT_LT(Clock::now() - killed, 5s);
  pump_all({h.get(), a.get()}, 3s);
  expect_continuous(video_rtp(*a), "A");
  EXPECT_GT(video_rtp(*a, a_mark).size(), 100u);
  for (std::size_t i = host_mark; i < h->events.size(); ++i)
    EXPECT_NE(h->events[i].value("ev", ""), "keyframe_request") << "nobody new needed a keyframe";
}

// The sources the relay keeps for one leg at most (the relay's own limit).
constexpr int kSourcesPerLeg = 8;

TEST_F(Relay, ChecksClaimingALegFromThousandsOfSocketsBindAFewAndANewViewerPlays) {
  auto h = host();
  auto bia = viewer("Bia");
  auto eva = viewer("Eva");
  ASSERT_TRUE(all_until({h.get(), bia.get(), eva.get()},
                        [&] { return bia->frames_of(1280) >= 30 && eva->frames_of(1280) >= 30; }));
  const auto before = usage_of(server_.pid());
  const auto start = Clock::now();
  // Eva knows her own leg's fragment and password (they came in her answer): checks under a wrong password,
  // then under the right one, each from a socket of its own.
  eva->command({{"cmd", "claims"}, {"sockets", 3000}, {"proven", false}});
  ASSERT_TRUE(all_until({h.get(), bia.get(), eva.get()}, [&] { return eva->of("claims").size() == 1; }));
  eva->command({{"cmd", "claims"}, {"sockets", 3000}, {"proven", true}});
  ASSERT_TRUE(all_until({h.get(), bia.get(), eva.get()}, [&] { return eva->of("claims").size() == 2; }));
  print_phase("6000 verificações de 6000 endereços", before, usage_of(server_.pid()), Clock::now() - start);
  const auto wrong = eva->of("claims")[0];
  const auto right = eva->of("claims")[1];
  std::printf("[relé] respondidas: %d de 3000 com a senha errada, %d de 3000 com a certa\n",
              wrong["answered"].get<int>(), right["answered"].get<int>());
  ASSERT_TRUE(wrong["barrier"].get<bool>() && right["barrier"].get<bool>()) << "the relay read every check";
  EXPECT_EQ(wrong["answered"], 0) << "a check under a wrong password proves nothing";
  EXPECT_LE(right["answered"].get<int>(), kSourcesPerLeg) << "of 3000 proven sources";

  const auto bia_mark = bia->events.size();
  auto caio = viewer("Caio");
  ASSERT_TRUE(all_until({h.get(), bia.get(), eva.get(), caio.get()},
                        [&] { return caio->frames_of(1280) >= 30 && bia->frames_of(1280, bia_mark) >= 30; }))
      << "Caio: " << caio->frames_of(1280) << " frames";
  EXPECT_FALSE(closed_leg(*caio));
  EXPECT_FALSE(closed_leg(*bia));
  EXPECT_FALSE(closed_leg(*h));
}

TEST_F(Relay, AnSsrcSprayOnAViewingLegLeavesTheRelaysMemoryAndTheOtherLegsAlone) {
  auto h = host();
  auto bia = viewer("Bia");
  // Eva's leg is the engine's parts, so that she can send what a viewing leg never sends.
  auto eva = viewer("Eva", {"--bare", "1"});
  ASSERT_TRUE(all_until({h.get(), bia.get(), eva.get()},
                        [&] { return bia->frames_of(1280) >= 60 && eva->of("bare_media").size() >= 5; }));
  const auto before = usage_of(server_.pid());
  const auto start = Clock::now();
  constexpr int kSprayed = 20000;
  eva->command({{"cmd", "spray"}, {"count", kSprayed}});
  ASSERT_TRUE(all_until({h.get(), bia.get(), eva.get()}, [&] { return !eva->of("sprayed").empty(); }));
  // Whatever the relay still had to read is read once it has forwarded this much more to both viewers.
  const auto bia_mark = bia->events.size();
  const auto eva_media = eva->of("bare_media").size();
  ASSERT_TRUE(
      all_until({h.get(), bia.get(), eva.get()},
                [&] { return bia->frames_of(1280, bia_mark) >= 60 && eva->of("bare_media").size() >= eva_media + 10; }))
      << "Bia: " << bia->frames_of(1280, bia_mark) << " frames after the spray";
  const auto after = usage_of(server_.pid());
  print_phase(fmt::format("{} pacotes RTP de SSRCs novos", kSprayed), before, after, Clock::now() - start);
  std::printf("[relé] mídia que Eva recebeu: %zu pacotes antes de espalhar, %zu depois\n", eva_media * 100,
              eva->of("bare_media").size() * 100);
  // A stream per SSRC would hold about 750 bytes each: 15 MB for these.
  EXPECT_LT(after.rss_mb - before.rss_mb, 6.0);
  EXPECT_FALSE(closed_leg(*h));
  EXPECT_FALSE(closed_leg(*bia));
  EXPECT_TRUE(eva->server("media_closed").empty());
}

TEST_F(Relay, AViewersFloodOfKeyframeRequestsReachesTheHostAboutOnceASecond) {
  auto h = host();
  auto bia = viewer("Bia");
  auto eva = viewer("Eva");
  ASSERT_TRUE(all_until({h.get(), bia.get(), eva.get()},
                        [&] { return bia->frames_of(1280) >= 30 && eva->frames_of(1280) >= 30; }));
  // What else may ask the host for a keyframe meanwhile: Bia's own requests, and the relay when it moves a viewer
  // to another rung.
  auto others = [&] {
    return video_plis(*bia) + bia->server("stream_layer").size() + eva->server("stream_layer").size();
  };
  const auto others_before = others();
  const auto host_mark = h->of("keyframe_request").size();
  const auto bia_mark = bia->events.size();
  const auto before = usage_of(server_.pid());
  const auto start = Clock::now();
  constexpr int kRequests = 2500;
  eva->command({{"cmd", "pli_flood"}, {"count", kRequests}, {"every_ms", 2}});
  ASSERT_TRUE(all_until({h.get(), bia.get(), eva.get()}, [&] { return !eva->of("pli_flood_done").empty(); }));
  const auto took = Clock::now() - start;
  const auto forwarded = h->of("keyframe_request").size() - host_mark;
  print_phase(fmt::format("{} PLIs, um a cada 2 ms", kRequests), before, usage_of(server_.pid()), took);
  // Bia's count of her requests, up to a report made after the flood.
  const auto end_mark = bia->events.size();
  ASSERT_TRUE(all_until({h.get(), bia.get(), eva.get()}, [&] {
    for (std::size_t i = end_mark; i < bia->events.size(); ++i)
      if (bia->events[i].value("ev", "") == "ingress" && bia->events[i]["video"] == true) return true;
    return false;
  }));
  // Eva's requests pass a second apart at most: over the time she asked, one per whole second and the first.
  const auto eva_budget = static_cast<std::size_t>(std::chrono::floor<std::chrono::seconds>(took).count()) + 1;
  const auto other_requests = others() - others_before;
  std::printf("[relé] pedidos de quadro-chave que chegaram ao host: %zu em %.1f s (de outros: até %zu)\n", forwarded,
              std::chrono::duration<double>(took).count(), static_cast<std::size_t>(other_requests));
  EXPECT_GE(forwarded, 1u);
  EXPECT_LE(forwarded, eva_budget + other_requests) << "of " << kRequests << " asked";
  EXPECT_GT(bia->frames_of(1280, bia_mark), 0u);
  EXPECT_FALSE(closed_leg(*bia));
}

class RelayCapped : public Relay {
 protected:
  RelayCapped() : Relay({"--max-uplink-kbps", "1000"}) {}
};

TEST_F(RelayCapped, TheHostIsToldTheCapInItsOwnTerms) {
  auto h = host();
  auto a = viewer("Bia");
  ASSERT_TRUE(all_until({h.get(), a.get()}, [&] { return h->of("remb").size() >= 2; }));
  // (1000 − 64 for audio) × 2000 ÷ (2000 + 600 + 150): the host scales every rung by REMB over its top rate.
  for (const auto& e : h->of("remb"))
    EXPECT_NEAR(e["bps"].get<double>(), 680'727, 680'727 * 0.002);
}

class RelayLost : public Relay {
 protected:
  RelayLost() : Relay({"--relay-lost-after", "5"}) {}
};

TEST_F(RelayLost, EveryLegClosesOnceWithTheNodeLost) {
  auto h = host();
  auto a = viewer("Bia");
  ASSERT_TRUE(all_until({h.get(), a.get()},
                        [&] { return !h->server("media_closed").empty() && !a->server("media_closed").empty(); }));
  EXPECT_EQ(h->server("media_closed").front()["reason"], "sfu_node_lost");
  EXPECT_EQ(a->server("media_closed").front()["reason"], "sfu_node_lost");
  EXPECT_EQ(a->server("media_closed").front()["watch_attempt"], 1);
}

}  // namespace
}  // namespace zorvane::roomserver
