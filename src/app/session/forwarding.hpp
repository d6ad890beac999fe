#pragma once
// Captured packets of the own transmission to its legs: the media relay's leg with every rung as its own
// simulcast stream, or each direct viewer in the layer chosen for it.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/media/captured_packet.hpp"
#include "app/session/context.hpp"

namespace zorvane::session {

// Where a packet of the own transmission comes from: the capture pipeline, whose packets count only while theirs
// is the running capture's epoch, or the audio mixer, which outlives every capture of the transmission.
enum class PacketOrigin : std::uint8_t { Capture, Mixer };

// Writes one captured packet; an error is the failure to send `route_connected`.
asio::awaitable<std::expected<void, SessionError>> forward_captured_packet(SessionContext& ctx,
                                                                           const capture::CapturedPacket& packet,
                                                                           PacketOrigin origin);

// Recomputes the layer wanted for the direct viewer of `epoch`.
void choose_direct_layer(SessionContext& ctx, std::uint64_t epoch, SessionId viewer);

// The viewer's client can change decoders in the middle of a connection (web and android clients, or 0.8.1 on).
bool can_switch_decoder(const protocol::Member* member);

// "camada leve {}", "camada {} da escada" or "camada de cima".
std::string layer_text(const LiveTransmission& live, LayerChoice choice);

// The layer a viewer is offered instead of the top rung: the light layer, else the first 720-line rung below it.
std::optional<LayerChoice> lighter_layer(const LiveTransmission& live);

}  // namespace zorvane::session
