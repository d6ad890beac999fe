#include "app/runtime/bundle_env.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "app/runtime/test_env.hpp"

namespace zorvane::runtime {
namespace {
namespace fs = std::filesystem;

struct BundleCase {
  const char* name;
  bool appdir_set;
  std::vector<std::string> appdir_folders;  // created inside APPDIR
  bool plain_folder;                        // exe_dir/gstreamer/lib/gstreamer-1.0 exists
  bool scanner;                             // gst-plugin-scanner inside the folder that is found
  std::optional<std::string> old_plugin_path;
  std::optional<std::string> old_libva;
  std::vector<int> va_existing;            // indices of the four driver candidates that exist
  std::optional<std::string> found;        // relative to the test root
  std::optional<std::string> plugin_path;  // "{}" stands for the folder found
  bool scanner_set;
  std::optional<std::string> libva;  // driver folders relative to the root, ":"-joined
  bool drivers_redirected;
};

const char* const kVa[] = {"host/usr/lib/x86_64-linux-gnu/dri", "host/usr/lib/aarch64-linux-gnu/dri",
                           "host/usr/lib64/dri", "host/usr/lib/dri"};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class BundleEnv : public ::testing::TestWithParam<BundleCase> {};

TEST_P(BundleEnv, PointsGStreamerIntoTheBundle) {
  const auto& c = GetParam();
  testing::TempDir tmp;
  const fs::path root = tmp.path();
  testing::EnvGuard env;
  for (const char* name : kBundleVariables)
    env.unset(name);
  env.unset("LIBVA_DRIVERS_PATH");
  if (c.appdir_set) env.set("APPDIR", (root / "appdir").string());
  if (c.old_plugin_path) env.set("GST_PLUGIN_PATH_1_0", replace_all(*c.old_plugin_path, "@", root.string()));
  if (c.old_libva) env.set("LIBVA_DRIVERS_PATH", *c.old_libva);
  for (const auto& f : c.appdir_folders)
    fs::create_directories(root / "appdir" / f);
  if (c.plain_folder) fs::create_directories(root / "exe/gstreamer/lib/gstreamer-1.0");
  for (int i : c.va_existing)
    fs::create_directories(root / kVa[i]);
  if (c.scanner && c.found) std::ofstream(root / *c.found / "gst-plugin-scanner") << "#!/bin/sh\n";

  BundleLayout layout{root / "exe", {}};
  for (const char* va : kVa)
    layout.va_driver_candidates.push_back(root / va);
  BundleFlags flags;
  auto found = apply_bundle_env(layout, flags);

  auto get = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  if (!c.found) {
    EXPECT_EQ(found, std::nullopt);
    EXPECT_FALSE(flags.plugins_redirected);
    EXPECT_EQ(get("GST_PLUGIN_PATH_1_0"), c.old_plugin_path);
    EXPECT_EQ(get("LIBVA_DRIVERS_PATH"), c.old_libva);
    return;
  }
  ASSERT_TRUE(found);
  const fs::path folder = root / *c.found;
  EXPECT_EQ(*found, folder);
  EXPECT_TRUE(flags.plugins_redirected);
  std::string expected_path = replace_all(replace_all(*c.plugin_path, "{}", folder.string()), "@", root.string());
  EXPECT_EQ(get("GST_PLUGIN_PATH_1_0"), expected_path);
  if (c.scanner_set) {
    EXPECT_EQ(get("GST_PLUGIN_SCANNER_1_0"), (folder / "gst-plugin-scanner").string());
    EXPECT_EQ(get("GST_PLUGIN_SCANNER"), (folder / "gst-plugin-scanner").string());
  } else {
    EXPECT_EQ(get("GST_PLUGIN_SCANNER_1_0"), std::nullopt);
    EXPECT_EQ(get("GST_PLUGIN_SCANNER"), std::nullopt);
  }
  if (c.libva) {
    std::string expected = replace_all(*c.libva, "@", root.string());
    EXPECT_EQ(get("LIBVA_DRIVERS_PATH"), expected);
  } else {
    EXPECT_EQ(get("LIBVA_DRIVERS_PATH"), c.old_libva);
  }
  EXPECT_EQ(flags.drivers_redirected, c.drivers_redirected);
}

INSTANTIATE_TEST_SUITE_P(Bundle, BundleEnv,
                         ::testing::Values(BundleCase{"nothing_found",
                                                      false,
                                                      {},
                                                      false,
                                                      false,
                                                      std::nullopt,
                                                      std::nullopt,
                                                      {0},
                                                      std::nullopt,
                                                      std::nullopt,
                                                      false,
                                                      std::nullopt,
                                                      false},
                                           BundleCase{"appdir_without_folders_falls_back_to_plain",
                                                      true,
                                                      {"usr/lib"},
                                                      true,
                                                      true,
                                                      std::nullopt,
                                                      std::nullopt,
                                                      {},
                                                      "exe/gstreamer/lib/gstreamer-1.0",
                                                      "{}",
                                                      true,
                                                      std::nullopt,
                                                      false},
                                           BundleCase{
                                               "first_appdir_folder_wins",
                                               true,
                                               {"usr/lib/gstreamer-1.0", "usr/lib/x86_64-linux-gnu/gstreamer-1.0"},
                                               true,
                                               false,
                                               std::nullopt,
                                               std::nullopt,
                                               {},
                                               "appdir/usr/lib/gstreamer-1.0",
                                               "{}",
                                               false,
                                               std::nullopt,
                                               false},
                                           BundleCase{"old_plugin_path_follows",
                                                      true,
                                                      {"usr/lib/aarch64-linux-gnu/gstreamer-1.0"},
                                                      false,
                                                      false,
                                                      "/a:/b",
                                                      std::nullopt,
                                                      {},
                                                      "appdir/usr/lib/aarch64-linux-gnu/gstreamer-1.0",
                                                      "{}:/a:/b",
                                                      false,
                                                      std::nullopt,
                                                      false},
                                           BundleCase{"user_libva_kept",
                                                      true,
                                                      {"usr/lib/gstreamer-1.0"},
                                                      false,
                                                      false,
                                                      std::nullopt,
                                                      "/opt/dri",
                                                      {0, 2},
                                                      "appdir/usr/lib/gstreamer-1.0",
                                                      "{}",
                                                      false,
                                                      std::nullopt,
                                                      false},
                                           BundleCase{"only_lib64_dri",
                                                      true,
                                                      {"usr/lib/gstreamer-1.0"},
                                                      false,
                                                      false,
                                                      std::nullopt,
                                                      std::nullopt,
                                                      {2},
                                                      "appdir/usr/lib/gstreamer-1.0",
                                                      "{}",
                                                      false,
                                                      "@/host/usr/lib64/dri",
                                                      true},
                                           BundleCase{"drivers_in_order",
                                                      true,
                                                      {"usr/lib/gstreamer-1.0"},
                                                      false,
                                                      true,
                                                      std::nullopt,
                                                      std::nullopt,
                                                      {3, 0},
                                                      "appdir/usr/lib/gstreamer-1.0",
                                                      "{}",
                                                      true,
                                                      "@/host/usr/lib/x86_64-linux-gnu/dri:@/host/usr/lib/dri",
                                                      true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The child's environment as `env` prints it.
std::map<std::string, std::string> child_environment(Command command) {
  auto child = command.stdout_mode(Stdio::Pipe).spawn();
  EXPECT_TRUE(child) << (child ? "" : child.error().message());
  if (!child) return {};
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(child->stdout_pipe.get(), buf, sizeof buf)) > 0;)
    out.append(buf, n);
  auto status = child->wait();
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  std::map<std::string, std::string> vars;
  std::size_t start = 0;
  for (auto end = out.find('\n'); end != std::string::npos; start = end + 1, end = out.find('\n', start)) {
    auto line = out.substr(start, end - start);
    auto eq = line.find('=');
    if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return vars;
}

struct ChildCase {
  const char* name;
  bool appdir_set;
  BundleFlags flags;
  bool bundle_removed;
  bool libva_removed;
};

class HostCommandEnv : public ::testing::TestWithParam<ChildCase> {};

TEST_P(HostCommandEnv, ChildLosesTheBundleVariables) {
  const auto& c = GetParam();
  testing::EnvGuard env;
  for (const char* name : kBundleVariables)
    env.set(name, "/bundle");
  env.set("LIBVA_DRIVERS_PATH", "/usr/lib64/dri");
  env.set("ZORVANE_UNRELATED", "kept");
  if (!c.appdir_set) env.unset("APPDIR");

  for (bool by_path : {false, true}) {
    Command command = by_path ? without_bundle_env(Command("/usr/bin/env", false), c.flags)
                              : without_bundle_env(Command("env", true), c.flags);
    auto vars = child_environment(std::move(command));
    ASSERT_FALSE(vars.empty());
    EXPECT_EQ(vars["ZORVANE_UNRELATED"], "kept");
    for (const char* name : kBundleVariables) {
      if (!c.appdir_set && std::string_view(name) == "APPDIR") continue;
      EXPECT_EQ(vars.count(name), c.bundle_removed ? 0u : 1u) << name;
    }
    EXPECT_EQ(vars.count("LIBVA_DRIVERS_PATH"), c.libva_removed ? 0u : 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Bundle, HostCommandEnv,
                         ::testing::Values(ChildCase{"outside_any_bundle", false, {}, false, false},
                                           ChildCase{"appdir_present_without_bundle", true, {}, true, false},
                                           ChildCase{"bundle_and_own_drivers", false, {true, true}, true, true},
                                           ChildCase{"bundle_with_user_drivers", false, {true, false}, true, false},
                                           ChildCase{"drivers_only", false, {false, true}, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostCommand, ProcessWideBuildersStartWithNothingRedirected) {
  testing::EnvGuard env;
  env.unset("APPDIR");
  EXPECT_FALSE(bundle_flags().plugins_redirected);
  EXPECT_TRUE(host_command("xdg-open").removed_env().empty());
  EXPECT_TRUE(host_command_path("/usr/bin/obs").removed_env().empty());
  env.set("APPDIR", "/tmp/somewhere");
  EXPECT_EQ(host_command("xdg-open").removed_env().size(), std::size(kBundleVariables));
}

// The child starts in the folder asked for, and a folder that does not exist fails the start.
TEST(HostCommand, ChildStartsInItsWorkingFolder) {
  testing::TempDir dir;
  auto child = Command("/bin/pwd", false).current_dir(dir.path()).stdout_mode(Stdio::Pipe).spawn();
  ASSERT_TRUE(child) << child.error().message();
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(child->stdout_pipe.get(), buf, sizeof buf)) > 0;)
    out.append(buf, n);
  auto status = child->wait();
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(out, dir.path().string() + "\n");
  EXPECT_FALSE(Command("/bin/pwd", false).current_dir(dir.path() / "gone").spawn());
}

}  // namespace
}  // namespace zorvane::runtime
