#pragma once
// The application record: everything the window remembers between frames, built once when the window opens,
// with the frame loop, the commands the screens call and the exit path.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "app/cli/single_instance.hpp"
#include "app/input/capture.hpp"
#include "app/media/encoders.hpp"
#include "app/runtime/clock.hpp"
#include "app/session/session.hpp"
#include "app/settings/settings.hpp"
#include "app/ui/edge.hpp"
#include "app/ui/framework/run.hpp"
#include "app/ui/host_panel/host_panel.hpp"
#include "app/ui/pacing.hpp"
#include "app/ui/prefs/prefs.hpp"
#include "app/ui/preview/zoom_state.hpp"
#include "app/ui/remote_cursor.hpp"
#include "app/ui/services.hpp"
#include "app/ui/stats/history.hpp"
#include "app/ui/stats/sheet.hpp"
#include "app/ui/stream_video.hpp"
#include "app/ui/theme/system_theme.hpp"
#include "app/ui/transmit/dialog.hpp"
#include "app/ui/transmit/obs_card.hpp"

// The camera preview and the mixer window are complete only where they are started and drawn.
namespace zorvane::local_preview {
struct LocalPreview;
}  // namespace zorvane::local_preview
namespace zorvane::ui::mixer {
struct MixerWindow;
}  // namespace zorvane::ui::mixer

namespace zorvane::ui {

enum class ToastKind : std::uint8_t { Info = 0, Success = 1, Warning = 2, Error = 3 };

struct Toast {
  std::string text;
  std::chrono::steady_clock::time_point created;
  ToastKind kind = ToastKind::Info;
};

// The kind a session notice is shown as.
ToastKind notice_kind(std::string_view text);
// Drops every toast 5 s old or older (whole seconds at `now`).
void expire_toasts(std::vector<Toast>& toasts, std::chrono::steady_clock::time_point now);
// Clamps the percent to 50..=200 and sets the context's zoom when it differs by more than 0.001.
void apply_ui_scale(framework::Context& ctx, std::uint32_t percent);
// The default clip folder is cli's `ui::default_clip_dir` (app/cli/open_url.hpp).
// The `clip_dir` setting trimmed, or the default folder when that is empty.
std::filesystem::path clip_dir(const settings::Settings& s, const runtime::DesktopEnv& desktop);
// The point (desktop pixels) full screen moves the window to first: 32 pixels inside the monitor the setting
// chooses; none for `Window`, which stays on the window's own monitor.
std::optional<std::pair<std::int32_t, std::int32_t>> fullscreen_target(
    const settings::FullscreenMonitor& setting, const std::vector<capture::MonitorInfo>& monitors);

// Start-up values and the outside world the record is built with.
struct AppOptions {
  std::shared_ptr<cli::PendingLink> pending;
  bool updated = false;
  bool vsync = false;
  Services services = default_services();
  // The monotonic clock of toasts and timers; tests give virtual time.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // The wall clock of the diagnostics report's time stamp and of the saved telemetry file's name; tests give a
  // virtual one, which must outlive the App.
  const runtime::Clock* clock = &runtime::system_clock();
  // Where the exit write goes; none: the storage folder.
  std::optional<std::filesystem::path> storage_dir;
  // Ends the process with status 0 once the exit path has run (the tray's quit, an installing update); tests
  // record the call instead.
  std::function<void()> exit_process;
};

class App;
// The toasts at the window's bottom-right corner, oldest first.
void toast_panel(App& app, framework::Context& ctx);

class App final : public framework::AppInterface {
 public:
  App(framework::CreationContext& creation, AppOptions options);
  ~App() override;

  void update(framework::Context& ctx) override;
  void save(framework::Storage& storage) override;
  void on_exit() override;
  std::array<float, 4> clear_color() const override { return {8.0f / 255, 8.0f / 255, 8.0f / 255, 180.0f / 255}; }

  // Commands of the screens.
  bool send_session_command(session::SessionCommand command);
  void join_room();
  void send_clip_options();
  void push_toast(std::string text, ToastKind kind);
  // The exit's Leave: no warning when it cannot be queued.
  bool send_session_command_quiet(session::SessionCommand command);

