#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "media_relay.hpp"
#include "options.hpp"
#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"

// The rooms, their members, streams, routes and remote control, driven by the frames of each connection. It does
// no I/O of its own: everything it says goes through `Transport`, so one thread owns it without locks.
namespace zorvane::roomserver {

// What the room model asks of the network side.
class Transport {
 public:
  virtual ~Transport() = default;
  // Queues one text frame for the connection.
  virtual void send(ConnectionId to, std::string text) = 0;
  // Closes the connection with a normal close frame once what is queued has gone.
  virtual void close(ConnectionId who) = 0;
  // A join arrived on the connection: the scenario clocks (kick, drop, bad frame) start now.
  virtual void join_received(ConnectionId who) = 0;
};

// Where the server's random tokens come from; tests of the model may give a fixed one.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // A fresh unguessable token text (lower-case hexadecimal).
  virtual std::string next() = 0;
};

// A TokenSource backed by OpenSSL's generator.
class RandomTokens final : public TokenSource {
 public:
  std::string next() override;
};

// One route of a watch: a direct one names both sides' legs, a relayed one the viewer's leg to the relay.
struct WatchRoute {
  std::uint64_t epoch = 0;
  protocol::RouteMode mode = protocol::RouteMode::P2p;
};

struct Watch {
  SessionId viewer = 0;
  std::optional<std::uint64_t> watch_attempt;
  std::optional<std::uint32_t> max_height;
  WatchRoute route;
  // What each side reported with route_connected, kept for the log.
  bool host_connected = false;
  bool viewer_connected = false;
  // On a relayed route: the viewer's offer came (and waits while the host's leg is not open), and the leg it
  // opened with the rung it carries.
  std::optional<std::string> pending_offer = std::nullopt;
  std::optional<std::uint64_t> offer_attempt = std::nullopt;  // what the answer repeats
  bool offered = false;
  bool leg = false;
  std::size_t rung = 0;
};

struct Stream {
  SessionId host = 0;
  protocol::client::Publish announced;
  std::uint64_t publication_id = 0;
  std::uint64_t revision = 1;
  protocol::PublicationConfig config;
  std::uint64_t pending_epoch = 0;  // the epoch of the host's own route
  // Through the relay from publish (or from the switch) until it stops; the host's offer came, its leg is open.
  bool relayed = false;
  bool host_offered = false;
  bool host_leg = false;
  std::vector<Watch> watches;  // in the order they started
  // Remote control: the players with their permissions, and the counter of grants on this stream.
  std::vector<protocol::Player> players;
  std::uint64_t grant = 0;
  std::map<SessionId, protocol::ControlKind> requests;
};

struct Member {
  ConnectionId connection = 0;
  SessionId session = 0;
  std::string name;
  bool guest = true;
  protocol::RoutePreference route = protocol::RoutePreference::Auto;
  std::optional<protocol::ClientKind> client;
  std::optional<std::string> device;  // kept only to find the older connection of the same device
  std::optional<std::string> device_tag;
  std::optional<std::string> platform;
  std::optional<std::string> version;
  // What the member's client announced it understands.
  bool reception_updates = false;
  bool live_updates = false;
  bool remote_control = false;
  bool direct_mesh = false;
  bool direct_layers = false;
  bool room_updates = false;
};

struct Room {
  explicit Room(protocol::RoomId room) : id(std::move(room)) {}
  protocol::RoomId id;
  std::vector<SessionId> order;  // members in joining order
  std::map<SessionId, Member> members;
  std::map<SessionId, Stream> streams;
  std::set<std::string, std::less<>> share_tokens;
  std::set<std::string, std::less<>> whip_tokens;
};

class RoomServer final : public RelayListener {
 public:
  // Without a relay (`--direct-only`) every watch is direct or closed.
  RoomServer(const Options& options, Transport& transport, TokenSource& tokens, MediaRelay* relay = nullptr);

  void on_open(ConnectionId connection);
  void on_text(ConnectionId connection, std::string_view text);
  void on_binary(ConnectionId connection);
  // The connection is gone (leave, close or drop): the member leaves its room.
  void on_closed(ConnectionId connection);

  // Tells the member on the connection it was removed, and closes the connection.
  void kick(ConnectionId connection, std::string reason, bool replaced);
  // Tells every member its room is shut and closes every connection.
  void shut_down();

