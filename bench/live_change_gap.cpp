// The picture gap a viewer sees when the host switches monitor during its transmission: a host session captures
// one of two 1280×720 monitors of an Xvfb screen (moving content on both), a viewer session watches it on a direct
// route over loopback through tools/roomserver, and the host switches monitor ten times at 30 fps and ten times
// at 60 fps. For each switch: the largest interval between decoded frames at the viewer from the switch until one
// second after its commit, divided by the median interval of the five seconds before the switch. Goal ≤ 1.5 (no
// frame lost, at most half a frame interval late). Prints every ratio, then the median and the largest of each frame
// rate.
//
// Run as root, it also shows where a gap comes from: in a network namespace of its own a tap on the loopback reads
// the RTP header of every packet the host sends the viewer, and each switch prints the largest pause between two
// frames on the wire, the RTP timestamp step across it and how long the frame after it took to cross. A wire gap
// as large as the viewer's is the host's (capture, swap, pacing); the rest is the viewer's (jitter buffer, decoder).
#include <fmt/format.h>
#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/media/capture_source.hpp"
#include "app/session/session.hpp"
#include "bench/bench_stats.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/rtp_tap.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zorvane;
using Clock = std::chrono::steady_clock;
using Member = testing::SessionMember;
using zorvane::bench::percentile;

constexpr int kSwitches = 10;
constexpr double kGoal = 1.5;

// The instants at which the viewer's decoded-frame counter moved, sampled every half millisecond by a thread.
class FrameClock {
 public:
  explicit FrameClock(std::shared_ptr<std::atomic<std::uint64_t>> counter)
      : counter_(std::move(counter)), thread_([this](std::stop_token stop) { run(stop); }) {}
  std::vector<Clock::time_point> between(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mutex_);
    std::vector<Clock::time_point> out;
    for (auto t : times_) {
      if (t >= from && t <= to) out.push_back(t);
    }
    return out;
  }

 private:
  void run(const std::stop_token& stop) {
    auto last = counter_->load();
    while (!stop.stop_requested()) {
      const auto now = counter_->load();
      if (now != last) {
        last = now;
        std::lock_guard lock(mutex_);
        times_.push_back(Clock::now());
      }
      std::this_thread::sleep_for(500us);
    }
  }
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
  std::mutex mutex_;
  std::vector<Clock::time_point> times_;
  std::jthread thread_;
};

std::vector<double> intervals_ms(const std::vector<Clock::time_point>& times) {
  std::vector<double> out;
  for (std::size_t i = 1; i < times.size(); ++i)
    out.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
  return out;
}

// The largest pause between two frames of what the host sent the viewer from `from` to `to`.
struct WireGap {
  double gap_ms = 0;
  // When it ended, from `from`.
  double ends_ms = 0;
  // The RTP timestamp step across it, at 90 kHz.
  double ts_step_ms = 0;
  // The frame after it: its packets and the time from its first to its last.
  std::size_t frame_packets = 0;
  double frame_ms = 0;
  // The largest frame of the window, in packets, and the time it took to cross.
  std::size_t largest_frame_packets = 0;
  double largest_frame_ms = 0;
  // How far the frames' timestamps ran ahead of their arrival at most, against the least lead of the second
  // before `from`: a receiver paces its playout by the timestamps, so a lead holds the picture that long.
  double ts_lead_ms = 0;
  double ts_lead_ends_ms = 0;
};

