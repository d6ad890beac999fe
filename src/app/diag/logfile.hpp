#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/clock.hpp"
#include "app/runtime/unique_fd.hpp"

namespace zorvane::logfile {

// Files kept besides the new one at each start.
inline constexpr std::size_t kKeptOlderFiles = 19;

// The log folder: "zorvane-app/logs" in the user's state folder (`XDG_STATE_HOME` when absolute, else
// ~/.local/state), else in the data folder (`XDG_DATA_HOME` when absolute, else ~/.local/share), else a private
// folder with an unpredictable name made once per process in the system temporary folder.
std::filesystem::path log_dir();

// "zorvane-app-" + UTC stamp + "-" + pid + ".log".
std::string log_file_name(runtime::WallTime now, std::uint32_t pid);

// Whether the clean-up may touch a file of this name.
bool is_log_file_name(std::string_view name);

// A new per-run log file.
struct LogFile {
  std::filesystem::path path;
  runtime::UniqueFd file;
};

// Creates `dir` (0700), deletes all but the 19 newest older log files and creates the new one (0600); nothing when
// the folder or the file cannot be made. Prints nothing.
std::optional<LogFile> open_log_file_in(const std::filesystem::path& dir, runtime::WallTime now, std::uint32_t pid);

// `open_log_file_in` for `log_dir`, the wall clock and this process.
std::optional<LogFile> open_log_file();

// The printed form of what is ending the process: the exception in flight, or that there is none.
std::string panic_description();

// Logs the error "pânico: o app vai encerrar" with the thread's name and the panic, then hands over to
// `previous` (normally the report of the C++ run time, which aborts).
[[noreturn]] void panic_hook(std::terminate_handler previous);

// Installs `panic_hook` as the process's terminate handler, keeping the one installed before.
void install_panic_hook();

}  // namespace zorvane::logfile
