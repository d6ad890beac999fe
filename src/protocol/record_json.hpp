#pragma once
#include <nlohmann/json.hpp>

#include "protocol/json_read.hpp"
#include "protocol/records.hpp"
#include "protocol/stream_records.hpp"

// Reading and writing of the records inside messages, for the message readers and writers of this library.
namespace zorvane::protocol {

Read read_json(const Node& node, Member& out);
Read read_json(const Node& node, RoomCapabilities& out);
Read read_json(const Node& node, IceServer& out);
Read read_json(const Node& node, ControlPermissions& out);
Read read_json(const Node& node, Player& out);
Read read_json(const Node& node, ControlState& out);

Read read_json(const Node& node, Layer& out);
Read read_json(const Node& node, StreamLayers& out);
Read read_json(const Node& node, StreamWatchers& out);
Read read_json(const Node& node, StreamCapabilities& out);
Read read_json(const Node& node, StreamCapabilitiesEntry& out);
Read read_json(const Node& node, Chromaticity& out);
Read read_json(const Node& node, MasteringDisplay& out);
Read read_json(const Node& node, ContentLight& out);
Read read_json(const Node& node, ColorSpec& out);
Read read_json(const Node& node, StreamColor& out);
Read read_json(const Node& node, SafeCodecSpec& out);

// The members of an object that hold a ControlState flattened beside other keys, which are skipped.
Read read_flattened(const Node& object, ControlState& out);

// The members of an object that hold a PublicationState flattened beside other keys: its own keys first, then
// the PublicationConfig from the keys that remain.
Read read_flattened(const Node& object, PublicationState& out);

using OrderedJson = nlohmann::ordered_json;

OrderedJson to_ordered_json(const ControlPermissions& permissions);
OrderedJson to_ordered_json(const Layer& layer);
OrderedJson to_ordered_json(const StreamCapabilities& capabilities);
OrderedJson to_ordered_json(const ColorSpec& color);
OrderedJson to_ordered_json(const MediaReportLeg& leg);

// Adds the three keys of a flattened PublicationConfig to `object`.
void add_flattened(OrderedJson& object, const PublicationConfig& config);

// The compact text of a written value: strings escaped as the protocol writes them, UTF-8 copied as it is.
std::string compact_text(const OrderedJson& value);

}  // namespace zorvane::protocol
