#include "app/desktop/hotkeys.hpp"

#include <fmt/format.h>

#include "app/cli/text.hpp"
#include "app/runtime/logging.hpp"

namespace zorvane::hotkeys {
namespace {

constexpr std::string_view kTarget = "zorvane_app::hotkeys";
using spdlog::level::info;
using spdlog::level::warn;

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

session::SessionCommand command_for(HotkeyAction action) {
  switch (action) {
    case HotkeyAction::Clip:
      return session::command::SaveClip{};
    case HotkeyAction::Panic:
      return session::command::RevokeAllControl{};
    case HotkeyAction::Monitor:
      return session::command::SwitchMonitor{1};
  }
  return session::command::RevokeAllControl{};
}

bool backend_enabled(const runtime::DesktopEnv& env) {
  const bool x11 = runtime::is_set_not_empty(env.display);
  if (env.hotkeys == "off") return false;
  if (env.hotkeys == "x11") return x11;
  return x11 && !runtime::is_set_not_empty(env.wayland_display);
}

bool is_terminal_switch(std::string_view text) {
  bool ctrl = false;
  bool alt = false;
  bool other = false;
  std::string key;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    std::string part =
        upper_ascii(cli::trim_white_space(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (part == "CTRL" || part == "CONTROL") {
      ctrl = true;
    } else if (part == "ALT" || part == "OPTION") {
      alt = true;
    } else if (part == "SHIFT" || part == "SUPER" || part == "WIN" || part == "CMD" || part == "COMMAND" ||
               part == "META") {
      other = true;
    } else {
      key = part;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!ctrl || !alt || other || key.size() < 2 || key[0] != 'F') return false;
  unsigned number = 0;
  for (std::size_t i = 1; i < key.size(); ++i) {
    if (key[i] < '0' || key[i] > '9') return false;
    number = number * 10 + static_cast<unsigned>(key[i] - '0');
    if (number > 12) return false;
  }
  return number >= 1;
}

std::string sanitize(std::string_view text, std::string_view default_text) {
  if (!is_terminal_switch(text)) return std::string(text);
  runtime::log_event(kTarget, info, "atalho troca de terminal no Linux: usando o padrão", runtime::kv("text", text),
                     runtime::kv("default", default_text));
  return std::string(default_text);
}

void set_reserved_combos(std::vector<HotkeyCombo> combos) {
  input::set_host_shortcut_list(std::move(combos));
}

std::optional<HotkeyCombo> reserved_combo(const Accelerator& a) {
  if (a.key->scancode == 0) return std::nullopt;
  HotkeyCombo combo;
  combo.control = (a.modifiers & kControl) != 0;
  combo.alt = (a.modifiers & kAlt) != 0;
  combo.shift = (a.modifiers & kShift) != 0;
  combo.super = (a.modifiers & kMeta) != 0;
  combo.scancode = a.key->scancode;
  combo.extended = a.key->extended;
  return combo;
}

Hotkeys::Hotkeys(std::unique_ptr<x11::GrabManager> manager, std::shared_ptr<Ids> ids)
    : manager_(std::move(manager)), ids_(std::move(ids)) {}

std::expected<Hotkeys, std::string> Hotkeys::start(runtime::Sender<session::SessionCommand> commands,
                                                   x11::GrabOptions options) {
  auto ids = std::make_shared<Ids>();
  for (auto& id : *ids)
    id.store(0);
  auto handler = [ids, commands = std::move(commands)](std::uint32_t id, bool pressed) {
    if (!pressed || id == 0) return;
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      if ((*ids)[slot].load(std::memory_order_relaxed) != id) continue;
      if (!commands.try_send(command_for(static_cast<HotkeyAction>(slot)))) {
        runtime::log_event(kTarget, warn, "sessão ocupada: atalho descartado");
      }
      return;
    }
  };
  auto manager = x11::GrabManager::create(std::move(handler), options);
  if (!manager) {
    runtime::log_event(kTarget, warn, "gerenciador de atalhos globais", runtime::kv("err", manager.error()));
    return std::unexpected(std::string("Atalhos globais indisponíveis neste computador"));
  }
  return Hotkeys(std::move(*manager), std::move(ids));
}

std::expected<void, std::string> Hotkeys::register_hotkey(std::size_t slot, std::string_view raw) {
  std::string text(cli::trim_white_space(raw));
  if (slot >= kSlots) return std::unexpected(fmt::format("atalho {} não existe", slot));
  if (is_terminal_switch(text)) {
    return std::unexpected(fmt::format(
        "No Linux, \"{}\" troca de terminal virtual: acrescente Shift (por exemplo Ctrl+Alt+Shift+F10)", text));
  }
  auto parsed = parse_accelerator(text);
  if (!parsed) {
    runtime::log_event(kTarget, info, "atalho inválido", runtime::kv("err", parsed.error()), runtime::kv("text", text));
    return std::unexpected(fmt::format("Atalho \"{}\" inválido", text));
  }
  bool removed = false;
  if (keys_[slot]) {
    if (auto released = manager_->ungrab(*keys_[slot]); !released) {
      runtime::log_event(kTarget, warn, "atalho anterior não liberado", runtime::kv("err", released.error()));
    } else {
      removed = true;
    }
  }
  if (auto grabbed = manager_->grab(*parsed); !grabbed) {
    runtime::log_event(kTarget, warn, "atalho não registrado", runtime::kv("err", grabbed.error()),
                       runtime::kv("text", text));
    if (removed) {
      if (auto back = manager_->grab(*keys_[slot]); !back) {
        runtime::log_event(kTarget, warn, "atalho anterior não voltou", runtime::kv("err", back.error()));
      }
    }
    return std::unexpected(
        fmt::format("Atalho \"{}\" não registrado: outro programa pode estar usando essa combinação", text));
  }
  keys_[slot] = *parsed;
  texts_[slot] = text;
  (*ids_)[slot].store(parsed->id());
  publish_reserved();
  return {};
}

void Hotkeys::publish_reserved() const {
  std::vector<HotkeyCombo> combos;
  for (const auto& text : texts_) {
    if (!text) continue;
    auto parsed = parse_accelerator(*text);
    std::optional<HotkeyCombo> combo = parsed ? reserved_combo(*parsed) : std::nullopt;
    if (combo) {
      combos.push_back(*combo);
    } else {
      runtime::log_event(kTarget, warn, "atalho global sem tecla mapeada no X11: o controle remoto pode acioná-lo",
                         runtime::kv("text", *text));
    }
  }
  set_reserved_combos(std::move(combos));
}

}  // namespace zorvane::hotkeys
