#pragma once
// The host's virtual game pads: each pad of each controlling viewer becomes an Xbox 360-style uinput pad, so
// that local games see an ordinary pad. The injector holds one set per transmission.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "app/input/kernel_input.hpp"
#include "app/input/pad_set.hpp"
#include "app/runtime/queue.hpp"
#include "protocol/control.hpp"

namespace zorvane::gamepad::uinput {

// The session's queue of messages to single viewers: (viewer's session id, message).
using ViewerControlSender = runtime::Sender<std::pair<std::uint64_t, protocol::ControlMessage>>;

inline constexpr const char* kPadName = "zorvane virtual Xbox 360 pad";

// The pad as the kernel sees it.
input::kernel::DeviceDescription pad_description();
// The 19 events of one state, in order, followed by SYN_REPORT.
std::vector<input::kernel::Event> pad_events(const protocol::GamepadState& state);

class VirtualPadSet final : public input::PadSet {
 public:
  explicit VirtualPadSet(ViewerControlSender outgoing) : outgoing_(std::move(outgoing)) {}
  ~VirtualPadSet() override;
  VirtualPadSet(const VirtualPadSet&) = delete;
  VirtualPadSet& operator=(const VirtualPadSet&) = delete;

  void apply(std::uint64_t player, std::uint8_t index, const protocol::GamepadState& state) override;
  void disconnect(std::uint64_t player) override;
  std::uint8_t connected_count() const override { return connected_; }

 private:
  using Key = std::pair<std::uint64_t, std::uint8_t>;
  std::map<Key, std::unique_ptr<input::kernel::UinputDevice>> pads_;
  std::set<Key> failed_;
  ViewerControlSender outgoing_;
  std::uint8_t connected_ = 0;
};

// The injector's pad factory: a new set when /dev/uinput can be opened, else `NoAccess`. The environment switch
// ZORVANE_TEST_GAMEPAD_NO_DRIVER set to exactly "1" answers `NoAccess` whatever the device allows.
std::expected<std::unique_ptr<input::PadSet>, input::PadUnavailable> probe(ViewerControlSender outgoing);

// A factory for the injector that probes with a clone of `outgoing` each time.
input::PadFactory pad_factory(ViewerControlSender outgoing);

}  // namespace zorvane::gamepad::uinput
