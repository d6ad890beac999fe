#include "app/ui/text_fit.hpp"

#include "app/ui/describe.hpp"

namespace zorvane::ui {
namespace {

bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    n += continuation(c) ? 0 : 1;
  return n;
}

}  // namespace

std::string fit_text(ImFont* font, float size, std::string_view text, float width, std::size_t keep) {
  if (text_width(font, size, text) <= width || code_points(text) <= keep) return std::string(text);
  std::string cut(text);
  std::size_t left = code_points(cut);
  while (left > keep) {
    std::size_t end = cut.size() - 1;
    while (end > 0 && continuation(cut[end]))
      --end;
    cut.resize(end);
    --left;
    if (text_width(font, size, cut + "…") <= width) break;
  }
  return cut + "…";
}

}  // namespace zorvane::ui
