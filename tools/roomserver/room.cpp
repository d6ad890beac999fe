#include "room.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/overloaded.hpp"
#include "protocol/debug_text.hpp"
#include "protocol/ids.hpp"
#include "sdp_codec.hpp"
#include "wire.hpp"

namespace zorvane::roomserver {
namespace {

using namespace protocol;
namespace cm = protocol::client;
namespace sm = protocol::server;

// A WHIP token is good for ten minutes until its first use.
constexpr std::uint64_t kWhipTokenSecs = 600;
// Error texts quote what they refuse (a reader's error names the value it found); past this they are cut, so a
// long value is not sent back to its sender.
constexpr std::size_t kMaxErrorText = 256;
// What a member says about itself and its stream is kept for the whole session and repeated to every member
// who joins after it.
constexpr std::size_t kMaxFreeText = 256;
constexpr std::size_t kMaxLayers = 16;

// The text cut to at most `max` bytes on a character boundary, with "…" where it was cut.
std::string cut(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  text.resize(end);
  return text + "…";
}

std::string too_long(std::string_view what, std::size_t size) {
  return fmt::format("{} longo demais: {} bytes (máximo {})", what, size, kMaxFreeText);
}

// Why the texts a join brings cannot be kept, or none.
std::optional<std::string> join_texts_fault(const cm::Join& join) {
  for (const auto& [what, text] : {std::pair{"name", &join.name}, std::pair{"device", &join.device},
                                   std::pair{"platform", &join.platform}, std::pair{"version", &join.version}}) {
    if (*text && (*text)->size() > kMaxFreeText) return too_long(what, (*text)->size());
  }
  return std::nullopt;
}

// Why a publication's layers cannot be kept, or none.
std::optional<std::string> layers_fault(const std::vector<Layer>& layers) {
  if (layers.size() > kMaxLayers) return fmt::format("camadas demais: {} (máximo {})", layers.size(), kMaxLayers);
  for (const auto& layer : layers) {
    if (layer.rid.size() > kMaxFreeText) return too_long("rid", layer.rid.size());
  }
  return std::nullopt;
}

std::string hex(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes)
    out += fmt::format("{:02x}", b);
  return out;
}

// Other members learn a stable tag of a device, never the identifier itself.
std::string device_tag_of(std::string_view device) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(device.data(), device.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("EVP_Digest falhou");
  }
  return hex(std::span(digest.data(), 8));
}

bool controls(const Player& player) {
  return player.permissions.keyboard || player.permissions.mouse;
}

}  // namespace

std::string RandomTokens::next() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("RAND_bytes falhou");
  return hex(bytes);
}

RoomServer::RoomServer(const Options& options, Transport& transport, TokenSource& tokens, MediaRelay* relay)
    : options_(options), transport_(transport), tokens_(tokens), relay_(relay) {}

// ---- connections ----

void RoomServer::on_open(ConnectionId connection) {
  connections_.try_emplace(connection);
}

void RoomServer::on_binary(ConnectionId connection) {
  send_error(connection, ErrorCode::InvalidMessage, "quadro binário: esperado um JSON em quadro de texto");
}

void RoomServer::on_text(ConnectionId connection, std::string_view text) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  auto message = read_client_message(text);
  if (!message) {
    spdlog::debug("mensagem inválida da conexão {}: {}", connection, cut(message.error().message, kMaxErrorText));
    send_error(connection, ErrorCode::InvalidMessage, message.error().message);
    return;
  }
  if (auto* join = std::get_if<cm::Join>(&*message)) {
    if (it->second.join_seen) {
      send_error(connection, ErrorCode::AlreadyJoined, "esta conexão já entrou numa sala");
      return;
    }
    handle(connection, std::move(*join));
    return;
  }
  const Connection& c = it->second;
  if (!c.room) {
    send_error(connection, ErrorCode::NotJoined, "entre numa sala primeiro");
    return;
  }
  auto room = rooms_.find(c.room->text());
  if (room == rooms_.end()) return;
  auto member = room->second.members.find(c.session);
  if (member == room->second.members.end()) return;
  handle(room->second, member->second, *message);
}

std::optional<SessionId> RoomServer::session_of(ConnectionId connection) const {
  auto it = connections_.find(connection);
  if (it == connections_.end() || !it->second.room) return std::nullopt;
  return it->second.session;
}

void RoomServer::on_closed(ConnectionId connection) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  if (it->second.room) {
    auto room = rooms_.find(it->second.room->text());
    if (room != rooms_.end()) remove_member(room->second, it->second.session);
  }
  connections_.erase(it);
}

void RoomServer::kick(ConnectionId connection, std::string reason, bool replaced) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  send(connection, sm::Kicked{.reason = std::move(reason), .replaced = replaced});
  if (it->second.room) {
    auto room = rooms_.find(it->second.room->text());
    it->second.room.reset();
    if (room != rooms_.end()) remove_member(room->second, it->second.session);
  }
  transport_.close(connection);
}

void RoomServer::shut_down() {
  for (auto& [id, c] : connections_) {
    if (c.room) send(id, sm::Kicked{.reason = "sala fechada", .replaced = false});
    c.room.reset();
    transport_.close(id);
  }
  rooms_.clear();
}

// ---- sending ----

void RoomServer::send(ConnectionId to, const ServerMessage& message) {
  transport_.send(to, write_server_message(message));
}

void RoomServer::send_to(const Room& room, SessionId session, const ServerMessage& message) {
  auto it = room.members.find(session);
  if (it != room.members.end()) send(it->second.connection, message);
}

void RoomServer::send_others(const Room& room, SessionId except, const ServerMessage& message) {
  const auto text = write_server_message(message);
  for (SessionId session : room.order) {
    if (session != except) transport_.send(room.members.at(session).connection, text);
  }
}

