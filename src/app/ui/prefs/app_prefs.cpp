// What the application record does for the preferences window: applying a hotkey and the link handler.
#include <fmt/format.h>

#include "app/cli/desktop_entry.hpp"
#include "app/runtime/logging.hpp"
#include "app/ui/app.hpp"
#include "app/ui/prefs/prefs.hpp"

namespace zorvane::ui {

namespace {
constexpr std::string_view kTarget = "zorvane_app::ui";
constexpr std::string_view kAppliedToasts[] = {"Atalho do clipe aplicado", "Atalho de pânico aplicado",
                                               "Atalho de troca de monitor aplicado"};
}  // namespace

const std::string& App::hotkey_text(std::uint8_t slot) const {
  return slot == 0 ? settings.clip_hotkey_own : slot == 1 ? settings.panic_hotkey : settings.monitor_hotkey;
}

void App::apply_hotkey(std::uint8_t slot) {
  const auto text = prefs::trim(hotkey_entries[slot]);
  if (!hotkeys_) {
    hotkey_status[slot] = hotkeys_backend_enabled()
                              ? std::string("Atalhos globais indisponíveis neste computador")
                              : std::string(
                                    "Atalhos globais indisponíveis no Wayland: use uma sessão X11 ou os "
                                    "botões do app.");
    return;
  }
  if (auto refused = hotkeys_->register_slot(slot, text)) {
    hotkey_status[slot] = std::move(*refused);
    return;
  }
  auto& setting = slot == 0 ? settings.clip_hotkey_own : slot == 1 ? settings.panic_hotkey : settings.monitor_hotkey;
  setting = text;
  hotkey_entries[slot] = text;
  hotkey_status[slot].reset();
  push_toast(std::string(kAppliedToasts[slot]), ToastKind::Success);
}

void App::apply_link_registration() {
  if (settings.open_links_in_app) {
    auto exe = cli::registration_executable(desktop().appimage);
    if (!exe) {
      const auto text = fmt::format("{}", exe.error());
      runtime::log_event(kTarget, spdlog::level::warn, "registro do esquema zorvane://", runtime::kv("err", text));
      push_toast(fmt::format("executável desconhecido: {}", text), ToastKind::Error);
      return;
    }
    if (auto installed = cli::desktop_entry_install(*exe, desktop()); !installed) {
      const auto text = fmt::format("{}", installed.error());
      runtime::log_event(kTarget, spdlog::level::warn, "registro do esquema zorvane://", runtime::kv("err", text));
      push_toast(fmt::format("registro do esquema: {}", text), ToastKind::Error);
      return;
    }
    push_toast("Links do Discord abrem neste app", ToastKind::Success);
  } else if (auto removed = cli::url_scheme_unregister(desktop()); !removed) {
    const auto text = fmt::format("{}", removed.error());
    runtime::log_event(kTarget, spdlog::level::warn, "remoção do esquema zorvane://", runtime::kv("err", text));
    push_toast(fmt::format("registro do esquema: {}", text), ToastKind::Error);
  } else {
    push_toast("Links do Discord abrem no navegador", ToastKind::Info);
  }
}

}  // namespace zorvane::ui
