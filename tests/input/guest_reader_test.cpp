// The viewer's game-pad reader on fake evdev devices: which devices count as pads, the scaling, the four slots,
// unplugging, forwarding on and off, a full input queue, and the host's rumble.
#include "app/gamepad/linux/guest_reader.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/runtime/logging.hpp"
#include "tests/support/fake_kernel.hpp"
#include "tests/support/log_capture.hpp"

using zorvane::test::LogCapture;

namespace zorvane::gamepad::linux {
namespace {

using input::kernel::Event;
using protocol::GamepadState;
using test::FakeEvdevFixture;
using test::FakeKernel;
namespace ctl = protocol::control;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kStream = 42;

struct Sent {
  std::uint64_t member;
  std::uint8_t index;
  GamepadState state;
  friend bool operator==(const Sent&, const Sent&) = default;
};

class Reader : public ::testing::Test {
 protected:
  void TearDown() override { loop.reset(); }

  void start(std::size_t capacity = 64) {
    auto [tx, rx] = runtime::bounded<session::InputBatch>(capacity);
    input_rx = std::move(rx);
    input_tx = tx;
    auto [rtx, rrx] = runtime::unbounded<std::uint32_t>();
    shared = std::make_shared<ReaderShared>();
    shared->forwarded = forwarded;
    shared->rumble = std::move(rtx);
    loop = std::make_unique<ReaderLoop>(std::move(tx), kStream, shared, std::move(rrx), now);
  }
  void pass() {
    loop->pass(now);
    now += std::chrono::milliseconds(1);
  }
  // Passes until the next scan has run.
  void next_scan() {
    now += std::chrono::seconds(1);
    pass();
  }
  std::vector<Sent> sent() {
    std::vector<Sent> out;
    while (auto b = input_rx.try_receive()) {
      EXPECT_EQ(b->messages.size(), 1u);
      const auto& g = std::get<ctl::Gamepad>(b->messages.at(0));
      EXPECT_EQ(g.seq, 0u);
      out.push_back({b->member, g.pad, g.state});
    }
    return out;
  }

  FakeKernel kernel;
  Clock::time_point now = Clock::time_point(std::chrono::hours(100));
  runtime::Sender<session::InputBatch> input_tx;
  runtime::Receiver<session::InputBatch> input_rx;
  std::shared_ptr<session::GamepadForwarding> forwarded = std::make_shared<session::GamepadForwarding>(true);
  std::shared_ptr<ReaderShared> shared;
  std::unique_ptr<ReaderLoop> loop;
};

TEST_F(Reader, OnlyPadsAreTaken) {
  kernel.plug("/dev/input/event0", FakeKernel::keyboard());
  auto no_y = FakeKernel::pad();
  no_y.axes.erase(1);
  kernel.plug("/dev/input/event1", no_y);
  auto mouse = FakeEvdevFixture{};
  mouse.keys = {0x110, 0x111};
  kernel.plug("/dev/input/event2", mouse);
  kernel.plug("/dev/input/event3", FakeKernel::pad());
  start();
  pass();
  EXPECT_EQ(loop->slot_path(0), "/dev/input/event3");
  EXPECT_EQ(loop->slot_path(1), "");
  EXPECT_EQ(shared->connected.load(), 1);
}

TEST_F(Reader, NoPadWarnsOnce) {
  LogCapture log(runtime::logger("zorvane_app::gamepad::linux"), {.level = spdlog::level::trace});
  kernel.plug("/dev/input/event0", FakeKernel::keyboard());
  start();
  pass();
  next_scan();
  next_scan();
  EXPECT_EQ(log.count("nenhum controle de jogo legível em /dev/input (grupo input/regra udev?)"), 1u);
}

struct ScaleCase {
  std::int32_t value, min, max;
  std::int16_t stick;
};

TEST(ReaderScaling, SticksAndTriggers) {
  for (const auto& c : {ScaleCase{0, 0, 255, -32767}, ScaleCase{255, 0, 255, 32767}, ScaleCase{128, 0, 255, 128},
                        ScaleCase{-32768, -32768, 32767, -32767}, ScaleCase{0, -32768, 32767, 0},
                        ScaleCase{32767, -32768, 32767, 32767}, ScaleCase{500, 0, 255, 32767}, ScaleCase{7, 10, 10, 0},
                        ScaleCase{7, 10, 3, 0}}) {
    EXPECT_EQ(scale_stick(c.value, c.min, c.max), c.stick) << c.value << " " << c.min << ".." << c.max;
  }
  EXPECT_EQ(scale_trigger(1023, 0, 1023), 255);
  EXPECT_EQ(scale_trigger(512, 0, 1023), 128);
  EXPECT_EQ(scale_trigger(0, 0, 1023), 0);
  EXPECT_EQ(scale_trigger(5, 9, 9), 0);
}

TEST_F(Reader, EventsBecomeOneState) {
  auto pad = kernel.plug("/dev/input/event0", FakeKernel::pad(0, 255, 1023));
  start();
  pass();
  EXPECT_EQ(sent(), (std::vector<Sent>{{kStream, 0, GamepadState{}}}));  // the state it has when it appears
  kernel.feed(pad, {{1, 304, 1},
                    {1, 308, 1},
                    {1, 544, 1},
                    {3, 0, 255},
                    {3, 1, 0},
                    {3, 2, 1023},
                    {3, 16, -1},
                    {3, 17, 1},
                    {3, 6, 99},
                    {0, 0, 0}});
  pass();
  GamepadState want{};
  want.buttons = (1U << 12) | (1U << 14) | (1U << 2) | (1U << 1);
  want.left_x = 32767;
  want.left_y = -32767;
  want.left_trigger = 255;
  EXPECT_EQ(sent(), (std::vector<Sent>{{kStream, 0, want}}));
  // Nothing changed: nothing sent.
  pass();
  EXPECT_TRUE(sent().empty());
}

TEST_F(Reader, UnreadableRangesUseTheDefault) {
  auto f = FakeKernel::pad(0, 255);
  f.ranges_readable = false;
  auto pad = kernel.plug("/dev/input/event0", f);
  start();
  pass();
  (void)sent();
  kernel.feed(pad, {{3, 0, 255}, {0, 0, 0}});
  pass();
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].state.left_x, 255);  // over the default range, not 0..255
}