void RoomServer::send_error(ConnectionId to, ErrorCode code, std::string message) {
  send(to, sm::Error{.code = code, .message = cut(std::move(message), kMaxErrorText)});
}

RoomCapabilities RoomServer::capabilities() const {
  return RoomCapabilities{.sfu = relay_available(), .whip = !options_.whip_disabled};
}

void RoomServer::send_room_updated(ConnectionId connection) {
  if (!session_of(connection)) return;
  send(connection, sm::RoomUpdated{.capabilities = capabilities()});
}

bool RoomServer::token_accepted(const Room* room, std::string_view token) const {
  // Share tokens are this server's own and good only for their room; dotted tokens carry the member's name.
  if (has_s1_prefix(token)) return room != nullptr && room->share_tokens.contains(token);
  return parse_dotted_token(token).has_value();
}

// ---- join ----

void RoomServer::handle(ConnectionId connection, cm::Join&& join) {
  transport_.join_received(connection);
  if (options_.silent_join) return;
  if (options_.error_on_join) {
    send_error(connection, *options_.error_on_join, "recusado pelo cenário de teste do servidor");
    return;
  }
  if (auto fault = join_texts_fault(join)) {
    send_error(connection, ErrorCode::InvalidMessage, std::move(*fault));
    return;
  }
  auto existing = rooms_.find(join.room_id.text());
  const Room* known = existing == rooms_.end() ? nullptr : &existing->second;
  std::optional<TokenClaims> claims;
  if (join.token) {
    if (!token_accepted(known, *join.token)) {
      send_error(connection, ErrorCode::InvalidToken, "token não aceito nesta sala");
      return;
    }
    claims = parse_dotted_token(*join.token);
  }

  // A device joins a room once: its newer connection replaces the older one.
  if (join.device && known != nullptr) {
    for (const auto& [session, m] : known->members) {
      if (m.device == join.device) {
        kick(m.connection, "substituído por uma nova conexão deste dispositivo", true);
        break;
      }
    }
  }

  Room& room = rooms_.try_emplace(join.room_id.text(), join.room_id).first->second;
  const SessionId session = next_session_++;
  Member member{
      .connection = connection,
      .session = session,
      .name = claims      ? claims->name
              : join.name ? *join.name
                          : fmt::format("membro {}", session),
      .guest = !join.token.has_value(),
      .route = join.route,
      .client = join.client,
      .device = join.device,
      .device_tag = join.device ? std::optional(device_tag_of(*join.device)) : std::nullopt,
      .platform = join.platform,
      .version = join.version,
  };
  spdlog::info("sessão {} entrou na sala {} como {}", session, room.id.text(), debug_quote(member.name));

  if (options_.pre_joined_noise) {
    send(connection, sm::RoomUpdated{.capabilities = capabilities()});
    send(connection, sm::ShareToken{});
  }
  room.order.push_back(session);
  auto& added = room.members.emplace(session, std::move(member)).first->second;
  send(connection, joined_for(room, added));
  send_others(room, session,
              sm::MemberJoined{.session = session,
                               .name = added.name,
                               .guest = added.guest,
                               .client = added.client,
                               .device_tag = added.device_tag,
                               .platform = added.platform,
                               .version = added.version});
  auto& c = connections_[connection];
  c.room = room.id;
  c.session = session;
  c.join_seen = true;
}

sm::Joined RoomServer::joined_for(const Room& room, const Member& member) const {
  sm::Joined out{.reception_updates = true,
                 .live_reconfigure = true,
                 .remote_control = !options_.no_remote_control,
                 .room_id = room.id,
                 .session_id = member.session,
                 .name = member.name,
                 .guest = member.guest,
                 .streams = {},
                 .members = {},
                 .watchers = {},
                 .layers = {},
                 .colors = {},
                 .stream_capabilities = {},
                 .controllers = {},
                 .supervisor = false,
                 .direct_mesh = true,
                 .direct_layers = true,
                 .media_report = true,
                 .direct_only = !relay_available(),
                 .capabilities = capabilities()};
  for (SessionId session : room.order) {
    const auto& m = room.members.at(session);
    out.members.push_back(protocol::Member{.session = m.session,
                                           .name = m.name,
                                           .guest = m.guest,
                                           .client = m.client,
                                           .device_tag = m.device_tag,
                                           .supervisor = false,
                                           .platform = m.platform,
                                           .version = m.version});
  }
  for (const auto& [host, stream] : room.streams) {
    out.streams.push_back(host);
    if (!stream.watches.empty()) {
      protocol::StreamWatchers w{.stream = host, .watchers = {}};
      for (const auto& watch : stream.watches)
        w.watchers.push_back(watch.viewer);
      out.watchers.push_back(std::move(w));
    }
    out.layers.push_back(StreamLayers{.stream = host, .layers = stream.announced.layers});
    out.colors.push_back(StreamColor{.stream = host, .color = stream.announced.color});
    out.stream_capabilities.push_back(
        StreamCapabilitiesEntry{.stream = host, .capabilities = stream.announced.capabilities});
    if (!stream.players.empty()) out.controllers.push_back(control_state_of(stream));
  }
  return out;
}

// ---- messages inside a room ----

