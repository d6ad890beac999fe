#include "app/ui/mixer/glyphs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/ui/framework/context.hpp"
#include "app/ui/framework/textures.hpp"

namespace zorvane::ui::mixer {
namespace {

struct P {
  float x, y;
};

float segment_distance(P p, P a, P b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}
bool stroke(P p, P a, P b, float width) {
  return segment_distance(p, a, b) <= width / 2;
}
bool box(P p, float x0, float y0, float x1, float y1) {
  return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1;
}
bool disc(P p, P c, float r) {
  return std::hypot(p.x - c.x, p.y - c.y) <= r;
}
// A ring between `r - w/2` and `r + w/2` within the angles (degrees, 0 to the right, growing downwards).
bool arc(P p, P c, float r, float w, float from, float to) {
  const float d = std::hypot(p.x - c.x, p.y - c.y);
  if (std::abs(d - r) > w / 2) return false;
  float angle = std::atan2(p.y - c.y, p.x - c.x) * 180.0f / 3.14159265f;
  if (angle < from) angle += 360;
  return angle >= from && angle <= to;
}
bool triangle(P p, P a, P b, P c) {
  const auto side = [](P p1, P p2, P p3) { return (p1.x - p3.x) * (p2.y - p3.y) - (p2.x - p3.x) * (p1.y - p3.y); };
  const float d1 = side(p, a, b), d2 = side(p, b, c), d3 = side(p, c, a);
  const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
  const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
  return !(negative && positive);
}
bool speaker(P p) {
  return box(p, 0.14f, 0.38f, 0.3f, 0.62f) || triangle(p, {0.3f, 0.38f}, {0.5f, 0.18f}, {0.5f, 0.82f}) ||
         triangle(p, {0.3f, 0.38f}, {0.5f, 0.82f}, {0.3f, 0.62f});
}

struct Shape {
  std::string_view name;
  std::uint32_t edge;
  std::uint32_t colour;
  std::function<bool(P)> inside;
};

const std::array<Shape, 7>& shapes() {
  static const std::array<Shape, 7> table{{
      {"check", 48, 0x003824,
       [](P p) { return stroke(p, {0.2f, 0.52f}, {0.42f, 0.74f}, 0.13f) || stroke(p, {0.42f, 0.74f}, {0.8f, 0.3f}, 0.13f); }},
      {"close", 60, 0xC2C6D6,
       [](P p) { return stroke(p, {0.26f, 0.26f}, {0.74f, 0.74f}, 0.09f) || stroke(p, {0.74f, 0.26f}, {0.26f, 0.74f}, 0.09f); }},
      {"volume_up", 54, 0xADC6FF,
       [](P p) {
         return speaker(p) || arc(p, {0.5f, 0.5f}, 0.14f, 0.07f, -55, 55) || arc(p, {0.5f, 0.5f}, 0.3f, 0.07f, -55, 55);
       }},
      {"volume_off", 48, 0xFFB3AD,
       [](P p) {
         return speaker(p) || stroke(p, {0.6f, 0.38f}, {0.84f, 0.62f}, 0.08f) ||
                stroke(p, {0.84f, 0.38f}, {0.6f, 0.62f}, 0.08f);
       }},
      {"headphones", 48, 0x4EDEA3,
       [](P p) {
         return arc(p, {0.5f, 0.56f}, 0.32f, 0.08f, 180, 360) || box(p, 0.14f, 0.54f, 0.3f, 0.84f) ||
                box(p, 0.7f, 0.54f, 0.86f, 0.84f);
       }},
      {"graphic_eq", 72, 0xADC6FF,
       [](P p) {
         constexpr std::array<std::array<float, 2>, 5> bars{{{0.2f, 0.18f}, {0.35f, 0.3f}, {0.5f, 0.12f},
                                                            {0.65f, 0.26f}, {0.8f, 0.2f}}};
         for (const auto& [x, half] : bars)
           if (stroke(p, {x, 0.5f - half}, {x, 0.5f + half}, 0.08f)) return true;
         return false;
       }},
      {"instant_mix", 72, 0xADC6FF,
       [](P p) {
         constexpr std::array<std::array<float, 2>, 3> sliders{{{0.28f, 0.36f}, {0.5f, 0.64f}, {0.72f, 0.44f}}};
         for (const auto& [x, knob] : sliders)
           if (stroke(p, {x, 0.16f}, {x, 0.84f}, 0.05f) || disc(p, {x, knob}, 0.085f)) return true;
         return false;
       }},
  }};
  return table;
}

const Shape* find(std::string_view name) {
  for (const auto& shape : shapes())
    if (shape.name == name) return &shape;
  return nullptr;
}

// 4 × 4 samples per pixel give the edges their coverage.
std::vector<std::uint8_t> rasterise(const Shape& shape) {
  const std::uint32_t n = shape.edge;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(n) * n * 4);
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          hits += shape.inside({(static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / 4) / static_cast<float>(n),
                                (static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / 4) / static_cast<float>(n)})
                      ? 1
                      : 0;
      std::uint8_t* px = &rgba[(static_cast<std::size_t>(y) * n + x) * 4];
      px[0] = static_cast<std::uint8_t>(shape.colour >> 16);
      px[1] = static_cast<std::uint8_t>(shape.colour >> 8);
      px[2] = static_cast<std::uint8_t>(shape.colour);
      px[3] = static_cast<std::uint8_t>(hits * 255 / 16);
    }
  }
  return rgba;
}

}  // namespace

std::uint32_t glyph_edge(std::string_view name) {
  const Shape* shape = find(name);
  return shape != nullptr ? shape->edge : 0;
}

std::uint32_t glyph_colour(std::string_view name) {
  const Shape* shape = find(name);
  return shape != nullptr ? shape->colour : 0;
}

std::span<const std::uint8_t> glyph_pixels(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::vector<std::uint8_t>, std::less<>> drawn;
  const Shape* shape = find(name);
  if (shape == nullptr) return {};
  std::lock_guard lock(mutex);
  auto it = drawn.find(name);
  if (it == drawn.end()) it = drawn.emplace(std::string(name), rasterise(*shape)).first;
  return it->second;
}

void paint_glyph(std::string_view name, const ImRect& rect) {
  const auto pixels = glyph_pixels(name);
  if (pixels.empty()) return;
  auto* ctx = framework::Context::current();
  if (ctx == nullptr) return;
  const std::string key = "mixer-glyph" + std::string(name);
  const ImGuiID id = ImHashStr(key.c_str());
  const auto* cached = ctx->memory.get_temp<framework::TextureHandle>(id);
  if (cached == nullptr) {
    renderer::TextureOptions options;
    options.magnification = renderer::TextureFilter::Linear;
    options.minification = renderer::TextureFilter::Linear;
    options.wrap_mode = renderer::TextureWrapMode::ClampToEdge;
    const std::uint32_t edge = glyph_edge(name);
    auto handle = ctx->textures.load(std::string(name), framework::premultiplied_image(edge, edge, pixels), options);
    ctx->memory.insert_temp(id, handle);
    cached = ctx->memory.get_temp<framework::TextureHandle>(id);
  }
  ImGui::GetWindowDrawList()->AddImage(cached->imgui_id(), rect.Min, rect.Max, ImVec2(0, 0), ImVec2(1, 1),
                                       IM_COL32_WHITE);
}

}  // namespace zorvane::ui::mixer