  settings::Settings settings;
  std::vector<Toast> toasts;
  // What this frame drew near the bottom edge that the toasts keep clear of: the bar, the dock, the video notices.
  std::vector<ImRect> toast_obstacles;
  std::optional<std::string> invited_name;
  bool hidden_in_tray = false;
  std::uint64_t notices_consumed = 0;
  bool join_after_leave = false;
  std::optional<std::uint64_t> focused_member;
  std::array<std::string, 3> hotkey_entries;
  std::array<std::optional<std::string>, 3> hotkey_status;
  std::optional<session::SharedSessionState> last_copy;
  std::uint64_t frame_number = 0;
  std::vector<std::pair<settings::VideoCodec, capture::EncoderCandidate>> encoders;
  std::set<std::string> ten_bit_encoders;
  bool audio_send_available = false;
  bool hdr_surface = false;

  // Monitors, windows and the portal entry first, cameras last.
  std::vector<capture::CaptureSource> capture_sources;
  // The source the transmit form proposes.
  std::optional<capture::CaptureSource> selected_source;
  // The transmit form's tab: 0 monitor or portal, 1 window, 2 camera.
  std::uint8_t source_kind = 0;
  // Present while a camera scan's list is awaited.
  std::optional<runtime::Receiver<std::vector<capture::CaptureSource>>> camera_scan;
  // Lists the sources again (keeping the cameras until a scan replaces them), recomputes the frame interval,
  // starts a camera scan when none is pending and chooses the transmit source again.
  void refresh_capture_sources();

  // The windows over the screens, each with its own state; `update` draws them from one place.
  PrefsWindow prefs_window;
  TransmitWindow transmit_window;
  StatsSheet stats_sheet;
  HostPanel host_panel;
  // Never empty; held apart so that the screens need not know the mixer's runtime.
  std::unique_ptr<mixer::MixerWindow> mixer_window;
  // The camera preview of the transmit form; `local_preview::start` unless a test replaces it.
  std::function<std::expected<local_preview::LocalPreview, std::string>(const std::string&,
                                                                        const settings::CameraMode&)>
      start_preview;
  // The OBS card: the token shown in clear, the launch waiting for its token, the installation it asks.
  bool obs_token_revealed = false;
  std::optional<transmit::PendingObsLaunch> pending_obs_launch;
  // The sequence number of the last share link put on the clipboard.
  std::uint64_t last_share_link_sequence = 0;
  transmit::ObsHooks obs_hooks;
  // Live changes: the last request number and the one the session has not answered yet.
  std::uint64_t live_change_counter = 0;
  std::optional<std::uint64_t> pending_live_change;
  // The StartLive (by its request number, from the same counter) the session has not answered yet.
  std::optional<std::uint64_t> pending_start;

  // Each stream's last 30 seconds of bit rate, for the statistics sheet.
  StatsHistory stats_history;
  // The setting of a hotkey slot (0 clip, 1 panic, 2 monitor).
  const std::string& hotkey_text(std::uint8_t slot) const;
  // Registers the slot's trimmed input text: success stores it, clears the message and toasts; a refusal or a
  // missing hotkey manager leaves the message and keeps the setting.
  void apply_hotkey(std::uint8_t slot);
  void apply_clip_hotkey() { apply_hotkey(0); }
  void apply_panic_hotkey() { apply_hotkey(1); }
  void apply_monitor_hotkey() { apply_hotkey(2); }
  bool hotkeys_backend_enabled() const { return options_.services.hotkeys_backend_enabled(); }
  // Registers or removes the zorvane:// link handler as `open_links_in_app` now says.
  void apply_link_registration();
  std::vector<capture::MonitorInfo> list_monitors() const { return options_.services.list_monitors(); }
  std::expected<void, std::error_code> open_folder(const std::filesystem::path& folder) const {
    return options_.services.open_folder(folder);
  }

