#include "app/cli/desktop_apps.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/runtime/test_env.hpp"

namespace zorvane::cli {

void PrintTo(const DesktopAppEntry& e, std::ostream* os) {
  *os << "{" << e.stem << ", " << e.name.value_or("<none>") << ", " << e.icon << ", " << e.wm_class.value_or("<none>")
      << ", " << e.exec.value_or("<none>") << "}";
}

namespace {

namespace fs = std::filesystem;
using runtime::testing::EnvGuard;
using runtime::testing::read_file;
using runtime::testing::TempDir;
using runtime::testing::write_file;

struct EntryCase {
  const char* name;
  std::string text;
  std::optional<DesktopAppEntry> want;
};

class DesktopAppEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(DesktopAppEntries, ReadTheirKeys) {
  TempDir tmp;
  write_file(tmp.path() / "app.desktop", GetParam().text);
  auto index = build_desktop_app_index({tmp.path()});
  if (!GetParam().want) {
    EXPECT_TRUE(index.empty());
    return;
  }
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0], *GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Index, DesktopAppEntries,
    ::testing::Values(
        EntryCase{"all_keys",
                  "[Desktop Entry]\nName= Firefox \nIcon=firefox\nStartupWMClass=Navigator\nExec=firefox %u\n",
                  DesktopAppEntry{"app", "Firefox", "firefox", "Navigator", "firefox %u"}},
        EntryCase{"first_name_wins", "Name=A\nName=B\nIcon=i\n", DesktopAppEntry{"app", "A", "i", {}, {}}},
        EntryCase{"last_wm_class_wins", "Icon=i\nStartupWMClass=one\nStartupWMClass=two\n",
                  DesktopAppEntry{"app", {}, "i", "two", {}}},
        EntryCase{"first_icon_wins_even_if_empty", "Icon= \t\nIcon=later\n", std::nullopt},
        EntryCase{"blank_icon_not_kept", "Name=A\nIcon=   \n", std::nullopt},
        EntryCase{"no_icon_not_kept", "Name=A\nExec=a\n", std::nullopt},
        EntryCase{"localised_name_ignored", "Name[de]=Hallo\nIcon=i\n", DesktopAppEntry{"app", {}, "i", {}, {}}},
        EntryCase{"keys_must_start_the_line", " Name=A\nIcon=i\n", DesktopAppEntry{"app", {}, "i", {}, {}}},
        EntryCase{"action_group_counts", "[Desktop Entry]\nIcon=i\n[Desktop Action new]\nExec=app --new\n",
                  DesktopAppEntry{"app", {}, "i", {}, "app --new"}},
        EntryCase{"crlf_lines", "Name=A\r\nIcon=i\r\n", DesktopAppEntry{"app", "A", "i", {}, {}}},
        EntryCase{"not_utf8_skipped", "Name=caf\xe9\nIcon=i\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopAppIndex, OnlyDotDesktopFilesInTheFolderItself) {
  TempDir tmp;
  fs::path a = tmp.path() / "a", b = tmp.path() / "b";
  write_file(a / "one.desktop", "Icon=1\n");
  write_file(a / "two.Desktop", "Icon=2\n");
  write_file(a / "three.desktop.bak", "Icon=3\n");
  write_file(a / "sub" / "four.desktop", "Icon=4\n");
  write_file(b / "five.desktop", "Icon=5\n");
  write_file(b / "n\xff.desktop", "Icon=6\n");
  auto index = build_desktop_app_index({a, tmp.path() / "missing", b});
  std::vector<std::string> icons;
  for (const auto& e : index)
    icons.push_back(e.icon);
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index[0].icon, "1");
  std::sort(icons.begin() + 1, icons.end());  // order within a folder is the listing's
  EXPECT_EQ(icons, (std::vector<std::string>{"1", "5", "6"}));
  for (const auto& e : index) {
    if (e.icon == "6") {
      EXPECT_EQ(e.stem, "") << "a file name that is not UTF-8 has no stem";
    }
  }
}

TEST(DesktopAppIndex, FoldersInOrderWithTheUsersDataFolder) {
  runtime::DesktopEnv desktop;
  desktop.home = "/home/u";
  desktop.data_home = "relative/data";
  auto folders = desktop_app_folders(desktop);
  std::vector<fs::path> want = {"/usr/share/applications", "/usr/local/share/applications",
                                "/var/lib/flatpak/exports/share/applications", "/home/u/.local/share/applications",
                                "/home/u/.local/share/flatpak/exports/share/applications"};
  EXPECT_EQ(folders, want);
  desktop.data_home = "/data";
  EXPECT_EQ(desktop_app_folders(desktop)[3], "/data/applications");
}

TEST(DesktopAppIndex, BuiltOnceForTheProcess) {
  const runtime::DesktopEnv desktop;
  const auto* first = &desktop_app_index(desktop);
  const std::vector<DesktopAppEntry>* other = nullptr;
  std::thread([&] { other = &desktop_app_index(desktop); }).join();
  EXPECT_EQ(first, other);
}

AppIcon icon(std::uint8_t shade) {
  return AppIcon{1, 1, {shade, shade, shade, 255}};
}

TEST(AppIconCacheLookup, SearchesEachNameOnce) {
  AppIconCache cache;
  int searches = 0;
  auto search = [&](std::string_view name) -> AppIconCache::Result {
    ++searches;
    if (name == "missing") return std::nullopt;
    return icon(name == "Firefox" ? 1 : 2);
  };
  EXPECT_EQ(cached_icon_lookup(cache, "firefox", search), icon(2));
  EXPECT_EQ(cached_icon_lookup(cache, "firefox", search), icon(2));
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(cached_icon_lookup(cache, "missing", search), std::nullopt);
  EXPECT_EQ(cached_icon_lookup(cache, "missing", search), std::nullopt);
  EXPECT_EQ(searches, 2) << "a miss is cached too";
  EXPECT_EQ(cached_icon_lookup(cache, "Firefox", search), icon(1));
  EXPECT_EQ(searches, 3) << "names differing in case are separate";
}

TEST(AppIconCacheLookup, ReturnsCopies) {
  AppIconCache cache;
  cache.store("a", icon(7));
  auto copy = cache.find("a");
  ASSERT_TRUE(copy && *copy);
  (*copy)->rgba[0] = 99;
  using Found = std::optional<AppIconCache::Result>;
  EXPECT_EQ(cache.find("a"), Found(icon(7)));
  cache.store("a", std::nullopt);
  EXPECT_EQ(cache.find("a"), Found(AppIconCache::Result()));
  EXPECT_EQ(cache.find("b"), Found());
}

TEST(AppIconCacheLookup, ProcessCacheIsShared) {
  EXPECT_EQ(&app_icon_cache(), &app_icon_cache());
}

}  // namespace
}  // namespace zorvane::cli
