// Each row's control: switches, chips, combo boxes and fields bound to `Settings`, and the rows that do more
// (updates, the monitor picker, the idle timeout, the uinput status, the folder buttons).
#include <fcntl.h>
#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "app/cli/open_url.hpp"
#include "app/diag/latency_trace.hpp"
#include "app/diag/logfile.hpp"
#include "app/runtime/logging.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/prefs/prefs.hpp"
#include "app/ui/prefs/row_controls.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/widgets.hpp"
#include "base/overloaded.hpp"

namespace zorvane::ui {

namespace {
constexpr std::string_view kTarget = "zorvane_app::ui::prefs";
}  // namespace

std::string fullscreen_monitor_label(const settings::FullscreenMonitor& monitor) {
  if (std::holds_alternative<settings::fullscreen::Primary>(monitor)) return "Monitor principal";
  if (std::holds_alternative<settings::fullscreen::Window>(monitor)) return "Onde a janela está";
  return std::get<settings::fullscreen::Chosen>(monitor).name;
}

void set_control_idle_minutes(framework::Context& ctx, std::uint32_t minutes) {
  ctx.memory.insert_persisted(framework::Memory::id_of("prefs-control-idle-minutes"), minutes);
}

std::string format_decimal_comma(float value) {
  auto text = fmt::format("{:.1f}%", value);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

namespace prefs {

namespace {

namespace w = theme::widgets;
using spdlog::level::warn;
using theme::Family;
using theme::Palette;

// The monitor list of the picker and the GUI time it was read.
struct MonitorCache {
  std::vector<capture::MonitorInfo> monitors;
  double read_at = 0;
};

Response text_line(std::string_view s, float size, theme::Color32 colour) {
  return w::label(s, theme::TextStyle{size, Family::Proportional}, colour, false);
}

// A single-line text field; true when the text changed this frame.
bool text_field(std::string_view label, std::string& value, float width, const std::string& hint) {
  const Palette p = Palette::current();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 5));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, p.inset.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, p.border_strong.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, p.text.vec4());
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, p.text_faint.vec4());
  ImGui::SetNextItemWidth(width);
  const std::string id = fmt::format("##{}", label);
  Response r;
  r.changed =
      hint.empty() ? ImGui::InputText(id.c_str(), &value) : ImGui::InputTextWithHint(id.c_str(), hint.c_str(), &value);
  r.id = ImGui::GetItemID();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  r.enabled = layout_enabled();
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(3);
  describe_control(r, [&] {
    return ControlDescription{ControlRole::TextInput, r.enabled, std::nullopt, std::nullopt, std::string(label)};
  });
  return r.changed;
}

// A combo box of `items`; the index chosen this frame, if any.
std::optional<std::size_t> combo(const char* id, float width, const std::string& preview,
                                 const std::vector<std::string>& items, std::optional<std::size_t> selected) {
  std::optional<std::size_t> chosen;
  ImGui::SetNextItemWidth(width);
  const bool open = ImGui::BeginCombo(id, preview.c_str());
  Response box;
  box.id = ImGui::GetItemID();
  box.min = ImGui::GetItemRectMin();
  box.max = ImGui::GetItemRectMax();
  box.enabled = layout_enabled();
  if (open) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      const bool is_selected = selected == i;
      if (ImGui::Selectable(items[i].c_str(), is_selected)) chosen = i;
      Response item;
      item.id = ImGui::GetItemID();
      item.min = ImGui::GetItemRectMin();
      item.max = ImGui::GetItemRectMax();
      describe_control(item, [&] {
        return ControlDescription{ControlRole::Selectable, true, is_selected, std::nullopt, items[i]};
      });
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  describe_control(box, [&] {
    return ControlDescription{ControlRole::ComboBox, box.enabled, std::nullopt, std::nullopt, preview};
  });
  return chosen;
}

// Option chips on one line; true when one was chosen.
template <class T>
bool chips(T& bound, std::initializer_list<std::pair<T, std::string>> options) {
  bool changed = false;
  bool first = true;
  for (const auto& [value, label] : options) {
    if (!first) ImGui::SameLine(0, 6);
    first = false;
    changed |= w::option_chip(bound, value, label);
  }
  return changed;
}

bool switch_on(bool& value) {
  return w::toggle_switch(value).changed;
}

// Creates the folder (logging `create_warning` on failure unless it is empty) and hands it to the opener.
void open_folder(App& app, std::filesystem::path folder, std::string_view create_warning,
                 std::string_view open_warning) {
  std::error_code ec;
  // The opener takes only absolute paths the program made; a relative text is taken from the working folder.
  folder = std::filesystem::absolute(folder, ec);
  if (ec) {
    runtime::log_event(kTarget, warn, open_warning, runtime::kv("err", ec.message()));
    return;
  }
  std::filesystem::create_directories(folder, ec);
  if (ec && !create_warning.empty())
    runtime::log_event(kTarget, warn, create_warning, runtime::kv("err", ec.message()));
  if (auto opened = app.open_folder(folder); !opened) {
    runtime::log_event(kTarget, warn, open_warning, runtime::kv("err", opened.error().message()));
  }
}