  // The audio mixer is not part of this build.
  bool mixer_available = false;
  bool room_audio_muted = false;
  // Each stream's own mute wish while the room audio is off.
  std::map<std::uint64_t, bool> room_audio_saved;
  // Compact layout: the floating participants list pinned open, and its edge reveal.
  bool floating_list_open = false;
  EdgeRevealState floating_list_edge;
  // Whether remote input can be injected here, and the desktop notice of a control request (tests replace them).
  std::function<bool()> can_inject;
  std::function<void(std::string, bool)> notify_control_request;
  // The member whose input capture starts on the first full-screen frame.
  std::optional<std::uint64_t> pending_capture;
  // The members whose screen this viewer controls, as last frame's copy listed them.
  std::set<std::uint64_t> controlled_members;
  // Per-member zoom and pan of the watched pictures, kept for the run.
  std::unordered_map<std::uint64_t, preview::ZoomState> preview_zoom;
  // The own transmission's preview was closed.
  bool own_preview_hidden = false;
  // The focus before full screen (itself possibly none), given back when it ends; filled once on entering.
  std::optional<std::optional<std::uint64_t>> focus_to_restore;
  // The window as it was before full screen moved it to another monitor, put back on leaving.
  struct SavedWindow {
    std::optional<ImVec4> outer;
    bool maximized = false;
  };
  std::optional<SavedWindow> saved_window;
  // The member full screen was entered for when control was granted.
  std::optional<std::uint64_t> auto_fullscreen_member;
  std::optional<std::chrono::steady_clock::time_point> live_since;
  EdgeRevealState dock_edge;
  // Whether the dock hides itself; the room screen's stand-in keeps it shown.
  bool dock_auto_hide = false;
  bool fullscreen = false;
  std::vector<framework::ViewportCommand> pending_viewport;

  // Full screen on one watched member, and back. Leaving with a context sends its commands at once, without one
  // it queues them for this frame's viewport step.
  void enter_fullscreen(framework::Context& ctx, std::uint64_t member, bool automatic);
  void leave_fullscreen(framework::Context* ctx = nullptr);

  // Shows the window from the tray or from its hidden start.
  void show_window(framework::Context& ctx);
  // The one way the window hides into the tray.
  void hide_to_tray(framework::Context& ctx);

  // The update worker's commands; a busy queue logs (check) or tells the user (install, restart).
  void request_update_check();
  void request_update_install();
  void request_update_restart();
  // The update worker's status as this frame copied it, for the update box and the preferences.
  update::UpdateStatus update_status = update::status::Idle{};
  std::optional<std::chrono::steady_clock::time_point> last_update_check;
  bool update_check_requested = false;
  // The program is ending: the close button no longer hides the window.
  bool quitting = false;
  // The window hid itself while this member's screen is controlled.
  bool hidden_for_remote_control = false;

  // The texture of a watched member's newest picture, for the caller to draw; none without a picture or GPU.
  std::optional<renderer::TextureId> paint_stream_video(std::uint64_t member, const decode::FrameSlot& slot,
                                                        const std::atomic<std::uint64_t>& counter,
                                                        latency_trace::ViewerLatencyTrace* trace,
                                                        const renderer::VideoColorRequest& request);
  // The same for a local capture preview (the transmission's or a camera's), keyed by its slot.
  std::optional<renderer::TextureId> paint_preview_video(const decode::FrameSlot& slot,
                                                         const std::atomic<std::uint64_t>& counter);
  // True when the member's picture goes straight onto the HDR surface by an `HdrVideoCallback`.
  bool stream_uses_hdr_path(const session::MemberView& view) const;
  // The colour request the watched-stream view gives for the member.
  renderer::VideoColorRequest stream_request(const session::MemberView& view) const;

  // Remote input capture: the viewer's keyboard, mouse and wheel for a controlled member's host.
  void input_capture_start(framework::Context& ctx, std::uint64_t member, input::capture::PointRect video,
                           input::capture::TextureRect visible, bool auto_relative);
  void input_capture_pause(framework::Context& ctx);
  void input_capture_resume(framework::Context& ctx);
  void input_capture_release(framework::Context& ctx);
  void input_capture_stop(framework::Context& ctx);
  void raw_input_hook(framework::Context& ctx, std::vector<SDL_Event>& events) override;
  // The injector refuses remote input aimed at this window where the desktop cannot be asked.
  void window_event(const SDL_Event& event) override;
  // The X11 grab of remote control on SDL's own connection; none on other video drivers.
  std::unique_ptr<framework::GuestGrab> guest_grab(SDL_Window* window) override;
  // Hands the messages to the session for the member, after any batches still waiting.
  void send_input_batch(std::uint64_t member, std::vector<protocol::ControlMessage> messages);

