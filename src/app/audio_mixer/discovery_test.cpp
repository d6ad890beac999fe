// Application discovery: `pw-dump` listings read into applications, the icon search on folders of the test's
// own, the desktop-entry scores, and `pw-dump` stand-ins on the search path.
#include "app/audio_mixer/discovery.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <chrono>
#include <thread>

#include "app/runtime/desktop_env.hpp"
#include "app/runtime/test_env.hpp"

namespace zorvane::audio_mixer::discovery {
namespace {

using zorvane::runtime::testing::EnvGuard;
using zorvane::runtime::testing::TempDir;
using zorvane::runtime::testing::write_file;

// A stream node as `pw-dump` prints one, with `props` as its properties.
std::string node_json(int id, const std::string& props, const char* type = "PipeWire:Interface:Node") {
  return "{\"id\": " + std::to_string(id) + ", \"type\": \"" + type + "\", \"info\": {\"props\": {" + props + "}}}";
}
std::string stream(const std::string& more) {
  return "\"media.class\": \"Stream/Output/Audio\"" + (more.empty() ? "" : ", " + more);
}

std::vector<AudioApp> read(const std::string& dump, const std::vector<cli::DesktopAppEntry>& entries = {},
                           const IconLookup& icon = [](std::string_view) { return std::nullopt; }) {
  auto apps = apps_from_dump(dump, entries, icon);
  EXPECT_TRUE(apps.has_value()) << (apps ? "" : apps.error());
  return apps ? *apps : std::vector<AudioApp>{};
}

AudioApp discovered_app(std::string key, std::string name, std::vector<AudioNode> nodes) {
  return AudioApp{std::move(key), std::move(name), std::move(nodes), std::nullopt, std::nullopt, true};
}

TEST(Discovery, NodeRules) {
  struct Row {
    const char* name;
    std::string dump;
    std::vector<AudioApp> apps;
  };
  const std::vector<Row> rows{
      {"numeric serial and pid",
       "[" +
           node_json(
               40,
               stream("\"object.serial\": 412, \"application.process.id\": 77, \"application.name\": \"Spotify\"")) +
           "]",
       {discovered_app("spotify", "Spotify", {{"412", 77}})}},
      {"binary keys in lower case, the application name names",
       "[" +
           node_json(40, stream("\"object.serial\": \"9\", \"application.process.binary\": \"Firefox-Bin\", "
                                "\"application.name\": \"Firefox\", \"application.process.id\": \"+12\"")) +
           "]",
       {discovered_app("firefox-bin", "Firefox", {{"9", 12}})}},
      {"binary without an application name names itself",
       "[" + node_json(40, stream("\"object.serial\": 9, \"application.process.binary\": \"mpv\"")) + "]",
       {discovered_app("mpv", "mpv", {{"9", 0}})}},
      {"two streams of one binary, one listed twice",
       "[" +
           node_json(
               40,
               stream("\"object.serial\": 1, \"application.process.binary\": \"vlc\", \"application.process.id\": 5")) +
           "," +
           node_json(
               41, stream("\"object.serial\": 2, \"application.process.binary\": \"VLC\", \"application.name\": \"x\", "
                          "\"application.process.id\": 5")) +
           "," +
           node_json(
               40,
               stream("\"object.serial\": 1, \"application.process.binary\": \"vlc\", \"application.process.id\": 5")) +
           "]",
       {discovered_app("vlc", "vlc", {{"1", 5}, {"2", 5}})}},
      {"neither binary nor name: node name verbatim, no name",
       "[" + node_json(40, stream("\"object.serial\": 3, \"node.name\": \"Chromium Input\"")) + "]",
       {discovered_app("Chromium Input", "", {{"3", 0}})}},
      {"no node name either: the serial",
       "[" + node_json(40, stream("\"object.serial\": 3")) + "]",
       {discovered_app("3", "", {{"3", 0}})}},
      {"no serial: the id",
       "[" + node_json(57, stream("\"application.name\": \"a\"")) + "]",
       {discovered_app("a", "a", {{"57", 0}})}},
      {"negative or fractional id: skipped",
       "[" + node_json(-1, stream("\"application.name\": \"a\"")) +
           ", {\"id\": 2.5, \"type\": \"PipeWire:Interface:Node\", "
           "\"info\": {\"props\": {" +
           stream("\"application.name\": \"b\"") + "}}}]",
       {}},
      {"pid that is no number",
       "[" +
           node_json(4,
                     stream("\"object.serial\": 8, \"application.name\": \"a\", \"application.process.id\": \"abc\"")) +
           "]",
       {discovered_app("a", "a", {{"8", 0}})}},
      {"other classes, types and shapes skipped",
       "[" + node_json(4, "\"media.class\": \"Stream/Input/Audio\", \"application.name\": \"mic\"") + "," +
           node_json(5, stream("\"application.name\": \"c\""), "PipeWire:Interface:Port") + "," +
           "{\"id\": 6, \"type\": \"PipeWire:Interface:Node\"}, {\"id\": 7, \"type\": \"PipeWire:Interface:Node\", "
           "\"info\": {}}, 3," +
           node_json(8, "\"media.class\": \"Audio/Sink\"") + "]",
       {}},
      {"ordered by key",
       "[" + node_json(1, stream("\"object.serial\": 1, \"application.name\": \"zeta\"")) + "," +
           node_json(2, stream("\"object.serial\": 2, \"application.name\": \"Alpha\"")) + "]",
       {discovered_app("alpha", "Alpha", {{"2", 0}}), discovered_app("zeta", "zeta", {{"1", 0}})}},
  };
  for (const Row& row : rows) EXPECT_EQ(read(row.dump), row.apps) << row.name;
}

TEST(Discovery, ListingErrors) {
  const auto none = [](std::string_view) { return std::optional<cli::AppIcon>{}; };
  auto object = apps_from_dump("{\"id\": 1}", {}, none);
  ASSERT_FALSE(object.has_value());
  EXPECT_EQ(object.error(), "pw-dump não devolveu uma lista");
  auto broken = apps_from_dump("[{", {}, none);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("pw-dump inválido: ")) << broken.error();
  EXPECT_GT(broken.error().size(), std::string("pw-dump inválido: ").size());
}

TEST(Discovery, IconsComeFromTheNameThenTheBestEntry) {
  std::vector<std::string> asked;
  const IconLookup icon = [&](std::string_view name) -> std::optional<cli::AppIcon> {
    asked.emplace_back(name);
    if (name == "found") return cli::AppIcon{1, 1, {1, 2, 3, 4}};
    return std::nullopt;
  };
  const std::vector<cli::DesktopAppEntry> entries{{"other", "Other", "found", std::nullopt, "/usr/bin/other"},
                                                  {"player", "Player", "found", std::nullopt, "/opt/Player/PLAYER %U"}};
  // The stream's own icon name first; a miss falls back to the entry of its binary.
  auto apps = read("[" +
                       node_json(1, stream("\"object.serial\": 1, \"application.process.binary\": \"player\", "
                                      "\"application.icon-name\": \"missing\"")) +
                       "," + node_json(2, stream("\"object.serial\": 2, \"application.process.binary\": \"player\", "
                                            "\"application.icon-name\": \"second\"")) +
                       "]",
                   entries, icon);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_TRUE(apps[0].icon.has_value());
  // The second node of the application keeps the first node's icon and asks for nothing.
  EXPECT_EQ(asked, (std::vector<std::string>{"missing", "found"}));
}

TEST(Discovery, EntryScores) {
  const cli::DesktopAppEntry by_exec{"zz", "Something", "i", std::nullopt, "/usr/lib/Firefox/FIREFOX --new"};
  const cli::DesktopAppEntry by_class{"zz", "Something", "i", "FireFox", std::nullopt};
  const cli::DesktopAppEntry by_stem{"FIREFOX", "Something", "i", std::nullopt, ""};
  const cli::DesktopAppEntry exact_name{"zz", "Navegador Web", "i", std::nullopt, "nav"};
  const cli::DesktopAppEntry containing{"zz", "Meu Navegador Web Rápido", "i", std::nullopt, "nav"};
  struct Row {
    const cli::DesktopAppEntry* entry;
    const char* binary;
    const char* name;
    int score;
  };
  for (const Row& row : {Row{&by_exec, "firefox", "", 3}, Row{&by_class, "firefox", "", 3},
                         Row{&by_stem, "firefox", "", 3}, Row{&exact_name, "", "navegador web", 2},
                         Row{&exact_name, "other", "NAVEGADOR WEB", 2}, Row{&containing, "", "navegador web", 1},
                         Row{&exact_name, "", "", 0}, Row{&by_exec, "", "firefox", 0}, Row{&containing, "", "nada", 0}})
    EXPECT_EQ(entry_score(*row.entry, row.binary, row.name), row.score)
        << row.entry->stem << " / " << row.binary << " / " << row.name;

  const std::vector<cli::DesktopAppEntry> entries{containing, exact_name, by_exec, by_class};
  EXPECT_EQ(best_desktop_entry(entries, "", "navegador web"), &entries[1]);
  // Equal scores: the first visited.
  EXPECT_EQ(best_desktop_entry(entries, "firefox", ""), &entries[2]);
  EXPECT_EQ(best_desktop_entry(entries, "", "nada"), nullptr);
}

void write_png(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height, std::uint32_t format) {
  std::filesystem::create_directories(file.parent_path());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image), 0x80);
  ASSERT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr)) << file;
}

