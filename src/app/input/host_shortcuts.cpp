#include "app/input/host_shortcuts.hpp"

#include <mutex>
#include <utility>

namespace zorvane::input {
namespace {

struct ShortcutList {
  std::mutex mutex;
  std::vector<ShortcutCombo> combinations;
};

ShortcutList& shortcut_list() {
  static ShortcutList list;
  return list;
}

}  // namespace

void set_host_shortcut_list(std::vector<ShortcutCombo> combinations) {
  auto& list = shortcut_list();
  std::lock_guard lock(list.mutex);
  list.combinations = std::move(combinations);
}

std::vector<ShortcutCombo> host_shortcut_list() {
  auto& list = shortcut_list();
  std::lock_guard lock(list.mutex);
  return list.combinations;
}

}  // namespace zorvane::input
