#pragma once
// Fake pointer and keyboard input through XTEST, with key codes from the server's keyboard map.
#include <xcb/xcb.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

struct _XDisplay;

namespace zorvane::ui {

class Xtest {
 public:
  Xtest();
  ~Xtest();
  Xtest(const Xtest&) = delete;
  Xtest& operator=(const Xtest&) = delete;
  bool ok() const { return c_ != nullptr; }
  // A click of `button` (1 primary, 3 secondary) at a root-window pixel.
  void click(int x, int y, std::uint8_t button = 1);
  // Moves the pointer to a root-window pixel.
  void move(int x, int y);
  void type(std::string_view text);
  // Presses the keys (X keysyms) in order and releases them in reverse: a key combination.
  void chord(std::initializer_list<unsigned long> keysyms);
  // The window's top-left corner on the root window.
  std::pair<int, int> origin(xcb_window_t w);

 private:
  void fake(std::uint8_t type, std::uint8_t detail, int x, int y);
  _XDisplay* dpy_ = nullptr;
  xcb_connection_t* c_ = nullptr;
};

}  // namespace zorvane::ui
