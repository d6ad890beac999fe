#include "app/media/layers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

namespace zorvane::capture {

namespace {

// Even, and never below 2 (a value under 4 becomes 2).
std::uint32_t even_at_least_2(std::uint64_t v) {
  std::uint64_t e = v & ~std::uint64_t{1};
  return e < 4 ? 2 : static_cast<std::uint32_t>(e);
}

struct Top {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The height before it was made even; it picks the ladder's rungs.
  std::uint32_t uneven_height = 0;
  std::uint32_t kbps = 0;
};

Top top_size(const settings::Preset& preset, std::uint32_t source_width, std::uint32_t source_height) {
  std::uint64_t w = std::max<std::uint32_t>(source_width, 2);
  std::uint64_t h = std::max<std::uint32_t>(source_height, 2);
  if (preset.height && *preset.height < h) {
    w = std::uint64_t{*preset.height} * w / h;
    h = *preset.height;
  }
  return Top{even_at_least_2(w), even_at_least_2(h), static_cast<std::uint32_t>(h),
             preset.kbps <= 100 ? 100 : preset.kbps};
}

std::uint32_t layer_kbps(std::uint64_t w, std::uint64_t h, const Top& top, std::uint32_t floor) {
  std::uint64_t share = h * top.kbps * w / (std::uint64_t{top.width} * top.height);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(top.kbps, std::max<std::uint64_t>(share, floor)));
}

std::vector<std::uint32_t> rungs(const Top& top) {
  if (top.uneven_height >= 2160) return {1440, 1080, 720};
  if (top.uneven_height >= 1440) return {1080, 720};
  if (top.uneven_height >= 1080) return {720, 480};
  if (top.height >= 482) return {480};
  return {};
}

}  // namespace

std::vector<Layer> layer_ladder(const settings::Preset& preset, std::uint32_t width, std::uint32_t height) {
  Top top = top_size(preset, width, height);
  std::vector<Layer> out{Layer{fmt::format("{}", top.height), top.width, top.height, top.kbps}};
  if (!preset.layers) return out;
  for (std::uint32_t r : rungs(top)) {
    std::uint64_t h = top.height;
    std::uint64_t w = top.width;
    if (r < top.height) {
      h = r;
      w = std::uint64_t{r} * top.width / top.height;
    }
    std::uint32_t ew = even_at_least_2(w);
    std::uint32_t eh = even_at_least_2(h);
    std::uint32_t kbps = layer_kbps(ew, eh, top, r >= 720 ? 1500 : 1000);
    out.push_back(Layer{fmt::format("{}", eh), ew, eh, kbps});
  }
  return out;
}

std::expected<std::vector<Layer>, std::string> rescale_topology(const std::vector<Layer>& layers, std::uint32_t width,
                                                                std::uint32_t height, const settings::Preset& preset) {
  if (layers.empty()) return std::unexpected(std::string("Topologia de captura vazia"));
  std::uint32_t t = layers.front().height;
  bool invalid = t <= 1 || std::any_of(layers.begin(), layers.end(),
                                       [t](const Layer& l) { return l.height <= 1 || l.height > t; });
  if (invalid) return std::unexpected(std::string("Topologia de captura inválida"));

  Top top = top_size(preset, width, height);
  std::vector<Layer> out;
  out.reserve(layers.size());
  for (const Layer& layer : layers) {
    std::uint64_t h = (std::uint64_t{top.height} * layer.height / t) & ~std::uint64_t{1};
    if (h < 3) h = 2;
    std::uint64_t w = top.width;
    if (h >= top.height) {
      h = top.height;
    } else {
      w = even_at_least_2(h * top.width / top.height);
    }
    std::uint32_t kbps = layer_kbps(w, h, top, h < 720 ? 1000 : 1500);
    out.push_back(Layer{layer.rid, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), kbps});
  }
  return out;
}

std::string rate_text(std::uint32_t kbps) {
  double mbps = kbps / 1000.0;
  if (mbps < 10.0) return fmt::format("{:.1f} Mb/s", mbps);
  return fmt::format("{} Mb/s", mbps);
}

std::string layer_label(const Layer& layer) {
  return fmt::format("{}p {}", layer.height, rate_text(layer.kbps));
}

}  // namespace zorvane::capture
