#pragma once
// The viewer's input on its way to a watched host: each message of a batch takes the next sequence number of that
// stream's control channel and leaves on the host's data channel for its kind.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/session/context.hpp"

namespace zorvane::session {

// Tracked inputs waiting for the host's acknowledgement; older ones are dropped.
inline constexpr std::size_t kPendingInputs = 512;

// Sends the batch to the watched member; without a watching leg or control channel it is dropped unsaid. A
// message that cannot be written is logged and dropped.
void forward_input(SessionContext& ctx, InputBatch batch);

// The data channel a control message travels on: pointer motion and statistics on the lossy one.
client::ChannelSlot control_channel_for(const protocol::ControlMessage& message);

// Stamps `seq` into a message that carries a sequence number.
void set_control_message_seq(protocol::ControlMessage& message, std::uint32_t seq);

// Whether a sent input is tracked for its acknowledgement: always, but pointer motion and pads every eighth.
bool input_tracked(const protocol::ControlMessage& message, std::uint32_t seq);

// Keeps a written input for its acknowledgement when it is tracked (the newest `kPendingInputs`), and gives its
// "input_tx" telemetry record then.
std::optional<nlohmann::json> track_sent_input(ControlChannelState& channel, SessionId stream,
                                               const protocol::ControlMessage& message, std::uint32_t seq,
                                               MonoTime sent_at, std::uint64_t t_sent_us);

}  // namespace zorvane::session