void update_row(App& app) {
  const auto status = app.update_status;
  const auto view = update_row_view(status, app.can_replace_appimage());
  const Palette p = Palette::current();
  bool clicked = false;
  bool first = true;
  if (!view.text.empty()) {
    text_line(view.text, 12, p.text_muted);
    first = false;
  }
  if (view.progress) {
    if (!first) ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, p.primary.vec4());
    ImGui::PushStyleColor(ImGuiCol_FrameBg, p.inset.vec4());
    ImGui::ProgressBar(*view.progress, ImVec2(180, 16), "");
    ImGui::PopStyleColor(2);
    Response bar;
    bar.id = ImGui::GetItemID();
    bar.min = ImGui::GetItemRectMin();
    bar.max = ImGui::GetItemRectMax();
    describe_control(bar, [&] {
      return ControlDescription{ControlRole::Other, true, std::nullopt, static_cast<double>(*view.progress),
                                std::string("Baixando")};
    });
    first = false;
  }
  if (view.button) {
    if (!first) ImGui::SameLine();
    clicked = w::button(static_cast<w::ButtonVariant>(view.variant), true, *view.button).clicked;
  }
  if (!clicked) return;
  // One command, after the row is drawn.
  if (std::holds_alternative<update::status::Available>(status)) {
    app.request_update_install();
  } else if (const auto* downloaded = std::get_if<update::status::Downloaded>(&status)) {
    if (auto opened = app.open_folder(downloaded->path.parent_path()); !opened) {
      runtime::log_event(kTarget, warn, "não abriu a pasta da atualização",
                         runtime::kv("err", opened.error().message()));
    }
  } else if (std::holds_alternative<update::status::Staged>(status)) {
    app.request_update_restart();
  } else {
    app.request_update_check();
  }
}

void monitor_picker(App& app, framework::Context& ctx) {
  const ImGuiID cache_id = framework::Memory::id_of("prefs-monitors");
  const double now = ImGui::GetTime();
  const auto* cached = ctx.memory.get_temp<MonitorCache>(cache_id);
  if (cached == nullptr || now - cached->read_at >= 2.0 || now < cached->read_at) {
    ctx.memory.insert_temp(cache_id, MonitorCache{app.list_monitors(), now});
    cached = ctx.memory.get_temp<MonitorCache>(cache_id);
  }
  const auto& monitors = cached->monitors;
  std::vector<std::string> items = {fullscreen_monitor_label(settings::fullscreen::Primary{}),
                                    fullscreen_monitor_label(settings::fullscreen::Window{})};
  std::optional<std::size_t> selected;
  const auto& current = app.settings.fullscreen_monitor;
  if (std::holds_alternative<settings::fullscreen::Primary>(current)) selected = 0;
  if (std::holds_alternative<settings::fullscreen::Window>(current)) selected = 1;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    items.push_back(monitor_entry_label(i, monitors[i]));
    if (const auto* chosen = std::get_if<settings::fullscreen::Chosen>(&current);
        chosen != nullptr && chosen->device == monitors[i].device) {
      selected = i + 2;
    }
  }
  const auto picked = combo("##prefs-fullscreen-monitor", 240, fullscreen_monitor_label(current), items, selected);
  if (!picked) return;
  if (*picked == 0) {
    app.settings.fullscreen_monitor = settings::fullscreen::Primary{};
  } else if (*picked == 1) {
    app.settings.fullscreen_monitor = settings::fullscreen::Window{};
  } else {
    const auto& m = monitors[*picked - 2];
    app.settings.fullscreen_monitor = settings::fullscreen::Chosen{m.device, m.name, m.width, m.height};
  }
}

void idle_timeout(App& app, framework::Context& ctx) {
  const std::uint32_t minutes = control_idle_minutes(ctx).value_or(10);
  static constexpr std::uint32_t kChoices[] = {0, 5, 10, 30};
  std::vector<std::string> items;
  std::optional<std::size_t> selected;
  for (std::size_t i = 0; i < std::size(kChoices); ++i) {
    items.push_back(idle_minutes_label(kChoices[i]));
    if (kChoices[i] == minutes) selected = i;
  }
  const auto picked = combo("##prefs-control-idle", 120, idle_minutes_label(minutes), items, selected);
  if (!picked || kChoices[*picked] == minutes) return;
  set_control_idle_minutes(ctx, kChoices[*picked]);
  app.send_session_command(session::command::SetControlIdleLimit{kChoices[*picked] * 60});
}

