#include "app/session/room_state.hpp"

#include <algorithm>
#include <utility>

#include "app/session/control_tokens.hpp"
#include "app/session/member_texts.hpp"
#include "protocol/texts.hpp"

namespace zorvane::session {

namespace server = protocol::server;

void write_room(SharedSessionState& s, const RoomState& room) {
  s.own_session = room.own_session;
  s.own_name = room.own_name;
  s.members = room.members;
  s.streams = room.streams;
  s.watchers = room.watchers;
  s.control_requests = room.control_requests;
  s.control_asks = room.control_asks;
  s.control_players = room.control_players;
  s.room_sfu = room.room_sfu;
  s.room_whip = room.room_whip;
  s.live_updates = room.live_updates;
  s.reception_updates = room.reception_updates;
  s.remote_control = room.remote_control;
  s.direct_mesh = room.direct_mesh;
  s.direct_layers = room.direct_layers;
  s.media_report = room.media_report;
  s.room_updates = room.room_updates;
  s.guest = room.guest;
  s.supervisor = room.supervisor;
  s.live_audio_muted = room.live_audio_muted;
}

std::vector<PlayerEntry> player_entries(const protocol::ControlState& control) {
  std::vector<PlayerEntry> out;
  for (const auto& p : control_players_of(control).players)
    out.push_back(PlayerEntry{p.session, p.permissions.keyboard, p.permissions.mouse, p.permissions.gamepad});
  return out;
}

const protocol::Member* find_member(const RoomState& room, SessionId session) {
  auto it = std::find_if(room.members.begin(), room.members.end(), [&](const auto& m) { return m.session == session; });
  return it == room.members.end() ? nullptr : &*it;
}

std::string member_label(const RoomState& room, SessionId member) {
  if (const auto* m = find_member(room, member)) return fmt::format("{} ({})", m->name, member);
  return fmt::format("membro {}", member);
}

std::string member_name(const RoomState& room, SessionId member) {
  if (const auto* m = find_member(room, member)) return m->name;
  return fmt::format("membro {}", member);
}

std::vector<PlayerEntry> players_of(const RoomState& room, SessionId stream) {
  for (const auto& entry : room.control_players) {
    if (entry.stream == stream) return entry.players;
  }
  return {};
}

std::optional<PlayerEntry> player_entry(const RoomState& room, SessionId stream, SessionId member) {
  for (const auto& entry : room.control_players) {
    if (entry.stream != stream) continue;
    for (const auto& p : entry.players) {
      if (p.session == member) return p;
    }
  }
  return std::nullopt;
}

bool has_players(const RoomState& room, SessionId stream) {
  return std::any_of(room.control_players.begin(), room.control_players.end(),
                     [&](const StreamPlayers& e) { return e.stream == stream && !e.players.empty(); });
}

bool is_streaming(const RoomState& room, SessionId stream) {
  return std::find(room.streams.begin(), room.streams.end(), stream) != room.streams.end();
}

bool asked_for_control(const RoomState& room, SessionId stream) {
  return std::any_of(room.control_asks.begin(), room.control_asks.end(),
                     [&](const ControlAsk& a) { return a.stream == stream && a.asked_at.has_value(); });
}

namespace {

void sort_members(std::vector<protocol::Member>& members) {
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.session < b.session; });
}

void sort_by_stream(auto& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.stream < b.stream; });
}

}  // namespace

