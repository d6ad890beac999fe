#include "relay/control_frames.hpp"

#include "protocol/control.hpp"

namespace zorvane::roomserver::relay {

bool is_control_message(std::span<const std::uint8_t> bytes) {
  return bytes.size() <= kMaxControlMessage && protocol::control::decode(bytes).has_value();
}

std::optional<std::vector<std::uint8_t>> stamp_viewer_frame(std::uint64_t viewer, std::span<const std::uint8_t> frame) {
  if (!is_control_message(frame)) return std::nullopt;
  return protocol::control::frame_with_sender(viewer, frame);
}

std::optional<HostFrame> read_host_frame(std::span<const std::uint8_t> frame) {
  if (frame.size() < kSenderIdBytes) return std::nullopt;
  std::uint64_t to = 0;
  for (std::size_t i = 0; i < kSenderIdBytes; ++i)
    to |= std::uint64_t{frame[i]} << (8 * i);
  const auto message = frame.subspan(kSenderIdBytes);
  if (!is_control_message(message)) return std::nullopt;
  return HostFrame{to, message};
}

}  // namespace zorvane::roomserver::relay
