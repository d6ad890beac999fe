#include "app/input/grab.hpp"

#include <SDL_syswm.h>
#include <X11/Xlib-xcb.h>

#include <expected>
#include <string>
#include <string_view>

#include "app/input/xcb_reply.hpp"
#include "app/runtime/logging.hpp"

namespace zorvane::input::grab {

namespace {

constexpr std::string_view kTarget = "zorvane_app::input::grab";

std::string_view status_name(std::uint8_t status) {
  switch (status) {
    case XCB_GRAB_STATUS_ALREADY_GRABBED:
      return "AlreadyGrabbed";
    case XCB_GRAB_STATUS_INVALID_TIME:
      return "InvalidTime";
    case XCB_GRAB_STATUS_NOT_VIEWABLE:
      return "NotViewable";
    case XCB_GRAB_STATUS_FROZEN:
      return "Frozen";
    default:
      return "Success";
  }
}

// The name the X protocol gives an error code.
std::string x_error_text(std::uint8_t code) {
  static constexpr std::string_view kNames[] = {
      "",          "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
  if (code == 0) return "conexão X11 perdida";
  if (code < std::size(kNames)) return std::string(kNames[code]);
  return fmt::format("erro X {}", code);
}

std::expected<void, std::string> grab_keyboard(xcb_connection_t* c, xcb_window_t window) {
  std::uint8_t error = 0;
  auto r =
      xcb::reply(c, xcb_grab_keyboard_reply,
                 xcb_grab_keyboard(c, 1, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), error);
  if (!r) return std::unexpected(x_error_text(error));
  if (r->status != XCB_GRAB_STATUS_SUCCESS) return std::unexpected(fmt::format("teclado: {}", status_name(r->status)));
  return {};
}

std::expected<void, std::string> grab_pointer(xcb_connection_t* c, xcb_window_t window) {
  std::uint8_t error = 0;
  auto r = xcb::reply(
      c, xcb_grab_pointer_reply,
      xcb_grab_pointer(c, 1, window, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
      error);
  if (!r) return std::unexpected(x_error_text(error));
  if (r->status != XCB_GRAB_STATUS_SUCCESS) return std::unexpected(fmt::format("ponteiro: {}", status_name(r->status)));
  return {};
}

void set_sdl_relative(bool on) {
  if ((SDL_GetRelativeMouseMode() == SDL_TRUE) != on) SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}

}  // namespace

GuestGrab::GuestGrab(xcb_connection_t* connection, std::uint32_t window) : connection_(connection), window_(window) {}

GuestGrab::~GuestGrab() {
  release(*this);
  xcb_flush(connection_);
}

std::unique_ptr<GuestGrab> setup(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return nullptr;
  const auto id = grab_window_id(true, static_cast<std::uint64_t>(info.info.x11.window));
  if (!id || info.info.x11.display == nullptr) return nullptr;
  return setup(XGetXCBConnection(info.info.x11.display), *id);
}

std::unique_ptr<GuestGrab> setup(xcb_connection_t* connection, std::uint32_t window) {
  if (connection == nullptr || xcb_connection_has_error(connection) != 0) return nullptr;
  runtime::log_event(kTarget, spdlog::level::debug, "grab X11 do convidado pronto", runtime::kv("window", window));
  return std::make_unique<GuestGrab>(connection, window);
}

void release(GuestGrab& grab) {
  if (!grab.active_) return;
  if (grab.pointer_grabbed_) xcb_ungrab_pointer(grab.connection_, XCB_CURRENT_TIME);
  xcb_ungrab_keyboard(grab.connection_, XCB_CURRENT_TIME);
  xcb_flush(grab.connection_);
  grab.active_ = false;
  grab.pointer_grabbed_ = false;
  runtime::log_event(kTarget, spdlog::level::debug, "grab X11 do convidado liberado");
}

void set_active(GuestGrab& grab, bool on, bool relative) {
  if (!on) {
    release(grab);
    set_sdl_relative(false);
    grab.failed_ = false;
    return;
  }
  if (grab.active_ && grab.relative_ == relative) return;
  if (grab.failed_) {
    // No X grab until the capture is switched off once; SDL's relative mode still follows the capture.
    set_sdl_relative(relative);
    return;
  }
  release(grab);
  xcb_connection_t* c = grab.connection_;
  std::expected<void, std::string> result;
  if (relative) {
    set_sdl_relative(true);
    result = grab_keyboard(c, grab.window_);
  } else {
    set_sdl_relative(false);
    result = grab_keyboard(c, grab.window_);
    if (result) {
      result = grab_pointer(c, grab.window_);
      if (!result) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
      }
    }
  }
  if (!result) {
    grab.failed_ = true;
    runtime::log_event(kTarget, spdlog::level::warn,
                       "grab X11 do convidado falhou; a entrada continua pelos eventos da janela, sem o grab",
                       runtime::kv("err", result.error()));
    return;
  }
  xcb_flush(c);
  grab.active_ = true;
  grab.relative_ = relative;
  grab.pointer_grabbed_ = !relative;
  runtime::log_event(kTarget, spdlog::level::debug, "grab X11 do convidado ativo", runtime::kv("relative", relative));
}

std::optional<std::uint32_t> x11_window_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return std::nullopt;
  if (info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return grab_window_id(true, static_cast<std::uint64_t>(info.info.x11.window));
}

std::optional<std::uint32_t> grab_window_id(bool x11, std::uint64_t window) {
  // A cut-down id would name some other window of the server.
  if (!x11 || window > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(window);
}

}  // namespace zorvane::input::grab