void apply_joined(RoomState& room, const server::Joined& joined) {
  room.own_session = joined.session_id;
  room.own_name = joined.name;
  room.streams = joined.streams;
  room.members = joined.members;
  sort_members(room.members);
  room.watchers.clear();
  for (const auto& w : joined.watchers) {
    if (!w.watchers.empty()) room.watchers.push_back(StreamWatchersEntry{w.stream, w.watchers});
  }
  sort_by_stream(room.watchers);
  room.control_players.clear();
  for (const auto& c : joined.controllers) {
    auto players = player_entries(c);
    if (!players.empty()) room.control_players.push_back(StreamPlayers{std::move(players), c.stream});
  }
  sort_by_stream(room.control_players);
  if (joined.capabilities) {
    room.room_sfu = joined.capabilities->sfu;
    room.room_whip = joined.capabilities->whip;
  } else {
    room.room_sfu = !joined.direct_only;
    room.room_whip = !joined.direct_only;
  }
  room.room_updates = joined.capabilities.has_value();
  room.live_updates = joined.live_reconfigure;
  room.reception_updates = joined.reception_updates;
  room.remote_control = joined.remote_control;
  room.direct_mesh = joined.direct_mesh;
  room.direct_layers = joined.direct_layers;
  room.media_report = joined.media_report;
  room.guest = joined.guest;
  room.supervisor = joined.supervisor;
  room.control_requests.clear();
  room.control_asks.clear();
}

void clear_presence(RoomState& room) {
  room.own_session.reset();
  room.streams.clear();
  room.watchers.clear();
  room.control_requests.clear();
  room.control_players.clear();
}

void add_member(RoomState& room, protocol::Member member) {
  std::erase_if(room.members, [&](const auto& m) { return m.session == member.session; });
  room.members.push_back(std::move(member));
  sort_members(room.members);
}

void remove_member(RoomState& room, SessionId session) {
  std::erase_if(room.members, [&](const auto& m) { return m.session == session; });
  std::erase_if(room.watchers, [&](const auto& w) { return w.stream == session; });
  std::erase_if(room.control_requests, [&](const auto& r) { return r.session == session; });
}

void add_stream(RoomState& room, SessionId stream) {
  if (!is_streaming(room, stream)) room.streams.push_back(stream);
}

void remove_stream(RoomState& room, SessionId stream) {
  std::erase(room.streams, stream);
  std::erase_if(room.watchers, [&](const auto& w) { return w.stream == stream; });
  std::erase_if(room.control_players, [&](const auto& p) { return p.stream == stream; });
}

void set_watchers(RoomState& room, SessionId stream, std::vector<SessionId> sessions) {
  std::erase_if(room.watchers, [&](const auto& w) { return w.stream == stream; });
  if (!sessions.empty()) {
    room.watchers.push_back(StreamWatchersEntry{stream, std::move(sessions)});
    sort_by_stream(room.watchers);
  }
}

void add_control_request(RoomState& room, SessionId session, protocol::ControlKind kind) {
  auto it = std::find_if(room.control_requests.begin(), room.control_requests.end(),
                         [&](const auto& r) { return r.session == session; });
  if (it != room.control_requests.end()) {
    it->kind = kind;
  } else {
    room.control_requests.push_back(ControlRequestEntry{session, kind});
  }
}

void remove_control_request(RoomState& room, SessionId session) {
  std::erase_if(room.control_requests, [&](const auto& r) { return r.session == session; });
}

void set_control_players(RoomState& room, SessionId stream, std::vector<PlayerEntry> players,
                         std::optional<SessionId> own) {
  auto is_player = [&](SessionId session) {
    return std::any_of(players.begin(), players.end(), [&](const auto& p) { return p.session == session; });
  };
  std::erase_if(room.control_requests, [&](const auto& r) { return is_player(r.session); });
  if (own && is_player(*own)) remove_control_ask(room, stream);
  std::erase_if(room.control_players, [&](const auto& p) { return p.stream == stream; });
  if (!players.empty()) room.control_players.push_back(StreamPlayers{std::move(players), stream});
  sort_by_stream(room.control_players);
}

void add_control_ask(RoomState& room, SessionId stream, protocol::ControlKind kind, MonoTime at) {
  remove_control_ask(room, stream);
  room.control_asks.push_back(ControlAsk{at, stream, kind});
}

void remove_control_ask(RoomState& room, SessionId stream) {
  std::erase_if(room.control_asks, [&](const ControlAsk& a) { return a.stream == stream; });
}