void uinput_row(App& app) {
  const Palette p = Palette::current();
  if (uinput_usable(app.prefs_window.uinput_device)) {
    text_line("Disponível (/dev/uinput)", 12, p.success_text);
  } else {
    text_line("Sem acesso a /dev/uinput", 12, p.warning);
    text_line("Adicione seu usuário ao grupo input ou instale a regra udev do uinput.", 12, p.text_muted);
  }
}

void fixed_combo(std::string_view combination) {
  w::keycaps(combination);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(combination.size()), combination.data());
}

}  // namespace

std::string idle_minutes_label(std::uint32_t minutes) {
  return minutes == 0 ? std::string("Nunca") : fmt::format("{} min", minutes);
}

bool uinput_usable(const std::filesystem::path& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string monitor_entry_label(std::size_t index, const capture::MonitorInfo& m) {
  return fmt::format("{}: {} ({}×{}){}", index + 1, m.name, m.width, m.height, m.primary ? " · principal" : "");
}

UpdateRowView update_row_view(const update::UpdateStatus& status, bool can_self_update) {
  namespace st = update::status;
  UpdateRowView v;
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, st::Idle>) {
          v.button = "Verificar agora";
        } else if constexpr (std::is_same_v<T, st::Checking>) {
          v.text = "verificando…";
        } else if constexpr (std::is_same_v<T, st::UpToDate>) {
          v.text = "atualizado";
          v.button = "Verificar agora";
        } else if constexpr (std::is_same_v<T, st::Available>) {
          const auto kind = s.offer.kind == update::UpdateKind::Setup     ? "instalador completo"
                            : s.offer.kind == update::UpdateKind::AppOnly ? "só o app"
                                                                          : "AppImage";
          v.text = fmt::format("{:.1f} MB · {}", static_cast<double>(s.offer.artifact.size) / 1'000'000.0, kind);
          v.button = can_self_update ? fmt::format("Atualizar para {}", s.offer.version)
                                     : fmt::format("Baixar {}", s.offer.version);
          v.variant = 0;
        } else if constexpr (std::is_same_v<T, st::Downloading>) {
          const auto total = s.total == 0 ? std::uint64_t{1} : s.total;
          v.progress =
              std::clamp(static_cast<float>(static_cast<double>(s.done) / static_cast<double>(total)), 0.0f, 1.0f);
        } else if constexpr (std::is_same_v<T, st::Installing>) {
          v.text = "instalando… o app vai reabrir";
        } else if constexpr (std::is_same_v<T, st::Downloaded>) {
          v.text = fmt::format("{}, baixada: feche o app e abra o novo AppImage", s.version);
          v.button = "Abrir pasta";
        } else if constexpr (std::is_same_v<T, st::Staged>) {
          v.text = fmt::format("{} instalada: vale ao reabrir", s.version);
          v.button = "Reiniciar agora";
          v.variant = 0;
        } else if constexpr (std::is_same_v<T, st::Failed>) {
          v.text = s.message;
          v.button = "Tentar de novo";
        }
      },
      status);
  return v;
}

std::optional<std::uint8_t> hotkey_slot_of_row(const PrefRow& pref_row) {
  using Out = std::optional<std::uint8_t>;
  return std::visit(zorvane::overloaded{
                        [](const control::None&) -> Out { return std::nullopt; },
                        [](const control::Switch&) -> Out { return std::nullopt; },
                        [](const control::Hotkey& hotkey) -> Out { return hotkey.slot; },
                        [](const control::Fixed&) -> Out { return std::nullopt; },
                        [](const control::Custom&) -> Out { return std::nullopt; },
                    },
                    pref_row.control);
}

std::optional<std::string_view> fixed_combo_of_row(const PrefRow& pref_row) {
  using Out = std::optional<std::string_view>;
  return std::visit(zorvane::overloaded{
                        [](const control::None&) -> Out { return std::nullopt; },
                        [](const control::Switch&) -> Out { return std::nullopt; },
                        [](const control::Hotkey&) -> Out { return std::nullopt; },
                        [](const control::Fixed& fixed) -> Out { return fixed.combination; },
                        [](const control::Custom&) -> Out { return std::nullopt; },
                    },
                    pref_row.control);
}

void row_control(App& app, framework::Context& ctx, const PrefRow& pref_row) {
  std::visit(zorvane::overloaded{
                 [](const control::None&) {},
                 [&](const control::Switch& c) { switch_on(app.settings.*c.setting); },
                 [&](const control::Hotkey& c) { hotkey_editor(app, ctx, c.slot, pref_row.label); },
                 [](const control::Fixed& c) { fixed_combo(c.combination); },
                 [&](const control::Custom& c) { c.draw(app, ctx); },
             },
             pref_row.control);
}

