#pragma once
// The window's key-value storage between runs: the entries of app.ron (`settings/storage.hpp` keeps its format),
// the GUI memory and the settings record among them, written back as one file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/atomic_file.hpp"
#include "app/settings/ron.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/storage.hpp"

namespace zorvane::ui::framework {

class Storage {
 public:
  // The entries of `dir`/app.ron; a missing or unreadable file gives an empty storage.
  static Storage load(std::filesystem::path dir);
  // The same for a file already read from `dir`.
  static Storage from_file(std::filesystem::path dir, const settings::StoredFile& file);

  std::optional<std::string> get(std::string_view key) const;
  void set(std::string key, std::string value);
  const settings::StorageMap& entries() const { return map_; }

  // Writes every entry to app.ron through app.ron.tmp, keeping an unreadable old file as app.ron.bad first.
  std::expected<void, runtime::FileWriteError> flush();

 private:
  explicit Storage(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
  settings::StorageMap map_;
};

// The record stored under `key`; none when there is none or it cannot be read (logged at debug level).
std::optional<settings::Settings> settings_get_value(const Storage& storage, std::string_view key);
// Stores the settings text of `settings` under `key`; when it cannot be made, the earlier text stays.
void settings_set_value(Storage& storage, std::string_view key, const settings::Settings& settings);

// The unsigned 32-bit number of a value the window persists as bare RON ("10"), white space and comments
// allowed around it.
settings::ReadResult<std::uint32_t> parse_persisted_u32(std::string_view text);

}  // namespace zorvane::ui::framework
