#pragma once

namespace zorvane::ui::preview {

// Per-member zoom: the picture point (fractions) shown at the tile's centre and the magnification 1..8.
struct ZoomState {
  float u = 0.5f;
  float v = 0.5f;
  float zoom = 1.0f;
  bool operator==(const ZoomState&) const = default;
};

}  // namespace zorvane::ui::preview
