#include "app/ui/remote_cursor.hpp"

#include <png.h>

#include <cstring>
#include <limits>

#include "app/runtime/logging.hpp"

namespace zorvane::ui {

namespace {
constexpr std::string_view kTarget = "zorvane_app::ui";
constexpr png_alloc_size_t kMemoryLimit = 64ull * 1024 * 1024;

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->bytes.size() - r->at < n) png_error(png, "short");
  std::memcpy(out, r->bytes.data() + r->at, n);
  r->at += n;
}

void quiet(png_structp, png_const_charp) {}
}  // namespace

std::optional<CursorPixels> decode_cursor_png(std::span<const std::uint8_t> data) {
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  Reader reader{data, 0};
  // Everything libpng may jump over is made before the jump point and holds no destructor-bearing state
  // created after it.
  auto* out = new CursorPixels();
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete out;
    return std::nullopt;
  }
  png_set_chunk_malloc_max(png, kMemoryLimit);
  png_set_read_fn(png, &reader, read_bytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width == 0 || height == 0 || width > kMaxCursorSide || height > kMaxCursorSide) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete out;
    return std::nullopt;
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_read_update_info(png, info);
  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  if (color_type != PNG_COLOR_TYPE_RGBA || bit_depth != 8) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete out;
    runtime::log_event(kTarget, spdlog::level::debug, "cursor PNG not RGBA8",
                       runtime::kv("info.color_type", color_type), runtime::kv("info.bit_depth", bit_depth));
    return std::nullopt;
  }
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  if (row_bytes < std::size_t{width} * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete out;
    return std::nullopt;
  }
  out->width = width;
  out->height = height;
  out->rgba.assign(row_bytes * height, 0);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = out->rgba.data() + row_bytes * y;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  CursorPixels result = std::move(*out);
  delete out;
  // Rows tight: a row is exactly width × 4 bytes for RGBA8.
  result.rgba.resize(std::size_t{width} * height * 4);
  return result;
}

std::optional<ImTextureID> RemoteCursors::texture(framework::Context& ctx, std::uint64_t member,
                                                  const protocol::control::CursorShape& shape) {
  if (auto found = entries_.find(member); found != entries_.end() && found->second.serial == shape.serial)
    return found->second.texture.imgui_id();
  if (auto failed = failed_.find(member); failed != failed_.end() && failed->second == shape.serial)
    return std::nullopt;
  ++decodes_;
  auto pixels = decode_cursor_png(shape.png);
  if (!pixels) {
    failed_[member] = shape.serial;
    return std::nullopt;
  }
  failed_.erase(member);
  renderer::TextureOptions options;
  options.magnification = renderer::TextureFilter::Nearest;
  options.minification = renderer::TextureFilter::Nearest;
  options.wrap_mode = renderer::TextureWrapMode::ClampToEdge;
  auto handle = ctx.textures.load(fmt::format("cursor-{}", member),
                                  framework::premultiplied_image(pixels->width, pixels->height, pixels->rgba), options);
  entries_[member] = Entry{shape.serial, handle};
  return handle.imgui_id();
}

void RemoteCursors::erase(std::uint64_t member) {
  entries_.erase(member);
  failed_.erase(member);
}

}  // namespace zorvane::ui
