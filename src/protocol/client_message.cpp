#include "protocol/client_message.hpp"

#include <array>
#include <string_view>

#include "protocol/record_json.hpp"

namespace zorvane::protocol {
namespace {

using namespace client;

bool all_allowed(const ControlPermissions& p) {
  return p.keyboard && p.mouse && p.gamepad;
}

template <class T>
void put_if(OrderedJson& out, std::string_view key, const std::optional<T>& value) {
  if (value) out[std::string(key)] = *value;
}

// A value that is always written, null when absent.
template <class T>
void put_or_null(OrderedJson& out, std::string_view key, const std::optional<T>& value) {
  if (value) {
    out[std::string(key)] = *value;
  } else {
    out[std::string(key)] = nullptr;
  }
}

OrderedJson layers_json(const std::vector<Layer>& layers) {
  OrderedJson out = OrderedJson::array();
  for (const auto& layer : layers)
    out.push_back(to_ordered_json(layer));
  return out;
}

void add_fields(OrderedJson& out, const Join& m) {
  out["room_id"] = m.room_id.text();
  out["route"] = json_name(m.route);
  put_if(out, "token", m.token);
  put_if(out, "name", m.name);
  put_if(out, "device", m.device);
  if (m.client) out["client"] = json_name(*m.client);
  put_if(out, "platform", m.platform);
  put_if(out, "version", m.version);
}

void add_fields(OrderedJson&, const Ping&) {}
void add_fields(OrderedJson&, const EnableLiveUpdates&) {}
void add_fields(OrderedJson&, const EnableReceptionUpdates&) {}
void add_fields(OrderedJson&, const EnableRemoteControl&) {}
void add_fields(OrderedJson&, const EnableDirectMesh&) {}
void add_fields(OrderedJson&, const EnableDirectLayers&) {}
void add_fields(OrderedJson&, const EnableRoomUpdates&) {}
void add_fields(OrderedJson&, const Unpublish&) {}
void add_fields(OrderedJson&, const Leave&) {}
void add_fields(OrderedJson&, const ShareToken&) {}

void add_fields(OrderedJson& out, const RestartReception& m) {
  out["stream"] = m.stream;
  out["epoch"] = m.epoch;
  out["expected_attempt"] = m.expected_attempt;
  out["next_attempt"] = m.next_attempt;
  out["request_id"] = m.request_id;
}

void add_fields(OrderedJson& out, const UpdatePublication& m) {
  out["publication_id"] = m.publication_id;
  out["request_id"] = m.request_id;
  out["expected_revision"] = m.expected_revision;
  add_flattened(out, m.config);
}

void add_fields(OrderedJson& out, const Publish& m) {
  if (!m.layers.empty()) out["layers"] = layers_json(m.layers);
  if (!color_spec_is_unspecified(m.color)) out["color"] = to_ordered_json(m.color);
  if (m.capabilities.low_latency) out["capabilities"] = to_ordered_json(m.capabilities);
}

void add_fields(OrderedJson& out, const Watch& m) {
  put_if(out, "watch_attempt", m.watch_attempt);
  out["stream"] = m.stream;
  put_if(out, "max_height", m.max_height);
}

void add_fields(OrderedJson& out, const Unwatch& m) {
  out["stream"] = m.stream;
}

void add_fields(OrderedJson& out, const SetLayer& m) {
  out["stream"] = m.stream;
  put_if(out, "max_height", m.max_height);
}

void add_fields(OrderedJson& out, const Offer& m) {
  put_if(out, "watch_attempt", m.watch_attempt);
  out["stream"] = m.stream;
  out["sdp"] = m.sdp;
}

void add_fields(OrderedJson& out, const IceCandidate& m) {
  out["candidate"] = m.candidate;
  put_or_null(out, "sdp_mid", m.sdp_mid);
  put_or_null(out, "sdp_m_line_index", m.sdp_m_line_index);
}

void add_fields(OrderedJson& out, const P2pOffer& m) {
  out["stream"] = m.stream;
  out["epoch"] = m.epoch;
  out["sdp"] = m.sdp;
}

void add_fields(OrderedJson& out, const P2pAnswer& m) {
  out["stream"] = m.stream;
  out["epoch"] = m.epoch;
  out["sdp"] = m.sdp;
}

void add_fields(OrderedJson& out, const P2pIceCandidate& m) {
  out["stream"] = m.stream;
  out["epoch"] = m.epoch;
  out["candidate"] = m.candidate;
  put_or_null(out, "sdp_mid", m.sdp_mid);
  put_or_null(out, "sdp_m_line_index", m.sdp_m_line_index);
}

void add_fields(OrderedJson& out, const P2pFailed& m) {
  out["stream"] = m.stream;
  out["epoch"] = m.epoch;
}

void add_fields(OrderedJson& out, const RouteConnected& m) {
  out["stream"] = m.stream;
  out["epoch"] = m.epoch;
  if (m.path) out["path"] = json_name(*m.path);
}

void add_fields(OrderedJson& out, const MediaReport& m) {
  OrderedJson legs = OrderedJson::array();
  for (const auto& leg : m.legs)
    legs.push_back(to_ordered_json(leg));
  out["legs"] = std::move(legs);
}

void add_fields(OrderedJson& out, const WhipToken& m) {
  if (!color_spec_is_unspecified(m.color)) out["color"] = to_ordered_json(m.color);
}

void add_fields(OrderedJson& out, const ControlRequest& m) {
  out["stream"] = m.stream;
  if (m.kind != ControlKind::Control) out["kind"] = json_name(m.kind);
}

// All three flags allowed is what the server assumes when the record is left out.
void add_fields(OrderedJson& out, const ControlGrant& m) {
  out["controller"] = m.controller;
  if (!all_allowed(m.permissions)) out["permissions"] = to_ordered_json(m.permissions);
}

void add_fields(OrderedJson& out, const ControlSet& m) {
  out["controller"] = m.controller;
  if (!all_allowed(m.permissions)) out["permissions"] = to_ordered_json(m.permissions);
}

void add_fields(OrderedJson& out, const ControlRevoke& m) {
  out["stream"] = m.stream;
  put_if(out, "session", m.session);
}

}  // namespace

std::string serialize_client_message(const ClientMessage& message) {
  OrderedJson out = OrderedJson::object();
  out["type"] = kClientMessageTypes[message.index()];
  std::visit([&out](const auto& m) { add_fields(out, m); }, message);
  return compact_text(out);
}

}  // namespace zorvane::protocol
