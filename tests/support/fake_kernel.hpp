#pragma once
// A stand-in for the kernel's input core behind the input seam. uinput devices keep what they declared (types
// and codes, ranges, ids); the core drops events of codes a device did not enable and presses already in the
// key's state, as the kernel does, and keeps each device's key state. Evdev fixtures serve scripted events with
// EAGAIN between them and ENODEV once unplugged, and record what force feedback was asked of them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/input/kernel_input.hpp"

namespace zorvane::test {

namespace k = input::kernel;

struct FakeUinput {
  k::DeviceDescription description;
  std::vector<k::Event> events;  // what the core passed on, SYN_REPORT included
  std::set<std::uint16_t> keys_down;
  bool destroyed = false;
  int write_error = 0;  // errno of every later write, 0 for none

  bool enabled(const k::Event& e) const {
    const auto& d = description;
    switch (e.type) {
      case k::kEvSyn:
        return true;
      case k::kEvKey:
        return std::find(d.keys.begin(), d.keys.end(), e.code) != d.keys.end();
      case k::kEvRel:
        return std::find(d.rels.begin(), d.rels.end(), e.code) != d.rels.end();
      case k::kEvAbs:
        return std::any_of(d.axes.begin(), d.axes.end(), [&](const k::AbsAxis& a) { return a.code == e.code; });
      default:
        return false;
    }
  }
  // The events other than SYN_REPORT.
  std::vector<k::Event> input_events() const {
    std::vector<k::Event> out;
    for (const auto& e : events)
      if (e.type != k::kEvSyn) out.push_back(e);
    return out;
  }
};

struct FakeEvdevFixture {
  std::set<std::uint16_t> keys;
  std::map<std::uint16_t, k::AbsAxis> axes;
  bool ranges_readable = true;
  bool force_feedback = true;
  bool nonblocking_fails = false;
  bool unplugged = false;                   // reads give ENODEV
  std::deque<std::vector<k::Event>> reads;  // one batch per read; EAGAIN when empty
  // Force feedback asked of the device, as text: "upload -1 65535 0 200", "play 0 1", "remove 0".
  std::vector<std::string> ff;
  int open_count = 0;
  int next_effect = 0;
};

class FakeKernel final : public k::KernelInput {
 public:
  FakeKernel() { k::set_kernel_input(this); }
  // A device still open here would lock this core's mutex after it is gone, at whatever time its thread next reads:
  // the test ends at once instead, naming the order to mend (the core must outlive every user of its devices).
  ~FakeKernel() override {
    k::set_kernel_input(nullptr);
    std::lock_guard lock(mutex_);
    if (open_ == 0) return;
    std::fprintf(stderr, "FakeKernel: destroyed with %d device(s) still open\n", open_);
    std::abort();
  }
  FakeKernel(const FakeKernel&) = delete;
  FakeKernel& operator=(const FakeKernel&) = delete;

  // errno of opening /dev/uinput, 0 when it opens.
  int open_error = 0;
  // Names of devices whose creation fails with EINVAL.
  std::set<std::string> create_fails;

  std::expected<void, std::error_code> uinput_access() override {
    std::lock_guard lock(mutex_);
    if (open_error != 0) return std::unexpected(std::error_code(open_error, std::generic_category()));
    return {};
  }

  std::expected<std::unique_ptr<k::UinputDevice>, k::CreateError> create(const k::DeviceDescription& d) override {
    std::lock_guard lock(mutex_);
    if (open_error != 0)
      return std::unexpected(
          k::CreateError{k::CreateError::Stage::Open, std::error_code(open_error, std::generic_category())});
    if (create_fails.contains(d.name))
      return std::unexpected(
          k::CreateError{k::CreateError::Stage::Create, std::error_code(EINVAL, std::generic_category())});
    auto dev = std::make_shared<FakeUinput>();
    dev->description = d;
    devices_.push_back(dev);
    ++open_;
    return std::make_unique<Device>(this, dev);
  }