TEST_F(Reader, AFifthPadWaitsForAFreeSlot) {
  for (int i = 0; i < 5; ++i)
    kernel.plug("/dev/input/event" + std::to_string(i), FakeKernel::pad());
  start();
  pass();
  EXPECT_EQ(shared->connected.load(), 4);
  EXPECT_EQ(loop->slot_path(3), "/dev/input/event3");
  kernel.unplug("/dev/input/event1");
  pass();
  EXPECT_EQ(loop->slot_path(1), "");
  next_scan();
  EXPECT_EQ(loop->slot_path(1), "/dev/input/event4");
}

TEST_F(Reader, UnplugWithAButtonHeldSendsOneNeutral) {
  auto held = kernel.plug("/dev/input/event0", FakeKernel::pad());
  kernel.plug("/dev/input/event1", FakeKernel::pad());
  start();
  pass();
  kernel.feed(held, {{1, 305, 1}, {0, 0, 0}});
  pass();
  (void)sent();
  LogCapture log(runtime::logger("zorvane_app::gamepad::linux"), {.level = spdlog::level::trace});
  kernel.unplug("/dev/input/event0");
  kernel.unplug("/dev/input/event1");  // idle: nothing for it
  pass();
  pass();
  next_scan();
  EXPECT_EQ(sent(), (std::vector<Sent>{{kStream, 0, GamepadState{}}}));
  EXPECT_EQ(log.count("controle de jogo desconectado"), 2u);
}

TEST_F(Reader, ForwardingOffThenOnSendsEveryConnectedState) {
  forwarded->store(false);
  auto a = kernel.plug("/dev/input/event0", FakeKernel::pad());
  kernel.plug("/dev/input/event1", FakeKernel::pad());
  start();
  pass();
  kernel.feed(a, {{3, 0, 32767}, {0, 0, 0}});
  pass();
  EXPECT_TRUE(sent().empty());
  forwarded->store(true);
  pass();
  GamepadState moved{};
  moved.left_x = 32767;
  EXPECT_EQ(sent(), (std::vector<Sent>{{kStream, 0, moved}, {kStream, 1, GamepadState{}}}));
  // Off again: the pad holding something gets a neutral, the idle one nothing.
  forwarded->store(false);
  pass();
  EXPECT_EQ(sent(), (std::vector<Sent>{{kStream, 0, GamepadState{}}}));
}

TEST_F(Reader, NeutralRefusedByAFullQueueArrivesLater) {
  auto a = kernel.plug("/dev/input/event0", FakeKernel::pad());
  start(2);
  pass();
  kernel.feed(a, {{1, 304, 1}, {0, 0, 0}});
  pass();
  ASSERT_EQ(sent().size(), 2u);
  // The queue fills up before forwarding stops.
  ASSERT_TRUE(input_tx.try_send({}));
  ASSERT_TRUE(input_tx.try_send({}));
  forwarded->store(false);
  pass();
  pass();
  // Room again: the neutral owed to the host arrives.
  (void)input_rx.try_receive();
  (void)input_rx.try_receive();
  pass();
  EXPECT_EQ(sent(), (std::vector<Sent>{{kStream, 0, GamepadState{}}}));
  pass();
  EXPECT_TRUE(sent().empty());
}