void RoomServer::handle(Room& room, Member& member, const ClientMessage& message) {
  std::visit(
      overloaded{
          // A join is handled before the connection has a room.
          [](const cm::Join&) {},
          [](const cm::Ping&) {},
          [&](const cm::EnableLiveUpdates&) {
            if (member.live_updates && options_.ignore_enable_live_updates) return;
            member.live_updates = true;
            // Also the client's way to ask for the effective state after unanswered updates.
            if (auto s = room.streams.find(member.session); s != room.streams.end()) {
              send_publication_state(room, s->second, std::nullopt);
            }
          },
          [&](const cm::EnableReceptionUpdates&) { member.reception_updates = true; },
          [&](const cm::EnableRemoteControl&) { member.remote_control = true; },
          [&](const cm::EnableDirectMesh&) { member.direct_mesh = true; },
          [&](const cm::EnableDirectLayers&) { member.direct_layers = true; },
          [&](const cm::EnableRoomUpdates&) { member.room_updates = true; },
          [&](const cm::RestartReception& m) { on_restart_reception(room, member, m); },
          [&](const cm::UpdatePublication& m) { on_update_publication(room, member, m); },
          [&](const cm::Publish& m) { on_publish(room, member, m); },
          [&](const cm::Unpublish&) { on_unpublish(room, member); },
          [&](const cm::Watch& m) { on_watch(room, member, m); },
          [&](const cm::Unwatch& m) { on_unwatch(room, member, m.stream); },
          [&](const cm::SetLayer& m) { on_set_layer(room, member, m); },
          [&](const cm::Offer& m) { on_offer(room, member, m); },
          // Candidates for the relay travel inside the SDP.
          [](const cm::IceCandidate&) {},
          [&](const cm::Leave&) {
            const auto connection = member.connection;
            connections_[connection].room.reset();
            remove_member(room, member.session);  // `member` and perhaps `room` are gone from here on
            transport_.close(connection);
          },
          [&](const cm::P2pOffer& m) { on_p2p_offer(room, member, m); },
          [&](const cm::P2pAnswer& m) { on_p2p_answer(room, member, m); },
          [&](const cm::P2pIceCandidate& m) { on_p2p_ice_candidate(room, member, m); },
          [&](const cm::P2pFailed& m) { on_p2p_failed(room, member, m); },
          [&](const cm::RouteConnected& m) { on_route_connected(room, member, m); },
          [&](const cm::MediaReport& m) {
            spdlog::debug("relatório de mídia da sessão {}: {} pernas", member.session, m.legs.size());
          },
          [&](const cm::WhipToken&) {
            if (options_.whip_disabled) {
              send_error(member.connection, ErrorCode::WhipDisabled, "esta sala não aceita transmissões pelo OBS");
              return;
            }
            auto token = tokens_.next();
            room.whip_tokens.insert(token);
            send(member.connection, sm::WhipToken{.token = std::move(token), .expires_in_secs = kWhipTokenSecs});
          },
          [&](const cm::ShareToken&) {
            auto token = "s1." + tokens_.next();
            room.share_tokens.insert(token);
            send(member.connection, sm::ShareToken{.token = std::move(token)});
          },
          [&](const cm::ControlRequest& m) { on_control_request(room, member, m); },
          [&](const cm::ControlGrant& m) { on_control_decision(room, member, m.controller, m.permissions, true); },
          [&](const cm::ControlSet& m) { on_control_decision(room, member, m.controller, m.permissions, false); },
          [&](const cm::ControlRevoke& m) { on_control_revoke(room, member, m); },
      },
      message);
}

void RoomServer::on_publish(Room& room, Member& member, const cm::Publish& m) {
  if (room.streams.contains(member.session)) {
    send_error(member.connection, ErrorCode::AlreadyPublishing, "você já está transmitindo");
    return;
  }
  if (auto fault = layers_fault(m.layers)) {
    send_error(member.connection, ErrorCode::InvalidMessage, std::move(*fault));
    return;
  }
  // publish carries neither frame rate nor audio flag; they stay unknown (0, false) until an update names them.
  auto& stream =
      room.streams
          .emplace(member.session, Stream{.host = member.session,
                                          .announced = m,
                                          .publication_id = next_publication_++,
                                          .revision = 1,
                                          .config = {.layers = m.layers, .fps = 0, .audio_enabled = false},
                                          .pending_epoch = next_epoch_++,
                                          .relayed = relay_ != nullptr && member.route == RoutePreference::Sfu,
                                          .host_offered = false,
                                          .host_leg = false,
                                          .watches = {},
                                          .players = {},
                                          .grant = 0,
                                          .requests = {}})
          .first->second;
  spdlog::info("sessão {} começou a transmitir na sala {}", member.session, room.id.text());
  send_others(room, member.session,
              sm::StreamStarted{
                  .stream = member.session, .layers = m.layers, .color = m.color, .capabilities = m.capabilities});
  // A host that asked for the relay goes through it at once; any other has no route until a viewer comes.
  send(member.connection, sm::Route{.watch_attempt = std::nullopt,
                                    .stream = member.session,
                                    .epoch = stream.pending_epoch,
                                    .mode = stream.relayed ? RouteMode::Sfu : RouteMode::Pending,
                                    .peer = std::nullopt,
                                    .ice_servers = options_.ice_servers});
  if (member.live_updates) send_publication_state(room, stream, std::nullopt);
}

void RoomServer::send_publication_state(const Room& room, const Stream& stream,
                                        std::optional<std::uint64_t> request_id) {
  send_to(room, stream.host,
          sm::PublicationState{.state = protocol::PublicationState{.stream = stream.host,
                                                                   .publication_id = stream.publication_id,
                                                                   .revision = stream.revision,
                                                                   .request_id = request_id,
                                                                   .config = stream.config}});
}

