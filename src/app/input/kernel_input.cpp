#include "app/input/kernel_input.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "app/runtime/unique_fd.hpp"

namespace zorvane::input::kernel {

namespace {

std::error_code errno_code(int e) {
  return {e, std::generic_category()};
}

struct EvdevFree {
  void operator()(libevdev* d) const { libevdev_free(d); }
};
using EvdevPtr = std::unique_ptr<libevdev, EvdevFree>;

class RealUinputDevice final : public UinputDevice {
 public:
  RealUinputDevice(runtime::UniqueFd fd, libevdev_uinput* uinput) : fd_(std::move(fd)), uinput_(uinput) {}
  ~RealUinputDevice() override {
    // UI_DEV_DESTROY; the descriptor is ours and closes after it.
    libevdev_uinput_destroy(uinput_);
  }
  RealUinputDevice(const RealUinputDevice&) = delete;
  RealUinputDevice& operator=(const RealUinputDevice&) = delete;

  std::expected<void, std::error_code> write(std::span<const Event> events) override {
    for (const auto& e : events) {
      int rc = 0;
      do {
        rc = libevdev_uinput_write_event(uinput_, e.type, e.code, e.value);
      } while (rc == -EINTR);
      if (rc < 0) return std::unexpected(errno_code(-rc));
    }
    return {};
  }

 private:
  runtime::UniqueFd fd_;
  libevdev_uinput* uinput_;
};

class RealEvdevDevice final : public EvdevDevice {
 public:
  RealEvdevDevice(runtime::UniqueFd fd, EvdevPtr dev) : fd_(std::move(fd)), dev_(std::move(dev)) {}

  bool has_key(std::uint16_t code) const override { return libevdev_has_event_code(dev_.get(), EV_KEY, code) == 1; }
  bool has_abs(std::uint16_t code) const override { return libevdev_has_event_code(dev_.get(), EV_ABS, code) == 1; }
  std::optional<AbsAxis> abs_range(std::uint16_t code) const override {
    const input_absinfo* info = libevdev_get_abs_info(dev_.get(), code);
    if (info == nullptr) return std::nullopt;
    return AbsAxis{code, info->minimum, info->maximum};
  }
  std::expected<void, std::error_code> set_nonblocking() override {
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) < 0) return std::unexpected(errno_code(errno));
    return {};
  }
  std::expected<std::vector<Event>, std::error_code> read_pending() override {
    std::vector<Event> out;
    unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
    for (;;) {
      input_event ev{};
      const int rc = libevdev_next_event(dev_.get(), flag, &ev);
      if (rc == -EAGAIN) {
        // After a resynchronisation the normal stream goes on.
        if (flag == LIBEVDEV_READ_FLAG_SYNC) {
          flag = LIBEVDEV_READ_FLAG_NORMAL;
          continue;
        }
        return out;
      }
      if (rc == -EINTR) continue;
      if (rc < 0) return std::unexpected(errno_code(-rc));
      // The kernel dropped events: libevdev replays the device's state as sync events.
      if (rc == LIBEVDEV_READ_STATUS_SYNC) flag = LIBEVDEV_READ_FLAG_SYNC;
      out.push_back(Event{ev.type, ev.code, ev.value});
    }
  }
  std::expected<std::int16_t, std::error_code> upload_rumble(std::int16_t id, std::uint16_t strong, std::uint16_t weak,
                                                             std::uint16_t length_ms) override {
    ff_effect effect{};
    effect.type = FF_RUMBLE;
    effect.id = id;
    effect.direction = 0;
    effect.replay.length = length_ms;
    effect.replay.delay = 0;
    effect.u.rumble.strong_magnitude = strong;
    effect.u.rumble.weak_magnitude = weak;
    if (::ioctl(fd_.get(), EVIOCSFF, &effect) < 0) return std::unexpected(errno_code(errno));
    return effect.id;
  }
  std::expected<void, std::error_code> remove_effect(std::int16_t id) override {
    if (::ioctl(fd_.get(), EVIOCRMFF, static_cast<long>(id)) < 0) return std::unexpected(errno_code(errno));
    return {};
  }
  std::expected<void, std::error_code> play_effect(std::int16_t id, std::int32_t value) override {
    input_event ev{};
    ev.type = EV_FF;
    ev.code = static_cast<std::uint16_t>(id);
    ev.value = value;
    ssize_t n = 0;
    do {
      n = ::write(fd_.get(), &ev, sizeof ev);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(errno_code(errno));
    if (n != static_cast<ssize_t>(sizeof ev)) return std::unexpected(errno_code(EIO));
    return {};
  }

 private:
  runtime::UniqueFd fd_;
  EvdevPtr dev_;
};

class RealKernelInput final : public KernelInput {
 public:
  std::expected<void, std::error_code> uinput_access() override {
    runtime::UniqueFd fd(::open("/dev/uinput", O_RDWR | O_CLOEXEC));
    if (!fd) return std::unexpected(errno_code(errno));
    return {};
  }

