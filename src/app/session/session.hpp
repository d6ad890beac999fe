#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/audio_mixer/prerequisites.hpp"
#include "app/runtime/clock.hpp"
#include "app/runtime/queue.hpp"
#include "app/session/commands.hpp"
#include "app/session/connection.hpp"
#include "app/session/injector.hpp"
#include "app/session/input_readers.hpp"
#include "app/session/state_channel.hpp"
#include "app/session/switches.hpp"

// The room session: one thread named "session" that owns the signalling connection, carries out every command and
// publishes what the screens show.
namespace zorvane::session {

inline constexpr std::size_t kCommandQueue = 16;
inline constexpr std::size_t kInputQueue = 64;

// How a clip's outcome reaches the desktop, called on the "clip-writer" thread: the window and the headless drivers
// give the desktop's notifications, tests a recording one. An empty member shows nothing.
struct ClipNotifier {
  std::function<void(const std::filesystem::path&)> saved;
  std::function<void(const std::string&)> not_saved;
};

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

// How the session is built; the defaults are the program's. Tests give virtual time, their own root certificate
// and their own switches.
struct SessionOptions {
  const runtime::Clock* clock = &runtime::system_clock();
  TlsSettings tls;
  // The `p2p_direct` preference the session starts with (headless runs keep true); the owner changes it through
  // its handle.
  bool p2p_direct = true;
  SessionSwitches switches = switches_from_env();
  // The host's input injection of each transmission; the recording injector until a desktop back-end is given.
  host_input::InjectorFactory injector = host_input::recording_injectors(std::make_shared<host_input::InjectionLog>());
  ClipNotifier clip_notifier = {};
  // The host's cursor reader and the viewer's game-pad reader; none runs without its factory.
  CursorReaderFactory cursor_readers{};
  GamepadReaderFactory gamepad_readers{};
  // What the owner's handle writes and `gamepad_readers` reads; the factory is built with this one.
  std::shared_ptr<GamepadForwarding> gamepads_forwarded = std::make_shared<GamepadForwarding>(false);
  // Whether the per-application mix can run; the process's cached answer, so a resent mixer configuration
  // spawns nothing.
  std::function<std::expected<void, std::string>()> mixer_prerequisites = audio_mixer::runtime::cached_prerequisites;
};

// Direct routes are allowed unless the preference is off or ZORVANE_P2P was exactly "0".
bool p2p_allowed(bool p2p_direct, const SessionSwitches& switches);

// Starts the "session" thread. `repaint` runs after every state write, `frame_ready` is handed to the receive
// pipelines of watched streams; headless runs give none. Never fails: when the thread cannot start, every send on
// the handle fails as closed.
SessionHandle spawn(WakeHook repaint = {}, WakeHook frame_ready = {}, SessionOptions options = {});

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
