#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/runtime/desktop_env.hpp"

// The installed desktop applications, read once from their desktop entry files, and the process-wide cache of
// application icons that the audio mixer looks up.
namespace zorvane::cli {

// One desktop entry file that names an icon.
struct DesktopAppEntry {
  std::string stem;  // file name without ".desktop"; empty when the name is not UTF-8
  std::optional<std::string> name;
  std::string icon;  // never empty
  std::optional<std::string> wm_class;
  std::optional<std::string> exec;
  friend bool operator==(const DesktopAppEntry&, const DesktopAppEntry&) = default;
};

// The folders the index reads, in order: the system's, Flatpak's, then the user's own and the user's Flatpak.
std::vector<std::filesystem::path> desktop_app_folders(const runtime::DesktopEnv& desktop);

// The entries of the ".desktop" files directly inside `folders`, in visiting order; unreadable folders and
// files are skipped.
std::vector<DesktopAppEntry> build_desktop_app_index(const std::vector<std::filesystem::path>& folders);

// The process's index, built on the first call from that caller's folders (concurrent first callers wait for the
// one build). Every caller hands the record read at start, so the first one speaks for all.
const std::vector<DesktopAppEntry>& desktop_app_index(const runtime::DesktopEnv& desktop);

// A decoded icon: RGBA pixels, 8 bits per channel, row by row.
struct AppIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const AppIcon&, const AppIcon&) = default;
};

// Icon lookups by exact name, a miss (no icon found) included; entries are added or replaced, never removed.
class AppIconCache {
 public:
  using Result = std::optional<AppIcon>;  // none: the search found no usable icon

  AppIconCache();

  // None when `name` is not cached; otherwise a copy of what is.
  std::optional<Result> find(std::string_view name);
  // Adds or replaces the entry of `name`.
  void store(std::string_view name, Result result);
  // True once an operation failed while holding the lock; the cache is then left unused.
  bool poisoned() const;

 private:
  struct KeyedHash {
    std::uint64_t k0, k1;
    std::size_t operator()(const std::string& key) const;
  };
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::unordered_map<std::string, Result, KeyedHash> entries_;
};

// The process-wide cache, created empty on first use.
AppIconCache& app_icon_cache();

// `search` (run without the cache's lock) for a name the cache does not hold, whose result, a miss included,
// is then stored; a held name is answered from the cache.
AppIconCache::Result cached_icon_lookup(AppIconCache& cache, std::string_view name,
                                        const std::function<AppIconCache::Result(std::string_view)>& search);

}  // namespace zorvane::cli