namespace controls {

using settings::Corner;
using settings::HostCursor;
using settings::Overlay;
using settings::ThemeMode;

void server_url(App& app, framework::Context&) {
  text_field("Servidor padrão", app.settings.url, 240, "");
}

void open_links(App& app, framework::Context&) {
  if (switch_on(app.settings.open_links_in_app)) app.apply_link_registration();
}

void autostart(App& app, framework::Context&) {
  autostart::control(app);
}

void update(App& app, framework::Context&) {
  update_row(app);
}

void theme(App& app, framework::Context&) {
  chips(app.settings.theme, {{ThemeMode::Dark, "Escuro"}, {ThemeMode::Light, "Claro"}, {ThemeMode::System, "Sistema"}});
}

void ui_scale(App& app, framework::Context&) {
  chips<std::uint32_t>(app.settings.ui_scale, {{75, "75 %"}, {100, "100 %"}, {125, "125 %"}, {150, "150 %"}});
}

void fullscreen_monitor(App& app, framework::Context& ctx) {
  monitor_picker(app, ctx);
}

void watch_mode(App& app, framework::Context&) {
  chips(app.settings.low_latency_watch, {{false, "Padrão"}, {true, "Baixa latência"}});
}

void p2p_direct(App& app, framework::Context&) {
  const bool direct_choice =
      app.session().state.read([](const session::SharedSessionState& st) { return st.room_sfu; });
  ImGui::BeginDisabled(!direct_choice);
  switch_on(app.settings.p2p_direct);
  ImGui::EndDisabled();
}

void stats_overlay(App& app, framework::Context&) {
  chips(app.settings.stats_overlay,
        {{Overlay::Off, "Desligadas"}, {Overlay::Compact, "Compactas"}, {Overlay::Detailed, "Detalhadas"}});
}

void stats_corner(App& app, framework::Context&) {
  auto& s = app.settings;
  static constexpr std::pair<Corner, std::string_view> kCorners[] = {{Corner::TopRight, "Superior direito"},
                                                                     {Corner::TopLeft, "Superior esquerdo"},
                                                                     {Corner::BottomRight, "Inferior direito"},
                                                                     {Corner::BottomLeft, "Inferior esquerdo"}};
  std::vector<std::string> items;
  std::optional<std::size_t> selected;
  std::string preview;
  for (std::size_t i = 0; i < std::size(kCorners); ++i) {
    items.emplace_back(kCorners[i].second);
    if (kCorners[i].first == s.stats_corner) {
      selected = i;
      preview = items.back();
    }
  }
  if (auto picked = combo("##prefs-stats-corner", 160, preview, items, selected)) {
    s.stats_corner = kCorners[*picked].first;
  }
}

void capture_120fps(App& app, framework::Context&) {
  auto& s = app.settings;
  if (switch_on(s.experimental_120fps) && !s.experimental_120fps && s.preset.fps > 60 &&
      s.preset.mode == settings::PresetMode::Share) {
    s.preset.fps = 60;
  }
}

void clip_seconds(App& app, framework::Context&) {
  if (chips<std::uint32_t>(app.settings.clip_seconds, {{15, "15 s"}, {30, "30 s"}, {60, "60 s"}, {120, "120 s"}})) {
    app.send_clip_options();
  }
}

void clip_folder(App& app, framework::Context&) {
  auto& s = app.settings;
  const auto hint = fmt::format("Em branco: {}", default_clip_dir(app.desktop()).string());
  if (text_field("Pasta dos clipes", s.clip_dir, 240, hint)) app.send_clip_options();
  ImGui::SameLine();
  if (w::button(w::ButtonVariant::Secondary, true, "Abrir pasta").clicked) {
    open_folder(app, clip_dir(s, app.desktop()), "não criou a pasta dos clipes", "não abriu a pasta dos clipes");
  }
}

void host_cursor(App& app, framework::Context&) {
  chips(app.settings.host_cursor,
        {{HostCursor::Auto, "Auto"}, {HostCursor::Always, "Sempre"}, {HostCursor::Hidden, "Oculto"}});
}

void uinput(App& app, framework::Context&) {
  uinput_row(app);
}

void idle_timeout(App& app, framework::Context& ctx) {
  prefs::idle_timeout(app, ctx);
}

void trace_latency(App& app, framework::Context&) {
  if (switch_on(app.settings.trace_latency)) latency_trace::set_enabled(app.settings.trace_latency);
}

void log_folder(App& app, framework::Context&) {
  if (w::button(w::ButtonVariant::Secondary, true, "Abrir pasta").clicked) {
    open_folder(app, logfile::log_dir(), "", "não abriu a pasta de registros");
  }
}

}  // namespace controls

}  // namespace prefs
}  // namespace zorvane::ui
