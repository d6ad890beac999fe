#pragma once
// The preferences between runs: the file app.ron in the user's data folder, a RON map of keys to RON texts whose
// "settings" entry holds the settings text and whose other entries belong to the window (`ui/framework/storage.hpp`).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/atomic_file.hpp"
#include "app/runtime/desktop_env.hpp"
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

// `XDG_DATA_HOME` when it is absolute, else ".local/share" in the home folder (`HOME` when absolute, else the
// password database's entry), joined with "zorvane-app"; none without either.
std::optional<std::filesystem::path> storage_dir(const runtime::DesktopEnv& desktop);

// The map of an app.ron text: string keys to string values, a later duplicate key winning.
ReadResult<StorageMap> parse_storage_map(std::string_view text);
// The pretty form: "{", one line `    "key": "value",` per entry, then "}" with no line break after it; "{}" when
// empty.
std::string write_storage_map(const StorageMap& map);

// What app.ron of a folder held when it was read.
struct StoredFile {
  enum class State {
    Missing,
    Unreadable,
    NotRegular,
    TooLarge,
    NotUtf8,
    NotMap,
    BadSettings,
    Good
  } state = State::Missing;
  std::string bytes;
  StorageMap map;
  std::optional<ReadError> error;    // of the map, or of its "settings" entry
  std::optional<Settings> settings;  // when Good and the entry is present

  bool map_readable() const { return state == State::Good || state == State::BadSettings; }
  bool worth_keeping() const {
    return state == State::TooLarge || state == State::NotUtf8 || state == State::NotMap || state == State::BadSettings;
  }
};

// Reads `dir`/app.ron once: a regular file of at most kMaxStorageBytes, its map and its "settings" entry.
StoredFile read_storage_file(const std::filesystem::path& dir);
// Creates the folder, keeps an unreadable `old` file as app.ron.bad, and replaces app.ron with `text` through
// app.ron.tmp.
std::expected<void, runtime::FileWriteError> write_storage_file(const std::filesystem::path& dir, const StoredFile& old,
                                                                std::string_view text);

// The record of a read app.ron: none when the file is missing or not UTF-8 (silently), or when it or its
// "settings" entry cannot be read (with a warning).
std::optional<Settings> settings_of(const StoredFile& file);
// `settings_of` the file `dir`/app.ron.
std::optional<Settings> load_settings_file(const std::filesystem::path& dir);
// The exit write: replaces the "settings" entry of `dir`/app.ron, keeping every other entry, through app.ron.tmp.
// Failures are logged as warnings and leave the old file as it was. True when the file holds the record.
bool save_settings_file(const std::filesystem::path& dir, const Settings& settings);

}  // namespace zorvane::settings