TEST_F(Reader, AStateRefusedByAFullQueueIsSentAgain) {
  auto a = kernel.plug("/dev/input/event0", FakeKernel::pad());
  start(1);
  pass();
  (void)sent();
  ASSERT_TRUE(input_tx.try_send({}));
  kernel.feed(a, {{1, 304, 1}, {0, 0, 0}});
  pass();
  (void)input_rx.try_receive();
  pass();
  auto s = sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].state.buttons, 1U << 12);
}

TEST_F(Reader, RumbleUploadUpdatePlayAndStop) {
  auto pad = kernel.plug("/dev/input/event0", FakeKernel::pad());
  start();
  pass();
  send_rumble(*shared, 0, 255, 0);
  pass();
  send_rumble(*shared, 0, 10, 20);
  pass();
  send_rumble(*shared, 0, 0, 0);
  pass();
  send_rumble(*shared, 7, 255, 255);  // ignored
  pass();
  EXPECT_EQ(kernel.with(pad, [](FakeEvdevFixture& f) { return f.ff; }),
            (std::vector<std::string>{"upload -1 65535 0 200", "play 0 1", "upload 0 2570 5140 200", "play 0 1",
                                      "upload 0 0 0 200", "play 0 0"}));
  loop.reset();
  EXPECT_EQ(kernel.with(pad, [](FakeEvdevFixture& f) { return f.ff.back(); }), "remove 0");
}

TEST_F(Reader, PadWithoutForceFeedbackLogsOnce) {
  LogCapture log(runtime::logger("zorvane_app::gamepad::linux"), {.level = spdlog::level::trace});
  auto pad = kernel.plug("/dev/input/event0", FakeKernel::pad(-32768, 32767, 1023, false));
  start();
  pass();
  for (int i = 0; i < 3; ++i) {
    send_rumble(*shared, 0, 200, 200);
    pass();
  }
  EXPECT_EQ(log.count("controle sem force feedback; a vibração do host não toca neste controle"), 1u);
  EXPECT_EQ(kernel.with(pad, [](FakeEvdevFixture& f) { return f.ff.size(); }), 1u);
}

TEST_F(Reader, StopReleasesAndClosesThePads) {
  auto a = kernel.plug("/dev/input/event0", FakeKernel::pad());
  start();
  pass();
  kernel.feed(a, {{1, 304, 1}, {0, 0, 0}});
  pass();
  (void)sent();
  shared->stop.store(1);
  EXPECT_FALSE(loop->pass(now));
  EXPECT_EQ(sent(), (std::vector<Sent>{{kStream, 0, GamepadState{}}}));
  EXPECT_EQ(loop->slot_path(0), "");
}

TEST(ReaderThread, RunsAndStopsOnDrop) {
  FakeKernel kernel;
  auto pad = kernel.plug("/dev/input/event0", FakeKernel::pad());
  auto forwarded = std::make_shared<session::GamepadForwarding>(true);
  auto [tx, rx] = runtime::bounded<session::InputBatch>(16);
  auto reader = spawn_reader(std::move(tx), kStream, forwarded);
  ASSERT_TRUE(reader->running());
  for (int i = 0; i < 2000 && reader->pads() != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(reader->pads(), 1);
  kernel.feed(pad, {{1, 304, 1}, {0, 0, 0}});
  reader->rumble(0, 255, 255);
  std::vector<std::uint16_t> buttons;
  for (int i = 0; i < 2000 && buttons.size() < 2; ++i) {
    if (auto b = rx.try_receive()) {
      buttons.push_back(std::get<ctl::Gamepad>(b->messages.at(0)).state.buttons);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(buttons, (std::vector<std::uint16_t>{0, 1U << 12}));
  reader.reset();
  // The drop released the held button on the host.
  auto last = rx.try_receive();
  ASSERT_TRUE(last);
  EXPECT_EQ(std::get<ctl::Gamepad>(last->messages.at(0)).state, GamepadState{});
  EXPECT_EQ(kernel.with(pad, [](FakeEvdevFixture& f) { return f.ff.front(); }), "upload -1 65535 65535 200");
}

}  // namespace
}  // namespace zorvane::gamepad::linux
