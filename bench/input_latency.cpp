// Remote input latency, in one run on this machine:
// (a) a bare data-channel round trip between two client::Peers on loopback (12 bytes written on the control
//     channel, echoed back by the other peer);
// (b) a viewer's InputBatch {key_down} from the moment it is offered to the viewer's session until the host
//     session's injector is handed it: two real sessions in this process, a direct route through
//     tools/roomserver, the host transmitting an Xvfb monitor of 1280×720 on which the snow test source plays at
//     60 fps: a picture no encoder can shrink, so the input crosses beside full frames and key frames that the
//     host's send limiter holds back.
// Prints p50/p95 of both and p50(b) ÷ p50(a). Goal ≤ 1.0: one crossing plus both sessions cost less than the bare
// round trip's two crossings.
#include <fmt/format.h>
#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <variant>
#include <vector>

#include "app/media/capture_source.hpp"
#include "app/session/session_options.hpp"
#include "base/overloaded.hpp"
#include "bench/bench_stats.hpp"
#include "client/peer.hpp"
#include "client/peer_drive.hpp"
#include "client/peer_media.hpp"
#include "client/peer_sdp.hpp"
#include "client/stun.hpp"
#include "client/stun_query.hpp"
#include "client/test_peer.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace zorvane;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 300;

using zorvane::bench::percentile;

// ---- (a) bare round trip ----

struct Side {
  explicit Side(client::Peer p) : peer(std::move(p)) {}
  client::Peer peer;
  std::vector<rtc::ChannelData> data;
};

// The session's way of driving one leg: drive, keep what arrived, wait for a datagram or the wake-up.
asio::awaitable<void> run_side(Side& side, const bool& stop) {
  std::array<std::uint8_t, 2048> buffer{};
  while (!stop) {
    auto out = co_await client::drive_peer(side.peer, rtc::Clock::now(), 5s);
    if (!out) co_return;
    // Drive again at once, stop, or wait for a datagram until this instant.
    enum class Next { Drive, Stop, Wait };
    Next next = Next::Drive;
    rtc::Instant wake{};
    std::visit(overloaded{
                   [&](client::DriveOutcome::Event& ev) {
                     // Only the channel's messages are timed.
                     if (auto* d = std::get_if<rtc::ChannelData>(&ev.event)) side.data.push_back(std::move(*d));
                   },
                   [&](client::DriveOutcome::Closed&) { next = Next::Stop; },
                   [](client::DriveOutcome::SendFailed&) {},  // a lost datagram, as on a real network
                   [&](client::DriveOutcome::WaitUntil& w) {
                     next = Next::Wait;
                     wake = w.at;
                   },
               },
               out->value);
    if (next == Next::Stop) co_return;
    if (next == Next::Drive) continue;
    // A message written meanwhile leaves at the next drive: short waits keep that from timing this loop's own
    // wake-ups instead of the crossing.
    const auto got =
        co_await client::stun::receive_until(*side.peer.socket, buffer, std::min(wake, rtc::Clock::now() + 50us));
    if (!got) co_return;
    if (*got)
      (void)client::receive_datagram(side.peer, rtc::Clock::now(), (*got)->first,
                                     std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + (*got)->second));
    if (const auto now = rtc::Clock::now(); now >= wake) (void)client::handle_timeout(side.peer, now);
  }
}

