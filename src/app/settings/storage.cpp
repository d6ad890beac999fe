#include "app/settings/storage.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <variant>
#include <vector>

#include "app/runtime/logging.hpp"
#include "app/runtime/private_files.hpp"
#include "app/runtime/unique_fd.hpp"
#include "app/settings/settings_text.hpp"

namespace zorvane::settings {
namespace fs = std::filesystem;

namespace {

using spdlog::level::warn;

constexpr std::string_view kUiTarget = "zorvane_app::ui";
// The preferences name the user's servers and rooms: only the user reads them, like the log files.
constexpr mode_t kStorageMode = 0600;

std::optional<fs::path> home_dir(const std::optional<std::string>& home) {
  if (home && !home->empty() && fs::path(*home).is_absolute()) return fs::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      fs::path(found->pw_dir).is_absolute()) {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

// Why app.ron was not read, beyond the system's own errors.
enum class ReadRefusal { NotRegular, TooLarge };

struct ReadFailure {
  std::variant<std::error_code, ReadRefusal> why;
};

// The bytes of a regular file of at most kMaxStorageBytes. Opening does not wait (a FIFO with no writer would
// block for good) and the file's type is checked on what was opened, so a device such as /dev/zero, a FIFO or a
// symbolic link to one is never read.
std::expected<std::string, ReadFailure> read_whole(const fs::path& path) {
  auto system_error = [] { return std::unexpected(ReadFailure{std::error_code(errno, std::system_category())}); };
  runtime::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return system_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_error();
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{ReadRefusal::NotRegular});
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxStorageBytes)
    return std::unexpected(ReadFailure{ReadRefusal::TooLarge});
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error();
    }
    // A file that grows while it is read is held to the same bound.
    if (out.size() + static_cast<std::size_t>(n) > kMaxStorageBytes) {
      return std::unexpected(ReadFailure{ReadRefusal::TooLarge});
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Copies an app.ron that cannot be read to app.ron.bad before a save replaces it; one too large to read is moved
// there instead.
std::expected<void, runtime::FileWriteError> keep_unreadable(const fs::path& dir, const StoredFile& file) {
  if (!file.worth_keeping()) return {};
  fs::path bad = dir / kStorageBad;
  if (file.state == StoredFile::State::TooLarge) {
    if (::rename((dir / kStorageFile).c_str(), bad.c_str()) != 0) {
      return std::unexpected(runtime::FileWriteError{bad, std::error_code(errno, std::system_category())});
    }
  } else {
    auto written = runtime::write_file_atomic(bad, file.bytes, {.temp = dir / "app.ron.bad.tmp", .mode = kStorageMode});
    if (!written) return written;
  }
  runtime::log_event(kUiTarget, warn, "preferências ilegíveis guardadas à parte", runtime::kv("path", bad));
  return {};
}

}  // namespace

StoredFile read_storage_file(const fs::path& dir) {
  StoredFile file;
  auto bytes = read_whole(dir / kStorageFile);
  if (!bytes) {
    if (const auto* refusal = std::get_if<ReadRefusal>(&bytes.error().why)) {
      file.state = *refusal == ReadRefusal::TooLarge ? StoredFile::State::TooLarge : StoredFile::State::NotRegular;
      return file;
    }
    const auto& code = std::get<std::error_code>(bytes.error().why);
    bool absent = code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
    file.state = absent ? StoredFile::State::Missing : StoredFile::State::Unreadable;
    return file;
  }
  file.bytes = std::move(*bytes);
  auto map = parse_storage_map(file.bytes);
  if (!map) {
    bool utf8 = map.error().code.kind == ErrorCode::Kind::InvalidUtf8;
    file.state = utf8 ? StoredFile::State::NotUtf8 : StoredFile::State::NotMap;
    file.error = std::move(map.error());
    return file;
  }
  file.map = std::move(*map);
  file.state = StoredFile::State::Good;
  if (auto it = file.map.find(kSettingsKey); it != file.map.end()) {
    auto settings = settings_from_ron(it->second);
    if (settings) {
      file.settings = std::move(*settings);
    } else {
      file.state = StoredFile::State::BadSettings;
      file.error = std::move(settings.error());
    }
  }
  return file;
}

std::expected<void, runtime::FileWriteError> write_storage_file(const fs::path& dir, const StoredFile& old,
                                                                std::string_view text) {
  if (auto ec = runtime::create_private_directories(dir)) return std::unexpected(runtime::FileWriteError{dir, ec});
  if (auto kept = keep_unreadable(dir, old); !kept) return kept;
  return runtime::write_file_atomic(dir / kStorageFile, text, {.temp = dir / kStorageTemp, .mode = kStorageMode});
}

std::optional<fs::path> storage_dir(const runtime::DesktopEnv& desktop) {
  if (const auto& data = desktop.data_home; data && fs::path(*data).is_absolute()) return fs::path(*data) / kAppId;
  auto home = home_dir(desktop.home);
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / kAppId;
}

ReadResult<StorageMap> parse_storage_map(std::string_view text) {
  using Kind = ErrorCode::Kind;
  TextReader r(text);
  if (auto ok = r.check_utf8(); !ok) return std::unexpected(ok.error());
  if (auto ok = r.read_attributes(); !ok) return std::unexpected(ok.error());
  auto open = r.consume('{');
  if (!open) return std::unexpected(open.error());
  if (!*open) return std::unexpected(r.error({Kind::ExpectedMap}));
  if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
  StorageMap map;
  bool first = true;
  bool comma = false;
  for (;;) {
    auto close = r.consume('}');
    if (!close) return std::unexpected(close.error());
    if (*close) break;
    if (!first && !comma) {
      auto next = r.peek();
      if (!next) return std::unexpected(next.error());
      bool another_key = (*next == '"' || *next == 'r') && !r.at_end();
      return std::unexpected(r.error({another_key ? Kind::ExpectedComma : Kind::ExpectedMapEnd}));
    }
    if (r.at_end()) return std::unexpected(r.error({Kind::ExpectedMapEnd}));
    first = false;
    auto key = r.string();
    if (!key) return std::unexpected(key.error());
    auto colon = r.consume(':');
    if (!colon) return std::unexpected(colon.error());
    if (!*colon) return std::unexpected(r.error({Kind::ExpectedColon}));
    auto value = r.string();
    if (!value) return std::unexpected(value.error());
    map.insert_or_assign(std::move(*key), std::move(*value));
    auto c = r.consume(',');
    if (!c) return std::unexpected(c.error());
    comma = *c;
  }
  r.leave();
  if (auto ok = r.skip_ws(); !ok) return std::unexpected(ok.error());
  if (!r.at_end()) return std::unexpected(r.error({Kind::TrailingCharacters}));
  return map;
}

std::string write_storage_map(const StorageMap& map) {
  if (map.empty()) return "{}";
  std::string out = "{\n";
  for (const auto& [key, value] : map) {
    out += "    ";
    append_quoted(out, key);
    out += ": ";
    append_quoted(out, value);
    out += ",\n";
  }
  out += '}';
  return out;
}

std::optional<Settings> load_settings_file(const fs::path& dir) {
  return settings_of(read_storage_file(dir));
}

std::optional<Settings> settings_of(const StoredFile& file) {
  using State = StoredFile::State;
  switch (file.state) {
    case State::Missing:
    case State::Unreadable:
    case State::NotUtf8:
      return std::nullopt;
    case State::NotRegular:
      runtime::log_event(kUiTarget, warn, "preferências salvas ilegíveis",
                         runtime::kv("err", "não é um arquivo comum"));
      return std::nullopt;
    case State::TooLarge:
      runtime::log_event(kUiTarget, warn, "preferências salvas ilegíveis",
                         runtime::kv("err", fmt::format("arquivo maior que {} bytes", kMaxStorageBytes)));
      return std::nullopt;
    case State::NotMap:
      runtime::log_event(kUiTarget, warn, "preferências salvas ilegíveis",
                         runtime::kv("err", fmt::format("{}", *file.error)));
      return std::nullopt;
    case State::BadSettings:
      runtime::log_event(kUiTarget, warn, "preferências salvas não decodificadas",
                         runtime::kv("err", fmt::format("{}", *file.error)));
      return std::nullopt;
    case State::Good:
      return file.settings;
  }
  return std::nullopt;
}

bool save_settings_file(const fs::path& dir, const Settings& settings) {
  auto file = read_storage_file(dir);
  StorageMap map;
  if (file.map_readable()) {
    map = file.map;
  } else if (file.state == StoredFile::State::NotMap) {
    runtime::log_event(kUiTarget, warn, "preferências salvas ilegíveis: gravando só as atuais",
                       runtime::kv("err", fmt::format("{}", *file.error)));
  }
  std::string text;
  try {
    auto record = settings_to_ron(settings);
    if (!record) {
      runtime::log_event(kUiTarget, warn, "preferências não gravadas na saída: não serializadas");
      return false;
    }
    map.insert_or_assign(std::string(kSettingsKey), std::move(*record));
    text = write_storage_map(map);
  } catch (const std::bad_alloc&) {
    runtime::log_event(kUiTarget, warn, "preferências não gravadas na saída: não serializadas");
    return false;
  }
  if (auto written = write_storage_file(dir, file, text); !written) {
    runtime::log_event(kUiTarget, warn, "preferências não gravadas na saída",
                       runtime::kv("err", fmt::format("{}", written.error())), runtime::kv("path", dir / kStorageFile));
    return false;
  }
  return true;
}

}  // namespace zorvane::settings