void RoomServer::on_update_publication(Room& room, Member& member, const cm::UpdatePublication& m) {
  if (options_.ignore_update_publication) return;  // the scenario of a server that never confirms
  auto it = room.streams.find(member.session);
  if (it == room.streams.end()) {
    send_error(member.connection, ErrorCode::NotPublishing, "você não está transmitindo");
    return;
  }
  if (auto fault = layers_fault(m.config.layers)) {
    send_error(member.connection, ErrorCode::InvalidMessage, std::move(*fault));
    return;
  }
  Stream& stream = it->second;
  std::string_view reason;
  if (options_.reject_publication_updates) {
    reason = *options_.reject_publication_updates;
  } else if (m.publication_id != stream.publication_id) {
    reason = "publicação desconhecida";
  } else if (m.expected_revision != stream.revision) {
    reason = "revisão desatualizada";
  }
  if (!reason.empty()) {
    send(member.connection, sm::PublicationUpdateRejected{.request_id = m.request_id,
                                                          .publication_id = stream.publication_id,
                                                          .revision = stream.revision,
                                                          .reason = std::string(reason)});
    return;
  }
  stream.revision += 1;
  stream.config = m.config;
  send_publication_state(room, stream, m.request_id);
  if (!stream.relayed || !stream.host_leg) return;
  for (const auto& [viewer, rung] : relay_->set_layers(stream.host, stream.config.layers)) {
    for (auto& w : stream.watches)
      if (w.viewer == viewer) w.rung = rung;
  }
  // The layers every relayed viewer can get changed, whether its own rung did or not.
  for (const auto& w : stream.watches)
    if (w.leg) send_stream_layer(room, stream, w);
}

void RoomServer::on_unpublish(Room& room, Member& member) {
  if (!room.streams.contains(member.session)) {
    send_error(member.connection, ErrorCode::NotPublishing, "você não está transmitindo");
    return;
  }
  stop_stream(room, member.session);
}

void RoomServer::stop_stream(Room& room, SessionId host) {
  // The host drops its own viewer legs; the viewers end their watches on stream_stopped.
  if (relay_ && room.streams.at(host).relayed) relay_->close_publishing(host);
  room.streams.erase(host);
  spdlog::info("sessão {} parou de transmitir na sala {}", host, room.id.text());
  send_others(room, host, sm::StreamStopped{.stream = host});
}

void RoomServer::on_watch(Room& room, Member& member, const cm::Watch& m) {
  auto it = room.streams.find(m.stream);
  if (it == room.streams.end()) {
    send_error(member.connection, ErrorCode::UnknownStream, fmt::format("transmissão {} desconhecida", m.stream));
    return;
  }
  Stream& stream = it->second;
  if (stream.host == member.session) {
    send_error(member.connection, ErrorCode::Forbidden, "não dá para assistir à própria transmissão");
    return;
  }
  auto watching = [&](const Watch& w) { return w.viewer == member.session; };
  if (std::ranges::any_of(stream.watches, watching)) {
    send_error(member.connection, ErrorCode::AlreadyWatching, fmt::format("você já assiste {}", m.stream));
    return;
  }
  const Member& host = room.members.at(stream.host);
  const bool direct_allowed = member.route == RoutePreference::Auto && host.route == RoutePreference::Auto;
  // A host that does not take several direct viewers keeps to one.
  const bool mesh_room = host.direct_mesh || stream.watches.empty();
  if ((!direct_allowed || !mesh_room) && !stream.relayed) {
    if (!relay_available()) {
      // Where a relay would carry the watch, there is none: the watch is closed with the reason the viewer
      // explains to its user.
      send(member.connection, sm::MediaClosed{.watch_attempt = m.watch_attempt,
                                              .stream = m.stream,
                                              .reason = direct_allowed ? "watcher_limit" : "p2p_failed"});
      return;
    }
    // Mixing routes would leave one side without its leg: everyone moves to the relay.
    relay_stream(room, stream);
  }
  const std::uint64_t epoch = next_epoch_++;
  // A host takes direct viewers beside its relay leg, as long as the relay leg came first.
  const bool direct_beside_relay = options_.mixed_routes && direct_allowed && mesh_room;
  if (stream.relayed && !direct_beside_relay) {
    stream.watches.push_back(Watch{.viewer = member.session,
                                   .watch_attempt = m.watch_attempt,
                                   .max_height = m.max_height,
                                   .route = {.epoch = epoch, .mode = RouteMode::Sfu}});
    spdlog::info("sessão {} assiste {} pelo servidor de mídia, época {}", member.session, stream.host, epoch);
    send(member.connection, sm::Route{.watch_attempt = m.watch_attempt,
                                      .stream = stream.host,
                                      .epoch = epoch,
                                      .mode = RouteMode::Sfu,
                                      .peer = std::nullopt,
                                      .ice_servers = options_.ice_servers});
    send_watchers(room, stream);
    return;
  }
  stream.watches.push_back(Watch{.viewer = member.session,
                                 .watch_attempt = m.watch_attempt,
                                 .max_height = m.max_height,
                                 .route = {.epoch = epoch, .mode = RouteMode::P2p}});
  spdlog::info("sessão {} assiste {} por rota direta, época {}", member.session, stream.host, epoch);
  send(member.connection, sm::Route{.watch_attempt = m.watch_attempt,
                                    .stream = stream.host,
                                    .epoch = epoch,
                                    .mode = RouteMode::P2p,
                                    .peer = stream.host,
                                    .ice_servers = options_.ice_servers});
  send_to(room, stream.host,
          sm::Route{.watch_attempt = std::nullopt,
                    .stream = stream.host,
                    .epoch = epoch,
                    .mode = RouteMode::P2p,
                    .peer = member.session,
                    .ice_servers = options_.ice_servers});
  if (m.max_height && host.direct_layers) {
    send_to(room, stream.host, sm::DirectLayer{.stream = stream.host, .epoch = epoch, .max_height = m.max_height});
  }
  send_watchers(room, stream);
}

void RoomServer::send_watchers(const Room& room, const Stream& stream) {
  sm::StreamWatchers message{.stream = stream.host, .watchers = {}};
  for (const auto& w : stream.watches)
    message.watchers.push_back(w.viewer);
  send_others(room, 0, message);
}

