#include "app/cli/desktop_entry.hpp"

#include <fcntl.h>
#include <fmt/ranges.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/cli/text.hpp"
#include "app/runtime/atomic_file.hpp"
#include "app/runtime/bundle_env.hpp"
#include "protocol/utf8.hpp"

namespace zorvane::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultSection = "[Default Applications]";

RegistrationError own_error(std::string text) {
  return {std::move(text), {}};
}
RegistrationError system_error(std::error_code code) {
  return {{}, code};
}
RegistrationError errno_error() {
  return system_error(std::error_code(errno, std::system_category()));
}

std::optional<fs::path> xdg_dir(const std::optional<std::string>& value, const std::optional<std::string>& home_var,
                                const char* fallback) {
  if (value && fs::path(*value).is_absolute()) return fs::path(*value);
  auto home = home_dir(home_var);
  if (!home) return std::nullopt;
  return *home / fallback;
}

// The lines of an association file: split at line feeds, a carriage return before a line feed dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

template <class Lines>
std::string join_lines(const Lines& lines) {
  std::string out;
  for (const auto& line : lines) {
    out.append(line);
    out.push_back('\n');
  }
  return out;
}

bool is_section_header(std::string_view line) {
  std::string_view t = trim_white_space(line);
  return !t.empty() && t.front() == '[' && t.back() == ']';
}

bool is_association_section(std::string_view section) {
  return section == "[Default Applications]" || section == "[Added Associations]" ||
         section == "[Removed Associations]";
}

std::string_view association_key(std::string_view line) {
  return trim_white_space(line.substr(0, line.find('=')));
}

std::string association_line() {
  return fmt::format("{}={};", kSchemeMimeType, kDesktopEntryName);
}

// A whole file as bytes; nothing when it does not exist, the error when it cannot be read.
std::expected<std::optional<std::string>, std::error_code> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::error_code code(errno, std::system_category());
      ::close(fd);
      return std::unexpected(code);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional(std::move(text));
}

// Runs an outside command found on the search path with our own environment and streams; its wait status.
std::optional<int> run_and_wait(std::string program, std::initializer_list<std::string> args) {
  runtime::Command command(std::move(program), true);
  for (const auto& a : args)
    command.arg(a);
  auto child = command.spawn();
  if (!child) return std::nullopt;
  auto status = child->wait();
  if (!status) return std::nullopt;
  return *status;
}

void update_desktop_database(const fs::path& dir) {
  run_and_wait("update-desktop-database", {dir.string()});
}

}  // namespace

