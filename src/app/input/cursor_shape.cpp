#include "app/input/cursor_shape.hpp"

#include <png.h>

#include <algorithm>

#include "protocol/control.hpp"

namespace zorvane::input::cursor {

namespace {

struct PngOutput {
  std::vector<std::uint8_t> bytes;
  std::size_t max_len = 0;
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
  // Over the limit the PNG is of no use; stopping saves deflating the rest of a noisy image.
  if (out->bytes.size() + length > out->max_len) png_error(png, "too long");
  bool failed = false;
  try {
    out->bytes.insert(out->bytes.end(), data, data + length);
  } catch (...) {
    failed = true;
  }
  if (failed) png_error(png, "out of memory");
}

void flush_bytes(png_structp) {}

[[noreturn]] void fail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

}  // namespace

std::vector<std::uint8_t> straight_rgba(std::span<const std::uint32_t> argb, std::size_t count) {
  std::vector<std::uint8_t> out;
  out.reserve(count * 4);
  for (std::size_t i = 0; i < count && i < argb.size(); ++i) {
    const std::uint32_t p = argb[i];
    const std::uint32_t a = p >> 24;
    std::uint32_t c[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
    for (auto& v : c) {
      // A component above its alpha is not premultiplied data; it is kept at full intensity.
      if (a == 0) {
        v = 0;
      } else if (a != 255) {
        v = std::min<std::uint32_t>(v * 255 / a, 255);
      }
      out.push_back(static_cast<std::uint8_t>(v));
    }
    out.push_back(static_cast<std::uint8_t>(a));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                    std::uint32_t height, std::size_t max_len) {
  if (width == 0 || height == 0 || rgba.size() < std::size_t{width} * height * 4) return std::nullopt;
  PngOutput out;
  out.max_len = max_len;
  out.bytes.reserve(std::size_t{width} * height + 64);
  std::vector<png_bytep> rows(height);
  for (std::uint32_t r = 0; r < height; ++r)
    rows[r] = const_cast<png_bytep>(rgba.data() + std::size_t{r} * width * 4);

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, ignore_warning);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  // Nothing with a destructor is made between here and the last libpng call: an error jumps back here.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, write_bytes, flush_bytes);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(out.bytes);
}

std::optional<std::vector<std::uint8_t>> cursor_png(const CursorImage& image) {
  if (image.width < 1 || image.width > kMaxCursorSide || image.height < 1 || image.height > kMaxCursorSide)
    return std::nullopt;
  const std::size_t count = std::size_t{image.width} * image.height;
  if (image.pixels.size() < count) return std::nullopt;
  return encode_png(straight_rgba(image.pixels, count), image.width, image.height, protocol::control::kMaxPngLen);
}

}  // namespace zorvane::input::cursor
