#pragma once
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/runtime/unique_fd.hpp"

namespace zorvane::runtime {

// What `gst_env_for_appimage` changed: both false until it found a bundle, and never set back.
struct BundleFlags {
  bool plugins_redirected = false;  // a plug-in folder of the bundle was found and the GStreamer variables handled
  bool drivers_redirected = false;  // the program itself set LIBVA_DRIVERS_PATH
};

// Where the bundle and the host's VA drivers are looked for.
struct BundleLayout {
  std::optional<std::filesystem::path> exe_dir;             // folder of the running executable
  std::vector<std::filesystem::path> va_driver_candidates;  // host folders, in order of preference

  // The running program's folder and the host's usual driver folders.
  static BundleLayout of_this_process();
};

// Points GStreamer and the VA driver loader at the bundle found through `APPDIR` or beside the executable by
// changing this process's environment; the plug-in folder found, or none (then nothing changes). Records what
// it did in `flags`.
std::optional<std::filesystem::path> apply_bundle_env(const BundleLayout& layout, BundleFlags& flags);

// `apply_bundle_env` for this process and its process-wide flags; called once by main before GStreamer starts and
// before other threads read the environment.
std::optional<std::filesystem::path> gst_env_for_appimage();

// The process-wide flags.
BundleFlags bundle_flags();

enum class Stdio { Inherit, Null, Pipe };

// A started child; the pipe ends exist for the streams that were set to Pipe.
struct Child {
  pid_t pid = -1;
  UniqueFd stdin_pipe;
  UniqueFd stdout_pipe;
  UniqueFd stderr_pipe;

  // Waits for the child to end and reaps it; its wait status.
  std::expected<int, std::error_code> wait();
};

// A process command that has not been started: the program, its arguments, the variables its environment loses
// (it inherits the rest) and its standard streams.
class Command {
 public:
  // `search_path`: the program is a name looked up on the executable search path, not a path.
  Command(std::string program, bool search_path);

  Command& arg(std::string value);
  Command& env_remove(std::string name);
  Command& stdin_mode(Stdio mode);
  Command& stdout_mode(Stdio mode);
  Command& stderr_mode(Stdio mode);
  // The child's working folder; empty (the default) keeps the parent's.
  Command& current_dir(std::filesystem::path dir);

  const std::string& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::vector<std::string>& removed_env() const { return removed_; }
  const std::filesystem::path& working_dir() const { return dir_; }

  std::expected<Child, std::error_code> spawn() const;

 private:
  std::string program_;
  bool search_path_;
  std::vector<std::string> args_;
  std::vector<std::string> removed_;
  Stdio stdin_ = Stdio::Inherit;
  Stdio stdout_ = Stdio::Inherit;
  Stdio stderr_ = Stdio::Inherit;
  std::filesystem::path dir_;
};

// The variables that point a child into the bundle, removed together.
inline constexpr const char* kBundleVariables[] = {"GST_REGISTRY_REUSE_PLUGIN_SCANNER",
                                                   "GST_PLUGIN_SYSTEM_PATH_1_0",
                                                   "GST_PLUGIN_PATH_1_0",
                                                   "GST_PLUGIN_SCANNER_1_0",
                                                   "GST_PLUGIN_SCANNER",
                                                   "GST_PTP_HELPER_1_0",
                                                   "APPDIR",
                                                   "APPIMAGE",
                                                   "ARGV0",
                                                   "OWD"};

// Applies the removals that `flags` and the presence of `APPDIR` call for.
Command without_bundle_env(Command command, const BundleFlags& flags);

// A command for an outside program named by text, started without the bundle's variables.
Command host_command(std::string program);

// A command for an outside program given by path, started without the bundle's variables.
Command host_command_path(const std::filesystem::path& program);

}  // namespace zorvane::runtime