std::optional<fs::path> home_dir(const std::optional<std::string>& home) {
  if (runtime::is_set_not_empty(home)) return fs::path(*home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && pw.pw_dir != nullptr &&
      *pw.pw_dir != '\0') {
    return fs::path(pw.pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> xdg_data_dir(const runtime::DesktopEnv& desktop) {
  return xdg_dir(desktop.data_home, desktop.home, ".local/share");
}

std::optional<fs::path> xdg_config_dir(const runtime::DesktopEnv& desktop) {
  return xdg_dir(desktop.config_home, desktop.home, ".config");
}

std::expected<fs::path, RegistrationError> registration_executable(const std::optional<std::string>& appimage) {
  if (appimage) {
    struct stat st {};
    if (::stat(appimage->c_str(), &st) == 0 && S_ISREG(st.st_mode)) return fs::path(*appimage);
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(system_error(ec));
  return exe;
}

std::optional<fs::path> desktop_entry_path(const runtime::DesktopEnv& desktop) {
  auto data = xdg_data_dir(desktop);
  if (!data) return std::nullopt;
  return *data / "applications" / kDesktopEntryName;
}

std::optional<std::string> quote_desktop_exec_arg(const fs::path& path) {
  const std::string& text = path.native();
  if (!protocol::utf8::is_valid(text) || contains_control(text)) return std::nullopt;
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      // The quoting layer puts a backslash before these; the string layer then doubles every backslash.
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out.push_back(c);
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::optional<std::vector<std::string>> parse_desktop_exec(std::string_view value) {
  // The string layer first.
  std::string raw;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      raw.push_back(value[i]);
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's':
        raw.push_back(' ');
        break;
      case 'n':
        raw.push_back('\n');
        break;
      case 't':
        raw.push_back('\t');
        break;
      case 'r':
        raw.push_back('\r');
        break;
      case '\\':
        raw.push_back('\\');
        break;
      default:
        return std::nullopt;
    }
  }
  // Then the quoting of the Exec key.
  std::vector<std::string> args;
  std::optional<std::string> current;
  bool quoted = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < raw.size() && std::string_view("\"`$\\").find(raw[i + 1]) != std::string::npos) {
        current->push_back(raw[++i]);
      } else if (c == '%' && i + 1 < raw.size() && raw[i + 1] == '%') {
        current->push_back(raw[++i]);
      } else {
        current->push_back(c);
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (current) args.push_back(std::move(*std::exchange(current, std::nullopt)));
      continue;
    }
    if (!current) current.emplace();
    if (c == '"') {
      quoted = true;
    } else if (c == '\\' && i + 1 < raw.size()) {
      current->push_back(raw[++i]);
    } else if (c == '%' && i + 1 < raw.size() && raw[i + 1] == '%') {
      current->push_back(raw[++i]);
    } else {
      current->push_back(c);
    }
  }
  if (quoted) return std::nullopt;
  if (current) args.push_back(std::move(*current));
  return args;
}

std::optional<std::string> desktop_entry_text(const fs::path& exe) {
  auto quoted = quote_desktop_exec_arg(exe);
  if (!quoted) return std::nullopt;
  std::string_view lines[] = {
      "[Desktop Entry]",
      "Type=Application",
      "Name=zorvane-app",
      "Comment=Compartilhar a tela",
      "",  // Exec, below
      "Terminal=false",
      "StartupWMClass=zorvane-app",
      "",  // MimeType, below
      "Categories=Network;AudioVideo;",
      "Icon=zorvane-app",
  };
  std::string exec = fmt::format("Exec={} %u", *quoted);
  std::string mime = fmt::format("MimeType={};", kSchemeMimeType);
  lines[4] = exec;
  lines[7] = mime;
  return join_lines(lines);
}

bool url_scheme_is_registered(const fs::path& exe, const runtime::DesktopEnv& desktop) {
  auto path = desktop_entry_path(desktop);
  if (!path) return false;
  auto text = read_file(*path);
  if (!text || !*text || !protocol::utf8::is_valid(**text)) return false;
  for (std::string_view line : split_lines(**text)) {
    line = trim_white_space(line);
    if (!line.starts_with("Exec=")) continue;
    auto args = parse_desktop_exec(line.substr(5));
    // The entry must start exactly this program and hand it the link.
    if (args && args->size() >= 2 && (*args)[0] == exe.native()) return true;
  }
  return false;
}

std::expected<void, RegistrationError> desktop_entry_install(const fs::path& exe, const runtime::DesktopEnv& desktop) {
  auto path = desktop_entry_path(desktop);
  if (!path) return std::unexpected(own_error("sem diretório de dados XDG"));
  auto content = desktop_entry_text(exe);
  if (!content) return std::unexpected(own_error("caminho do executável impróprio para a entrada .desktop"));
  if (auto written = write_file_atomically(*path, *content); !written) return written;
  update_desktop_database(path->parent_path());
  auto status = run_and_wait("xdg-mime", {"default", std::string(kDesktopEntryName), std::string(kSchemeMimeType)});
  if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  return url_scheme_register(desktop);
}

std::expected<void, RegistrationError> url_scheme_register(const runtime::DesktopEnv& desktop) {
  auto config = xdg_config_dir(desktop);
  if (!config) return std::unexpected(own_error("sem diretório de configuração XDG"));
  fs::path file = *config / "mimeapps.list";
  // Only a missing file counts as empty: a file we cannot read is the user's and is left alone.
  auto text = read_file(file);
  if (!text) return std::unexpected(system_error(text.error()));
  std::string cleaned = remove_scheme_association(text->value_or(""), kSchemeMimeType, kDesktopEntryName);

  std::vector<std::string> out;
  bool inside = false, written = false, seen = false;
  for (std::string_view line : split_lines(cleaned)) {
    if (is_section_header(line)) {
      if (inside && !written) {
        out.push_back(association_line());
        written = true;
      }
      inside = trim_white_space(line) == kDefaultSection;
      seen = seen || inside;
      out.emplace_back(line);
    } else if (inside && line.find('=') != std::string_view::npos && association_key(line) == kSchemeMimeType) {
      if (!written) {
        out.push_back(association_line());
        written = true;
      }
    } else {
      out.emplace_back(line);
    }
  }
  if (inside && !written) {
    out.push_back(association_line());
  } else if (!written && !seen) {
    if (!out.empty() && !trim_white_space(out.back()).empty()) out.emplace_back();
    out.emplace_back(kDefaultSection);
    out.push_back(association_line());
  }
  return write_file_atomically(file, join_lines(out));
}

std::expected<void, RegistrationError> url_scheme_unregister(const runtime::DesktopEnv& desktop) {
  std::vector<fs::path> candidates;
  if (auto config = xdg_config_dir(desktop)) candidates.push_back(*config / "mimeapps.list");
  if (auto data = xdg_data_dir(desktop)) candidates.push_back(*data / "applications" / "mimeapps.list");
  for (const auto& file : candidates) {
    auto text = read_file(file);
    if (!text || !*text) continue;
    std::string cleaned = remove_scheme_association(**text, kSchemeMimeType, kDesktopEntryName);
    if (cleaned == **text) continue;
    if (auto written = write_file_atomically(file, cleaned); !written) return written;
  }
  auto path = desktop_entry_path(desktop);
  if (!path) return {};
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_error());
  update_desktop_database(path->parent_path());
  return {};
}

