#pragma once
// The viewer's local game pads, read from the evdev devices under /dev/input on a thread of their own and
// forwarded to the watched host as `gamepad` messages; the host's rumble is played back on the matching pad.
// The devices are not grabbed: local applications keep seeing them.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/input/kernel_input.hpp"
#include "app/runtime/queue.hpp"
#include "app/session/commands.hpp"
#include "app/session/input_readers.hpp"
#include "app/session/session.hpp"
#include "protocol/control.hpp"

namespace zorvane::gamepad::linux {

// Stick and trigger values in the message's ranges from a device's range; (min, max) with max ≤ min gives 0.
std::int16_t scale_stick(std::int32_t value, std::int32_t min, std::int32_t max);
std::uint8_t scale_trigger(std::int32_t value, std::int32_t min, std::int32_t max);

// Which states go to the host: only changes while forwarding is on, every connected pad's state when it turns on,
// a neutral for each index left holding something when it stops or its pad goes.
class ForwardTracker {
 public:
  // Offers one state to the session without waiting; false when it was not taken.
  using Send = std::function<bool(std::uint64_t target, std::uint8_t index, const protocol::GamepadState& state)>;
  explicit ForwardTracker(Send send) : send_(std::move(send)) {}

  void set_forwarding(bool on, std::uint64_t target);
  // A pad's reading (its report count and state), or none when the index has no pad.
  struct Reading {
    std::uint32_t reports = 0;
    protocol::GamepadState state;
  };
  void update(std::uint8_t index, const std::optional<Reading>& reading);
  // Offers again every neutral that was not taken: a dropped neutral would leave the host's pad held.
  void retry_neutrals();
  std::uint8_t connected() const;

 private:
  struct Slot {
    bool connected = false;
    std::optional<Reading> latest;
    std::optional<protocol::GamepadState> sent;
    std::optional<std::uint64_t> pending_neutral;  // the target still owed a neutral
  };
  bool offer(std::uint64_t target, std::uint8_t index, const protocol::GamepadState& state);
  void send_neutral(std::uint64_t target, std::uint8_t index);

  Send send_;
  bool on_ = false;
  std::uint64_t target_ = 0;
  std::array<Slot, 4> slots_{};
};

// The rumble requests and the counters the session's handle shares with the thread.
struct ReaderShared {
  runtime::Sender<std::uint32_t> rumble;
  // The window's answer; none forwards nothing.
  std::shared_ptr<const session::GamepadForwarding> forwarded;
  std::atomic<std::uint8_t> stop{0};
  std::atomic<std::uint8_t> connected{0};
};

// One pass after another of the reader thread; the thread calls `pass` every millisecond, tests call it with
// their own clock.
class ReaderLoop {
 public:
  ReaderLoop(runtime::Sender<session::InputBatch> input, std::uint64_t target, std::shared_ptr<ReaderShared> shared,
             runtime::Receiver<std::uint32_t> rumble, std::chrono::steady_clock::time_point now);
  ~ReaderLoop();
  ReaderLoop(const ReaderLoop&) = delete;
  ReaderLoop& operator=(const ReaderLoop&) = delete;

  // False once the stop flag was seen (the pads are closed then).
  bool pass(std::chrono::steady_clock::time_point now);
  // The path held in a slot, empty when none.
  std::string slot_path(std::uint8_t index) const;

 private:
  struct Pad {
    std::unique_ptr<input::kernel::EvdevDevice> device;
    std::string path;
    std::map<std::uint16_t, std::pair<std::int32_t, std::int32_t>> ranges;
    protocol::GamepadState state;
    std::uint32_t reports = 0;
    std::optional<std::int16_t> effect;
    bool upload_tried = false;
  };
  void scan();
  void close(std::optional<Pad>& slot);
  void apply(Pad& pad, const input::kernel::Event& e);
  void rumble(std::uint8_t index, std::uint8_t strong, std::uint8_t weak);

  runtime::Sender<session::InputBatch> input_;
  std::uint64_t target_;
  std::shared_ptr<ReaderShared> shared_;
  runtime::Receiver<std::uint32_t> rumble_;
  ForwardTracker tracker_;
  std::array<std::optional<Pad>, 4> slots_{};
  std::chrono::steady_clock::time_point last_scan_;
  bool warned_ = false;
  bool stopped_ = false;
  std::uint8_t last_count_ = 0;
};

// The session's handle: dropping it stops the thread and waits for it.
class GamepadReader final : public session::InputReader {
 public:
  GamepadReader(std::shared_ptr<ReaderShared> shared, std::optional<std::thread> thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  ~GamepadReader() override;
  GamepadReader(const GamepadReader&) = delete;
  GamepadReader& operator=(const GamepadReader&) = delete;

  void rumble(std::uint8_t pad, std::uint8_t strong, std::uint8_t weak) override;
  std::uint8_t pads() const override { return shared_->connected.load(); }
  bool running() const { return thread_.has_value(); }
  const ReaderShared& shared() const { return *shared_; }

 private:
  std::shared_ptr<ReaderShared> shared_;
  std::optional<std::thread> thread_;
};

// Starts the "gamepad-guest-linux" thread for the watched member `target`.
std::unique_ptr<GamepadReader> spawn_reader(runtime::Sender<session::InputBatch> input, std::uint64_t target,
                                            std::shared_ptr<const session::GamepadForwarding> forwarded);
// Queues a rumble request without waiting; an index above 3 is ignored.
void send_rumble(const GamepadReader& reader, std::uint8_t index, std::uint8_t strong, std::uint8_t weak);
void send_rumble(const ReaderShared& shared, std::uint8_t index, std::uint8_t strong, std::uint8_t weak);

// The session's game-pad reader factory; its readers forward while `forwarded` is set.
session::GamepadReaderFactory session_gamepad_readers(std::shared_ptr<const session::GamepadForwarding> forwarded);

}  // namespace zorvane::gamepad::linux
