// The per-run entries the screens keep in the element memory, by their fixed id texts.
#include "app/ui/screens.hpp"

namespace zorvane::ui {

namespace {

template <class T>
std::optional<T> temp(framework::Context& ctx, std::string_view text) {
  const auto* value = ctx.memory.get_temp<T>(framework::Memory::id_of(text));
  return value != nullptr ? std::optional<T>(*value) : std::nullopt;
}

}  // namespace

std::optional<bool> memory_flag(framework::Context& ctx, ImGuiID id) {
  const auto* value = ctx.memory.get_temp<bool>(id);
  return value != nullptr ? std::optional<bool>(*value) : std::nullopt;
}

std::optional<bool> stats_sheet_expanded(framework::Context& ctx) {
  return temp<bool>(ctx, "stats-sheet-expanded");
}

std::optional<bool> transmit_was_open(framework::Context& ctx) {
  return temp<bool>(ctx, "transmit-open");
}

std::optional<ImGuiID> transmit_opener(framework::Context& ctx) {
  return temp<ImGuiID>(ctx, "transmit-opener");
}

bool take_restore_focus(framework::Context& ctx) {
  const ImGuiID id = framework::Memory::id_of("transmit-restore-focus");
  if (ctx.memory.get_temp<ImGuiID>(id) == nullptr) return false;
  ctx.memory.remove_temp<ImGuiID>(id);
  return true;
}

}  // namespace zorvane::ui