  std::optional<input::capture::InputCapture> input_capture;
  std::map<std::uint64_t, input::capture::PointerMode> pointer_modes;
  // Batches a full input queue refused, oldest first, each kept for its own member.
  std::deque<session::InputBatch> waiting_batches;
  double control_button_activity = -std::numeric_limits<double>::infinity();
  // The last pointer activity over any watched tile (GUI time), for the heads-up display.
  double preview_last_activity = -std::numeric_limits<double>::infinity();
  // The room screen's state copy while it draws, for the views that list the other watched members.
  const session::SharedSessionState* room_copy = nullptr;
  // The control menu was shown this frame, and where.
  bool control_menu_open = false;
  ImRect control_menu_rect;
  // The program's mark for the control button, when the window has one.
  std::optional<ImTextureID> logo_texture() const {
    return mark_ ? std::optional<ImTextureID>(mark_.imgui_id()) : std::nullopt;
  }

  // The controlled host's cursor image for the member, or none when it cannot be shown.
  std::optional<ImTextureID> remote_cursor_texture(framework::Context& ctx, std::uint64_t member,
                                                   const protocol::control::CursorShape& shape);
  RemoteCursors remote_cursors;

  StreamVideos stream_videos;
  // Set only while the window draws on an scRGB surface on a display marked HDR.
  bool window_on_hdr_display = false;
  // The last re-key entry applied.
  std::uint64_t last_rekey_sequence = 0;

  session::SessionHandle& session() { return session_; }
  // The running AppImage can be replaced in place.
  bool can_replace_appimage() const { return options_.services.can_replace_appimage(); }
  // The desktop the window runs on, as read at start.
  const runtime::DesktopEnv& desktop() const { return options_.services.desktop; }
  framework::Context& context() { return ctx_; }
  std::chrono::steady_clock::time_point now() const { return options_.now(); }
  runtime::WallTime wall_now() const { return options_.clock->wall_now(); }

 private:
  void apply_pending_link(framework::Context& ctx, const session::SharedSessionState& copy);
  // The saved source, else the first monitor or portal entry; the kind stays when nothing is found.
  void reselect_source();
  // Takes a finished camera scan's list into the sources.
  void camera_list(framework::Context& ctx);
  void notices_to_toasts(const session::SharedSessionState& copy);
  // The room-audio switch over the streams watched now; leaving the room turns it off.
  void keep_room_audio(const session::SharedSessionState& copy);
  // The session's answer to the pending StartLive: a started transmission becomes the settings and closes the form.
  void settle_pending_start(const session::SharedSessionState& copy);
  void presence(const session::SharedSessionState& copy);
  // A tray exists and its host answered the last probe: only then may the window hide.
  bool tray_available();
  void rekey_and_prune(const session::SharedSessionState& copy);
  void control_grants(framework::Context& ctx, const session::SharedSessionState& copy);
  void release_all_step(framework::Context& ctx);
  void input_capture_upkeep(framework::Context& ctx, const session::SharedSessionState& copy);
  // Tray menu, lost tray, first frame, close and minimise to tray; false when the program ends.
  bool window_visibility(framework::Context& ctx);
  void hide_while_controlled(framework::Context& ctx, const session::SharedSessionState& copy);
  // Automatic check and staging, announcements and the exit on Installing; false when the program ends.
  bool update_duties(framework::Context& ctx);
  void quit();

  framework::Context& ctx_;
  AppOptions options_;
  session::SessionHandle session_;
  std::optional<std::unique_ptr<TrayLink>> tray_;
  std::unique_ptr<HotkeyLink> hotkeys_;
  std::optional<renderer::setup::RenderState> render_state_;
  framework::TextureHandle mark_;
  std::shared_ptr<theme::SystemTheme> system_theme_;
  settings::ThemeMode applied_theme_ = settings::ThemeMode::Dark;
  bool first_frame_ = true;
  bool exited_ = false;
  // Display bookkeeping at the start of each frame.
  void display_bookkeeping(framework::Context& ctx);
  RepaintWatchdog watchdog_;
  std::vector<HdrDisplay> hdr_displays_;
  std::optional<std::chrono::steady_clock::time_point> last_display_refresh_;
  std::optional<float> last_white_scale_;
  std::optional<std::chrono::steady_clock::time_point> shown_at_;
  bool was_minimized_ = false;
  std::uint8_t focus_nudges_ = 0;
  update::UpdateHandle update_;
  std::optional<update::UpdateStatus> last_announced_update_;
  bool update_exit_started_ = false;
  std::optional<std::uint64_t> presence_room_start_;
  std::optional<std::optional<PresenceView>> last_presence_;
};

}  // namespace zorvane::ui
