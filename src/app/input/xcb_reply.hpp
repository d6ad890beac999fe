#pragma once
// Replies of xcb requests owned as values. Errors are always taken with the reply: an error left to the event
// queue of a connection that never reads events would stay there for the connection's whole life.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace zorvane::input::xcb {

template <class R>
using Reply = std::unique_ptr<R, decltype(&std::free)>;

template <class Fn, class Cookie>
using ReplyOf = std::remove_pointer_t<std::invoke_result_t<Fn, xcb_connection_t*, Cookie, xcb_generic_error_t**>>;

// The reply, or null when the request failed (the error is dropped).
template <class Fn, class Cookie>
Reply<ReplyOf<Fn, Cookie>> reply(xcb_connection_t* c, Fn fn, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  auto* r = fn(c, cookie, &error);
  std::free(error);
  return Reply<ReplyOf<Fn, Cookie>>(r, &std::free);
}

// The reply, or null with the X error code in `error_code` (0 when the connection itself failed).
template <class Fn, class Cookie>
Reply<ReplyOf<Fn, Cookie>> reply(xcb_connection_t* c, Fn fn, Cookie cookie, std::uint8_t& error_code) {
  xcb_generic_error_t* error = nullptr;
  auto* r = fn(c, cookie, &error);
  error_code = error != nullptr ? error->error_code : 0;
  std::free(error);
  return Reply<ReplyOf<Fn, Cookie>>(r, &std::free);
}

// The default screen of a new connection, or null.
inline xcb_screen_t* default_screen(xcb_connection_t* c, int screen_number) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem > 0; ++i)
    xcb_screen_next(&it);
  return it.rem > 0 ? it.data : nullptr;
}

}  // namespace zorvane::input::xcb
