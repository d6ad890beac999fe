#pragma once
// Test support: a GStreamer registry of the test's own, in which a stand-in plug-in takes the place of a system
// one: every system plug-in but `replaced` is linked into a fresh folder beside `fake`, and GStreamer is pointed at
// that folder and at a registry file beside it. Call before gst_init; remove the folder when the suite ends.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace zorvane::testing {

inline std::filesystem::path use_test_registry(std::string_view tag, const std::filesystem::path& system_plugins,
                                               std::string_view replaced, const std::filesystem::path& fake) {
  namespace fs = std::filesystem;
  const auto root = fs::temp_directory_path() / ("zorvane-" + std::string(tag) + "-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "plugins");
  for (const auto& entry : fs::directory_iterator(system_plugins)) {
    const auto name = entry.path().filename().string();
    if (name == replaced || entry.path().extension() != ".so") continue;
    fs::create_symlink(entry.path(), root / "plugins" / name);
  }
  fs::create_symlink(fake, root / "plugins" / fake.filename());
  ::setenv("GST_PLUGIN_SYSTEM_PATH", (root / "plugins").c_str(), 1);
  ::setenv("GST_REGISTRY", (root / "registry.bin").c_str(), 1);
  ::unsetenv("GST_PLUGIN_PATH");
  return root;
}

}  // namespace zorvane::testing
