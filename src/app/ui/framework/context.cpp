#include "app/ui/framework/context.hpp"

#include <SDL2/SDL_keyboard.h>
#include <fmt/format.h>

namespace zorvane::ui::framework {

namespace {
// Left and right modifier keys count alike.
unsigned normalised(unsigned mods) {
  unsigned out = 0;
  if ((mods & KMOD_CTRL) != 0) out |= KMOD_CTRL;
  if ((mods & KMOD_ALT) != 0) out |= KMOD_ALT;
  if ((mods & KMOD_SHIFT) != 0) out |= KMOD_SHIFT;
  if ((mods & KMOD_GUI) != 0) out |= KMOD_GUI;
  return out;
}
}  // namespace

std::string viewport_command_text(const ViewportCommand& command) {
  struct Visitor {
    std::string operator()(const viewport::Close&) const { return "Close"; }
    std::string operator()(const viewport::CancelClose&) const { return "CancelClose"; }
    std::string operator()(const viewport::Visible& c) const { return fmt::format("Visible({})", c.visible); }
    std::string operator()(const viewport::Focus&) const { return "Focus"; }
    std::string operator()(const viewport::Minimized& c) const { return fmt::format("Minimized({})", c.minimized); }
    std::string operator()(const viewport::Maximized& c) const { return fmt::format("Maximized({})", c.maximized); }
    std::string operator()(const viewport::Fullscreen& c) const { return fmt::format("Fullscreen({})", c.fullscreen); }
    std::string operator()(const viewport::Grab& c) const {
      const std::string_view grab = c.grab == CursorGrab::None       ? "CursorGrab(None)"
                                    : c.grab == CursorGrab::Confined ? "CursorGrab(Confined)"
                                                                     : "CursorGrab(Locked)";
      return c.guest ? fmt::format("{} guest", grab) : std::string(grab);
    }
    std::string operator()(const viewport::CursorVisible& c) const {
      return fmt::format("CursorVisible({})", c.visible);
    }
    std::string operator()(const viewport::OuterPosition& c) const {
      return fmt::format("OuterPosition([{}, {}])", c.x, c.y);
    }
    std::string operator()(const viewport::InnerSize& c) const {
      return fmt::format("InnerSize([{}, {}])", c.width, c.height);
    }
  };
  return std::visit(Visitor{}, command);
}

Context::Context() : imgui(ImGui::CreateContext()), repaint(std::make_shared<Repaint>()) {
  auto* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(imgui);
  auto& io = ImGui::GetIO();
  // app.ron holds what the program persists; ImGui's own ini file would be a second copy.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset | ImGuiBackendFlags_HasMouseCursors;
  io.BackendPlatformName = "zorvane-sdl2";
  io.BackendRendererName = "zorvane-renderer";
  io.FontAllowUserScaling = false;
  io.UserData = this;
  ImGui::SetCurrentContext(previous != nullptr ? previous : imgui);
}

Context* Context::current() {
  if (ImGui::GetCurrentContext() == nullptr) return nullptr;
  return static_cast<Context*>(ImGui::GetIO().UserData);
}

Context::~Context() {
  ImGui::DestroyContext(imgui);
}

bool Context::dark_theme() const {
  switch (theme_preference) {
    case ThemePreference::Dark:
      return true;
    case ThemePreference::Light:
      return false;
    case ThemePreference::System:
      return system_dark.value_or(true);
  }
  return true;
}

bool Context::consume_key(int scancode, unsigned mods, bool ignore_shift) {
  const unsigned want = normalised(mods) & (ignore_shift ? ~static_cast<unsigned>(KMOD_SHIFT) : ~0U);
  for (auto& press : key_presses) {
    if (press.consumed || press.scancode != scancode) continue;
    unsigned have = normalised(press.mods);
    if (ignore_shift) have &= ~static_cast<unsigned>(KMOD_SHIFT);
    if (have != want) continue;
    press.consumed = true;
    return true;
  }
  return false;
}

bool Context::key_pressed(int scancode) const {
  for (const auto& press : key_presses) {
    if (!press.consumed && press.scancode == scancode) return true;
  }
  return false;
}

}  // namespace zorvane::ui::framework
