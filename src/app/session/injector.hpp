#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/media/capture_source.hpp"
#include "app/runtime/queue.hpp"
#include "protocol/control.hpp"
#include "protocol/ids.hpp"
#include "protocol/records.hpp"

// The host's input injection as the session sees it. The back-ends (XTEST, the RemoteDesktop portal, uinput) live
// above the session and come in through `InjectorFactory`; the recording injector below stands in for them.
namespace zorvane::session::host_input {

using protocol::SessionId;

// Why an input was not injected.
enum class InjectError : std::uint8_t {
  NoMonitor = 0,
  Button = 1,
  Denied = 2,
  PadIndex = 3,
  Pad = 4,
  Refused = 5,
  Unsupported = 6
};

inline constexpr std::uint8_t kInjectOk = 255;
// The detail byte of `Denied`.
inline constexpr std::uint8_t kDeniedKeyboard = 0;
inline constexpr std::uint8_t kDeniedMouse = 1;
inline constexpr std::uint8_t kDeniedGamepad = 2;

// The result byte (`kInjectOk` or an `InjectError`) and the detail byte of one injection.
struct InjectResult {
  std::uint8_t result = kInjectOk;
  std::uint8_t detail = 0;
  friend bool operator==(const InjectResult&, const InjectResult&) = default;
};

// Permissions packed as the injector takes them: keyboard bit 0, mouse bit 8, gamepad bit 16.
std::uint32_t pack_permissions(const protocol::ControlPermissions& permissions);

// One controller and what it may use.
struct ControllerEntry {
  SessionId session = 0;
  protocol::ControlPermissions permissions;
};

// A virtual game pad that could not be made; `no_uinput` when /dev/uinput could not be opened.
struct VirtualPadError {
  std::string detail;
  bool no_uinput = false;
};

// "o controle virtual (uinput) não está disponível: sem acesso a /dev/uinput" or "controle virtual indisponível: {}".
std::string virtual_pad_error_text(const VirtualPadError& error);

// The figures the host's statistics copy.
struct InjectorCounters {
  std::uint64_t injected = 0;
  std::uint64_t denied = 0;
  std::uint64_t blocked = 0;
  std::uint64_t refused = 0;
  std::uint64_t keys_held = 0;
  std::uint64_t buttons_held = 0;
  std::uint8_t gamepads = 0;
  // 255 not yet known, 0 known absent, 1 held.
  std::uint8_t cursor_shape_state = 255;
  // Whether virtual game pads can be made on this host; none until the first game-pad message tried.
  std::optional<bool> pads_available;
};

// The capture rectangle input is aimed at.
struct TargetRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const TargetRect&, const TargetRect&) = default;
};

class Injector {
 public:
  virtual ~Injector() = default;
  // Injects one input message of `sender`, whose permissions are `permissions` (packed).
  virtual InjectResult inject(SessionId sender, std::uint32_t permissions, const protocol::ControlMessage& message) = 0;
  // The pending focus change (the new blocked value), taken and cleared.
  virtual std::optional<bool> take_focus_change() = 0;
  // Releases every held key and button; the back-end and the virtual pads stay.
  virtual void release_all() = 0;
  // Releases everything and drops the virtual pads; no controller is left.
  virtual void reset() = 0;
  // The controllers and what they may use; a revoked kind of input is released.
  virtual void set_permissions(std::span<const ControllerEntry> controllers) = 0;
  // The virtual-pad failure, once per sender.
  virtual std::optional<VirtualPadError> take_pad_failure_for(SessionId sender) = 0;
  // With no virtual pads made, forgets why they could not be made: the next game-pad message tries again.
  virtual void retry_pads() = 0;
  // Points injection at another source: pointer positions map to its area from now on.
  virtual void retarget(const capture::CaptureSource& source) = 0;
  // The area the capture reported for its source, in desktop pixels; it wins over what the source says.
  virtual void set_region(const TargetRect& rect) = 0;
  virtual InjectorCounters counters() const = 0;
};

// One message the injector has for one member (its virtual game pads' feedback), and the session's queue of them.
using InjectorEvent = std::pair<SessionId, protocol::ControlMessage>;
using InjectorEventSender = runtime::Sender<InjectorEvent>;
inline constexpr std::size_t kInjectorEventQueue = 32;

// Makes the injector of a transmission of that source; what it has for single members goes to `events`.
using InjectorFactory =
    std::function<std::unique_ptr<Injector>(const capture::CaptureSource& source, InjectorEventSender events)>;

// What a recording injector was given, in order; shared with whoever watches it (tests, the headless summary).
struct InjectionLog {
  struct Entry {
    SessionId sender = 0;
    protocol::ControlMessage message;
  };
  mutable std::mutex mutex;
  std::vector<Entry> entries;
  std::vector<std::vector<ControllerEntry>> permission_sets;
  std::uint64_t release_alls = 0;
  std::uint64_t resets = 0;
  std::vector<capture::CaptureSource> retargets;
  std::optional<TargetRect> region;
  std::uint64_t pad_retries = 0;

  std::vector<Entry> snapshot() const;
};

// Injects nothing into the desktop: it checks each message against the sender's permissions as a real back-end
// does, records what it would inject and counts it. Held keys and buttons are tracked so that releases show.
class RecordingInjector final : public Injector {
 public:
  explicit RecordingInjector(std::shared_ptr<InjectionLog> log = std::make_shared<InjectionLog>());

  InjectResult inject(SessionId sender, std::uint32_t permissions, const protocol::ControlMessage& message) override;
  std::optional<bool> take_focus_change() override;
  void release_all() override;
  void reset() override;
  void set_permissions(std::span<const ControllerEntry> controllers) override;
  std::optional<VirtualPadError> take_pad_failure_for(SessionId sender) override;
  void retry_pads() override;
  void retarget(const capture::CaptureSource& source) override;
  void set_region(const TargetRect& rect) override;
  InjectorCounters counters() const override;

  const std::shared_ptr<InjectionLog>& log() const { return log_; }

 private:
  std::shared_ptr<InjectionLog> log_;
  InjectorCounters counters_;
  std::vector<std::uint16_t> keys_;
  std::vector<std::uint8_t> buttons_;
};

// A factory of recording injectors that all write into `log`.
InjectorFactory recording_injectors(std::shared_ptr<InjectionLog> log);

}  // namespace zorvane::session::host_input