void end_own_transmission(RoomState& room, std::optional<SessionId> own) {
  if (own) std::erase_if(room.watchers, [&](const StreamWatchersEntry& e) { return e.stream == *own; });
  room.live_audio_muted = false;
}

namespace {

std::string heights_text(const std::vector<std::uint32_t>& heights) {
  if (heights.size() < 2) return {};
  std::string joined;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    if (i > 0) joined += '/';
    joined += std::to_string(heights[i]);
  }
  return fmt::format(" ({})", joined);
}

}  // namespace

RoomEffects on_member_joined(RoomState& room, const server::MemberJoined& m) {
  protocol::Member member;
  member.session = m.session;
  member.name = m.name;
  member.guest = m.guest;
  member.client = m.client;
  member.device_tag = m.device_tag;
  member.platform = m.platform;
  member.version = m.version;
  add_member(room, std::move(member));
  return RoomEffects{{fmt::format("{} ({}) entrou", m.name, m.session)}, std::nullopt};
}

RoomEffects on_member_left(RoomState& room, const server::MemberLeft& m) {
  auto label = member_label(room, m.session);
  remove_member(room, m.session);
  return RoomEffects{{fmt::format("{} saiu", label)}, std::nullopt};
}

RoomEffects on_room_updated(RoomState& room, const server::RoomUpdated& m) {
  room.room_sfu = m.capabilities.sfu;
  room.room_whip = m.capabilities.whip;
  return RoomEffects{{m.capabilities.sfu ? "esta sala voltou a ter servidor de mídia"
                                         : "esta sala está sem servidor de mídia: só conexão direta"},
                     std::nullopt};
}

RoomEffects on_stream_started(RoomState& room, const server::StreamStarted& m,
                              const std::vector<std::uint32_t>& heights) {
  add_stream(room, m.stream);
  // Named as the screens name the member: the roster's name, "membro {}" only when the roster has none.
  return RoomEffects{{fmt::format("{} começou a transmitir{}, sinal {}", member_name(room, m.stream),
                                  heights_text(heights), protocol::color_spec_display(m.color))},
                     std::nullopt};
}

RoomEffects on_stream_stopped(RoomState& room, const server::StreamStopped& m) {
  remove_stream(room, m.stream);
  return RoomEffects{{fmt::format("membro {} parou de transmitir", m.stream)}, std::nullopt};
}

RoomEffects on_stream_watchers(RoomState& room, const server::StreamWatchers& m, std::optional<SessionId> own) {
  const auto count = m.watchers.size();
  set_watchers(room, m.stream, m.watchers);
  RoomEffects effects;
  if (own == m.stream) effects.notices.push_back(fmt::format("{} assistindo a minha transmissão", count));
  return effects;
}

RoomEffects on_control_requested(RoomState& room, const server::ControlRequested& m) {
  auto label = member_label(room, m.session);
  add_control_request(room, m.session, m.kind);
  return RoomEffects{
      {m.kind == protocol::ControlKind::Play ? fmt::format("{} pede para jogar (controle de jogo) na sua tela", label)
                                             : fmt::format("{} pede para controlar a sua tela", label)},
      std::nullopt};
}

RoomEffects on_control_state(RoomState& room, const server::ControlState& m, std::optional<SessionId> own) {
  const SessionId stream = m.state.stream;
  auto players = player_entries(m.state);
  ControlChange change;
  change.old_players = players_of(room, stream);
  change.old_controller = controller_of(change.old_players);
  change.new_controller = controller_of(players);
  // Read before the players are stored, which drops the answered request.
  change.asked = asked_for_control(room, stream);
  if (own) {
    auto it = std::find_if(players.begin(), players.end(), [&](const PlayerEntry& p) { return p.session == *own; });
    if (it != players.end()) change.own_role = *it;
  }
  set_control_players(room, stream, players, own);
  RoomEffects effects;
  if (own == stream)
    effects.notices =
        host_control_notices(change.old_players, players, [&](SessionId member) { return member_label(room, member); });
  effects.control = std::move(change);
  return effects;
}

}  // namespace zorvane::session
