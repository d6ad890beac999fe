#pragma once
// The preferences between runs: the file app.ron in the user's data folder, a RON map of keys to RON texts whose
// "settings" entry holds the settings text and whose other entries belong to the window.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/atomic_file.hpp"
#include "app/settings/ron.hpp"
#include "app/settings/settings.hpp"

namespace zorvane::settings {

using StorageMap = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view kAppId = "zorvane-app";
inline constexpr std::string_view kStorageFile = "app.ron";
inline constexpr std::string_view kStorageTemp = "app.ron.tmp";
// An unreadable app.ron is kept here before a save replaces it.
inline constexpr std::string_view kStorageBad = "app.ron.bad";
inline constexpr std::string_view kSettingsKey = "settings";
// A larger app.ron is not read: it is unreadable, and kept aside as app.ron.bad by the next save.
inline constexpr std::size_t kMaxStorageBytes = 4 * 1024 * 1024;
inline constexpr std::chrono::seconds kAutoSaveInterval{30};

// `XDG_DATA_HOME` when it is absolute, else ".local/share" in the home folder, joined with "zorvane-app";
// none without either.
std::optional<std::filesystem::path> storage_dir();

// The map of an app.ron text: string keys to string values, a later duplicate key winning.
ReadResult<StorageMap> parse_storage_map(std::string_view text);
// The pretty form: "{", one line `    "key": "value",` per entry, then "}" with no line break after it; "{}" when
// empty.
std::string write_storage_map(const StorageMap& map);

// The window's key-value storage, kept in app.ron of its folder.
class Storage {
 public:
  // The entries of `dir`/app.ron; a missing or unreadable file gives an empty storage.
  static Storage load(std::filesystem::path dir);

  std::optional<std::string> get(std::string_view key) const;
  void set(std::string key, std::string value);
  const StorageMap& entries() const { return map_; }

  // Writes every entry to app.ron through app.ron.tmp, keeping an unreadable old file as app.ron.bad first.
  std::expected<void, runtime::FileWriteError> flush();
  // Every `kAutoSaveInterval` from the first call: stores `settings` under "settings" and flushes. True when it
  // saved.
  bool save_if_due(std::chrono::steady_clock::time_point now, const Settings& settings);

 private:
  explicit Storage(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
  StorageMap map_;
  std::optional<std::chrono::steady_clock::time_point> last_save_;
};

// The record stored under `key`; none when there is none or it cannot be read (logged at debug level).
std::optional<Settings> settings_get_value(const Storage& storage, std::string_view key);
// Stores the settings text of `settings` under `key`; when it cannot be made, the earlier text stays.
void settings_set_value(Storage& storage, std::string_view key, const Settings& settings);

// The record stored in `dir`/app.ron, read before the window exists: none when the file is missing or not UTF-8
// (silently), or when it or its "settings" entry cannot be read (with a warning).
std::optional<Settings> load_settings_file(const std::filesystem::path& dir);
// The exit write: replaces the "settings" entry of `dir`/app.ron, keeping every other entry, through app.ron.tmp.
// Failures are logged as warnings and leave the old file as it was. True when the file holds the record.
bool save_settings_file(const std::filesystem::path& dir, const Settings& settings);

}  // namespace zorvane::settings

namespace zorvane::ui::prefs {

// The unsigned 32-bit number of a value the window persists as bare RON ("10"), white space and comments
// allowed around it.
settings::ReadResult<std::uint32_t> parse_persisted_u32(std::string_view text);

}  // namespace zorvane::ui::prefs