void RoomServer::on_unwatch(Room& room, Member& member, SessionId stream_id) {
  auto it = room.streams.find(stream_id);
  const bool watching = it != room.streams.end() && std::ranges::any_of(it->second.watches, [&](const Watch& w) {
                          return w.viewer == member.session;
                        });
  if (!watching) {
    send_error(member.connection, ErrorCode::NotWatching, fmt::format("você não assiste {}", stream_id));
    return;
  }
  end_watch(room, it->second, member.session, true);
}

void RoomServer::end_watch(Room& room, Stream& stream, SessionId viewer, bool tell_host) {
  auto w = std::ranges::find_if(stream.watches, [&](const Watch& x) { return x.viewer == viewer; });
  if (w == stream.watches.end()) return;
  if (tell_host && w->route.mode == RouteMode::P2p) {
    send_to(room, stream.host, sm::P2pClose{.stream = stream.host, .epoch = w->route.epoch});
  }
  if (w->leg) relay_->close_viewer(stream.host, viewer);
  stream.watches.erase(w);
  stream.requests.erase(viewer);
  auto player = std::ranges::find_if(stream.players, [&](const Player& p) { return p.session == viewer; });
  if (player != stream.players.end()) {
    stream.players.erase(player);
    stream.grant += 1;
    send_control_state(room, stream);
  }
  send_watchers(room, stream);
}

void RoomServer::on_set_layer(Room& room, Member& member, const cm::SetLayer& m) {
  auto it = room.streams.find(m.stream);
  Watch* watch = nullptr;
  if (it != room.streams.end()) {
    for (auto& w : it->second.watches)
      if (w.viewer == member.session) watch = &w;
  }
  if (watch == nullptr) {
    send_error(member.connection, ErrorCode::NotWatching, fmt::format("você não assiste {}", m.stream));
    return;
  }
  watch->max_height = m.max_height;
  if (watch->leg) {
    if (auto rung = relay_->set_max_height(it->second.host, member.session, m.max_height)) {
      watch->rung = *rung;
      send_stream_layer(room, it->second, *watch);
    }
    return;
  }
  const Member& host = room.members.at(it->second.host);
  if (watch->route.mode == RouteMode::P2p && host.direct_layers) {
    send(host.connection,
         sm::DirectLayer{.stream = it->second.host, .epoch = watch->route.epoch, .max_height = m.max_height});
  }
}

namespace {

// The watch of `stream` on the route of `epoch`, or null.
Watch* watch_of_epoch(Room& room, SessionId stream, std::uint64_t epoch, Stream** owner) {
  auto it = room.streams.find(stream);
  if (it == room.streams.end()) return nullptr;
  for (auto& w : it->second.watches) {
    if (w.route.epoch == epoch) {
      *owner = &it->second;
      return &w;
    }
  }
  return nullptr;
}

}  // namespace

void RoomServer::on_p2p_offer(Room& room, Member& member, const cm::P2pOffer& m) {
  Stream* stream = nullptr;
  Watch* watch = m.stream == member.session ? watch_of_epoch(room, m.stream, m.epoch, &stream) : nullptr;
  if (watch == nullptr) {
    send_error(member.connection, ErrorCode::RouteMismatch, fmt::format("época {} não é sua", m.epoch));
    return;
  }
  send_to(room, watch->viewer, sm::P2pOffer{.stream = m.stream, .epoch = m.epoch, .sdp = m.sdp});
  const auto viewer = room.members.find(watch->viewer);
  if (viewer != room.members.end() && viewer->second.reception_updates && watch->watch_attempt) {
    // On a direct route the host's offer is the only place the codec shows up.
    if (auto codec = first_video_codec(m.sdp)) {
      send(viewer->second.connection, sm::ReceptionState{.stream = m.stream,
                                                         .epoch = m.epoch,
                                                         .watch_attempt = *watch->watch_attempt,
                                                         .state = CodecCompatibility::Compatible,
                                                         .codec = std::move(*codec)});
    }
  }
}

void RoomServer::on_p2p_answer(Room& room, Member& member, const cm::P2pAnswer& m) {
  Stream* stream = nullptr;
  Watch* watch = watch_of_epoch(room, m.stream, m.epoch, &stream);
  if (watch == nullptr || watch->viewer != member.session) {
    send_error(member.connection, ErrorCode::RouteMismatch, fmt::format("época {} não é sua", m.epoch));
    return;
  }
  send_to(room, stream->host, sm::P2pAnswer{.stream = m.stream, .epoch = m.epoch, .sdp = m.sdp});
}

void RoomServer::on_p2p_ice_candidate(Room& room, Member& member, const cm::P2pIceCandidate& m) {
  Stream* stream = nullptr;
  Watch* watch = watch_of_epoch(room, m.stream, m.epoch, &stream);
  SessionId other = 0;
  if (watch != nullptr && stream->host == member.session) other = watch->viewer;
  if (watch != nullptr && watch->viewer == member.session) other = stream->host;
  if (other == 0) {
    send_error(member.connection, ErrorCode::RouteMismatch, fmt::format("época {} não é sua", m.epoch));
    return;
  }
  send_to(room, other,
          sm::P2pIceCandidate{.stream = m.stream,
                              .epoch = m.epoch,
                              .candidate = m.candidate,
                              .sdp_mid = m.sdp_mid,
                              .sdp_m_line_index = m.sdp_m_line_index});
}

