#include "app/ui/framework/run.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "app/runtime/logging.hpp"
#include "app/ui/framework/clipboard.hpp"
#include "app/ui/framework/cursors.hpp"
#include "app/ui/framework/desktop_scale.hpp"
#include "app/ui/framework/draw_data.hpp"
#include "app/ui/framework/frame_core.hpp"

namespace zorvane::ui::framework {

namespace {

constexpr std::string_view kTarget = "zorvane_app::ui::framework";
constexpr std::chrono::milliseconds kRedrawAfterShow[] = {std::chrono::milliseconds(250), std::chrono::seconds(1)};

void append_delta(renderer::TexturesDelta& into, renderer::TexturesDelta more) {
  for (auto& s : more.set)
    into.set.push_back(std::move(s));
  for (auto& f : more.free)
    into.free.push_back(f);
}

SDL_SystemCursor sdl_cursor(ImGuiMouseCursor cursor) {
  switch (cursor) {
    case ImGuiMouseCursor_TextInput:
      return SDL_SYSTEM_CURSOR_IBEAM;
    case ImGuiMouseCursor_ResizeAll:
      return SDL_SYSTEM_CURSOR_SIZEALL;
    case ImGuiMouseCursor_ResizeNS:
      return SDL_SYSTEM_CURSOR_SIZENS;
    case ImGuiMouseCursor_ResizeEW:
      return SDL_SYSTEM_CURSOR_SIZEWE;
    case ImGuiMouseCursor_ResizeNESW:
      return SDL_SYSTEM_CURSOR_SIZENESW;
    case ImGuiMouseCursor_ResizeNWSE:
      return SDL_SYSTEM_CURSOR_SIZENWSE;
    case ImGuiMouseCursor_Hand:
      return SDL_SYSTEM_CURSOR_HAND;
    case ImGuiMouseCursor_NotAllowed:
      return SDL_SYSTEM_CURSOR_NO;
    default:
      return SDL_SYSTEM_CURSOR_ARROW;
  }
}

}  // namespace

// The SDL window as the painter sees it.
class SdlSurfaceWindow final : public renderer::Window {
 public:
  explicit SdlSurfaceWindow(SDL_Window* window) : window_(window) {}
  renderer::Extent inner_size() const override {
    int w = 0;
    int h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    return {static_cast<std::uint32_t>(std::max(w, 0)), static_cast<std::uint32_t>(std::max(h, 0))};
  }
  bool occluded() const override {
    return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0;
  }
  std::expected<renderer::NativeWindow, std::string> native_window() const override {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE) return std::unexpected(std::string(SDL_GetError()));
    if (info.subsystem != SDL_SYSWM_X11) return std::unexpected(std::string("a janela não é do X11"));
    return renderer::NativeWindow{info.info.x11.display, info.info.x11.window};
  }

 private:
  SDL_Window* window_;
};