TEST(Discovery, IconFolders) {
  TempDir dir;
  const auto first = dir.path() / "first";
  const auto second = dir.path() / "second";
  const auto pixmaps = dir.path() / "pixmaps";
  const std::vector<std::filesystem::path> roots{first, second};
  write_png(first / "hicolor/48x48/apps/app.png", 48, 48, PNG_FORMAT_RGBA);
  write_png(second / "hicolor/512x512/apps/app.png", 512, 512, PNG_FORMAT_RGBA);
  // Roots come before sizes.
  EXPECT_EQ(find_icon_file("app", roots, {pixmaps}), first / "hicolor/48x48/apps/app.png");
  write_png(first / "hicolor/256x256/apps/app.png", 256, 256, PNG_FORMAT_RGB);
  EXPECT_EQ(find_icon_file("app", roots, {pixmaps}), first / "hicolor/256x256/apps/app.png");
  // Only a pixmap.
  write_png(pixmaps / "solo.png", 16, 16, PNG_FORMAT_GRAY);
  EXPECT_EQ(find_icon_file("solo", roots, {pixmaps}), pixmaps / "solo.png");
  // A name is one path component: "/" or a leading "." finds nothing, even where such a file exists.
  write_png(dir.path() / "outside.png", 16, 16, PNG_FORMAT_RGBA);
  for (const std::string& name : {(dir.path() / "outside").string(), std::string("../../outside"),
                                 std::string("hicolor/48x48/apps/app"), std::string(".hidden"), std::string("")})
    EXPECT_FALSE(find_icon_file(name, roots, {pixmaps, dir.path()}).has_value()) << name;

  // Decoded to RGBA at their own size, grey included; a file that is no PNG gives nothing.
  auto rgb = decode_png_file(first / "hicolor/256x256/apps/app.png");
  ASSERT_TRUE(rgb.has_value());
  EXPECT_EQ(rgb->width, 256u);
  EXPECT_EQ(rgb->rgba.size(), 256u * 256u * 4u);
  EXPECT_EQ(rgb->rgba[3], 0xFF);
  auto grey = decode_png_file(pixmaps / "solo.png");
  ASSERT_TRUE(grey.has_value());
  EXPECT_EQ(grey->rgba.size(), 16u * 16u * 4u);
  write_file(pixmaps / "broken.png", "not a png");
  EXPECT_FALSE(decode_png_file(pixmaps / "broken.png").has_value());
  EXPECT_FALSE(decode_png_file(pixmaps / "absent.png").has_value());
}