void RoomServer::on_p2p_failed(Room& room, Member& member, const cm::P2pFailed& m) {
  Stream* stream = nullptr;
  Watch* watch = watch_of_epoch(room, m.stream, m.epoch, &stream);
  if (watch == nullptr || (watch->viewer != member.session && stream->host != member.session)) {
    // Both sides may give up the same route; the second report finds it gone.
    spdlog::debug("p2p_failed de rota já encerrada: transmissão {}, época {}", m.stream, m.epoch);
    return;
  }
  if (relay_available()) {
    if (stream->relayed) return;  // the epoch matched a relayed watch: nothing direct is left to give up
    spdlog::info("rota direta falhou: transmissão {}, época {}: passa pelo servidor de mídia", m.stream, m.epoch);
    relay_stream(room, *stream);
    return;
  }
  spdlog::info("rota direta falhou: transmissão {}, época {}, sem servidor de mídia para assumir", m.stream, m.epoch);
  send_to(room, watch->viewer,
          sm::MediaClosed{.watch_attempt = watch->watch_attempt, .stream = m.stream, .reason = "p2p_failed"});
  end_watch(room, *stream, watch->viewer, true);
}

void RoomServer::on_route_connected(Room& room, Member& member, const cm::RouteConnected& m) {
  Stream* stream = nullptr;
  Watch* watch = watch_of_epoch(room, m.stream, m.epoch, &stream);
  if (watch == nullptr) return;
  if (stream->host == member.session) watch->host_connected = true;
  if (watch->viewer == member.session) watch->viewer_connected = true;
  spdlog::info("rota conectada: transmissão {}, época {}, sessão {}, caminho {}", m.stream, m.epoch, member.session,
               m.path ? json_name(*m.path) : "nenhum");
  const auto pending_after = options_.route_pending_after_direct;
  if (!pending_after || route_pending_played_ || stream->relayed || stream->host != member.session) return;
  const auto carried = std::ranges::count_if(
      stream->watches, [](const Watch& w) { return w.route.mode == RouteMode::P2p && w.host_connected; });
  if (carried < static_cast<std::ptrdiff_t>(*pending_after)) return;
  // The host drops its direct legs; the viewers' watches stay and find their way to the relay when they notice.
  route_pending_played_ = true;
  stream->pending_epoch = next_epoch_++;
  spdlog::info("cenário: a rota da transmissão {} volta a pendente, época {}", stream->host, stream->pending_epoch);
  send(member.connection, sm::Route{.watch_attempt = std::nullopt,
                                    .stream = stream->host,
                                    .epoch = stream->pending_epoch,
                                    .mode = RouteMode::Pending,
                                    .peer = std::nullopt,
                                    .ice_servers = options_.ice_servers});
}

void RoomServer::on_restart_reception(Room& room, Member& member, const cm::RestartReception& m) {
  auto it = room.streams.find(m.stream);
  Watch* watch = nullptr;
  if (it != room.streams.end()) {
    for (auto& w : it->second.watches)
      if (w.viewer == member.session) watch = &w;
  }
  auto reject = [&](RestartRejectReason reason) {
    send(member.connection,
         sm::ReceptionRestartRejected{.stream = m.stream, .request_id = m.request_id, .reason = reason});
  };
  // Restarting a reception is the relay's job; a direct route is restarted between the two members.
  if (watch == nullptr) return reject(RestartRejectReason::NotWatching);
  if (watch->route.mode != RouteMode::Sfu || m.epoch != watch->route.epoch)
    return reject(RestartRejectReason::WrongRoute);
  if (watch->watch_attempt != m.expected_attempt) return reject(RestartRejectReason::StaleAttempt);
  if (!watch->leg || !relay_->rekey(m.stream, member.session)) return reject(RestartRejectReason::Unavailable);
  watch->watch_attempt = m.next_attempt;
  send(member.connection, sm::ReceptionRestarted{.stream = m.stream,
                                                 .epoch = watch->route.epoch,
                                                 .watch_attempt = m.next_attempt,
                                                 .request_id = m.request_id});
}

// ---- the media relay ----

void RoomServer::relay_stream(Room& room, Stream& stream) {
  stream.relayed = true;
  stream.pending_epoch = next_epoch_++;
  spdlog::info("transmissão {} passa pelo servidor de mídia, época {}", stream.host, stream.pending_epoch);
  send_to(room, stream.host,
          sm::Route{.watch_attempt = std::nullopt,
                    .stream = stream.host,
                    .epoch = stream.pending_epoch,
                    .mode = RouteMode::Sfu,
                    .peer = std::nullopt,
                    .ice_servers = options_.ice_servers});
  for (auto& w : stream.watches) {
    w.route = {.epoch = next_epoch_++, .mode = RouteMode::Sfu};
    send_to(room, w.viewer,
            sm::Route{.watch_attempt = w.watch_attempt,
                      .stream = stream.host,
                      .epoch = w.route.epoch,
                      .mode = RouteMode::Sfu,
                      .peer = std::nullopt,
                      .ice_servers = options_.ice_servers});
  }
}