std::expected<std::unique_ptr<NativeWindow>, std::string> NativeWindow::open(NativeOptions options, AppCreator create) {
  // The renderer draws through EGL on X11; on a Wayland desktop SDL goes through XWayland.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str());
  SDL_SetHint(SDL_HINT_APP_NAME, options.app_id.c_str());
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return std::unexpected(std::string(SDL_GetError()));

  std::unique_ptr<NativeWindow> self(new NativeWindow());
  self->options_ = std::move(options);
  auto& o = self->options_;

  int width = static_cast<int>(o.width);
  int height = static_cast<int>(o.height);
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
    width = std::min(width, usable.w);
    height = std::min(height, usable.h);
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  flags |= o.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
  self->window_ =
      SDL_CreateWindow(o.app_id.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, flags);
  if (self->window_ == nullptr) {
    std::string err = SDL_GetError();
    SDL_Quit();
    return std::unexpected(err);
  }
  SDL_SetWindowMinimumSize(self->window_, static_cast<int>(o.min_width), static_cast<int>(o.min_height));
  if (o.icon && o.icon->width > 0) {
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(o.icon->rgba.data(), static_cast<int>(o.icon->width),
                                                           static_cast<int>(o.icon->height), 32,
                                                           static_cast<int>(o.icon->width * 4), SDL_PIXELFORMAT_RGBA32);
    if (icon != nullptr) {
      SDL_SetWindowIcon(self->window_, icon);
      SDL_FreeSurface(icon);
    }
  }
  self->surface_window_ = std::make_unique<SdlSurfaceWindow>(self->window_);
  auto native = self->surface_window_->native_window();
  if (!native) return std::unexpected(native.error());

  self->ctx_ = std::make_unique<Context>();
  self->wake_event_ = SDL_RegisterEvents(1);
  const std::uint32_t wake_type = self->wake_event_;
  self->ctx_->repaint->set_wake([wake_type] {
    SDL_Event e{};
    e.type = wake_type;
    SDL_PushEvent(&e);
  });
  // The desktop's scale makes the points of the interface; capture and remote input keep to pixels.
  self->ctx_->display_scale = o.display_scale.value_or(desktop_scale(native->x11_display));

  if (auto* create_new = std::get_if<renderer::setup::CreateNew>(&o.gpu.setup.kind)) {
    create_new->instance.display = renderer::NativeDisplay{native->x11_display};
  }
  auto repaint = self->ctx_->repaint;
  self->painter_ = std::make_unique<renderer::Painter>(
      [repaint](renderer::ViewportId, std::chrono::milliseconds delay) { repaint->request_after(delay); }, o.gpu,
      o.renderer, false);
  if (auto attached = self->painter_->set_window(0, self->surface_window_.get()); !attached) {
    return std::unexpected(fmt::format("{}", attached.error()));
  }

  if (o.storage) {
    self->storage_ = std::move(o.storage);
    o.storage.reset();
  } else if (auto dir =
                 o.storage_dir ? o.storage_dir : settings::storage_dir(runtime::desktop_env_from_environment())) {
    self->storage_ = Storage::load(*dir);
  }

  self->ctx_->make_current();
  install_key_map(ImGui::GetIO());
  self->core_ = std::make_unique<FrameCore>();

  self->handle_ = NativeWindowHandle{native->x11_display, native->x11_window};
  CreationContext creation{*self->ctx_, self->storage(), self->painter_->render_state(),
                           NativeWindowHandle{native->x11_display, native->x11_window}};
  self->app_ = create(creation);
  if (self->storage_ && self->app_->persist_memory()) {
    if (auto text = self->storage_->get(kMemoryKey)) {
      if (auto memory = Memory::from_persisted_ron(*text)) {
        // Values the constructor stored stay; the file's fill in the rest.
        self->ctx_->memory = std::move(*memory);
      }
    }
  }
  self->last_frame_ = std::chrono::steady_clock::now();
  self->last_save_ = self->last_frame_;
  self->ctx_->repaint->request();
  return self;
}

NativeWindow::~NativeWindow() {
  if (!closed_ && app_) close();
  app_.reset();
  painter_.reset();
  ctx_.reset();
  surface_window_.reset();
  guest_grab_.reset();
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  SDL_Quit();
}

std::vector<renderer::ScreenshotEvent> NativeWindow::take_screenshots() {
  painter_->collect_screenshots(screenshots_);
  return std::exchange(screenshots_, {});
}

void NativeWindow::handle_window_event(const SDL_Event& e) {
  switch (e.window.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      const auto size = surface_window_->inner_size();
      if (size.width > 0 && size.height > 0) painter_->window_resized(0, size.width, size.height);
      break;
    }
    case SDL_WINDOWEVENT_CLOSE:
      ctx_->viewport.close_requested = true;
      break;
    default:
      break;
  }
  ctx_->repaint->request();
}

bool NativeWindow::step(std::chrono::milliseconds max_wait) {
  if (closed_) return false;
  auto now = std::chrono::steady_clock::now();
  auto wait = max_wait;
  if (auto deadline = ctx_->repaint->deadline()) {
    wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*deadline - now), std::chrono::milliseconds(0),
                      max_wait);
  }
  if (more_input_ || extra_frame_) wait = std::chrono::milliseconds(0);
  bool input = false;
  SDL_Event e;
  bool got = SDL_WaitEventTimeout(&e, static_cast<int>(wait.count())) == 1;
  while (got) {
    if (e.type == SDL_WINDOWEVENT) {
      app_->window_event(e);
      handle_window_event(e);
      frame_events_.push_back(e);
    } else if (e.type == SDL_QUIT) {
      ctx_->viewport.close_requested = true;
      input = true;
    } else if (e.type != wake_event_) {
      frame_events_.push_back(e);
      input = true;
    }
    got = SDL_PollEvent(&e) == 1;
  }
  now = std::chrono::steady_clock::now();
  const bool due = ctx_->repaint->take_if_due(now);
  if (input || due || more_input_ || extra_frame_) {
    // A frame after input lets the toolkit settle hover and focus states.
    extra_frame_ = input;
    frame();
  }
  return !closed_;
}

