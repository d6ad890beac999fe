#pragma once
#include <cstdint>
#include <expected>

#include "app/settings/ron.hpp"

namespace zorvane::settings {

// One capture mode of a camera.
struct CameraMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  bool jpeg = false;  // frames arrive JPEG-compressed and are decoded before use

  // Writes the mode as the record "CameraMode": width, height, fps, jpeg.
  std::expected<void, WriteError> serialize(TextWriter& writer) const;
  bool operator==(const CameraMode&) const = default;
};

}  // namespace zorvane::settings