  std::expected<std::unique_ptr<UinputDevice>, CreateError> create(const DeviceDescription& d) override {
    runtime::UniqueFd fd(::open("/dev/uinput", O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(CreateError{CreateError::Stage::Open, errno_code(errno)});
    // The description is built in memory; libevdev speaks UI_DEV_SETUP or the legacy write itself.
    EvdevPtr dev(libevdev_new());
    if (!dev) return std::unexpected(CreateError{CreateError::Stage::Create, errno_code(ENOMEM)});
    const std::string name = d.name.substr(0, UINPUT_MAX_NAME_SIZE - 1);
    libevdev_set_name(dev.get(), name.c_str());
    libevdev_set_id_bustype(dev.get(), d.id.bustype);
    libevdev_set_id_vendor(dev.get(), d.id.vendor);
    libevdev_set_id_product(dev.get(), d.id.product);
    libevdev_set_id_version(dev.get(), d.id.version);
    for (auto code : d.keys)
      libevdev_enable_event_code(dev.get(), EV_KEY, code, nullptr);
    for (auto code : d.rels)
      libevdev_enable_event_code(dev.get(), EV_REL, code, nullptr);
    for (const auto& a : d.axes) {
      input_absinfo info{};
      info.minimum = a.minimum;
      info.maximum = a.maximum;
      libevdev_enable_event_code(dev.get(), EV_ABS, a.code, &info);
    }
    libevdev_uinput* uinput = nullptr;
    const int rc = libevdev_uinput_create_from_device(dev.get(), fd.get(), &uinput);
    if (rc < 0) return std::unexpected(CreateError{CreateError::Stage::Create, errno_code(-rc)});
    return std::make_unique<RealUinputDevice>(std::move(fd), uinput);
  }

  std::vector<std::string> list_event_devices() override {
    std::vector<std::string> out;
    DIR* dir = ::opendir("/dev/input");
    if (dir == nullptr) return out;
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strncmp(entry->d_name, "event", 5) == 0) out.push_back(std::string("/dev/input/") + entry->d_name);
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::expected<std::unique_ptr<EvdevDevice>, std::error_code> open(const std::string& path) override {
    runtime::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno_code(errno));
    libevdev* raw = nullptr;
    const int rc = libevdev_new_from_fd(fd.get(), &raw);
    if (rc < 0) return std::unexpected(errno_code(-rc));
    return std::make_unique<RealEvdevDevice>(std::move(fd), EvdevPtr(raw));
  }
};

std::atomic<KernelInput*>& replaced() {
  static std::atomic<KernelInput*> instance{nullptr};
  return instance;
}

}  // namespace

KernelInput& kernel_input() {
  if (KernelInput* r = replaced().load()) return *r;
  static RealKernelInput real;
  return real;
}

void set_kernel_input(KernelInput* replacement) {
  replaced().store(replacement);
}

}  // namespace zorvane::input::kernel
