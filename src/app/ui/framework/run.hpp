#pragma once
// The application framework: one SDL window drawn by the GPU renderer's painter, the GUI context, the event loop
// that sleeps until input or the next repaint deadline, the storage file and the application's interface slots.
#include <SDL2/SDL_events.h>

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/framework/context.hpp"
#include "app/ui/framework/storage.hpp"
#include "renderer/painter.hpp"
#include "renderer/setup.hpp"

struct SDL_Window;

namespace zorvane::ui::framework {

// A grab that holds the keyboard (and, outside relative mode, the pointer) for a remote host. It switches SDL's
// relative mouse mode itself, in the order that keeps SDL's pointer grab and its own apart.
class GuestGrab {
 public:
  virtual ~GuestGrab() = default;
  virtual void set_active(bool on, bool relative) = 0;
};

// The application's side of the framework, slot by slot.
class AppInterface {
 public:
  virtual ~AppInterface() = default;
  // Runs ahead of `update` every frame.
  virtual void logic(Context&) {}
  virtual void update(Context& ctx) = 0;
  virtual void save(Storage&) {}
  virtual void on_exit() {}
  virtual std::chrono::seconds auto_save_interval() const { return std::chrono::seconds(30); }
  virtual std::array<float, 4> clear_color() const { return {0, 0, 0, 1}; }
  virtual bool persist_memory() const { return true; }
  // Sees the frame's SDL events before the toolkit; it may remove those it takes.
  virtual void raw_input_hook(Context&, std::vector<SDL_Event>&) {}
  // Sees each window event of the main window as it arrives, before the framework handles it.
  virtual void window_event(const SDL_Event&) {}
  // The remote-control keyboard and pointer grab of `window`, asked for at its first use; none leaves the pointer
  // to SDL alone.
  virtual std::unique_ptr<GuestGrab> guest_grab(SDL_Window*) { return nullptr; }
};

// An RGBA8 image (straight alpha), rows from the top.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct NativeOptions {
  std::string app_id = "zorvane-app";
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  std::uint32_t min_width = 640;
  std::uint32_t min_height = 480;
  bool hidden = true;
  std::optional<IconImage> icon;
  renderer::setup::GpuConfiguration gpu;
  renderer::RendererConfig renderer;
  // None: the storage folder of `app_id`; no storage when that is unknown too.
  std::optional<std::filesystem::path> storage_dir;
  // The storage as read before the window opened; none reads it from the folder.
  std::optional<Storage> storage;
  // The display scale; none takes the desktop's ("Xft.dpi" over 96).
  std::optional<float> display_scale;
};

struct NativeWindowHandle {
  void* x11_display = nullptr;
  unsigned long x11_window = 0;
};

// What the application's constructor gets.
struct CreationContext {
  Context& ctx;
  Storage* storage = nullptr;
  std::optional<renderer::setup::RenderState> render_state;
  std::optional<NativeWindowHandle> window;
};

using AppCreator = std::function<std::unique_ptr<AppInterface>(CreationContext&)>;

// The open window. `run_native` drives it to its end; tests step it.
class NativeWindow {
 public:
  // Opens SDL's video, the window and the painter, then builds the application; the error text says why not.
  static std::expected<std::unique_ptr<NativeWindow>, std::string> open(NativeOptions options, AppCreator create);
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  // Waits up to `max_wait` for events or a due repaint, then draws a frame when one is needed. False once the
  // window has closed (the application's exit slots have run).
  bool step(std::chrono::milliseconds max_wait);
  // Draws one frame now.
  void frame();
  // Ends like a close of the window: saves, runs `on_exit`, closes.
  void close();
  bool closed() const { return closed_; }

  Context& context() { return *ctx_; }
  AppInterface& app() { return *app_; }
  SDL_Window* sdl_window() const { return window_; }
  const NativeWindowHandle& native_handle() const { return handle_; }
  renderer::Painter& painter() { return *painter_; }
  Storage* storage() { return storage_ ? &*storage_ : nullptr; }
  std::uint64_t frames_drawn() const { return frames_drawn_; }
  // The screenshots finished so far (each frame's requests are read back on later frames).
  std::vector<renderer::ScreenshotEvent> take_screenshots();

 private:
  NativeWindow() = default;
  void handle_window_event(const SDL_Event& e);
  void apply_viewport_commands();
  void apply_grab(const viewport::Grab& grab);
  void save_storage();

  NativeOptions options_;
  NativeWindowHandle handle_;
  SDL_Window* window_ = nullptr;
  std::unique_ptr<class SdlSurfaceWindow> surface_window_;
  std::unique_ptr<renderer::Painter> painter_;
  std::unique_ptr<Context> ctx_;
  std::unique_ptr<AppInterface> app_;
  std::optional<Storage> storage_;
  std::unique_ptr<class FrameCore> core_;
  std::vector<renderer::ScreenshotEvent> screenshots_;
  renderer::TexturesDelta pending_delta_;
  std::vector<SDL_Event> frame_events_;
  std::uint32_t wake_event_ = 0;
  // The grab of remote control, made at its first use; none when the application has none here.
  std::unique_ptr<GuestGrab> guest_grab_;
  bool guest_grab_tried_ = false;
  std::chrono::steady_clock::time_point last_frame_;
  std::chrono::steady_clock::time_point last_save_;
  std::uint64_t frames_drawn_ = 0;
  // Frames still owed to a window just shown.
  std::vector<std::chrono::steady_clock::time_point> redraws_after_show_;
  bool was_shown_ = false;
  bool closed_ = false;
  bool more_input_ = false;
  bool extra_frame_ = false;
};

// Opens the window and runs it until it closes; the error text when it cannot open.
std::expected<void, std::string> run_native(NativeOptions options, AppCreator create);

}  // namespace zorvane::ui::framework
