#pragma once
// The kernel's input interfaces as the host's virtual devices and the viewer's game-pad reader use them: uinput
// devices made from a description, and the evdev devices under /dev/input with their capabilities, non-blocking
// reads and force feedback. One process-wide instance speaks to the kernel; tests put a stand-in in its place.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace zorvane::input::kernel {

struct InputId {
  std::uint16_t bustype = 0;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint16_t version = 0;
  friend bool operator==(const InputId&, const InputId&) = default;
};

struct AbsAxis {
  std::uint16_t code = 0;
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  friend bool operator==(const AbsAxis&, const AbsAxis&) = default;
};

// What a uinput device declares to the kernel.
struct DeviceDescription {
  std::string name;  // at most 80 bytes reach the kernel
  InputId id;
  std::vector<std::uint16_t> keys;  // EV_KEY codes
  std::vector<std::uint16_t> rels;  // EV_REL codes
  std::vector<AbsAxis> axes;        // EV_ABS codes with their ranges (fuzz, flat and resolution 0)
};

// One kernel input event (the time is the kernel's business).
struct Event {
  std::uint16_t type = 0;
  std::uint16_t code = 0;
  std::int32_t value = 0;
  friend bool operator==(const Event&, const Event&) = default;
};

// Why a uinput device was not made: `Open` when /dev/uinput could not be opened (no access), `Create` when the
// kernel refused the description or the creation.
struct CreateError {
  enum class Stage { Open, Create };
  Stage stage = Stage::Open;
  std::error_code error;
};

// A device made through uinput; destroying the object destroys the kernel's device.
class UinputDevice {
 public:
  virtual ~UinputDevice() = default;
  // Writes the events in order; the first failure ends the write.
  virtual std::expected<void, std::error_code> write(std::span<const Event> events) = 0;
};

// One opened /dev/input/event* device.
class EvdevDevice {
 public:
  virtual ~EvdevDevice() = default;
  virtual bool has_key(std::uint16_t code) const = 0;
  virtual bool has_abs(std::uint16_t code) const = 0;
  // The range the device reports for an axis it has; none when it cannot be read.
  virtual std::optional<AbsAxis> abs_range(std::uint16_t code) const = 0;
  virtual std::expected<void, std::error_code> set_nonblocking() = 0;
  // Every event waiting, without blocking: empty when none (EAGAIN); an error such as ENODEV once the device went.
  virtual std::expected<std::vector<Event>, std::error_code> read_pending() = 0;
  // Uploads (id −1) or updates a rumble effect; the effect's id.
  virtual std::expected<std::int16_t, std::error_code> upload_rumble(std::int16_t id, std::uint16_t strong,
                                                                     std::uint16_t weak, std::uint16_t length_ms) = 0;
  virtual std::expected<void, std::error_code> remove_effect(std::int16_t id) = 0;
  // Plays (1) or stops (0) an uploaded effect.
  virtual std::expected<void, std::error_code> play_effect(std::int16_t id, std::int32_t value) = 0;
};

class KernelInput {
 public:
  virtual ~KernelInput() = default;
  // Opens /dev/uinput for reading and writing and closes it again: whether devices can be made.
  virtual std::expected<void, std::error_code> uinput_access() = 0;
  virtual std::expected<std::unique_ptr<UinputDevice>, CreateError> create(const DeviceDescription& description) = 0;
  // The paths of /dev/input/event*, sorted.
  virtual std::vector<std::string> list_event_devices() = 0;
  // Opens for reading and writing when allowed, else for reading.
  virtual std::expected<std::unique_ptr<EvdevDevice>, std::error_code> open(const std::string& path) = 0;
};

// The process's instance: the kernel's, unless a test put its own in place.
KernelInput& kernel_input();
// Puts `replacement` in place (not owned; it must outlive its use); nullptr restores the kernel's.
void set_kernel_input(KernelInput* replacement);

// Linux input codes the callers share.
inline constexpr std::uint16_t kEvSyn = 0x00;
inline constexpr std::uint16_t kEvKey = 0x01;
inline constexpr std::uint16_t kEvRel = 0x02;
inline constexpr std::uint16_t kEvAbs = 0x03;
inline constexpr std::uint16_t kEvFf = 0x15;
inline constexpr std::uint16_t kSynReport = 0;

}  // namespace zorvane::input::kernel