std::string remove_scheme_association(std::string_view text, std::string_view key, std::string_view value) {
  std::vector<std::string> out;
  std::string_view section;
  for (std::string_view line : split_lines(text)) {
    if (is_section_header(line)) {
      section = trim_white_space(line);
      out.emplace_back(line);
      continue;
    }
    std::size_t eq = line.find('=');
    if (!is_association_section(section) || eq == std::string_view::npos || association_key(line) != key) {
      out.emplace_back(line);
      continue;
    }
    std::vector<std::string_view> kept;
    bool removed = false;
    std::string_view list = line.substr(eq + 1);
    while (true) {
      std::size_t semi = list.find(';');
      std::string_view item = trim_white_space(list.substr(0, semi));
      if (item == value) {
        removed = true;
      } else if (!item.empty()) {
        kept.push_back(item);
      }
      if (semi == std::string_view::npos) break;
      list.remove_prefix(semi + 1);
    }
    // A line that does not name `value` keeps its bytes.
    if (!removed) {
      out.emplace_back(line);
    } else if (!kept.empty()) {
      out.push_back(fmt::format("{}={};", association_key(line), fmt::join(kept, ";")));
    }
  }
  return join_lines(out);
}

std::expected<void, RegistrationError> write_file_atomically(const fs::path& path, std::string_view content) {
  fs::path dir = path.parent_path();
  if (dir.empty()) return std::unexpected(own_error("caminho sem pasta"));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(system_error(ec));
  runtime::AtomicWriteOptions options;
  options.temp = dir / fmt::format(".{}.tmp", path.filename().string());
  auto written = runtime::write_file_atomic(path, content, options);
  if (!written) return std::unexpected(system_error(written.error().code));
  return {};
}

}  // namespace zorvane::cli
