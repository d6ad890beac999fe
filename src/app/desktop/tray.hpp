#pragma once
// The tray: the program's icon in the desktop's notification area (an app indicator) with the menu "Abrir",
// "Revogar controle" and "Sair". Made once on the UI thread, which pumps GTK and drains the menu's events once per
// frame; the indicator library is opened at run time, so a desktop without it only loses the tray.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/tray_host.hpp"
#include "app/runtime/clock.hpp"
#include "app/runtime/desktop_env.hpp"
#include "app/runtime/queue.hpp"

namespace zorvane::tray {

enum class TrayEvent : std::uint8_t { Show = 0, RevokeControl = 1, Quit = 2 };

// What `poll` answers when no event arrived.
inline constexpr std::uint8_t kNoEvent = 255;

// The event a byte of `poll` names; none for kNoEvent. Any other byte ends the program like Quit.
std::optional<TrayEvent> event_of(std::uint8_t byte);

// Drains the queue without waiting and answers the most urgent event of the frame: Quit over RevokeControl over
// Show, so that a revoke is never lost behind a later "Abrir"; kNoEvent when nothing came.
std::uint8_t drain_events(runtime::Receiver<TrayEvent>& events);

struct TrayOptions {
  // The indicator libraries tried in order.
  std::vector<std::string> indicator_libraries = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
  // How long creation waits for the first host probe.
  std::chrono::milliseconds first_probe_wait{500};
  // None: `probe_hosts` on the session bus of `desktop`.
  HostWatch::Probe probe;
  const runtime::Clock* clock = &runtime::system_clock();
  // The user's folders, for the theme icons.
  runtime::DesktopEnv desktop;
};

class Tray {
 public:
  // Starts GTK on the calling thread, installs the theme icons, builds the menu and the indicator and starts the
  // host probe; `repaint` asks the window for a frame after each menu event. The error is the text the caller logs
  // with "sem ícone na bandeja".
  static std::expected<Tray, std::string> create(std::function<void()> repaint, TrayOptions options = {});

  Tray(Tray&&) noexcept;
  Tray& operator=(Tray&&) noexcept;
  ~Tray();

  // Once per frame: at most 16 non-blocking GTK iterations (the menu's handlers run inside them), then the
  // frame's event (`drain_events`).
  std::uint8_t poll();

  // Whether a tray host is present, re-probed off this thread at most every 10 s.
  bool poll_host();

 private:
  struct Impl;
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvane::tray
