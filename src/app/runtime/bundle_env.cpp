#include "app/runtime/bundle_env.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace zorvane::runtime {
namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_plugins_redirected{false};
std::atomic<bool> g_drivers_redirected{false};

constexpr std::array<const char*, 3> kAppdirPluginFolders = {
    "usr/lib/gstreamer-1.0", "usr/lib/x86_64-linux-gnu/gstreamer-1.0", "usr/lib/aarch64-linux-gnu/gstreamer-1.0"};

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::optional<fs::path> find_plugin_folder(const BundleLayout& layout) {
  if (const char* appdir = std::getenv("APPDIR")) {
    for (const char* sub : kAppdirPluginFolders) {
      fs::path candidate = fs::path(appdir) / sub;
      if (is_dir(candidate)) return candidate;
    }
  }
  if (layout.exe_dir) {
    fs::path candidate = *layout.exe_dir / "gstreamer" / "lib" / "gstreamer-1.0";
    if (is_dir(candidate)) return candidate;
  }
  return std::nullopt;
}

// The folder first, then the old entries; none when the folder itself holds the separator.
std::optional<std::string> prepend_search_path(const fs::path& folder, const char* old) {
  std::string first = folder.string();
  if (first.find(':') != std::string::npos) return std::nullopt;
  if (old == nullptr) return first;
  return first + ":" + old;
}

}  // namespace

BundleLayout BundleLayout::of_this_process() {
  BundleLayout layout;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) layout.exe_dir = exe.parent_path();
  layout.va_driver_candidates = {"/usr/lib/x86_64-linux-gnu/dri", "/usr/lib/aarch64-linux-gnu/dri", "/usr/lib64/dri",
                                 "/usr/lib/dri"};
  return layout;
}

std::optional<fs::path> apply_bundle_env(const BundleLayout& layout, BundleFlags& flags) {
  auto folder = find_plugin_folder(layout);
  if (!folder) return std::nullopt;

  if (auto joined = prepend_search_path(*folder, std::getenv("GST_PLUGIN_PATH_1_0"))) {
    ::setenv("GST_PLUGIN_PATH_1_0", joined->c_str(), 1);
  }
  flags.plugins_redirected = true;

  std::error_code ec;
  fs::path scanner = *folder / "gst-plugin-scanner";
  if (fs::is_regular_file(scanner, ec)) {
    ::setenv("GST_PLUGIN_SCANNER_1_0", scanner.c_str(), 1);
    ::setenv("GST_PLUGIN_SCANNER", scanner.c_str(), 1);
  }

  if (std::getenv("LIBVA_DRIVERS_PATH") == nullptr) {
    std::string drivers;
    for (const auto& dir : layout.va_driver_candidates) {
      if (!is_dir(dir)) continue;
      if (!drivers.empty()) drivers += ':';
      drivers += dir.string();
    }
    if (!drivers.empty()) {
      ::setenv("LIBVA_DRIVERS_PATH", drivers.c_str(), 1);
      flags.drivers_redirected = true;
    }
  }
  return folder;
}

std::optional<fs::path> gst_env_for_appimage() {
  BundleFlags flags;
  auto folder = apply_bundle_env(BundleLayout::of_this_process(), flags);
  if (flags.plugins_redirected) g_plugins_redirected = true;
  if (flags.drivers_redirected) g_drivers_redirected = true;
  return folder;
}

BundleFlags bundle_flags() {
  return BundleFlags{g_plugins_redirected.load(), g_drivers_redirected.load()};
}

Command::Command(std::string program, bool search_path) : program_(std::move(program)), search_path_(search_path) {}

Command& Command::arg(std::string value) {
  args_.push_back(std::move(value));
  return *this;
}

Command& Command::env_remove(std::string name) {
  removed_.push_back(std::move(name));
  return *this;
}

Command& Command::stdin_mode(Stdio mode) {
  stdin_ = mode;
  return *this;
}

Command& Command::stdout_mode(Stdio mode) {
  stdout_ = mode;
  return *this;
}

Command& Command::stderr_mode(Stdio mode) {
  stderr_ = mode;
  return *this;
}

Command& Command::current_dir(fs::path dir) {
  dir_ = std::move(dir);
  return *this;
}

std::expected<Child, std::error_code> Command::spawn() const {
  std::vector<std::string> argv_text{program_};
  argv_text.insert(argv_text.end(), args_.begin(), args_.end());
  std::vector<char*> argv;
  for (auto& a : argv_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool removed = std::any_of(removed_.begin(), removed_.end(), [&](const std::string& r) { return r == name; });
    if (!removed) envp.push_back(*e);
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Child child;
  std::vector<UniqueFd> child_ends;
  auto plan = [&](Stdio mode, int target, UniqueFd& parent_end, bool child_reads) -> int {
    if (mode == Stdio::Null) {
      return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
    }
    if (mode == Stdio::Pipe) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
      UniqueFd read_end(fds[0]), write_end(fds[1]);
      int child_fd = child_reads ? read_end.get() : write_end.get();
      parent_end = child_reads ? std::move(write_end) : std::move(read_end);
      child_ends.push_back(child_reads ? std::move(read_end) : std::move(write_end));
      return posix_spawn_file_actions_adddup2(&actions, child_fd, target);
    }
    return 0;
  };
  int err = plan(stdin_, 0, child.stdin_pipe, true);
  if (err == 0) err = plan(stdout_, 1, child.stdout_pipe, false);
  if (err == 0) err = plan(stderr_, 2, child.stderr_pipe, false);
  if (err == 0 && !dir_.empty()) err = posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
  if (err == 0) {
    err = search_path_ ? ::posix_spawnp(&child.pid, program_.c_str(), &actions, nullptr, argv.data(), envp.data())
                       : ::posix_spawn(&child.pid, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return std::unexpected(std::error_code(err, std::system_category()));
  return child;
}

std::expected<int, std::error_code> Child::wait() {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  }
}

Command without_bundle_env(Command command, const BundleFlags& flags) {
  if (flags.plugins_redirected || std::getenv("APPDIR") != nullptr) {
    for (const char* name : kBundleVariables)
      command.env_remove(name);
  }
  if (flags.drivers_redirected) command.env_remove("LIBVA_DRIVERS_PATH");
  return command;
}

Command host_command(std::string program) {
  return without_bundle_env(Command(std::move(program), true), bundle_flags());
}

Command host_command_path(const fs::path& program) {
  return without_bundle_env(Command(program.string(), false), bundle_flags());
}

}  // namespace zorvane::runtime
