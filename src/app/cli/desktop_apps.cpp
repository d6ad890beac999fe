#include "app/cli/desktop_apps.hpp"

#include <fstream>
#include <random>
#include <sstream>

#include "app/cli/desktop_entry.hpp"
#include "app/cli/text.hpp"
#include "protocol/utf8.hpp"

namespace zorvane::cli {

namespace fs = std::filesystem;

namespace {

std::optional<DesktopAppEntry> read_entry(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = buffer.str();
  if (!protocol::utf8::is_valid(text)) return std::nullopt;

  DesktopAppEntry entry;
  std::optional<std::string> icon;
  auto value = [](std::string_view line, std::size_t prefix) {
    return std::string(trim_white_space(line.substr(prefix)));
  };
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Groups are not tracked: keys of action groups count like those of the main group.
    if (line.starts_with("Name=")) {
      if (!entry.name) entry.name = value(line, 5);
    } else if (line.starts_with("Icon=")) {
      if (!icon) icon = value(line, 5);
    } else if (line.starts_with("StartupWMClass=")) {
      entry.wm_class = value(line, 15);
    } else if (line.starts_with("Exec=")) {
      if (!entry.exec) entry.exec = value(line, 5);
    }
  }
  if (!icon || icon->empty()) return std::nullopt;
  entry.icon = std::move(*icon);
  std::string stem = file.stem().string();
  if (protocol::utf8::is_valid(stem)) entry.stem = std::move(stem);
  return entry;
}

// SipHash-1-3, keyed per cache so that names cannot be chosen to collide.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  std::uint64_t v0 = 0x736f6d6570736575ull ^ k0, v1 = 0x646f72616e646f6dull ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ull ^ k0, v3 = 0x7465646279746573ull ^ k1;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int b = 7; b >= 0; --b)
      m = (m << 8) | static_cast<unsigned char>(data[i + static_cast<std::size_t>(b)]);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t b = 0; i + b < n; ++b)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i + b])) << (8 * b);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

std::vector<fs::path> desktop_app_folders(const runtime::DesktopEnv& desktop) {
  std::vector<fs::path> folders = {"/usr/share/applications", "/usr/local/share/applications",
                                   "/var/lib/flatpak/exports/share/applications"};
  // Without a home folder the two folders of the user are left out.
  if (auto data = xdg_data_dir(desktop)) {
    folders.push_back(*data / "applications");
    folders.push_back(*data / "flatpak/exports/share/applications");
  }
  return folders;
}

std::vector<DesktopAppEntry> build_desktop_app_index(const std::vector<fs::path>& folders) {
  std::vector<DesktopAppEntry> index;
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& file = it->path();
      if (file.extension() != ".desktop") continue;
      if (auto entry = read_entry(file)) index.push_back(std::move(*entry));
    }
  }
  return index;
}

const std::vector<DesktopAppEntry>& desktop_app_index(const runtime::DesktopEnv& desktop) {
  static const std::vector<DesktopAppEntry> index = build_desktop_app_index(desktop_app_folders(desktop));
  return index;
}

std::size_t AppIconCache::KeyedHash::operator()(const std::string& key) const {
  return static_cast<std::size_t>(siphash13(k0, k1, key));
}

AppIconCache::AppIconCache() : entries_(16, KeyedHash{0, 0}) {
  std::random_device random;
  auto word = [&] { return (static_cast<std::uint64_t>(random()) << 32) | random(); };
  entries_ = decltype(entries_)(16, KeyedHash{word(), word()});
}

std::optional<AppIconCache::Result> AppIconCache::find(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::nullopt;
  try {
    auto it = entries_.find(std::string(name));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

void AppIconCache::store(std::string_view name, Result result) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return;
  try {
    entries_.insert_or_assign(std::string(name), std::move(result));
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

bool AppIconCache::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

AppIconCache& app_icon_cache() {
  static AppIconCache cache;
  return cache;
}

AppIconCache::Result cached_icon_lookup(AppIconCache& cache, std::string_view name,
                                        const std::function<AppIconCache::Result(std::string_view)>& search) {
  if (auto hit = cache.find(name)) return std::move(*hit);
  AppIconCache::Result result = search(name);
  cache.store(name, result);
  return result;
}

}  // namespace zorvane::cli
