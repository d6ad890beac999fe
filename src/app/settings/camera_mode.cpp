#include "app/settings/camera_mode.hpp"

#include "app/settings/stored_fields.hpp"

namespace zorvane::settings {

std::expected<void, WriteError> CameraMode::serialize(TextWriter& writer) const {
  return write_record(writer, *this);
}

}  // namespace zorvane::settings