struct IconRootCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::optional<std::string> user_root;  // the root after the two system ones; none: only those
};

class IconRoots : public ::testing::TestWithParam<IconRootCase> {};

TEST_P(IconRoots, TheUsersRootFollowsItsVariables) {
  const auto& c = GetParam();
  const auto desktop = zorvane::runtime::desktop_env_from([&c](const char* name) -> std::optional<std::string> {
    auto it = c.env.find(name);
    if (it == c.env.end()) return std::nullopt;
    return it->second;
  });
  std::vector<std::filesystem::path> want{"/usr/share/icons", "/usr/local/share/icons"};
  if (c.user_root) want.emplace_back(*c.user_root);
  EXPECT_EQ(icon_roots(desktop), want);
}

// Unlike the registration folders, any non-empty value counts here, relative ones included.
INSTANTIATE_TEST_SUITE_P(
    Discovery, IconRoots,
    ::testing::Values(
        IconRootCase{"DataFolder", {{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}, "/d/icons"},
        IconRootCase{"RelativeDataFolderKept", {{"XDG_DATA_HOME", "rel/d"}, {"HOME", "/h"}}, "rel/d/icons"},
        IconRootCase{"EmptyDataFolderFallsToHome", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/icons"},
        IconRootCase{"OnlyHome", {{"HOME", "/h"}}, "/h/.local/share/icons"},
        IconRootCase{"RelativeHomeKept", {{"HOME", "rel/h"}}, "rel/h/.local/share/icons"},
        IconRootCase{"EmptyHome", {{"HOME", ""}}, std::nullopt}, IconRootCase{"Nothing", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Discovery, AMissIsCachedForTheProcess) {
  TempDir data;
  zorvane::runtime::DesktopEnv desktop;
  desktop.data_home = data.path().string();
  const std::string name = "zorvane-test-icon-" + std::to_string(::getpid());
  EXPECT_FALSE(app_icon_lookup(name, desktop).has_value());
  write_png(data.path() / "icons/hicolor/64x64/apps" / (name + ".png"), 64, 64, PNG_FORMAT_RGBA);
  // Installed after the first lookup: the miss stays.
  EXPECT_FALSE(app_icon_lookup(name, desktop).has_value());
  const std::string found = name + "-b";
  write_png(data.path() / "icons/hicolor/64x64/apps" / (found + ".png"), 64, 64, PNG_FORMAT_RGBA);
  auto icon = app_icon_lookup(found, desktop);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 64u);
  std::filesystem::remove_all(data.path() / "icons");
  EXPECT_EQ(app_icon_lookup(found, desktop), icon);
}

class PwDump : public ::testing::Test {
 protected:
  void SetUp() override { env.set("PATH", bin.path().string()); }
  void script(const std::string& body) { write_file(bin.path() / "pw-dump", "#!/bin/sh\n" + body + "\n", 0755); }
  TempDir bin;
  EnvGuard env;
};

TEST_F(PwDump, DiscoverRunsTheTool) {
  auto missing = discover();
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("pw-dump indisponível: ")) << missing.error();
  script("exit 1");
  EXPECT_EQ(discover().error(), "PipeWire não está em execução");
  script("echo '{}'");
  EXPECT_EQ(discover().error(), "pw-dump não devolveu uma lista");
  // Only the stand-in is on the search path: the shell's own printf writes the listing.
  script("printf '%s' '[" +
         node_json(
             3, stream("\"object.serial\": 30, \"application.name\": \"Tocador\", \"application.process.id\": 1234")) +
         "]'");
  auto apps = discover();
  ASSERT_TRUE(apps.has_value()) << apps.error();
  ASSERT_EQ(apps->size(), 1u);
  EXPECT_EQ((*apps)[0].key, "tocador");
  EXPECT_EQ((*apps)[0].nodes, (std::vector<AudioNode>{{"30", 1234}}));
}

TEST(Discovery, ScanLoopPublishesUntilStopped) {
  auto [stop_tx, stop_rx] = zorvane::runtime::unbounded<Stop>();
  auto [apps_tx, apps_rx] = zorvane::runtime::make_broadcast(AudioScan{});
  std::atomic<int> runs{0};
  std::thread loop([&, stop = std::move(stop_rx), apps = std::move(apps_tx)]() mutable {
    scan_loop(std::move(stop), std::move(apps), [&]() -> std::expected<std::vector<AudioApp>, std::string> {
      if (runs.fetch_add(1) == 0) return std::unexpected(std::string("PipeWire não está em execução"));
      return std::vector<AudioApp>{discovered_app("a", "A", {{"1", 2}})};
    });
  });
  ASSERT_TRUE(apps_rx.wait_changed(std::chrono::seconds(5)));
  EXPECT_EQ(apps_rx.copy(), (AudioScan{{}, "PipeWire não está em execução"}));
  // The next scan clears the error about 750 ms later.
  ASSERT_TRUE(apps_rx.wait_changed(std::chrono::seconds(5)));
  EXPECT_EQ(apps_rx.copy(), (AudioScan{{discovered_app("a", "A", {{"1", 2}})}, std::nullopt}));
  { auto dropped = std::move(stop_tx); }
  loop.join();
  EXPECT_TRUE(apps_rx.is_closed());
  EXPECT_GE(runs.load(), 2);
}

TEST(Discovery, AddDiscovered) {
  std::map<std::string, Application> stored{{"b", Application{"Bee", true, 30, true}}};
  EXPECT_FALSE(add_discovered(stored, {}));
  EXPECT_FALSE(add_discovered(stored, {discovered_app("b", "Other", {})}));
  EXPECT_EQ(stored.at("b"), (Application{"Bee", true, 30, true}));
  EXPECT_TRUE(add_discovered(
      stored, {discovered_app("c", "Cee", {}), discovered_app("b", "x", {}), discovered_app("a", "", {})}));
  EXPECT_EQ(stored, (std::map<std::string, Application>{{"a", Application{"", false, 100, false}},
                                                         {"b", Application{"Bee", true, 30, true}},
                                                         {"c", Application{"Cee", false, 100, false}}}));
}

}  // namespace
}  // namespace zorvane::audio_mixer::discovery