  std::vector<std::string> list_event_devices() override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [path, f] : fixtures_)
      out.push_back(path);
    return out;
  }

  std::expected<std::unique_ptr<k::EvdevDevice>, std::error_code> open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    auto it = fixtures_.find(path);
    if (it == fixtures_.end()) return std::unexpected(std::error_code(ENOENT, std::generic_category()));
    ++it->second->open_count;
    ++open_;
    return std::make_unique<Evdev>(this, it->second);
  }

  // Every uinput device made so far, destroyed ones included, in creation order.
  std::vector<std::shared_ptr<FakeUinput>> devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
  }
  std::vector<std::shared_ptr<FakeUinput>> live_devices() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<FakeUinput>> out;
    for (const auto& d : devices_)
      if (!d->destroyed) out.push_back(d);
    return out;
  }
  std::shared_ptr<FakeUinput> device(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (auto it = devices_.rbegin(); it != devices_.rend(); ++it)
      if ((*it)->description.name == name && !(*it)->destroyed) return *it;
    return nullptr;
  }
  // Runs `f` on a device's record under the core's lock (the reader's thread writes concurrently).
  template <class F>
  auto with(const std::shared_ptr<FakeUinput>& d, F&& f) const {
    std::lock_guard lock(mutex_);
    return f(*d);
  }

  // Evdev fixtures.
  std::shared_ptr<FakeEvdevFixture> plug(const std::string& path, FakeEvdevFixture fixture) {
    std::lock_guard lock(mutex_);
    auto f = std::make_shared<FakeEvdevFixture>(std::move(fixture));
    fixtures_[path] = f;
    return f;
  }
  void unplug(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = fixtures_.find(path);
    if (it == fixtures_.end()) return;
    it->second->unplugged = true;
    fixtures_.erase(it);
  }
  void feed(const std::shared_ptr<FakeEvdevFixture>& f, std::vector<k::Event> events) {
    std::lock_guard lock(mutex_);
    f->reads.push_back(std::move(events));
  }
  template <class F>
  auto with(const std::shared_ptr<FakeEvdevFixture>& f, F&& fn) const {
    std::lock_guard lock(mutex_);
    return fn(*f);
  }

  // A game pad: the stick and trigger ranges given, BTN_SOUTH and the face buttons, the hat.
  static FakeEvdevFixture pad(std::int32_t stick_min = -32768, std::int32_t stick_max = 32767,
                              std::int32_t trigger_max = 1023, bool force_feedback = true) {
    FakeEvdevFixture f;
    f.keys = {304, 305, 307, 308, 310, 311, 314, 315, 316, 317, 318};
    for (std::uint16_t c : {0, 1, 3, 4})
      f.axes[c] = {c, stick_min, stick_max};
    for (std::uint16_t c : {2, 5})
      f.axes[c] = {c, 0, trigger_max};
    for (std::uint16_t c : {16, 17})
      f.axes[c] = {c, -1, 1};
    f.force_feedback = force_feedback;
    return f;
  }
  static FakeEvdevFixture keyboard() {
    FakeEvdevFixture f;
    for (std::uint16_t c = 1; c < 120; ++c)
      f.keys.insert(c);
    f.force_feedback = false;
    return f;
  }

 private:
  class Device final : public k::UinputDevice {
   public:
    Device(FakeKernel* core, std::shared_ptr<FakeUinput> d) : core_(core), d_(std::move(d)) {}
    ~Device() override {
      std::lock_guard lock(core_->mutex_);
      d_->destroyed = true;
      --core_->open_;
    }
    std::expected<void, std::error_code> write(std::span<const k::Event> events) override {
      std::lock_guard lock(core_->mutex_);
      for (const auto& e : events) {
        if (d_->write_error != 0) return std::unexpected(std::error_code(d_->write_error, std::generic_category()));
        if (!d_->enabled(e)) continue;
        if (e.type == k::kEvKey) {
          const bool down = d_->keys_down.contains(e.code);
          if ((e.value != 0) == down) continue;  // no change of state: the core drops it
          if (e.value != 0) {
            d_->keys_down.insert(e.code);
          } else {
            d_->keys_down.erase(e.code);
          }
        }
        d_->events.push_back(e);
      }
      return {};
    }

   private:
    FakeKernel* core_;
    std::shared_ptr<FakeUinput> d_;
  };

  class Evdev final : public k::EvdevDevice {
   public:
    Evdev(FakeKernel* core, std::shared_ptr<FakeEvdevFixture> f) : core_(core), f_(std::move(f)) {}
    ~Evdev() override {
      std::lock_guard lock(core_->mutex_);
      --core_->open_;
    }
    bool has_key(std::uint16_t code) const override { return f_->keys.contains(code); }
    bool has_abs(std::uint16_t code) const override { return f_->axes.contains(code); }
    std::optional<k::AbsAxis> abs_range(std::uint16_t code) const override {
      if (!f_->ranges_readable) return std::nullopt;
      auto it = f_->axes.find(code);
      if (it == f_->axes.end()) return std::nullopt;
      return it->second;
    }
    std::expected<void, std::error_code> set_nonblocking() override {
      if (f_->nonblocking_fails) return std::unexpected(std::error_code(EINVAL, std::generic_category()));
      return {};
    }
    std::expected<std::vector<k::Event>, std::error_code> read_pending() override {
      std::lock_guard lock(core_->mutex_);
      if (f_->unplugged) return std::unexpected(std::error_code(ENODEV, std::generic_category()));
      if (f_->reads.empty()) return std::vector<k::Event>{};
      auto batch = std::move(f_->reads.front());
      f_->reads.pop_front();
      return batch;
    }
    std::expected<std::int16_t, std::error_code> upload_rumble(std::int16_t id, std::uint16_t strong,
                                                               std::uint16_t weak, std::uint16_t length) override {
      std::lock_guard lock(core_->mutex_);
      f_->ff.push_back("upload " + std::to_string(id) + " " + std::to_string(strong) + " " + std::to_string(weak) +
                       " " + std::to_string(length));
      if (!f_->force_feedback) return std::unexpected(std::error_code(EINVAL, std::generic_category()));
      return id >= 0 ? id : static_cast<std::int16_t>(f_->next_effect++);
    }
    std::expected<void, std::error_code> remove_effect(std::int16_t id) override {
      std::lock_guard lock(core_->mutex_);
      f_->ff.push_back("remove " + std::to_string(id));
      return {};
    }
    std::expected<void, std::error_code> play_effect(std::int16_t id, std::int32_t value) override {
      std::lock_guard lock(core_->mutex_);
      f_->ff.push_back("play " + std::to_string(id) + " " + std::to_string(value));
      return {};
    }

   private:
    FakeKernel* core_;
    std::shared_ptr<FakeEvdevFixture> f_;
  };

  mutable std::mutex mutex_;
  int open_ = 0;  // uinput and evdev handles not yet destroyed
  std::vector<std::shared_ptr<FakeUinput>> devices_;
  std::map<std::string, std::shared_ptr<FakeEvdevFixture>> fixtures_;
};

}  // namespace zorvane::test