void NativeWindow::frame() {
  if (closed_) return;
  auto& ctx = *ctx_;
  ctx.make_current();
  auto& io = ImGui::GetIO();
  const auto now = std::chrono::steady_clock::now();
  io.DeltaTime = std::chrono::duration<float>(now - last_frame_).count();
  last_frame_ = now;

  const Uint32 flags = SDL_GetWindowFlags(window_);
  ctx.viewport.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
  ctx.viewport.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
  ctx.viewport.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
  ctx.viewport.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  ctx.viewport.visible = (flags & SDL_WINDOW_HIDDEN) == 0;
  {
    int x = 0, y = 0, w = 0, h = 0, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    // Without a window manager there is no frame, and SDL says so with an error and zeros.
    if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    const float ppp = ctx.pixels_per_point();
    ctx.viewport.outer_rect = ImVec4(static_cast<float>(x - left) / ppp, static_cast<float>(y - top) / ppp,
                                     static_cast<float>(x + w + right) / ppp, static_cast<float>(y + h + bottom) / ppp);
  }
  const bool shown = (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
  if (shown && !was_shown_) {
    // The first pictures after the window is mapped can be lost while the X server (and a window manager) still
    // settle it, and nothing else may ask for a frame for a long time: draw the shown window twice more.
    redraws_after_show_ = {now + kRedrawAfterShow[0], now + kRedrawAfterShow[1]};
  }
  was_shown_ = shown;
  std::erase_if(redraws_after_show_, [&](auto at) { return at <= now; });
  if (!redraws_after_show_.empty()) ctx.repaint->request_after(redraws_after_show_.front() - now);
  more_input_ = core_->run(ctx, *app_, frame_events_, surface_window_->inner_size(), io.DeltaTime);
  if (auto text = take_clipboard_text(ctx)) SDL_SetClipboardText(text->c_str());
  const float ppp = ctx.pixels_per_point();

  // The program's own request (hidden while input goes to a remote host) wins over the widgets' shapes.
  const ImGuiMouseCursor cursor =
      ctx.cursor_icon == ImGuiMouseCursor_None ? ImGuiMouseCursor_None : ImGui::GetMouseCursor();
  if (cursor == ImGuiMouseCursor_None || io.MouseDrawCursor) {
    SDL_ShowCursor(SDL_FALSE);
  } else if (cursor == kHelpCursor) {
    static SDL_Cursor* help = [] {
      auto image = help_cursor_image();
      SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(image.rgba.data(), image.width, image.height, 32,
                                                                image.width * 4, SDL_PIXELFORMAT_RGBA32);
      SDL_Cursor* made = surface != nullptr ? SDL_CreateColorCursor(surface, image.hot_x, image.hot_y) : nullptr;
      SDL_FreeSurface(surface);
      return made != nullptr ? made : SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    }();
    SDL_SetCursor(help);
    SDL_ShowCursor(SDL_TRUE);
  } else {
    static std::map<SDL_SystemCursor, SDL_Cursor*> cursors;
    auto id = sdl_cursor(cursor);
    auto& c = cursors[id];
    if (c == nullptr) c = SDL_CreateSystemCursor(id);
    SDL_SetCursor(c);
    SDL_ShowCursor(SDL_TRUE);
  }

  const auto primitives = clipped_primitives(*ImGui::GetDrawData());
  append_delta(pending_delta_, ctx.textures.take_delta());
  auto requests = std::exchange(ctx.screenshot_requests, {});
  painter_->paint_frame(0, ppp, app_->clear_color(), primitives, pending_delta_, std::move(requests), *surface_window_);
  painter_->collect_screenshots(screenshots_);
  ++frames_drawn_;

  apply_viewport_commands();
  if (now - last_save_ >= app_->auto_save_interval()) {
    last_save_ = now;
    save_storage();
  }
  if (ctx.viewport.close_requested) close();
}

void NativeWindow::apply_viewport_commands() {
  auto commands = std::exchange(ctx_->viewport_commands, {});
  const float ppp = ctx_->pixels_per_point();
  for (const auto& command : commands) {
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, viewport::Close>) {
            ctx_->viewport.close_requested = true;
          } else if constexpr (std::is_same_v<T, viewport::CancelClose>) {
            ctx_->viewport.close_requested = false;
          } else if constexpr (std::is_same_v<T, viewport::Visible>) {
            if (c.visible) {
              SDL_ShowWindow(window_);
            } else {
              SDL_HideWindow(window_);
            }
          } else if constexpr (std::is_same_v<T, viewport::Focus>) {
            SDL_RaiseWindow(window_);
          } else if constexpr (std::is_same_v<T, viewport::Minimized>) {
            if (c.minimized) {
              SDL_MinimizeWindow(window_);
            } else {
              SDL_RestoreWindow(window_);
            }
          } else if constexpr (std::is_same_v<T, viewport::Maximized>) {
            if (c.maximized) {
              SDL_MaximizeWindow(window_);
            } else {
              SDL_RestoreWindow(window_);
            }
          } else if constexpr (std::is_same_v<T, viewport::Fullscreen>) {
            SDL_SetWindowFullscreen(window_, c.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
          } else if constexpr (std::is_same_v<T, viewport::Grab>) {
            apply_grab(c);
          } else if constexpr (std::is_same_v<T, viewport::CursorVisible>) {
            SDL_ShowCursor(c.visible ? SDL_TRUE : SDL_FALSE);
          } else if constexpr (std::is_same_v<T, viewport::OuterPosition>) {
            // The point is the frame's corner; SDL places the inside.
            int top = 0, left = 0, bottom = 0, right = 0;
            if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) top = left = 0;
            SDL_SetWindowPosition(window_, static_cast<int>(std::lround(c.x * ppp)) + left,
                                  static_cast<int>(std::lround(c.y * ppp)) + top);
          } else if constexpr (std::is_same_v<T, viewport::InnerSize>) {
            SDL_SetWindowSize(window_, static_cast<int>(c.width * ppp), static_cast<int>(c.height * ppp));
          }
        },
        command);
  }
}

