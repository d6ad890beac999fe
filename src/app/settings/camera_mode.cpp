#include "app/settings/camera_mode.hpp"

namespace zorvane::settings {

std::expected<void, WriteError> CameraMode::serialize(TextWriter& writer) const {
  if (auto r = writer.begin_struct("CameraMode", 4); !r) return r;
  for (auto [name, value] : {std::pair{"width", width}, std::pair{"height", height}, std::pair{"fps", fps}}) {
    if (auto r = writer.field(name); !r) return r;
    writer.write_unsigned(value);
  }
  if (auto r = writer.field("jpeg"); !r) return r;
  writer.write_bool(jpeg);
  return writer.end_struct();
}

}  // namespace zorvane::settings
