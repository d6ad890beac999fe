#include "app/ui/framework/storage.hpp"

#include <fmt/format.h>

#include <limits>
#include <new>

#include "app/runtime/logging.hpp"
#include "app/settings/settings_text.hpp"

namespace zorvane::ui::framework {

namespace {
using spdlog::level::debug;
using spdlog::level::err;
constexpr std::string_view kStoreTarget = "zorvane_app::settings";
}  // namespace

Storage Storage::load(std::filesystem::path dir) {
  auto file = settings::read_storage_file(dir);
  return from_file(std::move(dir), file);
}

Storage Storage::from_file(std::filesystem::path dir, const settings::StoredFile& file) {
  Storage storage(std::move(dir));
  if (file.map_readable()) {
    storage.map_ = file.map;
  } else if (file.error) {
    runtime::log_event(kStoreTarget, debug, "armazenamento ilegível",
                       runtime::kv("err", fmt::format("{}", *file.error)));
  }
  return storage;
}

std::optional<std::string> Storage::get(std::string_view key) const {
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void Storage::set(std::string key, std::string value) {
  map_.insert_or_assign(std::move(key), std::move(value));
}

std::expected<void, runtime::FileWriteError> Storage::flush() {
  std::string text;
  try {
    text = settings::write_storage_map(map_);
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        runtime::FileWriteError{dir_ / settings::kStorageFile, std::make_error_code(std::errc::not_enough_memory)});
  }
  return settings::write_storage_file(dir_, settings::read_storage_file(dir_), text);
}

std::optional<settings::Settings> settings_get_value(const Storage& storage, std::string_view key) {
  auto text = storage.get(key);
  if (!text) return std::nullopt;
  auto settings = settings::settings_from_ron(*text);
  if (!settings) {
    runtime::log_event(kStoreTarget, debug, "preferências guardadas não decodificadas", runtime::kv("key", key),
                       runtime::kv("err", fmt::format("{}", settings.error())));
    return std::nullopt;
  }
  return std::move(*settings);
}

void settings_set_value(Storage& storage, std::string_view key, const settings::Settings& settings) {
  auto text = settings::settings_to_ron(settings);
  if (!text) {
    runtime::log_event(kStoreTarget, err, "preferências não serializadas", runtime::kv("key", key),
                       runtime::kv("err", fmt::format("{}", text.error())));
    return;
  }
  storage.set(std::string(key), std::move(*text));
}

settings::ReadResult<std::uint32_t> parse_persisted_u32(std::string_view text) {
  settings::TextReader r(text);
  if (auto ok = r.check_utf8(); !ok) return std::unexpected(ok.error());
  auto value = r.unsigned_integer(std::numeric_limits<std::uint32_t>::max());
  if (!value) return std::unexpected(value.error());
  if (auto ok = r.skip_ws(); !ok) return std::unexpected(ok.error());
  if (!r.at_end()) return std::unexpected(r.error({settings::ErrorCode::Kind::TrailingCharacters}));
  return static_cast<std::uint32_t>(*value);
}

}  // namespace zorvane::ui::framework
