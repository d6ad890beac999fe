#include "app/ui/framework/frame_core.hpp"

#include <SDL2/SDL_keyboard.h>
#include <SDL2/SDL_mouse.h>

#include <cstring>

#include "app/ui/framework/run.hpp"

namespace zorvane::ui::framework {

void FrameCore::update_fonts(Context& ctx) {
  auto& io = ImGui::GetIO();
  const float ppp = ctx.pixels_per_point();
  if (ppp == built_ppp_ && io.Fonts->IsBuilt() && !(ctx.fonts && ctx.fonts->needs_rebuild(ppp))) return;
  io.Fonts->Clear();
  if (ctx.fonts) {
    ctx.fonts->build(*io.Fonts, ppp);
  } else {
    ImFontConfig config;
    config.SizePixels = 13.0f * ppp;
    io.Fonts->AddFontDefault(&config);
  }
  unsigned char* pixels = nullptr;
  int w = 0;
  int h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  ctx.textures.set_font_atlas(premultiplied_image(
      static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
      std::span<const std::uint8_t>(pixels, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)));
  io.Fonts->SetTexID(to_imgui_texture(renderer::TextureId::managed(0)));
  io.FontGlobalScale = 1.0f / ppp;
  built_ppp_ = ppp;
}

bool FrameCore::run(Context& ctx, AppInterface& app, std::vector<SDL_Event>& events, renderer::Extent size_px,
                    float dt) {
  ctx.make_current();
  auto& io = ImGui::GetIO();
  io.DeltaTime = std::max(dt, 1e-4f);
  update_fonts(ctx);
  const float ppp = ctx.pixels_per_point();
  io.DisplaySize = ImVec2(static_cast<float>(size_px.width) / ppp, static_cast<float>(size_px.height) / ppp);
  io.DisplayFramebufferScale = ImVec2(ppp, ppp);
  ctx.viewport.inner_size_points = io.DisplaySize;

  ctx.key_presses.clear();
  // Every frame, so that the hook keeps its grab and hand-off in step even without input.
  app.raw_input_hook(ctx, events);
  for (const auto& event : events)
    input_.push(event);
  events.clear();
  const bool more = input_.feed(ctx);
  if (more) ctx.repaint->request();

  ctx.access.begin_frame();
  ctx.paint_callbacks.clear();
  ctx.cursor_icon = ImGuiMouseCursor_Arrow;
  ImGui::NewFrame();
  app.logic(ctx);
  app.update(ctx);
  ImGui::Render();
  ctx.access.end_frame();
  ++ctx.frame_nr;
  return more;
}

HeadlessWindow::HeadlessWindow(renderer::Extent size_px, std::unique_ptr<AppInterface> (*make)(Context&))
    : size_(size_px) {
  ctx_.make_current();
  install_key_map(ImGui::GetIO());
  if (make != nullptr) app_ = make(ctx_);
}

HeadlessWindow::~HeadlessWindow() {
  app_.reset();
}

void HeadlessWindow::set_app(std::unique_ptr<AppInterface> app) {
  app_ = std::move(app);
}

bool HeadlessWindow::frame(float dt) {
  return core_.run(ctx_, *app_, events_, size_, dt);
}

void HeadlessWindow::frames_until_idle(int limit) {
  for (int i = 0; i < limit; ++i) {
    if (!frame() && events_.empty()) break;
  }
  frame();
}

ImDrawData* HeadlessWindow::draw_data() const {
  ImGui::SetCurrentContext(ctx_.imgui);
  return ImGui::GetDrawData();
}

void HeadlessWindow::move_to(ImVec2 p) {
  const float ppp = ctx_.pixels_per_point();
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = static_cast<Sint32>(p.x * ppp);
  e.motion.y = static_cast<Sint32>(p.y * ppp);
  push(e);
}

void HeadlessWindow::click(ImVec2 p) {
  const float ppp = ctx_.pixels_per_point();
  move_to(p);
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = static_cast<Sint32>(p.x * ppp);
  e.button.y = static_cast<Sint32>(p.y * ppp);
  push(e);
  e.type = SDL_MOUSEBUTTONUP;
  push(e);
}

void HeadlessWindow::type(std::string_view text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::size_t n = std::min(text.size(), sizeof e.text.text - 1);
  std::memcpy(e.text.text, text.data(), n);
  e.text.text[n] = '\0';
  push(e);
}

void HeadlessWindow::key(int scancode, unsigned mods) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  e.key.keysym.mod = static_cast<Uint16>(mods);
  push(e);
  e.type = SDL_KEYUP;
  push(e);
}

}  // namespace zorvane::ui::framework
