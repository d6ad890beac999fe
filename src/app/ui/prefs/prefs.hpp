#pragma once
// The preferences window: seven sections of rows over a dimming overlay, a search over every row, and the
// controls that write `Settings` (or the GUI memory) in the frame they change.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/media/capture_source.hpp"
#include "app/runtime/desktop_env.hpp"
#include "app/settings/settings.hpp"
#include "app/ui/framework/context.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/update/status.hpp"

namespace zorvane::ui {

class App;

// The full-screen choice as the picker and the menus name it.
std::string fullscreen_monitor_label(const settings::FullscreenMonitor& monitor);
// Stores the controller idle timeout in the GUI state kept across runs.
void set_control_idle_minutes(framework::Context& ctx, std::uint32_t minutes);
// One decimal, "%" after it, and a decimal comma: 12.34 gives "12,3%".
std::string format_decimal_comma(float value);

// The preferences window's state, kept between frames.
struct PrefsWindow {
  bool open = false;
  // The search text, the section shown without a search and the hotkey slot being edited.
  std::string query;
  std::uint8_t section = 0;
  std::optional<std::uint8_t> hotkey_editing;
  // The uinput device its status row opens (tests point it elsewhere).
  std::filesystem::path uinput_device = "/dev/uinput";
};

namespace prefs {

// `Count` is the number of sections, never a row's section.
enum class PrefSection : std::uint8_t { General, Appearance, Watch, Transmit, RemoteControl, Hotkeys, Advanced, Count };
inline constexpr std::size_t kSections = static_cast<std::size_t>(PrefSection::Count);
enum class PrefBadge : std::uint8_t { Experimental = 0, Restart = 1, Diagnostics = 2, Count };

struct SectionInfo {
  std::string_view name;
  std::string_view description;
};
const std::array<SectionInfo, kSections>& sections();
std::string_view section_name(PrefSection section);

// What a row shows at its right.
namespace control {
// Nothing (the hidden row).
struct None {};
// An on/off switch bound to a setting.
struct Switch {
  bool settings::Settings::*setting;
};
// The hotkey editor of a slot (0 clip, 1 panic, 2 monitor) and its message line.
struct Hotkey {
  std::uint8_t slot;
};
// A combination the user cannot change.
struct Fixed {
  std::string_view combination;
};
// A control of its own (`row_controls.hpp`).
struct Custom {
  void (*draw)(App& app, framework::Context& ctx);
};
}  // namespace control
using RowControl = std::variant<control::None, control::Switch, control::Hotkey, control::Fixed, control::Custom>;

struct PrefRow {
  std::string_view group;
  std::string_view label;
  std::optional<std::string_view> description;
  std::optional<std::string_view> details;
  std::uint8_t kind = 0;
  PrefSection section = PrefSection::General;
  std::optional<PrefBadge> badge;
  bool hidden = false;
  RowControl control;
};
inline constexpr std::size_t kRowCount = 43;
const std::array<PrefRow, kRowCount>& rows();

// Lower case (full Unicode), then the Portuguese accents folded to their base letters; others stay.
std::string fold(std::string_view text);
// The text with white space trimmed at both ends.
std::string trim(std::string_view text);
// Whether the trimmed query occurs in one of the row's five folded texts; a hidden row never matches.
bool row_matches(const PrefRow& row, std::string_view query);
// The rows in a section that match the query.
std::size_t matching_rows(PrefSection section, std::string_view query);

struct Group {
  std::string heading;
  std::vector<const PrefRow*> rows;
};
// The page's groups: the section's rows without a search, else every matching row under "section · group".
std::vector<Group> visible_groups(PrefSection section, std::string_view query);
// "Resultados para “…”" and "N opção/opções em todas as categorias".
std::string results_heading(std::string_view query);
std::string results_count(std::size_t rows);

// The window's size for a screen: 32 and 48 less, clamped to 320..920 × 240..680.
ImVec2 window_size(ImVec2 screen);
// Below this window width the navigation is a strip above the page.
inline constexpr float kNavColumnMinWidth = 680;
// Below this row width the caption stands above the control.
inline constexpr float kRowInlineMinWidth = 420;

// What row 8 shows for an update status.
struct UpdateRowView {
  std::string text;
  std::optional<float> progress;
  std::optional<std::string> button;
  std::uint8_t variant = 1;
};
UpdateRowView update_row_view(const update::UpdateStatus& status, bool can_self_update);

// The closed idle-timeout combo box's text.
std::string idle_minutes_label(std::uint32_t minutes);

// Whether the device opens for reading and writing (it is closed at once).
bool uinput_usable(const std::filesystem::path& device);

// The monitor picker's entry for the monitor at `index` (from 0).
std::string monitor_entry_label(std::size_t index, const capture::MonitorInfo& monitor);

// A frame around `body`: margins left, right, top, bottom; optional fill and 1 px outline.
struct Margins {
  float left = 0, right = 0, top = 0, bottom = 0;
};
void framed(const Margins& margins, std::optional<theme::Color32> fill, std::optional<theme::Color32> stroke,
            float rounding, const std::function<void()>& body);

// The window, drawn while `PrefsWindow::open` is set.
void window(App& app, framework::Context& ctx);
void window_content(App& app, framework::Context& ctx, bool& open);
void nav(App& app, framework::Context& ctx, bool strip);
void page(App& app, framework::Context& ctx);
void group_card(App& app, framework::Context& ctx, const Group& group);
void row(App& app, framework::Context& ctx, const PrefRow& pref_row);
void row_caption(const PrefRow& pref_row);
void row_control(App& app, framework::Context& ctx, const PrefRow& pref_row);

// The hotkey editor of a slot (0 clip, 1 panic, 2 monitor) and its message line.
void hotkey_editor(App& app, framework::Context& ctx, std::uint8_t slot, std::string_view field_label);
void reset_hotkey_input(App& app, std::uint8_t slot);
void hotkey_message_line(App& app, std::uint8_t slot);
// The slot a row edits, none for the other rows.
std::optional<std::uint8_t> hotkey_slot_of_row(const PrefRow& pref_row);
// The fixed combination a row shows, none for the other rows.
std::optional<std::string_view> fixed_combo_of_row(const PrefRow& pref_row);

// The autostart entry (row 3).
namespace autostart {
inline constexpr std::string_view kEntryName = "zorvane-app.desktop";
// The entry's path in the configuration folder of `desktop`; none without one.
std::optional<std::filesystem::path> entry_path(const runtime::DesktopEnv& desktop);
// The whole entry text for the AppImage; none when the path cannot be quoted.
std::optional<std::string> entry_text(const std::filesystem::path& appimage);
// Whether `text` is an enabled entry that starts `appimage`.
bool entry_matches(std::string_view text, const std::filesystem::path& appimage);
// The running AppImage: `appimage` (the value of APPIMAGE) when it names a regular file.
std::optional<std::filesystem::path> running_appimage(const std::optional<std::string>& appimage);
// Whether the entry on disk starts `appimage`.
bool enabled(const std::filesystem::path& appimage, const runtime::DesktopEnv& desktop);
// Writes (on) or deletes (off) the entry; the error is the text the toast shows.
std::expected<void, std::string> set(bool on, const std::filesystem::path& appimage,
                                     const runtime::DesktopEnv& desktop);
// Draws the switch (or "só no AppImage") and applies a flip.
void control(App& app);
}  // namespace autostart

}  // namespace prefs
}  // namespace zorvane::ui
