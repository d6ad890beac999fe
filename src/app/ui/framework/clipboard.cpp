#include "app/ui/framework/clipboard.hpp"

namespace zorvane::ui::framework {

namespace {

ImGuiID clipboard_id() {
  static const ImGuiID id = Memory::id_of("clipboard-text");
  return id;
}

}  // namespace

void copy_to_clipboard(Context& ctx, std::string text) {
  ctx.memory.insert_temp(clipboard_id(), std::move(text));
}

std::optional<std::string> take_clipboard_text(Context& ctx) {
  const auto* text = ctx.memory.get_temp<std::string>(clipboard_id());
  if (text == nullptr) return std::nullopt;
  std::string out = *text;
  ctx.memory.remove_temp<std::string>(clipboard_id());
  return out;
}

}  // namespace zorvane::ui::framework