void RoomServer::on_offer(Room& room, Member& member, const cm::Offer& m) {
  if (!relay_available()) {
    // Offers only follow an SFU route, and without a media relay there is nothing to answer them.
    send_error(member.connection, ErrorCode::SfuUnavailable, "este servidor não tem servidor de mídia");
    return;
  }
  auto it = room.streams.find(m.stream);
  if (m.stream == member.session) {
    if (it == room.streams.end() || !it->second.relayed) {
      send_error(member.connection, ErrorCode::RouteMismatch, "sua transmissão não passa pelo servidor de mídia");
      return;
    }
    Stream& stream = it->second;
    if (stream.host_offered) {
      send_error(member.connection, ErrorCode::RenegotiationUnsupported, "esta rota já foi negociada");
      return;
    }
    auto answer = relay_->open_publishing(stream.host, member.connection, m.sdp, stream.config.layers,
                                          stream.announced.capabilities.low_latency);
    if (!answer) {
      send_error(member.connection, ErrorCode::SdpRejected, "oferta ilegível para o servidor de mídia");
      return;
    }
    stream.host_offered = true;
    stream.host_leg = true;
    spdlog::info("transmissão {} conectando ao servidor de mídia", stream.host);
    send(member.connection, sm::Answer{.watch_attempt = m.watch_attempt, .stream = stream.host, .sdp = *answer});
    // Viewers that offered before the host's leg was known wait for it.
    for (auto& w : stream.watches)
      if (w.pending_offer) open_viewer_leg(room, stream, w);
    return;
  }
  Watch* watch = nullptr;
  if (it != room.streams.end()) {
    for (auto& w : it->second.watches)
      if (w.viewer == member.session) watch = &w;
  }
  if (watch == nullptr || watch->route.mode != RouteMode::Sfu) {
    send_error(member.connection, ErrorCode::RouteMismatch,
               fmt::format("você não assiste {} pelo servidor de mídia", m.stream));
    return;
  }
  if (watch->offered) {
    send_error(member.connection, ErrorCode::RenegotiationUnsupported, "esta rota já foi negociada");
    return;
  }
  watch->offered = true;
  watch->pending_offer = m.sdp;
  watch->offer_attempt = m.watch_attempt;
  if (it->second.host_leg) open_viewer_leg(room, it->second, *watch);
}

void RoomServer::open_viewer_leg(Room& room, Stream& stream, Watch& watch) {
  const std::string offer = std::move(*watch.pending_offer);
  watch.pending_offer.reset();
  const Member& viewer = room.members.at(watch.viewer);
  auto answer = relay_->open_viewer(stream.host, watch.viewer, viewer.connection, offer, watch.max_height);
  if (!answer) {
    if (answer.error() == OfferRefusal::CodecUnsupported) {
      auto codec = relay_->stream_codec(stream.host);
      if (viewer.reception_updates && watch.watch_attempt && codec) {
        send(viewer.connection, sm::ReceptionState{.stream = stream.host,
                                                   .epoch = watch.route.epoch,
                                                   .watch_attempt = *watch.watch_attempt,
                                                   .state = CodecCompatibility::CodecUnsupported,
                                                   .codec = std::move(*codec)});
      } else {
        send_error(viewer.connection, ErrorCode::SdpRejected, "a oferta não tem o codec desta transmissão");
      }
      return;
    }
    watch.offered = false;
    send_error(viewer.connection, ErrorCode::SdpRejected, "oferta ilegível para o servidor de mídia");
    return;
  }
  watch.leg = true;
  watch.rung = answer->rung;
  send(viewer.connection, sm::Answer{.watch_attempt = watch.offer_attempt, .stream = stream.host, .sdp = answer->sdp});
  if (viewer.reception_updates && watch.watch_attempt) {
    if (auto codec = relay_->stream_codec(stream.host)) {
      send(viewer.connection, sm::ReceptionState{.stream = stream.host,
                                                 .epoch = watch.route.epoch,
                                                 .watch_attempt = *watch.watch_attempt,
                                                 .state = CodecCompatibility::Compatible,
                                                 .codec = std::move(*codec)});
    }
  }
  send_stream_layer(room, stream, watch);
}

void RoomServer::send_stream_layer(const Room& room, const Stream& stream, const Watch& watch) {
  const auto& layers = stream.config.layers;
  std::optional<std::string> current;
  if (watch.rung < layers.size()) current = std::to_string(layers[watch.rung].height);
  send_to(room, watch.viewer,
          sm::StreamLayer{.stream = stream.host, .current = std::move(current), .available = layers});
}

std::pair<Room*, Stream*> RoomServer::find_stream(SessionId stream) {
  for (auto& [id, room] : rooms_)
    if (auto it = room.streams.find(stream); it != room.streams.end()) return {&room, &it->second};
  return {nullptr, nullptr};
}

void RoomServer::rung_changed(SessionId stream_id, SessionId viewer, std::size_t rung) {
  auto [room, stream] = find_stream(stream_id);
  if (stream == nullptr) return;
  for (auto& w : stream->watches) {
    if (w.viewer != viewer || !w.leg || w.rung == rung) continue;
    w.rung = rung;
    send_stream_layer(*room, *stream, w);
  }
}

void RoomServer::leg_lost(SessionId stream_id, SessionId member) {
  auto [room, stream] = find_stream(stream_id);
  if (stream == nullptr) return;
  if (member == stream->host) {
    if (!stream->host_leg) return;
    stream->host_leg = false;
    const SessionId host = stream->host;
    send_to(*room, host, sm::MediaClosed{.watch_attempt = std::nullopt, .stream = host, .reason = "ice_disconnected"});
    // The publication ends with its media: the host that starts again publishes anew.
    stop_stream(*room, host);
    return;
  }
  auto w = std::ranges::find_if(stream->watches, [&](const Watch& x) { return x.viewer == member; });
  if (w == stream->watches.end() || !w->leg) return;
  w->leg = false;  // the relay closed it already
  send_to(*room, member,
          sm::MediaClosed{.watch_attempt = w->watch_attempt, .stream = stream->host, .reason = "ice_disconnected"});
  end_watch(*room, *stream, member, false);
}

void RoomServer::relay_lost() {
  for (auto& [id, room] : rooms_) {
    std::vector<SessionId> lost;
    for (auto& [host, stream] : room.streams) {
      if (!stream.relayed) continue;
      spdlog::info("transmissão {}: servidor de mídia perdido", host);
      stream.host_leg = false;
      send_to(room, host, sm::MediaClosed{.watch_attempt = std::nullopt, .stream = host, .reason = "sfu_node_lost"});
      std::vector<SessionId> viewers;
      for (auto& w : stream.watches) {
        w.leg = false;
        viewers.push_back(w.viewer);
        send_to(room, w.viewer,
                sm::MediaClosed{.watch_attempt = w.watch_attempt, .stream = host, .reason = "sfu_node_lost"});
      }
      for (SessionId viewer : viewers)
        end_watch(room, stream, viewer, false);
      lost.push_back(host);
    }
    // Those publications are over: their hosts publish again, and the viewers resume on stream_started.
    for (SessionId host : lost)
      stop_stream(room, host);
  }
}