std::vector<double> bare_round_trips() {
  asio::io_context io;
  // The offerer's candidate is trickled below, once the answer is in.
  Side a(client::testing::make_peer(io, "127.0.0.1", false));
  Side b(client::testing::make_peer(io));
  auto offer = client::create_offer(a.peer, rtc::Direction::SendRecv, false, {});
  if (!offer) return {};
  auto answer = client::accept_offer(b.peer, *offer);
  if (!answer || !client::accept_answer(a.peer, *answer)) return {};
  auto host = rtc::Candidate::host(a.peer.local_addr, "udp");
  if (!host) return {};
  a.peer.engine.add_local_candidate(*host);
  if (!client::add_remote_candidate(b.peer, "a=" + host->to_sdp_string())) return {};

  std::vector<double> samples;
  bool stop = false;
  asio::co_spawn(io, run_side(a, stop), asio::detached);
  asio::co_spawn(io, run_side(b, stop), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        const auto open = [](const client::Peer& p) { return p.channels[0] && p.channels[0]->open; };
        const auto limit = Clock::now() + 20s;
        while (!(open(a.peer) && open(b.peer)) && Clock::now() < limit) {
          timer.expires_after(5ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
        const std::vector<std::uint8_t> message(12, 7);
        for (int i = 0; i < kRounds && Clock::now() < limit + 60s; ++i) {
          a.data.clear();
          b.data.clear();
          const auto t0 = Clock::now();
          if (!client::write_channel(a.peer, client::ChannelSlot::Control, message).value_or(false)) {
            fmt::print(stderr, "round trip: channel not writable (open: {} {})\n", open(a.peer), open(b.peer));
            break;
          }
          // Both sides run on this context: yield until b has it, echo, then until a has the echo.
          while (b.data.empty())
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          (void)client::write_channel(b.peer, client::ChannelSlot::Control, b.data.front().bytes);
          while (a.data.empty())
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        stop = true;
      },
      asio::detached);
  // Making the peers ran this context out of work, which stops it until restarted.
  io.restart();
  io.run();
  return samples;
}

// ---- (b) through the sessions ----

// An injector that notes when each key_down is handed to it.
struct Arrivals {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Clock::time_point> at;
};

class TimingInjector final : public session::host_input::Injector {
 public:
  explicit TimingInjector(std::shared_ptr<Arrivals> arrivals) : arrivals_(std::move(arrivals)) {}
  session::host_input::InjectResult inject(std::uint64_t, std::uint32_t, const protocol::ControlMessage& m) override {
    if (std::holds_alternative<protocol::control::KeyDown>(m)) {
      const auto now = Clock::now();
      std::lock_guard lock(arrivals_->mutex);
      arrivals_->at.push_back(now);
      arrivals_->arrived.notify_all();
    }
    return {};
  }
  std::optional<bool> take_focus_change() override { return std::nullopt; }
  void release_all() override {}
  void reset() override {}
  void set_permissions(std::span<const session::host_input::ControllerEntry>) override {}
  std::optional<session::host_input::VirtualPadError> take_pad_failure_for(std::uint64_t) override {
    return std::nullopt;
  }
  void retry_pads() override {}
  void retarget(const capture::CaptureSource&) override {}
  void set_region(const session::host_input::TargetRect&) override {}
  session::host_input::InjectorCounters counters() const override { return {}; }

 private:
  std::shared_ptr<Arrivals> arrivals_;
};

template <class P>
bool wait_state(session::SessionHandle& h, P pred, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (pred(h.state.copy())) return true;
    h.state.wait_changed(200ms);
  }
  return false;
}

std::vector<double> session_inputs(std::string& why) {
  gst_init(nullptr, nullptr);
  test::XvfbDesktop desktop(1280, 720, {{"MON-A", {0, 0, 1280, 720}}}, false);
  if (!desktop.ready()) return why = "Xvfb did not start", std::vector<double>{};
  // The picture the host transmits keeps changing, as a screen being driven does.
  test::ChildProcess snow({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=snow", "!",
                           "video/x-raw,width=1280,height=720,framerate=60/1", "!", "videoconvert", "!", "ximagesink"},
                          test::ChildOutput::Read);
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  if (!rs.ready()) return why = "roomserver did not start", std::vector<double>{};

  auto arrivals = std::make_shared<Arrivals>();
  session::SessionOptions host_options;
  host_options.injector = [arrivals](const capture::CaptureSource&, session::host_input::InjectorEventSender) {
    return std::make_unique<TimingInjector>(arrivals);
  };
  auto host = session::spawn({}, {}, std::move(host_options));
  auto viewer = session::spawn();
  using session::SharedSessionState;
  namespace command = session::command;
  session::send_command(host, command::Join{rs.url(), "bench", std::nullopt, std::string("Ana"), std::nullopt});
  if (!wait_state(
          host, [](const SharedSessionState& s) { return s.phase == session::SessionPhase::InRoom; }, 30s))
    return why = "host did not join", std::vector<double>{};
  const auto host_id = *host.state.copy().own_session;
  settings::Preset preset;
  preset.codec = settings::VideoCodec::H264;
  preset.audio = false;
  preset.layers = false;
  auto sources = capture::list_sources(media::media_switches_from_environment(runtime::desktop_env_from_environment()));
  if (sources.empty()) return why = "no monitor", std::vector<double>{};
  session::send_command(host, command::StartLive{sources.front(), preset, std::nullopt});
  session::send_command(viewer, command::Join{rs.url(), "bench", std::nullopt, std::string("Bia"), std::nullopt});
  if (!wait_state(
          viewer,
          [&](const SharedSessionState& s) {
            return std::find(s.streams.begin(), s.streams.end(), host_id) != s.streams.end();
          },
          60s))
    return why = "the host's stream never showed", std::vector<double>{};
  const auto viewer_id = *viewer.state.copy().own_session;
  session::send_command(viewer, command::WatchMember{host_id, false});
  session::send_command(viewer, command::RequestControl{host_id, false});
  if (!wait_state(
          host,
          [&](const SharedSessionState& s) {
            return std::any_of(s.control_requests.begin(), s.control_requests.end(),
                               [&](const auto& r) { return r.session == viewer_id; });
          },
          60s))
    return why = "no control request", std::vector<double>{};
  session::send_command(host, command::GrantControl{viewer_id, {true, true, true}});
  if (!wait_state(
          viewer,
          [](const SharedSessionState& s) {
            return !s.member_views.empty() && s.member_views.front().control &&
                   s.member_views.front().control->channels_open;
          },
          90s))
    return why = "the control channel never opened", std::vector<double>{};

  // The video sent meanwhile, to show the load the input crossed beside.
  const auto video_bytes = [&] {
    std::uint64_t bytes = 0;
    if (const auto live = host.state.copy().live)
      for (const auto& [layer, stats] : live->layer_stats)
        bytes += stats.bytes;
    return bytes;
  };
  if (!wait_state(
          host,
          [](const SharedSessionState& s) {
            return s.live && std::any_of(s.live->layer_stats.begin(), s.live->layer_stats.end(),
                                         [](const auto& l) { return l.second.bytes > 0; });
          },
          30s))
    return why = "the host sent no video", std::vector<double>{};
  const auto bytes_before = video_bytes();
  const auto started = Clock::now();
  std::vector<double> samples;
  for (int i = 0; i < kRounds; ++i) {
    std::unique_lock lock(arrivals->mutex);
    const auto before = arrivals->at.size();
    lock.unlock();
    const auto t0 = Clock::now();
    if (!viewer.input.try_send(session::InputBatch{{protocol::control::KeyDown{0, 30, false}}, host_id})) break;
    lock.lock();
    if (!arrivals->arrived.wait_for(lock, 5s, [&] { return arrivals->at.size() > before; })) break;
    samples.push_back(std::chrono::duration<double, std::milli>(arrivals->at[before] - t0).count());
    lock.unlock();
    (void)viewer.input.try_send(session::InputBatch{{protocol::control::KeyUp{0, 30, false}}, host_id});
    std::this_thread::sleep_for(5ms);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  fmt::print("host video meanwhile: {:.0f} kbit/s over {:.1f} s ({} fps configured)\n",
             static_cast<double>(video_bytes() - bytes_before) * 8 / 1000 / seconds, seconds, preset.fps);
  session::send_command(viewer, command::Leave{});
  session::send_command(host, command::Leave{});
  // The host's capture must be gone before its X server is: a connection the server drops ends the process.
  for (auto* h : {&viewer, &host})
    (void)wait_state(
        *h, [](const SharedSessionState& s) { return s.phase == session::SessionPhase::Idle; }, 10s);
  return samples;
}

}  // namespace

int main() {
  const auto bare = bare_round_trips();
  std::string why;
  const auto through = session_inputs(why);
  if (bare.empty()) fmt::print(stderr, "input_latency: no bare round trip samples\n");
  if (through.empty()) fmt::print(stderr, "input_latency: no session samples ({})\n", why);
  const double a50 = percentile(bare, 0.5);
  const double b50 = percentile(through, 0.5);
  if (!bare.empty())
    fmt::print("(a) data-channel round trip, {} samples: p50 {:.3f} ms, p95 {:.3f} ms\n", bare.size(), a50,
               percentile(bare, 0.95));
  if (!through.empty())
    fmt::print("(b) viewer batch to host injector, {} samples: p50 {:.3f} ms, p95 {:.3f} ms\n", through.size(), b50,
               percentile(through, 0.95));
  if (bare.empty() || through.empty()) return 1;
  fmt::print("p50(b) / p50(a) = {:.2f} (goal <= 1.0)\n", b50 / a50);
  return 0;
}