void NativeWindow::apply_grab(const viewport::Grab& c) {
  const bool locked = c.grab == CursorGrab::Locked;
  if (c.guest && !guest_grab_tried_) {
    guest_grab_tried_ = true;
    guest_grab_ = app_->guest_grab(window_);
  }
  SDL_SetWindowMouseGrab(window_, c.grab == CursorGrab::Confined ? SDL_TRUE : SDL_FALSE);
  if (guest_grab_) {
    // The guest grab switches SDL's relative mode itself, in the order that keeps SDL's pointer grab and its own
    // apart.
    guest_grab_->set_active(c.guest, locked);
    return;
  }
  SDL_SetRelativeMouseMode(locked ? SDL_TRUE : SDL_FALSE);
}

void NativeWindow::save_storage() {
  if (!storage_) return;
  app_->save(*storage_);
  if (app_->persist_memory()) storage_->set(std::string(kMemoryKey), ctx_->memory.persisted_ron());
  if (auto flushed = storage_->flush(); !flushed) {
    runtime::log_event(kTarget, spdlog::level::warn, "armazenamento da janela não gravado",
                       runtime::kv("err", fmt::format("{}", flushed.error())));
  }
}

void NativeWindow::close() {
  if (closed_) return;
  save_storage();
  app_->on_exit();
  closed_ = true;
  SDL_HideWindow(window_);
}

std::expected<void, std::string> run_native(NativeOptions options, AppCreator create) {
  auto window = NativeWindow::open(std::move(options), std::move(create));
  if (!window) return std::unexpected(window.error());
  while ((*window)->step(std::chrono::milliseconds(1000))) {
  }
  return {};
}

}  // namespace zorvane::ui::framework
