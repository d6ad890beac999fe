#pragma once
#include <cstdint>
#include <string>
#include <variant>

// What a transmission captures. The capture code builds on the session, so the record it shares with the
// session's commands lives here.
namespace zorvane::capture {

namespace source {
struct Monitor {
  std::uint32_t index = 0;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};
struct Window {
  std::uint32_t id = 0;
  std::string title;
  friend bool operator==(const Window&, const Window&) = default;
};
struct Camera {
  std::string device;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Camera&, const Camera&) = default;
};
struct Portal {
  friend bool operator==(const Portal&, const Portal&) = default;
};
}  // namespace source

using CaptureSource = std::variant<source::Monitor, source::Window, source::Camera, source::Portal>;

}  // namespace zorvane::capture
