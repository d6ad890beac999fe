#pragma once
// System-wide key grabs on the X server: a manager with its own X connection and an event thread that reports each
// grabbed combination's press and release by id. A combination held down is one press: auto-repeat is made
// detectable through XKB, and where the server refuses that, the release/press pairs it sends with one time stamp
// are dropped.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/desktop/accelerator.hpp"

namespace zorvane::hotkeys::x11 {

struct GrabOptions {
  // Asks XKB for detectable auto-repeat; off only to exercise the fallback.
  bool detectable_repeat = true;
};

class GrabManager {
 public:
  // Called on the event thread with the combination's id and whether it went down; it must not block.
  using Handler = std::function<void(std::uint32_t id, bool pressed)>;

  // Connects to `DISPLAY` and starts the event thread.
  static std::expected<std::unique_ptr<GrabManager>, std::string> create(Handler handler, GrabOptions options = {});
  ~GrabManager();
  GrabManager(const GrabManager&) = delete;
  GrabManager& operator=(const GrabManager&) = delete;

  // Grabs the combination on the root window with and without Caps Lock and Num Lock; a combination another client
  // holds (BadAccess) fails and leaves nothing grabbed.
  std::expected<void, std::string> grab(const Accelerator& accelerator);
  std::expected<void, std::string> ungrab(const Accelerator& accelerator);

  // Whether XKB accepted detectable auto-repeat.
  bool detectable_repeat() const;

 private:
  struct Impl;
  explicit GrabManager(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvane::hotkeys::x11
