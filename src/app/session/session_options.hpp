#pragma once
// What the room session is built with: the owner's outside world (TLS, switches, injection, readers, the clip's
// desktop notices, the mixer's prerequisites). Only the code that starts a session needs it.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/audio_mixer/prerequisites.hpp"
#include "app/runtime/clock.hpp"
#include "app/session/connection.hpp"
#include "app/session/injector.hpp"
#include "app/session/input_readers.hpp"
#include "app/session/session.hpp"
#include "app/session/switches.hpp"

namespace zorvane::session {

// How a clip's outcome reaches the desktop, called on the "clip-writer" thread: the window and the headless drivers
// give the desktop's notifications, tests a recording one. An empty member shows nothing.
struct ClipNotifier {
  std::function<void(const std::filesystem::path&)> saved;
  std::function<void(const std::string&)> not_saved;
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

}  // namespace zorvane::session
