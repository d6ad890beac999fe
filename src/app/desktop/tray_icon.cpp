#include "app/desktop/tray_icon.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "app/cli/desktop_entry.hpp"
#include "app/runtime/atomic_file.hpp"
#include "app/runtime/logging.hpp"
#include "protocol/utf8.hpp"

namespace zorvane::tray {

namespace detail {
// Written at configure time from src/app/desktop/icons.
extern const std::uint8_t kIconPng64[];
extern const std::size_t kIconPng64Size;
extern const std::uint8_t kIconPng256[];
extern const std::size_t kIconPng256Size;
}  // namespace detail

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zorvane_app::tray";
// Far above any icon, low enough that a hostile header cannot ask for gigabytes.
constexpr png_uint_32 kMaxSide = 4096;

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  char message[256] = {};
};

void on_error(png_structp png, png_const_charp text) {
  auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", text != nullptr ? text : "PNG inválido");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (reader->bytes.size() - reader->at < length) png_error(png, "fim inesperado do PNG");
  std::memcpy(out, reader->bytes.data() + reader->at, length);
  reader->at += length;
}

enum class Stage { Ok, Header, Size, Body };

struct Decoded {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int colour = 0;
  std::size_t row_bytes = 0;
};

// libpng reports errors by longjmp: this function keeps only trivially destructible locals between setjmp and the
// calls that may jump, and the pixel buffer is sized and owned by the caller.
Stage run_decoder(Reader& reader, Decoded& out, std::vector<std::uint8_t>& pixels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
  if (png == nullptr) {
    std::snprintf(reader.message, sizeof reader.message, "sem memória para o PNG");
    return Stage::Header;
  }
  png_infop info = png_create_info_struct(png);
  png_bytep* volatile rows = nullptr;
  volatile Stage stage = Stage::Header;
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    Stage failed = stage;
    png_free(png, rows);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (reader.message[0] == '\0') std::snprintf(reader.message, sizeof reader.message, "PNG inválido");
    return failed;
  }
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_set_read_fn(png, &reader, on_read);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_read_update_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.colour = png_get_color_type(png, info);
  out.row_bytes = png_get_rowbytes(png, info);

  std::size_t total = 0;
  if (out.row_bytes == 0 || __builtin_mul_overflow(out.row_bytes, static_cast<std::size_t>(out.height), &total)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Stage::Size;
  }
  pixels.assign(total, 0);
  stage = Stage::Body;
  png_bytep* table = static_cast<png_bytep*>(png_malloc(png, sizeof(png_bytep) * out.height));
  rows = table;
  for (png_uint_32 y = 0; y < out.height; ++y)
    table[y] = pixels.data() + static_cast<std::size_t>(y) * out.row_bytes;
  png_read_image(png, table);
  png_free(png, table);
  png_destroy_read_struct(&png, &info, nullptr);
  return Stage::Ok;
}

}  // namespace

std::span<const std::uint8_t> icon_png_64() {
  return {detail::kIconPng64, detail::kIconPng64Size};
}

std::span<const std::uint8_t> icon_png_256() {
  return {detail::kIconPng256, detail::kIconPng256Size};
}

std::expected<DecodedIcon, std::string> decode_icon(std::span<const std::uint8_t> png) {
  Reader reader{png};
  Decoded info;
  std::vector<std::uint8_t> pixels;
  switch (run_decoder(reader, info, pixels)) {
    case Stage::Ok:
      break;
    case Stage::Size:
      return std::unexpected(std::string("ícone vazio"));
    case Stage::Header:
    case Stage::Body:
      return std::unexpected(std::string(reader.message));
  }

  DecodedIcon out;
  out.width = info.width;
  out.height = info.height;
  const std::size_t count = static_cast<std::size_t>(info.width) * info.height;
  out.rgba.resize(count * 4);
  auto put = [&](std::size_t i, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    out.rgba[i * 4] = r;
    out.rgba[i * 4 + 1] = g;
    out.rgba[i * 4 + 2] = b;
    out.rgba[i * 4 + 3] = a;
  };
  for (std::size_t y = 0; y < info.height; ++y) {
    const std::uint8_t* row = pixels.data() + y * info.row_bytes;
    for (std::size_t x = 0; x < info.width; ++x) {
      const std::size_t i = y * info.width + x;
      switch (info.colour) {
        case PNG_COLOR_TYPE_GRAY:
          put(i, row[x], row[x], row[x], 255);
          break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
          put(i, row[x * 2], row[x * 2], row[x * 2], row[x * 2 + 1]);
          break;
        case PNG_COLOR_TYPE_RGB:
          put(i, row[x * 3], row[x * 3 + 1], row[x * 3 + 2], 255);
          break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
          std::memcpy(&out.rgba[i * 4], row + x * 4, 4);
          break;
        default:
          return std::unexpected(std::string("paleta não expandida"));
      }
    }
  }
  return out;
}

std::optional<fs::path> user_data_dir(const runtime::DesktopEnv& desktop) {
  return cli::xdg_data_dir(desktop);
}

fs::path theme_icon_path(const fs::path& data_dir, unsigned size) {
  return data_dir / "icons" / "hicolor" / fmt::format("{}x{}", size, size) / "apps" / "zorvane-app.png";
}

void install_theme_icons(const runtime::DesktopEnv& desktop) {
  auto data = user_data_dir(desktop);
  if (!data) return;
  const std::pair<unsigned, std::span<const std::uint8_t>> sizes[] = {{64, icon_png_64()}, {256, icon_png_256()}};
  for (const auto& [size, bytes] : sizes) {
    fs::path file = theme_icon_path(*data, size);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) continue;
    (void)runtime::write_file_atomic(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                     {.temp = {}, .mode = 0644});
  }
  fs::path root = *data / "icons";
  if (!protocol::utf8::is_valid(root.native())) return;
  runtime::log_event(kTarget, spdlog::level::info, "bandeja: ícone instalado no tema do usuário",
                     runtime::kv("root", root));
}

}  // namespace zorvane::tray
