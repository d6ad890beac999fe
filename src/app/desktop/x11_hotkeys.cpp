#include "app/desktop/x11_hotkeys.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// The XKB header names a member "explicit"; C++ needs another name for it.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "app/runtime/thread.hpp"
#include "app/runtime/unique_fd.hpp"

namespace zorvane::hotkeys::x11 {
namespace {

constexpr std::uint16_t kModMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// Caps Lock and Num Lock (Mod2 on common layouts) must not stop a hotkey, so each grab is made four times.
constexpr std::uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

std::uint16_t x11_modifiers(std::uint8_t modifiers) {
  std::uint16_t mask = 0;
  if ((modifiers & kControl) != 0) mask |= XCB_MOD_MASK_CONTROL;
  if ((modifiers & kAlt) != 0) mask |= XCB_MOD_MASK_1;
  if ((modifiers & kShift) != 0) mask |= XCB_MOD_MASK_SHIFT;
  if ((modifiers & kMeta) != 0) mask |= XCB_MOD_MASK_4;
  return mask;
}

std::string x11_error_text(const xcb_generic_error_t* e) {
  if (e->error_code == XCB_ACCESS) return "combinação já tomada por outro programa (BadAccess)";
  return fmt::format("erro X11 {}", e->error_code);
}

struct Grab {
  xcb_keycode_t keycode = 0;
  std::uint16_t mods = 0;
};

}  // namespace

struct GrabManager::Impl {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  xcb_key_symbols_t* symbols = nullptr;
  Handler handler;
  bool detectable = false;
  runtime::UniqueFd stop_fd;
  std::thread thread;

  // Shared by the UI thread (grab, ungrab) and the event thread (lookups, keymap refresh).
  std::mutex mutex;
  std::map<std::uint32_t, Grab> grabs;  // by accelerator id

  ~Impl() {
    if (thread.joinable()) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(stop_fd.get(), &one, sizeof one);
      thread.join();
    }
    if (symbols != nullptr) xcb_key_symbols_free(symbols);
    if (c != nullptr) xcb_disconnect(c);
  }

  std::optional<std::uint32_t> match(xcb_keycode_t keycode, std::uint16_t state) {
    std::lock_guard lock(mutex);
    for (const auto& [id, g] : grabs) {
      if (g.keycode == keycode && g.mods == (state & kModMask)) return id;
    }
    return std::nullopt;
  }

  void run() {
    std::set<std::uint32_t> held;
    std::map<xcb_keycode_t, std::uint32_t> held_by_key;
    std::optional<xcb_generic_event_t*> pushed_back;
    auto next_event = [&]() -> xcb_generic_event_t* {
      if (pushed_back) {
        auto* e = *pushed_back;
        pushed_back.reset();
        return e;
      }
      return xcb_poll_for_event(c);
    };
    for (;;) {
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop_fd.get(), POLLIN, 0}};
      if (!pushed_back && ::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      if (xcb_connection_has_error(c) != 0) return;
      while (xcb_generic_event_t* e = next_event()) {
        std::uint8_t type = e->response_type & 0x7F;
        if (type == XCB_KEY_PRESS) {
          auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
          if (auto id = match(k->detail, k->state); id && held.insert(*id).second) {
            held_by_key[k->detail] = *id;
            handler(*id, true);
          }
        } else if (type == XCB_KEY_RELEASE) {
          auto* k = reinterpret_cast<xcb_key_release_event_t*>(e);
          if (!detectable) {
            // Without detectable auto-repeat a held key sends a release and a press with one time stamp.
            xcb_flush(c);
            xcb_generic_event_t* after = xcb_poll_for_event(c);
            if (after == nullptr) {
              // The pair can arrive in two reads; a short wait tells a repeat from a real release (only a release
              // waits).
              pollfd next{xcb_get_file_descriptor(c), POLLIN, 0};
              if (::poll(&next, 1, 200) > 0) after = xcb_poll_for_event(c);
            }
            if (after != nullptr) {
              auto* p = reinterpret_cast<xcb_key_press_event_t*>(after);
              if ((after->response_type & 0x7F) == XCB_KEY_PRESS && p->detail == k->detail && p->time == k->time) {
                std::free(after);
                std::free(e);
                continue;
              }
              pushed_back = after;
            }
          }
          // The modifiers may already be up, so the release is known by its key alone.
          if (auto it = held_by_key.find(k->detail); it != held_by_key.end()) {
            std::uint32_t id = it->second;
            held_by_key.erase(it);
            held.erase(id);
            handler(id, false);
          }
        } else if (type == XCB_MAPPING_NOTIFY) {
          std::lock_guard lock(mutex);
          xcb_refresh_keyboard_mapping(symbols, reinterpret_cast<xcb_mapping_notify_event_t*>(e));
        }
        std::free(e);
      }
    }
  }
};

