#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "protocol/stream_records.hpp"

// The words in which protocol values reach people: reasons the server gives and colour descriptions.
namespace zorvane::protocol {

// The explanation of a `media_closed` reason the program knows ("p2p_failed", "watcher_limit"), compared
// byte for byte; nothing for any other reason.
std::optional<std::string_view> reason_message(std::string_view reason);

// The colour as "transfer · primaries · depth" (for example "HDR10 · BT.2020 · 10 bits"), or "não informado"
// when the description says nothing at all.
std::string color_spec_display(const ColorSpec& color);

}  // namespace zorvane::protocol
