#pragma once
// The session thread's own record and the steps that share it; used only inside this folder.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/runtime/queue.hpp"
#include "app/session/commands.hpp"
#include "app/session/connection.hpp"
#include "app/session/gathering.hpp"
#include "app/session/leg_readers.hpp"
#include "app/session/live_prepare.hpp"
#include "app/session/live_transmission.hpp"
#include "app/session/reconnect.hpp"
#include "app/session/room_state.hpp"
#include "app/session/session_error.hpp"
#include "app/session/session_options.hpp"
#include "app/session/state_channel.hpp"
#include "app/session/watch_leg.hpp"
#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"

namespace zorvane::session {

inline constexpr std::chrono::seconds kParkedWatchWait{150};

// A watch whose host left; it resumes when the same identity transmits again, or expires.
struct ParkedWatch {
  ResumeWatch entry;
  MonoTime parked_at;
  MemberView view;
};

struct JoinedInfo {
  protocol::RoomId room;
  asio::ip::tcp::endpoint server;
  SessionId own_session = 0;
};

struct SessionContext {
  SessionContext(SessionOptions options, StateSender state, WakeHook frame_ready,
                 runtime::Receiver<SessionCommand> commands, runtime::Receiver<InputBatch> input,
                 runtime::Sender<InputBatch> pad_input);

  const runtime::Clock& clock;
  SessionOptions options;
  // The owner's `p2p_direct` preference, read at each join.
  std::shared_ptr<const DirectRoutePreference> p2p_direct;
  StateSender state;
  // Ends before `state` and after every capture below: a closed state means they have stopped.
  live::ReleasesAwaited releases_awaited;
  WakeHook frame_ready;
  runtime::Receiver<SessionCommand> commands;
  runtime::Receiver<InputBatch> input;
  runtime::Sender<InputBatch> pad_input;
  // The cursor reader's messages, sent on to the viewers.
  runtime::Sender<protocol::ControlMessage> cursor_sender;
  runtime::Receiver<protocol::ControlMessage> cursor_updates;
  // What the transmission's injector has for single members, sent on to each of them.
  host_input::InjectorEventSender injector_sender;
  runtime::Receiver<host_input::InjectorEvent> injector_events;

  // Commands read while a first connection was being made; the room loop serves them first.
  std::deque<SessionCommand> deferred;

  std::optional<Connection> ws;
  std::string base_url;
  std::optional<std::string> current_room;
  std::optional<JoinedInfo> joined_info;
  bool force_ipv4 = false;
  // The room as this session knows it; `state` shows it, and nothing here is read back from there.
  RoomState room;
  // `room.room_sfu` for a capture being prepared beside the loop, which asks for it from its own thread; stored
  // wherever the room's media server comes or goes.
  std::shared_ptr<std::atomic<bool>> room_sfu_now = std::make_shared<std::atomic<bool>>(true);

  std::map<SessionId, std::vector<std::uint32_t>> announced_heights;
  std::map<SessionId, protocol::ColorSpec> announced_colors;
  std::map<SessionId, bool> announced_low_latency;

  std::map<SessionId, WatchLeg> watch_legs;
  std::vector<ParkedWatch> parked;
  // Successful resumes of parked watches; numbers the watch renames.
  std::uint64_t resume_counter = 0;
  // Datagrams of every leg's sockets, made with the first leg.
  std::shared_ptr<DatagramQueue> datagrams;
  std::optional<LiveTransmission> live;
  // A start whose capture is being prepared beside the loop; never beside a running transmission.
  std::optional<PendingStart> pending_start;
  // The prepared direct viewer legs of the own transmission, made with the first one.
  std::shared_ptr<CandidateResults> candidate_results;
  // What this host granted each controller itself; input is injected only for the kinds a player holds both here
  // and in the server's control state.
  std::map<SessionId, protocol::ControlPermissions> granted;
  std::optional<SessionId> share_token_for;

  std::chrono::seconds control_idle_limit{600};
  bool control_idle_fixed = false;
  std::optional<std::string> clip_dir;
  std::chrono::seconds clip_length{30};
  MonoTime started;
  // The media report goes out at the first tick, then every 30 s.
  MonoTime next_media_report;
  // The session thread's runtime, for the work a live change starts beside the loop.
  std::optional<asio::any_io_executor> executor;

  std::mt19937_64 rng;
};

// Writes one message as a JSON text frame within 5 s.
asio::awaitable<std::expected<void, SessionError>> send_to_server(SessionContext& ctx,
                                                                  const protocol::ClientMessage& message);

// Opens the connection, joins and waits for `joined`; fills the room state.
asio::awaitable<std::expected<void, SessionError>> connect_server(SessionContext& ctx, const command::Join& join,
                                                                  bool reconnect);

// The room loop: Ok once the room was left, otherwise what ended the room session.
asio::awaitable<std::expected<void, SessionError>> room_loop(SessionContext& ctx);

// One server message inside a room.
asio::awaitable<std::expected<void, SessionError>> handle_server_message(SessionContext& ctx,
                                                                         protocol::ServerMessage message);

// A handler that never waits, in the form of the dispatches whose handlers may wait: it runs when awaited and
// gives `result`.
template <class R, class M>
asio::awaitable<R> at_once(void (*handler)(SessionContext&, const M&), SessionContext& ctx, const M& message,
                           R result) {
  handler(ctx, message);
  co_return result;
}

// One command inside a room (none: the queue closed); true when the room was left.
asio::awaitable<std::expected<bool, SessionError>> handle_room_command(SessionContext& ctx,
                                                                       std::optional<SessionCommand> command);

// Handles one command outside a room; Join runs the whole room session.
asio::awaitable<std::expected<void, SessionError>> run(SessionContext& ctx, SessionCommand command);

// Ends everything of a room and returns the state to Idle.
void leave_cleanup(SessionContext& ctx);

// The outermost task of the session thread.
asio::awaitable<void> task(SessionContext& ctx);

// The views of the watch legs and parked watches, in the order watching began.
std::vector<MemberView> current_member_views(const SessionContext& ctx);

// The error a watch or a transmission start gives while the media legs are not part of the program.
SessionError media_unavailable();

// Sets the idle limit unless the environment fixed it, and publishes it.
void apply_control_idle_limit(SessionContext& ctx, std::uint32_t seconds);

// What a watch of `stream` needs to start again later.
ResumeWatch resume_entry(SessionId stream, const WatchLeg& leg);

// The clip folder and length for the next clips, in a room or not.
void set_clip_options(SessionContext& ctx, const command::SetClipOptions& options);

// A clip of a watched stream or of the own transmission, in a room or not: the snapshot (or the refusal) goes to
// a new "clip-writer" thread, which writes the file, notifies and posts the notice.
void save_clip(SessionContext& ctx, const command::SaveClip& clip);

// What one "clip-writer" thread receives: the snapshot or the refusal text, the folder text and the label.
struct ClipJob {
  std::expected<clip::ClipSnapshot, std::string> content = std::unexpected(std::string());
  std::string folder;
  std::string label;
};

// The body of a "clip-writer" thread: writes (or refuses), then notifies and posts "clipe salvo: {}" or
// "não foi possível salvar o clipe: {}" through its own writer of the state.
void run_clip_job(ClipJob job, StateSender state, const ClipNotifier& notifier);

}  // namespace zorvane::session