GrabManager::GrabManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GrabManager::~GrabManager() = default;

std::expected<std::unique_ptr<GrabManager>, std::string> GrabManager::create(Handler handler, GrabOptions options) {
  auto impl = std::make_unique<Impl>();
  int screen_number = 0;
  impl->c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(impl->c) != 0) return std::unexpected(std::string("sem conexão com o servidor X11"));
  xcb_screen_t* screen = nullptr;
  int n = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(impl->c)); it.rem > 0; xcb_screen_next(&it), ++n) {
    if (n == screen_number) screen = it.data;
  }
  if (screen == nullptr) return std::unexpected(std::string("tela X11 não encontrada"));
  impl->root = screen->root;
  impl->symbols = xcb_key_symbols_alloc(impl->c);
  if (impl->symbols == nullptr) return std::unexpected(std::string("mapa de teclas X11 indisponível"));
  impl->handler = std::move(handler);

  if (options.detectable_repeat) {
    auto* ext = xcb_xkb_use_extension_reply(impl->c, xcb_xkb_use_extension(impl->c, 1, 0), nullptr);
    if (ext != nullptr && ext->supported != 0) {
      auto* flags = xcb_xkb_per_client_flags_reply(
          impl->c,
          xcb_xkb_per_client_flags(impl->c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                   XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
          nullptr);
      impl->detectable = flags != nullptr && (flags->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT) != 0;
      std::free(flags);
    }
    std::free(ext);
  }

  impl->stop_fd = runtime::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->stop_fd) return std::unexpected(std::string("eventfd indisponível"));
  auto* raw = impl.get();
  auto thread = runtime::spawn("hotkeys-x11", [raw] { raw->run(); });
  if (!thread) return std::unexpected(fmt::format("{}", thread.error()));
  impl->thread = std::move(*thread);
  return std::unique_ptr<GrabManager>(new GrabManager(std::move(impl)));
}

bool GrabManager::detectable_repeat() const {
  return impl_->detectable;
}

std::expected<void, std::string> GrabManager::grab(const Accelerator& accelerator) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->grabs.contains(accelerator.id())) return std::unexpected(std::string("combinação já registrada"));
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(impl_->symbols, accelerator.key->keysym);
  std::optional<xcb_keycode_t> keycode;
  if (codes != nullptr && codes[0] != XCB_NO_SYMBOL) keycode = codes[0];
  std::free(codes);
  if (!keycode) return std::unexpected(fmt::format("tecla {} ausente do teclado X11", accelerator.key->code));

  const std::uint16_t mods = x11_modifiers(accelerator.modifiers);
  std::vector<xcb_void_cookie_t> cookies;
  for (std::uint16_t lock_mods : kLockVariants) {
    cookies.push_back(xcb_grab_key_checked(impl_->c, 0, impl_->root, mods | lock_mods, *keycode, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC));
  }
  std::optional<std::string> failure;
  for (auto cookie : cookies) {
    if (xcb_generic_error_t* e = xcb_request_check(impl_->c, cookie)) {
      if (!failure) failure = x11_error_text(e);
      std::free(e);
    }
  }
  if (failure) {
    // Leave nothing behind: the variants that did succeed are released again.
    for (std::uint16_t lock_mods : kLockVariants)
      xcb_ungrab_key(impl_->c, *keycode, impl_->root, mods | lock_mods);
    xcb_flush(impl_->c);
    return std::unexpected(*failure);
  }
  impl_->grabs[accelerator.id()] = Grab{*keycode, mods};
  return {};
}

std::expected<void, std::string> GrabManager::ungrab(const Accelerator& accelerator) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->grabs.find(accelerator.id());
  if (it == impl_->grabs.end()) return std::unexpected(std::string("combinação não registrada"));
  std::vector<xcb_void_cookie_t> cookies;
  for (std::uint16_t lock_mods : kLockVariants) {
    cookies.push_back(xcb_ungrab_key_checked(impl_->c, it->second.keycode, impl_->root, it->second.mods | lock_mods));
  }
  impl_->grabs.erase(it);
  std::optional<std::string> failure;
  for (auto cookie : cookies) {
    if (xcb_generic_error_t* e = xcb_request_check(impl_->c, cookie)) {
      if (!failure) failure = x11_error_text(e);
      std::free(e);
    }
  }
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace zorvane::hotkeys::x11
