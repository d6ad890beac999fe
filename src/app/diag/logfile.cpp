#include "app/diag/logfile.hpp"

#include <cxxabi.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "app/diag/utc_stamp.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/private_files.hpp"
#include "app/runtime/thread.hpp"
#include "protocol/utf8.hpp"

namespace zorvane::logfile {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir == '/') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

// A shared temporary folder with a fixed name could be prepared by another user; this one cannot.
fs::path private_temp_program_dir() {
  static const fs::path dir = [] {
    auto made = runtime::make_private_temp_dir("zorvane-app-");
    return made ? *made : fs::path();
  }();
  return dir;
}

std::terminate_handler g_previous = nullptr;

void on_terminate() {
  panic_hook(g_previous);
}

}  // namespace

fs::path log_dir() {
  if (auto state = absolute_env("XDG_STATE_HOME")) return *state / "zorvane-app" / "logs";
  auto home = home_dir();
  if (home) return *home / ".local/state" / "zorvane-app" / "logs";
  if (auto data = absolute_env("XDG_DATA_HOME")) return *data / "zorvane-app" / "logs";
  return private_temp_program_dir() / "logs";
}

std::string log_file_name(runtime::WallTime now, std::uint32_t pid) {
  return "zorvane-app-" + telemetry_log::utc_stamp(now) + "-" + std::to_string(pid) + ".log";
}

bool is_log_file_name(std::string_view name) {
  return name.size() >= 16 && name.starts_with("zorvane-app-") && name.ends_with(".log") &&
         protocol::utf8::is_valid(name);
}

std::optional<LogFile> open_log_file_in(const fs::path& dir, runtime::WallTime now, std::uint32_t pid) {
  if (runtime::create_private_directories(dir)) return std::nullopt;

  std::error_code ec;
  std::vector<fs::path> old;
  fs::directory_iterator it(dir, ec);
  if (!ec) {
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      if (is_log_file_name(it->path().filename().string())) old.push_back(it->path());
    }
    std::sort(old.begin(), old.end());
    if (old.size() > kKeptOlderFiles) {
      for (std::size_t i = 0; i < old.size() - kKeptOlderFiles; ++i)
        fs::remove(old[i], ec);
    }
  }

  fs::path path = dir / log_file_name(now, pid);
  auto file = runtime::open_private_file(path, runtime::OpenMode::Truncate);
  if (!file) return std::nullopt;
  return LogFile{std::move(path), std::move(*file)};
}

std::optional<LogFile> open_log_file() {
  return open_log_file_in(log_dir(), runtime::system_clock().wall_now(), static_cast<std::uint32_t>(::getpid()));
}

std::string panic_description() {
  auto current = std::current_exception();
  if (!current) return "terminate without an active exception";
  std::type_info* type = abi::__cxa_current_exception_type();
  std::string type_name = type ? type->name() : "?";
  if (type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    if (status == 0 && demangled) type_name = demangled;
    std::free(demangled);
  }
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return type_name + ": " + e.what();
  } catch (...) {
    return type_name;
  }
}

void panic_hook(std::terminate_handler previous) {
  try {
    runtime::log_event("zorvane_app::logfile", spdlog::level::err, "pânico: o app vai encerrar",
                       runtime::kv("thread", runtime::current_thread_name()),
                       runtime::kv("panic", panic_description()));
    runtime::flush_logs();
  } catch (...) {
    // The report below must still come.
  }
  if (previous) previous();
  std::abort();
}

void install_panic_hook() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous = std::set_terminate(on_terminate); });
}

}  // namespace zorvane::logfile
