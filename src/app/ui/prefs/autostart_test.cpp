#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/cli/desktop_entry.hpp"
#include "app/runtime/logging.hpp"
#include "app/ui/prefs/prefs.hpp"
#include "app/ui/prefs/prefs_test_support.hpp"
#include "tests/support/log_capture.hpp"

using zorvane::test::LogCapture;

namespace zorvane::ui::prefs::autostart {
namespace {

using test::AppHarness;
using test::TempEnv;

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(Autostart, ExecLinesAreComparedTrimmedAndWhole) {
  const std::filesystem::path app = "/opt/apps/Zorvane.AppImage";
  struct Case {
    std::string text;
    bool on;
  } cases[] = {
      {"[Desktop Entry]\nExec=\"/opt/apps/Zorvane.AppImage\"\n", true},
      {"[Desktop Entry]\r\n   Exec=\"/opt/apps/Zorvane.AppImage\"  \r\n", true},
      {"[Desktop Entry]\nExec=\"/opt/apps/Zorvane.AppImage\" --hidden\n", false},
      {"[Desktop Entry]\nExec=\"/opt/apps/Other.AppImage\"\n", false},
      // An autostart manager's "hidden" line in any case, anywhere, turns it off.
      {"[Desktop Entry]\nHIDDEN=TRUE\nExec=\"/opt/apps/Zorvane.AppImage\"\n", false},
      {"[Desktop Entry]\nExec=\"/opt/apps/Zorvane.AppImage\"\n  Hidden=True\n", false},
      {"[Desktop Entry]\nExec=\"/opt/apps/Zorvane.AppImage\"\nHidden=false\n", true},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(entry_matches(c.text, app), c.on) << c.text;
}

TEST(Autostart, TheEntryTextHasItsNineLines) {
  const auto text = entry_text("/opt/Z.AppImage");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\nType=Application\nName=zorvane-app\nComment=Compartilhar a tela\n"
            "Exec=\"/opt/Z.AppImage\"\nIcon=zorvane-app\nTerminal=false\nStartupWMClass=zorvane-app\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(Autostart, PathsWithSpecialCharactersRoundTrip) {
  for (const auto* name : {"Meu App.AppImage", "z$HOME.AppImage", "100%.AppImage", "a\"b.AppImage", "b\\`c.AppImage"}) {
    TempEnv env(name);
    ASSERT_FALSE(enabled(env.appimage, env.desktop()));
    ASSERT_TRUE(set(true, env.appimage, env.desktop())) << name;
    EXPECT_TRUE(enabled(env.appimage, env.desktop())) << name;
    const auto path = entry_path(env.desktop());
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, env.root / "config" / "autostart" / "zorvane-app.desktop");
    // A launcher reading the Exec line gets the path back as one argument.
    const auto text = read(*path);
    const auto start = text.find("Exec=") + 5;
    const auto args = cli::parse_desktop_exec(text.substr(start, text.find('\n', start) - start));
    ASSERT_TRUE(args) << name;
    ASSERT_EQ(args->size(), 1u) << name;
    EXPECT_EQ((*args)[0], env.appimage.string());
    EXPECT_FALSE(std::filesystem::exists(path->parent_path() / ".zorvane-app.desktop.tmp"));
    ASSERT_TRUE(set(false, env.appimage, env.desktop()));
    EXPECT_FALSE(enabled(env.appimage, env.desktop()));
    EXPECT_FALSE(std::filesystem::exists(*path));
  }
}

TEST(Autostart, ARelativeConfigFolderFallsBackToTheHomeFolder) {
  TempEnv env;
  env.env.set("XDG_CONFIG_HOME", "relative/config");
  const auto path = entry_path(env.desktop());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, env.root / "home" / ".config" / "autostart" / "zorvane-app.desktop");
  ASSERT_TRUE(set(true, env.appimage, env.desktop()));
  EXPECT_TRUE(std::filesystem::exists(*path));
}

TEST(Autostart, DeletingAMissingEntryIsFine) {
  TempEnv env;
  EXPECT_TRUE(set(false, env.appimage, env.desktop()));
}

TEST(Autostart, AnUnreadableOrInvalidEntryReadsOff) {
  TempEnv env;
  const auto path = *entry_path(env.desktop());
  write(path, "Exec=\"" + env.appimage.string() + "\"\n\xff\xfe\n");
  EXPECT_FALSE(enabled(env.appimage, env.desktop()));
  // Turning it on replaces it.
  ASSERT_TRUE(set(true, env.appimage, env.desktop()));
  EXPECT_TRUE(enabled(env.appimage, env.desktop()));
}

TEST(Autostart, TheRowOffersOnlyTextWithoutAnAppImageFile) {
  for (int variant = 0; variant < 2; ++variant) {
    TempEnv env;
    if (variant == 0) env.env.set("APPIMAGE", std::nullopt);
    if (variant == 1) env.env.set("APPIMAGE", env.root.string());
    AppHarness h;
    h.app().prefs_window.open = true;
    h.frame();
    EXPECT_NE(h.access().find(ControlRole::Label, "só no AppImage"), nullptr) << variant;
  }
}

TEST(Autostart, TheSwitchWritesAndDeletesTheEntry) {
  TempEnv env;
  AppHarness h;
  h.app().prefs_window.open = true;
  h.frame();
  LogCapture log(runtime::logger("zorvane_app::ui"));
  test::click_in_row(h, "Iniciar com o sistema", ControlRole::CheckBox, "");
  EXPECT_TRUE(enabled(env.appimage, env.desktop()));
  const auto* t = h.access().find(ControlRole::Label, "Iniciar com o sistema");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(test::in_row(h.access(), *t, ControlRole::CheckBox, "")->description.selected, true);
  test::click_in_row(h, "Iniciar com o sistema", ControlRole::CheckBox, "");
  EXPECT_FALSE(std::filesystem::exists(*entry_path(env.desktop())));
  EXPECT_TRUE(h.app().toasts.empty());
}

TEST(Autostart, AnUnwritableFolderToastsAndStaysOff) {
  TempEnv env;
  const auto config = env.root / "config";
  std::filesystem::create_directories(config);
  ::chmod(config.c_str(), 0555);
  AppHarness h;
  h.app().prefs_window.open = true;
  h.frame();
  // As root, the write is made by an unprivileged user for that one frame.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  test::click_in_row(h, "Iniciar com o sistema", ControlRole::CheckBox, "");
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ASSERT_FALSE(h.app().toasts.empty());
  EXPECT_EQ(h.app().toasts.back().text.rfind("não consegui gravar a inicialização automática: ", 0), 0u)
      << h.app().toasts.back().text;
  EXPECT_EQ(h.app().toasts.back().kind, ToastKind::Error);
  h.frame();
  const auto* t = h.access().find(ControlRole::Label, "Iniciar com o sistema");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(test::in_row(h.access(), *t, ControlRole::CheckBox, "")->description.selected, false);
  ::chmod(config.c_str(), 0755);
}

}  // namespace
}  // namespace zorvane::ui::prefs::autostart
