#pragma once
// The host's side of the control channels: who sent a frame, whether that sender controls this screen, injection
// with its acknowledgements, pings, refusals, and the one routine that writes control frames to viewers.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/clock.hpp"
#include "app/session/injector.hpp"
#include "app/session/live_transmission.hpp"
#include "client/peer_error.hpp"

namespace zorvane::session {

// What the control frames of one pass of the publishing legs leave for after the pass.
struct ControlPass {
  std::uint64_t control_frames = 0;
  std::optional<host_input::VirtualPadError> pad_failure;
  std::vector<std::pair<SessionId, std::uint8_t>> refusals;
  std::optional<bool> focus_change;
  std::optional<std::int8_t> switch_monitor;
  bool channel_opened = false;
  // The controllers at the start of the pass: listed by the server and granted by this host.
  std::vector<host_input::ControllerEntry> controllers;
};

// Where a frame arrived: a direct viewer's leg (its viewer is the sender), or the media relay's leg, whose frames
// carry the sender's id in front.
struct FrameOrigin {
  std::optional<SessionId> viewer;
  SessionId own_session = 0;
};

// Writes one encoded message to a viewer on channel 0; the text names what failed to be written.
using ControlReply = std::function<void(SessionId to, std::vector<std::uint8_t> bytes, std::string_view what)>;

// The sequence number of an input message (the acknowledged one for `injected`); none for other kinds.
std::optional<std::uint32_t> control_message_seq(const protocol::ControlMessage& message);

// One data-channel message of a publishing leg that carries a control frame.
void handle_control_frame(LiveTransmission& live, ControlPass& pass, const FrameOrigin& origin,
                          std::span<const std::uint8_t> frame, MonoTime now, runtime::WallTime wall,
                          const ControlReply& reply);

// The notices a pass leaves, in order: the pad failure, the refusals, the focus change.
std::vector<std::string> control_pass_notices(const ControlPass& pass,
                                              const std::function<std::string(SessionId)>& label);

// Writes to the viewer `target` (0: every viewer) on `channel`, on the leg it is on: its direct legs, else the relay
// leg with the recipient in front; every viewer is every direct leg and the relay leg. True when some leg took it.
std::expected<bool, client::PeerError> write_control(LiveTransmission& live, SessionId target,
                                                     client::ChannelSlot channel, std::span<const std::uint8_t> bytes);

}  // namespace zorvane::session
