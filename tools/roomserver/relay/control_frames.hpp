#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Control frames between a relayed host and its viewers. The relay, not the viewer, says who sent a frame: the
// host reads the id of the member whose leg carried it, and the viewer's own bytes are never taken for an id.
namespace zorvane::roomserver::relay {

inline constexpr std::size_t kMaxControlMessage = 8192;
inline constexpr std::size_t kSenderIdBytes = 8;

// Whether `bytes` is one control message the codec reads, of at most 8192 bytes.
bool is_control_message(std::span<const std::uint8_t> bytes);

// A viewer's frame as the host receives it: the viewer's id, then the frame; none when the frame is not one
// control message.
std::optional<std::vector<std::uint8_t>> stamp_viewer_frame(std::uint64_t viewer, std::span<const std::uint8_t> frame);

// A host's frame: whom it is for (0: every viewer) and the bare message they get.
struct HostFrame {
  std::uint64_t to = 0;
  std::span<const std::uint8_t> message;
};

// None for a frame under 8 bytes or whose message is not one control message.
std::optional<HostFrame> read_host_frame(std::span<const std::uint8_t> frame);

}  // namespace zorvane::roomserver::relay
