#include "app/settings/settings.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <random>

#include "app/settings/settings_text.hpp"

#ifndef ZORVANE_DEFAULT_SERVER_URL
#error "ZORVANE_DEFAULT_SERVER_URL comes from the build configuration"
#endif

namespace zorvane::audio_mixer {

void Config::clamp_volumes() {
  volume = std::min<std::uint8_t>(volume, 100);
  for (auto& [key, app] : applications)
    app.volume = std::min<std::uint8_t>(app.volume, 100);
}

}  // namespace zorvane::audio_mixer

namespace zorvane::settings {

std::string default_server_url() {
  return ZORVANE_DEFAULT_SERVER_URL;
}
std::string default_room() {
  return "demo";
}

Preset clone_transmit_preset(const Preset& preset) {
  return preset;
}

std::optional<CameraOverlay> clone_camera_overlay_option(const std::optional<CameraOverlay>& overlay) {
  return overlay;
}

bool is_valid_device_id(std::string_view id) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  };
  return id.size() >= 8 && id.size() <= 64 && std::all_of(id.begin(), id.end(), allowed);
}

std::string new_device_id() {
  std::uint64_t words[2];
  auto* bytes = reinterpret_cast<unsigned char*>(words);
  std::size_t filled = 0;
  while (filled < sizeof words) {
    ssize_t n = getrandom(bytes + filled, sizeof words - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // Kernels without getrandom: libstdc++'s device reads the same kernel source.
      std::random_device device;
      for (auto& w : words)
        w = (std::uint64_t{device()} << 32) | device();
      break;
    }
  }
  return fmt::format("{:016x}{:016x}", words[0], words[1]);
}

void repair_device_id(Settings& settings) {
  if (!is_valid_device_id(settings.device_id)) settings.device_id = new_device_id();
}

std::ostream& operator<<(std::ostream& os, const Settings& settings) {
  return os << fmt::format("{}", settings);
}

}  // namespace zorvane::settings

fmt::format_context::iterator fmt::formatter<zorvane::settings::Settings>::format(const zorvane::settings::Settings& s,
                                                                                  format_context& ctx) const {
  auto text = zorvane::settings::settings_to_ron(s);
  return fmt::format_to(ctx.out(), "Settings{} token:{}", text ? *text : fmt::format("<{}>", text.error()),
                        s.token.empty() ? "\"\"" : "***");
}