  // The session of the member on the connection, once it joined.
  std::optional<SessionId> session_of(ConnectionId connection) const;

  // True when the room has a media relay to route through: always, unless `--direct-only`.
  bool relay_available() const { return relay_ != nullptr; }
  // Tells the member on the connection the room's capabilities again.
  void send_room_updated(ConnectionId connection);

  // ---- RelayListener ----
  void rung_changed(SessionId stream, SessionId viewer, std::size_t rung) override;
  void leg_lost(SessionId stream, SessionId member) override;
  void relay_lost() override;

 private:
  struct Connection {
    std::optional<protocol::RoomId> room;
    SessionId session = 0;
    bool join_seen = false;
  };

  void send(ConnectionId to, const protocol::ServerMessage& message);
  void send_to(const Room& room, SessionId session, const protocol::ServerMessage& message);
  void send_others(const Room& room, SessionId except, const protocol::ServerMessage& message);
  void send_error(ConnectionId to, protocol::ErrorCode code, std::string message);

  void handle(ConnectionId connection, protocol::client::Join&& join);
  void handle(Room& room, Member& member, const protocol::ClientMessage& message);

  void on_publish(Room& room, Member& member, const protocol::client::Publish& m);
  void on_update_publication(Room& room, Member& member, const protocol::client::UpdatePublication& m);
  void on_unpublish(Room& room, Member& member);
  void on_watch(Room& room, Member& member, const protocol::client::Watch& m);
  void on_unwatch(Room& room, Member& member, SessionId stream);
  void on_set_layer(Room& room, Member& member, const protocol::client::SetLayer& m);
  void on_offer(Room& room, Member& member, const protocol::client::Offer& m);
  void open_viewer_leg(Room& room, Stream& stream, Watch& watch);
  void on_p2p_offer(Room& room, Member& member, const protocol::client::P2pOffer& m);
  void on_p2p_answer(Room& room, Member& member, const protocol::client::P2pAnswer& m);
  void on_p2p_ice_candidate(Room& room, Member& member, const protocol::client::P2pIceCandidate& m);
  void on_p2p_failed(Room& room, Member& member, const protocol::client::P2pFailed& m);
  void on_route_connected(Room& room, Member& member, const protocol::client::RouteConnected& m);
  void on_restart_reception(Room& room, Member& member, const protocol::client::RestartReception& m);
  void on_control_request(Room& room, Member& member, const protocol::client::ControlRequest& m);
  void on_control_decision(Room& room, Member& member, SessionId controller,
                           const protocol::ControlPermissions& permissions, bool grant);
  void on_control_revoke(Room& room, Member& member, const protocol::client::ControlRevoke& m);

  // The stream goes through the relay from now on: the host, then each viewer, gets `route` sfu, each with a
  // new epoch.
  void relay_stream(Room& room, Stream& stream);
  void send_stream_layer(const Room& room, const Stream& stream, const Watch& watch);
  // The stream (and room) of a stream id across every room, or nulls.
  std::pair<Room*, Stream*> find_stream(SessionId stream);
  void remove_member(Room& room, SessionId session);
  void stop_stream(Room& room, SessionId host);
  // Ends the member's watch of the stream: tells the host to drop a direct leg and everyone the new watchers.
  void end_watch(Room& room, Stream& stream, SessionId viewer, bool tell_host);
  void send_watchers(const Room& room, const Stream& stream);
  void send_control_state(const Room& room, const Stream& stream);
  void send_publication_state(const Room& room, const Stream& stream, std::optional<std::uint64_t> request_id);
  protocol::server::Joined joined_for(const Room& room, const Member& member) const;
  protocol::ControlState control_state_of(const Stream& stream) const;
  protocol::RoomCapabilities capabilities() const;
  bool token_accepted(const Room* room, std::string_view token) const;

  const Options& options_;
  Transport& transport_;
  TokenSource& tokens_;
  MediaRelay* relay_;
  std::map<ConnectionId, Connection> connections_;
  std::map<std::string, Room, std::less<>> rooms_;
  SessionId next_session_ = 1;
  std::uint64_t next_epoch_ = 1;
  std::uint64_t next_publication_ = 1;
  // The scenario of a host's route sent back to pending has played.
  bool route_pending_played_ = false;
};

}  // namespace zorvane::roomserver
