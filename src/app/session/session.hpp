#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/queue.hpp"
#include "app/session/commands.hpp"
#include "app/session/state_channel.hpp"

// The room session: one thread named "session" that owns the signalling connection, carries out every command and
// publishes what the screens show.
namespace zorvane::session {

inline constexpr std::size_t kCommandQueue = 16;
inline constexpr std::size_t kInputQueue = 64;

// Whether the viewer's game pads are forwarded (setting on, window focused, capture not paused): written by the
// window each frame, read by the game-pad readers of its session.
using GamepadForwarding = std::atomic<bool>;

// The `p2p_direct` preference as the owner keeps it while the session runs. The session reads it at each join, a
// reconnection's included, so a change applies at the next join.
class DirectRoutePreference {
 public:
  explicit DirectRoutePreference(bool allowed) : allowed_(allowed) {}
  void set(bool allowed) { allowed_.store(allowed, std::memory_order_relaxed); }
  bool allowed() const { return allowed_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> allowed_;
};

// What the owner (window or headless driver) keeps. Dropping it closes both queues: the session leaves any room
// and its thread ends.
struct SessionHandle {
  runtime::Sender<SessionCommand> commands;
  runtime::Sender<InputBatch> input;
  StateReceiver state;
  // Shared with the session; none for a stand-in session.
  std::shared_ptr<DirectRoutePreference> p2p_direct = nullptr;
  // Shared with the session's game-pad readers; a stand-in session keeps its own.
  std::shared_ptr<GamepadForwarding> gamepads_forwarded = std::make_shared<GamepadForwarding>(false);
};

// How the session is built, in "app/session/session_options.hpp".
struct SessionOptions;
struct SessionSwitches;

// Direct routes are allowed unless the preference is off or ZORVANE_P2P was exactly "0".
bool p2p_allowed(bool p2p_direct, const SessionSwitches& switches);

// Starts the "session" thread. `repaint` runs after every state write, `frame_ready` is handed to the receive
// pipelines of watched streams; headless runs give none. Never fails: when the thread cannot start, every send on
// the handle fails as closed.
SessionHandle spawn(WakeHook repaint, WakeHook frame_ready, SessionOptions options);
// The same with the program's default options.
SessionHandle spawn(WakeHook repaint = {}, WakeHook frame_ready = {});

// The owner's non-blocking send; a full or closed queue drops the command with WARN "sessão ocupada: comando
// descartado". True when the command was queued.
bool send_command(const SessionHandle& handle, SessionCommand command);

// The owner's `p2p_direct` preference, for the session's next join; nothing for a stand-in session.
void set_p2p_direct(const SessionHandle& handle, bool allowed);

// The window's game-pad forwarding, for the readers of the session's watched streams.
void set_gamepads_forwarded(const SessionHandle& handle, bool forwarded);
bool gamepads_forwarded(const SessionHandle& handle);

// The global hotkeys' send: as `send_command`, logging "sessão ocupada: atalho descartado".
bool send_hotkey_command(const SessionHandle& handle, SessionCommand command);

}  // namespace zorvane::session