// ---- remote control ----

void RoomServer::on_control_request(Room& room, Member& member, const cm::ControlRequest& m) {
  auto it = room.streams.find(m.stream);
  if (it == room.streams.end()) {
    send_error(member.connection, ErrorCode::UnknownStream, fmt::format("transmissão {} desconhecida", m.stream));
    return;
  }
  if (it->second.host == member.session) {
    send_error(member.connection, ErrorCode::Forbidden, "não dá para pedir o controle da própria tela");
    return;
  }
  const Member& host = room.members.at(it->second.host);
  if (options_.no_remote_control || !host.remote_control) {
    send_error(member.connection, ErrorCode::ControlUnsupported, "quem transmite não tem controle remoto");
    return;
  }
  it->second.requests[member.session] = m.kind;
  send(host.connection, sm::ControlRequested{.session = member.session, .kind = m.kind});
}

void RoomServer::on_control_decision(Room& room, Member& member, SessionId controller,
                                     const ControlPermissions& permissions, bool grant) {
  // Only the host decides who controls its screen, and only its own stream: the stream is the sender's.
  auto it = room.streams.find(member.session);
  auto target = room.members.find(controller);
  if (it == room.streams.end() || controller == member.session || target == room.members.end()) {
    send_error(member.connection, ErrorCode::Forbidden, "só quem transmite dá o controle da própria tela");
    return;
  }
  Stream& stream = it->second;
  auto player = std::ranges::find_if(stream.players, [&](const Player& p) { return p.session == controller; });
  if (!grant && player == stream.players.end()) {
    send_error(member.connection, ErrorCode::NotController, fmt::format("a sessão {} não controla", controller));
    return;
  }
  if (options_.no_remote_control || !target->second.remote_control) {
    send_error(member.connection, ErrorCode::ControlUnsupported, "o app dessa pessoa não tem controle remoto");
    return;
  }
  if (player == stream.players.end()) {
    stream.players.push_back(Player{.session = controller, .permissions = permissions});
  } else {
    player->permissions = permissions;
  }
  stream.requests.erase(controller);
  stream.grant += 1;
  spdlog::info("sessão {} {} o controle de {} à sessão {}", member.session, grant ? "deu" : "ajustou", member.session,
               controller);
  send_control_state(room, stream);
}

void RoomServer::on_control_revoke(Room& room, Member& member, const cm::ControlRevoke& m) {
  auto it = room.streams.find(m.stream);
  if (it == room.streams.end()) {
    send_error(member.connection, ErrorCode::UnknownStream, fmt::format("transmissão {} desconhecida", m.stream));
    return;
  }
  Stream& stream = it->second;
  auto find = [&](SessionId s) {
    return std::ranges::find_if(stream.players, [&](const Player& p) { return p.session == s; });
  };
  if (stream.host == member.session) {
    if (m.session) {
      auto player = find(*m.session);
      if (player == stream.players.end()) {
        send_error(member.connection, ErrorCode::NotController, fmt::format("a sessão {} não controla", *m.session));
        return;
      }
      stream.players.erase(player);
    } else {
      stream.players.clear();
    }
  } else {
    // A viewer may only give up its own control.
    if (m.session && *m.session != member.session) {
      send_error(member.connection, ErrorCode::Forbidden, "só quem transmite tira o controle de outra pessoa");
      return;
    }
    auto player = find(member.session);
    if (player == stream.players.end()) {
      send_error(member.connection, ErrorCode::NotController, "você não controla esta transmissão");
      return;
    }
    stream.players.erase(player);
  }
  stream.grant += 1;
  send_control_state(room, stream);
}

ControlState RoomServer::control_state_of(const Stream& stream) const {
  ControlState out{.stream = stream.host, .controller = {}, .grant = stream.grant, .permissions = {}, .players = {}};
  auto controller = std::ranges::find_if(stream.players, controls);
  if (controller != stream.players.end()) {
    out.controller = controller->session;
    out.permissions = controller->permissions;
  }
  // A lone controller goes in the short form (controller and permissions, no player list) that older clients read.
  const bool lone_controller = stream.players.size() == 1 && controller != stream.players.end();
  if (!lone_controller) out.players = stream.players;
  return out;
}

void RoomServer::send_control_state(const Room& room, const Stream& stream) {
  std::set<SessionId> to{stream.host};
  for (const auto& w : stream.watches)
    to.insert(w.viewer);
  for (const auto& p : stream.players)
    to.insert(p.session);
  const auto text = write_server_message(sm::ControlState{.state = control_state_of(stream)});
  for (SessionId session : to) {
    auto it = room.members.find(session);
    if (it != room.members.end()) transport_.send(it->second.connection, text);
  }
}

// ---- leaving ----

void RoomServer::remove_member(Room& room, SessionId session) {
  if (!room.members.contains(session)) return;
  room.members.erase(session);
  std::erase(room.order, session);
  spdlog::info("sessão {} saiu da sala {}", session, room.id.text());
  for (auto& [host, stream] : room.streams) {
    if (host != session) end_watch(room, stream, session, true);
    stream.requests.erase(session);
  }
  send_others(room, 0, sm::MemberLeft{.session = session});
  // After member_left, so the viewers know the host is gone and keep its watch parked for a return.
  if (room.streams.contains(session)) stop_stream(room, session);
  if (room.members.empty()) {
    const std::string id = room.id.text();
    rooms_.erase(id);
  }
}

}  // namespace zorvane::roomserver
