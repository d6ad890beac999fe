#include "app/ui/framework/platform.hpp"

#include <SDL2/SDL_keyboard.h>
#include <SDL2/SDL_mouse.h>

namespace zorvane::ui::framework {

void install_key_map(ImGuiIO& io) {
  io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
  io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
  io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
  io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
  io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
  io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
  io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
  io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
  io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
  io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
  io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
  io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
  io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
  io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
  io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
  io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

bool InputFeed::feed(Context& ctx) {
  auto& io = ImGui::GetIO();
  const float ppp = ctx.pixels_per_point();
  bool pressed_this_frame[5] = {};
  while (!queue_.empty()) {
    const SDL_Event e = queue_.front();
    switch (e.type) {
      case SDL_MOUSEMOTION:
        io.MousePos = ImVec2(static_cast<float>(e.motion.x) / ppp, static_cast<float>(e.motion.y) / ppp);
        ctx.pointer = io.MousePos;
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        int b = e.button.button == SDL_BUTTON_LEFT     ? 0
                : e.button.button == SDL_BUTTON_RIGHT  ? 1
                : e.button.button == SDL_BUTTON_MIDDLE ? 2
                : e.button.button == SDL_BUTTON_X1     ? 3
                : e.button.button == SDL_BUTTON_X2     ? 4
                                                       : -1;
        if (b < 0) break;
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        if (!down && pressed_this_frame[b]) return true;  // the release shows next frame
        io.MousePos = ImVec2(static_cast<float>(e.button.x) / ppp, static_cast<float>(e.button.y) / ppp);
        ctx.pointer = io.MousePos;
        io.MouseDown[b] = down;
        mouse_down_[b] = down;
        if (down) pressed_this_frame[b] = true;
        break;
      }
      case SDL_MOUSEWHEEL:
        io.MouseWheel += static_cast<float>(e.wheel.y);
        io.MouseWheelH += static_cast<float>(e.wheel.x);
        break;
      case SDL_TEXTINPUT:
        io.AddInputCharactersUTF8(e.text.text);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const int sc = e.key.keysym.scancode;
        const bool down = e.type == SDL_KEYDOWN;
        if (sc >= 0 && sc < static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) {
          // A key pressed and released in one batch would never be seen down.
          if (!down && io.KeysDown[sc] && io.KeysDownDuration[sc] < 0.0f) return true;
          io.KeysDown[sc] = down;
        }
        const unsigned mods = e.key.keysym.mod;
        io.KeyShift = (mods & KMOD_SHIFT) != 0;
        io.KeyCtrl = (mods & KMOD_CTRL) != 0;
        io.KeyAlt = (mods & KMOD_ALT) != 0;
        io.KeySuper = (mods & KMOD_GUI) != 0;
        if (down) ctx.key_presses.push_back(KeyPress{sc, mods, false});
        break;
      }
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_LEAVE) {
          io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
          ctx.pointer.reset();
        }
        break;
      default:
        break;
    }
    queue_.pop_front();
    // One key press a frame keeps typed text and key presses in their order.
    if (e.type == SDL_KEYDOWN) {
      // A typed character follows its key press at once; take it into the same frame.
      if (!queue_.empty() && queue_.front().type == SDL_TEXTINPUT) {
        io.AddInputCharactersUTF8(queue_.front().text.text);
        queue_.pop_front();
      }
      return !queue_.empty();
    }
  }
  return false;
}

}  // namespace zorvane::ui::framework
