#include "app/ui/framework/textures.hpp"

#include <set>

namespace zorvane::ui::framework {

struct TextureManager::Shared {
  std::uint64_t next_id = 1;
  renderer::TexturesDelta delta;
  std::map<std::uint64_t, TextureMeta> meta;
  // Ids whose creation has gone out in a delta.
  std::set<std::uint64_t> sent;

  void release(std::uint64_t id) {
    meta.erase(id);
    const auto tid = renderer::TextureId::managed(id);
    // A texture made and dropped in one frame never reaches the renderer.
    for (auto it = delta.set.begin(); it != delta.set.end();) {
      if (it->first == tid) {
        it = delta.set.erase(it);
      } else {
        ++it;
      }
    }
    if (sent.erase(id) != 0) delta.free.push_back(tid);
  }
};

struct TextureHandle::State {
  std::weak_ptr<TextureManager::Shared> owner;
  std::uint64_t id = 0;
  ImVec2 size;
  ~State() {
    if (auto shared = owner.lock()) shared->release(id);
  }
};

ImTextureID to_imgui_texture(renderer::TextureId id) {
  const std::uintptr_t user = id.kind == renderer::TextureId::Kind::User ? 1 : 0;
  return reinterpret_cast<ImTextureID>(((static_cast<std::uintptr_t>(id.value) + 1) << 1) | user);
}

renderer::TextureId from_imgui_texture(ImTextureID id) {
  const auto bits = reinterpret_cast<std::uintptr_t>(id);
  const std::uint64_t value = (bits >> 1) - 1;
  return (bits & 1) != 0 ? renderer::TextureId::user(value) : renderer::TextureId::managed(value);
}

renderer::ColorImage premultiplied_image(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> rgba) {
  renderer::ColorImage image{width, height, {}};
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i + 3 < image.pixels.size() && i + 3 < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    image.pixels[i] = static_cast<std::uint8_t>((rgba[i] * a + 127) / 255);
    image.pixels[i + 1] = static_cast<std::uint8_t>((rgba[i + 1] * a + 127) / 255);
    image.pixels[i + 2] = static_cast<std::uint8_t>((rgba[i + 2] * a + 127) / 255);
    image.pixels[i + 3] = static_cast<std::uint8_t>(a);
  }
  return image;
}

renderer::TextureId TextureHandle::id() const {
  return renderer::TextureId::managed(state_ ? state_->id : 0);
}

ImVec2 TextureHandle::size() const {
  return state_ ? state_->size : ImVec2{};
}

TextureManager::TextureManager() : shared_(std::make_shared<Shared>()) {}
TextureManager::~TextureManager() = default;

TextureHandle TextureManager::load(std::string name, renderer::ColorImage image, renderer::TextureOptions options) {
  const std::uint64_t id = shared_->next_id++;
  TextureHandle handle;
  handle.state_ = std::make_shared<TextureHandle::State>();
  handle.state_->owner = shared_;
  handle.state_->id = id;
  handle.state_->size = ImVec2(static_cast<float>(image.width), static_cast<float>(image.height));
  shared_->meta[id] = TextureMeta{std::move(name), image.width, image.height, options};
  shared_->delta.set.emplace_back(
      renderer::TextureId::managed(id),
      renderer::ImageDelta{std::make_shared<renderer::ColorImage>(std::move(image)), options, std::nullopt});
  return handle;
}

void TextureManager::set(const TextureHandle& handle, renderer::ColorImage image) {
  if (!handle) return;
  auto& meta = shared_->meta[handle.state_->id];
  meta.width = image.width;
  meta.height = image.height;
  handle.state_->size = ImVec2(static_cast<float>(image.width), static_cast<float>(image.height));
  shared_->delta.set.emplace_back(
      handle.id(),
      renderer::ImageDelta{std::make_shared<renderer::ColorImage>(std::move(image)), meta.options, std::nullopt});
}

void TextureManager::set_font_atlas(renderer::ColorImage image) {
  auto& meta = shared_->meta[0];
  meta.name = "font";
  meta.width = image.width;
  meta.height = image.height;
  meta.options = renderer::TextureOptions{renderer::TextureFilter::Linear, renderer::TextureFilter::Linear,
                                          renderer::TextureWrapMode::ClampToEdge, std::nullopt};
  shared_->delta.set.emplace_back(
      renderer::TextureId::managed(0),
      renderer::ImageDelta{std::make_shared<renderer::ColorImage>(std::move(image)), meta.options, std::nullopt});
}

renderer::TexturesDelta TextureManager::take_delta() {
  for (const auto& [id, delta] : shared_->delta.set)
    shared_->sent.insert(id.value);
  return std::exchange(shared_->delta, {});
}

const renderer::TexturesDelta& TextureManager::pending() const {
  return shared_->delta;
}

const std::map<std::uint64_t, TextureMeta>& TextureManager::textures() const {
  return shared_->meta;
}

}  // namespace zorvane::ui::framework
