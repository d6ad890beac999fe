#include "app/session/watching.hpp"

#include <gtest/gtest.h>

#include "app/session/input_forwarding.hpp"
#include "app/session/reception.hpp"
#include "app/session/state_channel.hpp"
#include "protocol/control.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;
namespace c = protocol::control;

// A viewer's session with one watched stream under remote control, in virtual time.
class HostClock : public ::testing::Test {
 protected:
  HostClock() : HostClock(make_state_channel({})) {}

  WatchLeg& controlled_leg() {
    auto& leg = ctx.watch_legs.try_emplace(5, 5, clock.now(), false).first->second;
    leg.control_channel.emplace();
    leg.view.control.emplace();
    return leg;
  }

  // The viewer's wall clock in microseconds since the epoch, as its pings and inputs carry it.
  std::uint64_t wall_us() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(clock.wall_now().time_since_epoch()).count());
  }

  // A ping that left now, answered by the host at `host_us` on its own clock after `rtt`.
  void ping_answered(WatchLeg& leg, std::uint32_t seq, std::uint64_t echo_us, std::chrono::microseconds rtt,
                     std::uint64_t host_us) {
    leg.control_channel->pending_pings.push_back(PendingEcho{clock.now(), seq, echo_us});
    clock.advance(rtt);
    WatchLegPass pass;
    on_host_control_message(ctx, leg, pass, c::encode(c::Pong{seq, echo_us, host_us}));
    EXPECT_TRUE(pass.dirty);
  }

  runtime::ManualClock clock;
  StateReceiver rx;
  SessionContext ctx;

 private:
  explicit HostClock(std::pair<StateSender, StateReceiver> channel)
      : rx(std::move(channel.second)),
        ctx(SessionOptions{&clock, {}}, std::move(channel.first), {}, runtime::bounded<SessionCommand>(1).second,
            runtime::bounded<InputBatch>(1).second, runtime::bounded<InputBatch>(1).first) {}
};

struct PongCase {
  const char* name;
  std::int64_t host_minus_echo_us;  // the host's answer less the echoed send time
  std::chrono::microseconds rtt;
  std::int64_t offset_us;  // host clock minus own clock
  friend void PrintTo(const PongCase& row, std::ostream* os) { *os << row.name; }
};

class PongOffset : public HostClock, public ::testing::WithParamInterface<PongCase> {};

// The host's clock offset is its answer less the ping's send time and half the round trip.
TEST_P(PongOffset, IsTheHostsAnswerLessTheSendAndHalfTheRoundTrip) {
  const auto& row = GetParam();
  auto& leg = controlled_leg();
  const std::uint64_t echo = wall_us();
  ping_answered(leg, 3, echo, row.rtt,
                static_cast<std::uint64_t>(static_cast<std::int64_t>(echo) + row.host_minus_echo_us));
  ASSERT_TRUE(leg.view.control->clock_offset_us.has_value());
  EXPECT_EQ(*leg.view.control->clock_offset_us, row.offset_us);
  const float rtt_ms = std::chrono::duration<float, std::milli>(row.rtt).count();
  EXPECT_FLOAT_EQ(leg.view.control->control_rtt_ms.value_or(-1.0F), rtt_ms);
  EXPECT_EQ(leg.view.control->pongs_received, 1u);
  EXPECT_TRUE(leg.control_channel->pending_pings.empty());
}

INSTANTIATE_TEST_SUITE_P(Control, PongOffset,
                         ::testing::Values(PongCase{"same_clock", 2'000, 4ms, 0},
                                           PongCase{"host_ahead", 502'000, 4ms, 500'000},
                                           PongCase{"host_behind", 1'500 - 250'000, 3ms, -250'000},
                                           // 3001 µs: half of it is 1500 µs, the odd microsecond shifted away.
                                           PongCase{"odd_round_trip", 1'507, 3001us, 7},
                                           PongCase{"instant_answer", 40, 0us, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the host's clock learned from a pong, an input the host took 2 ms after it left shows 2 ms of latency,
// however far apart the two clocks are.
TEST_F(HostClock, AnInputTakenTwoMillisecondsAfterItsSendShowsTwoMilliseconds) {
  auto& leg = controlled_leg();
  constexpr std::int64_t kHostAhead = 123'456'789;
  const std::uint64_t echo = wall_us();
  ping_answered(leg, 1, echo, 6ms, echo + 3'000 + kHostAhead);
  ASSERT_EQ(leg.view.control->clock_offset_us, kHostAhead);

  const std::uint64_t sent = wall_us();
  (void)track_sent_input(*leg.control_channel, 5, c::KeyDown{}, 11, clock.now(), sent);
  clock.advance(4ms);
  WatchLegPass pass;
  on_host_control_message(ctx, leg, pass, c::encode(c::Injected{11, sent + 2'000 + kHostAhead}));
  EXPECT_EQ(leg.view.control->inputs_injected, 1u);
  ASSERT_EQ(leg.control_channel->input_latency_ms.size(), 1u);
  EXPECT_NEAR(leg.control_channel->input_latency_ms.front(), 2.0F, 0.001F);

  // What the viewer shows for that second.
  clock.advance(1s);
  supervise_reception(ctx);
  ASSERT_TRUE(leg.view.control->input_latency.has_value());
  EXPECT_NEAR(std::get<0>(*leg.view.control->input_latency), 2.0F, 0.001F);
  EXPECT_EQ(std::get<2>(*leg.view.control->input_latency), 1u);
}

}  // namespace
}  // namespace zorvane::session