WireGap wire_gap(const std::vector<testing::TappedRtp>& packets, Clock::time_point from, Clock::time_point to) {
  // The video: the payload type most packets of the window carry (the audio's packets are fewer).
  std::map<std::uint8_t, std::size_t> per_type;
  for (const auto& p : packets) {
    if (p.at >= from && p.at <= to) ++per_type[p.payload_type];
  }
  if (per_type.empty()) return {};
  const auto video_pt = std::max_element(per_type.begin(), per_type.end(), [](const auto& a, const auto& b) {
                          return a.second < b.second;
                        })->first;
  std::vector<testing::TappedRtp> window;
  for (const auto& p : packets) {
    if (p.at >= from && p.at <= to && p.payload_type == video_pt) window.push_back(p);
  }
  WireGap out;
  // The lead of each frame's first packet over the first packet of the second before `from`.
  const testing::TappedRtp* origin = nullptr;
  double least_before = 0;
  for (const auto& p : packets) {
    if (p.payload_type != video_pt || p.at < from - 1s || p.at > to) continue;
    if (origin == nullptr) origin = &p;
    const double lead = static_cast<std::int32_t>(p.timestamp - origin->timestamp) / 90.0 -
                        std::chrono::duration<double, std::milli>(p.at - origin->at).count();
    if (p.at < from) {
      least_before = std::min(least_before, lead);
    } else if (lead - least_before > out.ts_lead_ms) {
      out.ts_lead_ms = lead - least_before;
      out.ts_lead_ends_ms = std::chrono::duration<double, std::milli>(p.at - from).count();
    }
  }
  auto frame_of = [&](std::size_t i) {
    std::size_t n = 0;
    Clock::time_point last = window[i].at;
    for (std::size_t j = i; j < window.size() && window[j].timestamp == window[i].timestamp; ++j, ++n)
      last = window[j].at;
    return std::pair{n, std::chrono::duration<double, std::milli>(last - window[i].at).count()};
  };
  for (std::size_t i = 1; i < window.size(); ++i) {
    if (window[i].timestamp == window[i - 1].timestamp) continue;
    const auto [n, ms] = frame_of(i);
    if (n > out.largest_frame_packets) {
      out.largest_frame_packets = n;
      out.largest_frame_ms = ms;
    }
    const double gap = std::chrono::duration<double, std::milli>(window[i].at - window[i - 1].at).count();
    if (gap <= out.gap_ms) continue;
    out.gap_ms = gap;
    out.ends_ms = std::chrono::duration<double, std::milli>(window[i].at - from).count();
    out.ts_step_ms = static_cast<std::int32_t>(window[i].timestamp - window[i - 1].timestamp) / 90.0;
    out.frame_packets = n;
    out.frame_ms = ms;
  }
  return out;
}

std::size_t commits(const session::SharedSessionState& s) {
  return static_cast<std::size_t>(std::count_if(
      s.notices.begin(), s.notices.end(), [](const std::string& n) { return n.starts_with("transmissão alterada:"); }));
}

