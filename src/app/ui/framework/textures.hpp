#pragma once
// The window's textures as the GUI toolkit sees them: named images with their sampling options, each alive while
// a handle to it exists, and the per-frame list of changes the painter applies. Managed ids are this manager's,
// user ids the renderer's (video textures registered with it); both ride in `ImTextureID`.
#include <imgui.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "renderer/renderer.hpp"

namespace zorvane::ui::framework {

// The id in `ImTextureID`: never null, the kind in the low bit.
ImTextureID to_imgui_texture(renderer::TextureId id);
renderer::TextureId from_imgui_texture(ImTextureID id);

// Straight-alpha RGBA8 rows made premultiplied, as the renderer's images are.
renderer::ColorImage premultiplied_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

struct TextureMeta {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  renderer::TextureOptions options;
};

class TextureManager;

// Keeps one managed texture alive; the last copy's release frees it.
class TextureHandle {
 public:
  TextureHandle() = default;
  renderer::TextureId id() const;
  ImTextureID imgui_id() const { return to_imgui_texture(id()); }
  ImVec2 size() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class TextureManager;
  struct State;
  std::shared_ptr<State> state_;
};

class TextureManager {
 public:
  TextureManager();
  ~TextureManager();
  TextureManager(const TextureManager&) = delete;
  TextureManager& operator=(const TextureManager&) = delete;

  // A new texture of `image` (premultiplied).
  TextureHandle load(std::string name, renderer::ColorImage image, renderer::TextureOptions options = {});
  // Replaces the whole image of a texture.
  void set(const TextureHandle& handle, renderer::ColorImage image);
  // The font atlas, always managed id 0, kept for the run.
  void set_font_atlas(renderer::ColorImage image);

  // This frame's changes (sets in order, then frees); the list starts empty again.
  renderer::TexturesDelta take_delta();
  const renderer::TexturesDelta& pending() const;
  const std::map<std::uint64_t, TextureMeta>& textures() const;

  // The state handles keep a weak link to.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zorvane::ui::framework