// One run at `fps`: the ratios of its switches, empty when the run could not be set up.
std::vector<double> run(const test::RoomServerProcess& rs, std::uint32_t fps, const testing::RtpTap* tap) {
  const std::string room = fmt::format("sala-gap-{}", fps);
  Member host;
  if (!host.send(session::command::Join{rs.url(), room, std::nullopt, std::string("Ana"), std::nullopt})) return {};
  if (!host.wait_for([](const auto& s) { return s.phase == session::SessionPhase::InRoom; })) return {};
  const auto host_id = *host.state().own_session;
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  if (sources.size() < 2) return {};
  settings::Preset preset;
  preset.codec = settings::VideoCodec::H264;
  preset.audio = false;
  preset.layers = false;
  preset.kbps = 4000;
  preset.fps = fps;
  if (!host.send(session::command::StartLive{sources[0], preset, std::nullopt})) return {};
  if (!host.wait_for([](const auto& s) { return s.phase == session::SessionPhase::Live; })) return {};

  Member viewer;
  if (!viewer.send(session::command::Join{rs.url(), room, std::nullopt, std::string("Bia"), std::nullopt})) return {};
  if (!viewer.wait_for(
          [&](const auto& s) { return std::find(s.streams.begin(), s.streams.end(), host_id) != s.streams.end(); }))
    return {};
  if (!viewer.send(session::command::WatchMember{host_id, false})) return {};
  if (!viewer.wait_for([](const auto& s) { return !s.member_views.empty() && s.member_views.front().decoded_frames; },
                       90s))
    return {};
  FrameClock frames(viewer.state().member_views.front().decoded_frames);
  if (!host.wait_for([](const auto& s) { return s.live_revision >= 1; })) return {};
  std::this_thread::sleep_for(6s);

  std::vector<double> ratios;
  for (int i = 0; i < kSwitches; ++i) {
    const auto before = commits(host.state());
    const auto sent = Clock::now();
    if (!host.send(session::command::SwitchMonitor{static_cast<std::int8_t>(i % 2 == 0 ? 1 : -1)})) break;
    if (!host.wait_for([&](const auto& s) { return commits(s) > before; }, 60s)) {
      fmt::print(stderr, "{} fps, switch {}: no commit\n{}\n", fps, i + 1, testing::notices_of(host.state()));
      break;
    }
    const auto committed = Clock::now();
    std::this_thread::sleep_for(1s);
    const auto steady = percentile(intervals_ms(frames.between(sent - 5s, sent)), 0.5);
    const auto decoded_around = frames.between(sent, committed + 1s);
    const auto around = intervals_ms(decoded_around);
    const auto widest = std::max_element(around.begin(), around.end());
    const double largest = around.empty() ? 1000.0 : *widest;
    const double largest_ends_ms =
        around.empty() ? 0.0
                       : std::chrono::duration<double, std::milli>(
                             decoded_around[static_cast<std::size_t>(widest - around.begin()) + 1] - sent)
                             .count();
    const double ratio = steady > 0 ? largest / steady : 0;
    ratios.push_back(ratio);
    fmt::print(
        "{} fps, switch {:2}: largest gap {:6.1f} ms (ends {:5.0f} ms after the command), median before {:5.1f} ms, "
        "ratio {:4.2f}; commit after {:5.0f} ms\n",
        fps, i + 1, largest, largest_ends_ms, steady, ratio,
        std::chrono::duration<double, std::milli>(committed - sent).count());
    if (tap != nullptr) {
      const auto wire = wire_gap(tap->packets_avoiding(rs.port()), sent, committed + 1s);
      fmt::print(
          "    wire: largest gap {:6.1f} ms (ends {:5.0f} ms after), timestamp step {:6.1f} ms, the frame after it "
          "{} packets in {:5.1f} ms; largest frame {} packets in {:5.1f} ms; timestamps ahead of the wire by "
          "{:5.1f} ms at most ({:5.0f} ms after)\n",
          wire.gap_ms, wire.ends_ms, wire.ts_step_ms, wire.frame_packets, wire.frame_ms, wire.largest_frame_packets,
          wire.largest_frame_ms, wire.ts_lead_ms, wire.ts_lead_ends_ms);
    }
    std::this_thread::sleep_for(5s);
  }
  return ratios;
}

}  // namespace

int main() {
  // Before any thread or socket, so that the loopback carries only this run's packets.
  std::unique_ptr<testing::RtpTap> tap;
  if (::geteuid() == 0) {
    if (const auto error = testing::enter_private_network(); error.empty()) {
      tap = std::make_unique<testing::RtpTap>();
      if (!tap->ready()) {
        fmt::print(stderr, "tap: {}\n", tap->error());
        tap.reset();
      }
    } else {
      fmt::print(stderr, "no network namespace of its own: {}\n", error);
    }
  }
  gst_init(nullptr, nullptr);
  test::XvfbDesktop desktop(2560, 720, {{"MON-A", {0, 0, 1280, 720}}, {"MON-B", {1280, 0, 1280, 720}}}, false);
  if (!desktop.ready()) {
    fmt::print(stderr, "Xvfb did not start\n");
    return 1;
  }
  // Moving content on both monitors, so that every captured frame differs.
  test::ChildProcess mover({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=ball", "!",
                            "video/x-raw,width=2560,height=720,framerate=60/1", "!", "videoconvert", "!", "ximagesink",
                            "sync=false"});
  std::this_thread::sleep_for(2s);
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  if (!rs.ready()) {
    fmt::print(stderr, "roomserver did not start\n");
    return 1;
  }
  bool met = true;
  for (const std::uint32_t fps : {30U, 60U}) {
    auto ratios = run(rs, fps, tap.get());
    if (ratios.size() != static_cast<std::size_t>(kSwitches)) {
      fmt::print("{} fps: only {} of {} switches measured\n", fps, ratios.size(), kSwitches);
      met = false;
      if (ratios.empty()) continue;
    }
    const double largest = *std::max_element(ratios.begin(), ratios.end());
    fmt::print("{} fps: ratio median {:.2f}, largest {:.2f} (goal ≤ {:.1f}: {})\n", fps, percentile(ratios, 0.5),
               largest, kGoal, largest <= kGoal ? "met" : "missed");
    met = met && largest <= kGoal;
  }
  return met ? 0 : 2;
}
