#include "app/cli/desktop_entry.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "app/runtime/desktop_env.hpp"
#include "app/runtime/test_env.hpp"

namespace zorvane::cli {
namespace {

namespace fs = std::filesystem;
using runtime::testing::EnvGuard;
using runtime::testing::read_file;
using runtime::testing::TempDir;
using runtime::testing::write_file;

void write_script(const fs::path& p, std::string_view body) {
  write_file(p, fmt::format("#!/bin/sh\n{}\n", body));
  ::chmod(p.c_str(), 0755);
}

// A temporary home with its XDG folders, and stand-ins for the two outside commands that log their arguments.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", home().string());
    env.set("XDG_DATA_HOME", data().string());
    env.set("XDG_CONFIG_HOME", config().string());
    env.set("PATH", bin().string() + ":/usr/bin:/bin");
    env.unset("APPIMAGE");
    desktop.home = home().string();
    desktop.data_home = data().string();
    desktop.config_home = config().string();
    write_script(bin() / "update-desktop-database",
                 fmt::format("echo \"$@\" >> '{}'", (tmp.path() / "udd.log").string()));
    xdg_mime_exits(1);
  }

  void xdg_mime_exits(int status) {
    write_script(bin() / "xdg-mime",
                 fmt::format("echo \"$@\" >> '{}'\nexit {}", (tmp.path() / "xdg-mime.log").string(), status));
  }

  fs::path home() const { return tmp.path() / "home"; }
  fs::path data() const { return tmp.path() / "data"; }
  fs::path config() const { return tmp.path() / "config"; }
  fs::path bin() const { return tmp.path() / "bin"; }
  fs::path entry() const { return data() / "applications" / "zorvane-app.desktop"; }
  fs::path config_list() const { return config() / "mimeapps.list"; }
  fs::path data_list() const { return data() / "applications" / "mimeapps.list"; }
  std::string log(const char* name) const { return read_file(tmp.path() / name); }

  TempDir tmp;
  // The same folders for the helpers the tests start.
  EnvGuard env;
  runtime::DesktopEnv desktop;
  const fs::path exe = "/opt/zorvane/zorvane-app";
};

struct QuoteCase {
  const char* name;
  std::string path;
  std::optional<std::string> quoted;
};

class QuoteExecArg : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteExecArg, EscapesBothLayers) {
  EXPECT_EQ(quote_desktop_exec_arg(GetParam().path), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(Exec, QuoteExecArg,
                         ::testing::Values(QuoteCase{"plain", "/usr/bin/zorvane-app", "\"/usr/bin/zorvane-app\""},
                                           QuoteCase{"space", "/a b/app", "\"/a b/app\""},
                                           QuoteCase{"double_quote", "/a\"b", R"("/a\\"b")"},
                                           QuoteCase{"dollar", "/a$b", R"("/a\\$b")"},
                                           QuoteCase{"backquote", "/a`b", R"("/a\\`b")"},
                                           QuoteCase{"backslash", "/a\\b", R"("/a\\\\b")"},
                                           QuoteCase{"percent", "/100%/app", "\"/100%%/app\""},
                                           QuoteCase{"non_ascii", "/home/joão/app", "\"/home/joão/app\""},
                                           QuoteCase{"line_feed_refused", "/a\nb", std::nullopt},
                                           QuoteCase{"tab_refused", "/a\tb", std::nullopt},
                                           QuoteCase{"not_utf8_refused", "/a\xff", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseDesktopExec, ReadsBackEveryQuotedPath) {
  for (std::string path : {"/usr/bin/app", "/a b/c", "/x\"y$z`w\\v%u/app", "/%%/\\\\/\"\""}) {
    auto args = parse_desktop_exec(*quote_desktop_exec_arg(path) + " %u");
    ASSERT_TRUE(args.has_value()) << path;
    EXPECT_EQ(*args, (std::vector<std::string>{path, "%u"}));
  }
}

TEST(ParseDesktopExec, RefusesMalformedValues) {
  EXPECT_EQ(parse_desktop_exec("\"/a b %u"), std::nullopt);       // unterminated quote
  EXPECT_EQ(parse_desktop_exec("\"/a\\\"b\" %u"), std::nullopt);  // \" is no string escape
  EXPECT_EQ(parse_desktop_exec("/a %u\\"), std::nullopt);
}

TEST_F(Desktop, EntryTextIsExact) {
  EXPECT_EQ(desktop_entry_text(exe),
            "[Desktop Entry]\nType=Application\nName=zorvane-app\nComment=Compartilhar a tela\n"
            "Exec=\"/opt/zorvane/zorvane-app\" %u\nTerminal=false\nStartupWMClass=zorvane-app\n"
            "MimeType=x-scheme-handler/zorvane;\nCategories=Network;AudioVideo;\nIcon=zorvane-app\n");
}

struct DesktopEntryCase {
  const char* name;
  std::optional<std::string> entry;  // none: no file
  bool registered;
};

class RegistrationCheck : public Desktop, public ::testing::WithParamInterface<DesktopEntryCase> {};

TEST_P(RegistrationCheck, ReadsTheExecLine) {
  if (GetParam().entry) write_file(entry(), *GetParam().entry);
  EXPECT_EQ(url_scheme_is_registered(exe, desktop), GetParam().registered);
}

INSTANTIATE_TEST_SUITE_P(
    Exec, RegistrationCheck,
    ::testing::Values(
        DesktopEntryCase{"no_entry", std::nullopt, false},
        DesktopEntryCase{"our_entry", *desktop_entry_text("/opt/zorvane/zorvane-app"), true},
        DesktopEntryCase{"other_executable", *desktop_entry_text("/usr/bin/other"), false},
        DesktopEntryCase{"plain_path_without_quotes", "[Desktop Entry]\n  Exec=/opt/zorvane/zorvane-app %u  \n", true},
        DesktopEntryCase{"no_second_word", "[Desktop Entry]\nExec=/opt/zorvane/zorvane-app\n", false},
        DesktopEntryCase{"path_only_a_prefix", "[Desktop Entry]\nExec=/opt/zorvane/zorvane-app-old %u\n", false},
        DesktopEntryCase{"path_inside_another", "[Desktop Entry]\nExec=/bin/sh /opt/zorvane/zorvane-app %u\n", false},
        DesktopEntryCase{"crlf_lines", "[Desktop Entry]\r\nExec=\"/opt/zorvane/zorvane-app\" %u\r\n", true},
        DesktopEntryCase{"broken_escape", "[Desktop Entry]\nExec=\"/opt/zorvane/zorvane-app\\q\" %u\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Desktop, CheckRecognisesAnEntryForAPathWithPercentAndQuote) {
  fs::path odd = "/opt/100% \"z\"/zorvane-app";
  ASSERT_TRUE(desktop_entry_install(odd, desktop).has_value());
  EXPECT_NE(read_file(entry()).find(R"(Exec="/opt/100%% \\"z\\"/zorvane-app" %u)"), std::string::npos);
  EXPECT_TRUE(url_scheme_is_registered(odd, desktop));
  EXPECT_FALSE(url_scheme_is_registered(exe, desktop));
}

TEST_F(Desktop, InstallCheckAndUnregister) {
  ASSERT_TRUE(desktop_entry_install(exe, desktop).has_value());
  EXPECT_EQ(read_file(entry()), *desktop_entry_text(exe));
  EXPECT_TRUE(url_scheme_is_registered(exe, desktop));
  // xdg-mime failed, so our own edit made the association.
  EXPECT_EQ(log("xdg-mime.log"), "default zorvane-app.desktop x-scheme-handler/zorvane\n");
  EXPECT_EQ(read_file(config_list()), "[Default Applications]\nx-scheme-handler/zorvane=zorvane-app.desktop;\n");
  EXPECT_EQ(log("udd.log"), (data() / "applications").string() + "\n");
  EXPECT_FALSE(fs::exists(data() / "applications" / ".zorvane-app.desktop.tmp"));
  EXPECT_FALSE(fs::exists(config() / ".mimeapps.list.tmp"));

  ASSERT_TRUE(url_scheme_unregister(desktop).has_value());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(url_scheme_is_registered(exe, desktop));
  EXPECT_EQ(read_file(config_list()), "[Default Applications]\n");
}

TEST_F(Desktop, InstallLeavesTheAssociationToASucceedingXdgMime) {
  xdg_mime_exits(0);
  ASSERT_TRUE(desktop_entry_install(exe, desktop).has_value());
  EXPECT_EQ(log("xdg-mime.log"), "default zorvane-app.desktop x-scheme-handler/zorvane\n");
  EXPECT_FALSE(fs::exists(config_list()));
}

TEST_F(Desktop, InstallTwiceRewritesTheSameEntry) {
  write_file(entry(), "[Desktop Entry]\nExec=/old %u\n");
  ASSERT_TRUE(desktop_entry_install(exe, desktop).has_value());
  std::string first = read_file(entry());
  ASSERT_TRUE(desktop_entry_install(exe, desktop).has_value());
  EXPECT_EQ(read_file(entry()), first);
  EXPECT_EQ(first, *desktop_entry_text(exe));
}

TEST_F(Desktop, InstallRefusesAPathWithAControlCharacter) {
  auto r = desktop_entry_install("/opt/a\nb/app", desktop);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(fmt::format("{}", r.error()), "caminho do executável impróprio para a entrada .desktop");
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(Desktop, RelativeXdgValuesAreIgnored) {
  desktop.home.reset();
  desktop.data_home = "relative/data";
  desktop.config_home = "relative/config";
  // With HOME unset the password database still knows a home, so only check the relative values are ignored.
  auto data_dir = xdg_data_dir(desktop);
  ASSERT_TRUE(data_dir.has_value());
  EXPECT_TRUE(data_dir->is_absolute());
  EXPECT_EQ(data_dir->filename(), "share");
  EXPECT_EQ(xdg_config_dir(desktop)->filename(), ".config");
}

TEST_F(Desktop, WriteWithoutFolderFails) {
  auto r = write_file_atomically("mimeapps.list", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(fmt::format("{}", r.error()), "caminho sem pasta");
}

TEST_F(Desktop, WriteCreatesTheFolders) {
  fs::path p = tmp.path() / "a" / "b" / "f.txt";
  ASSERT_TRUE(write_file_atomically(p, "conteúdo\n").has_value());
  EXPECT_EQ(read_file(p), "conteúdo\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "a" / "b" / ".f.txt.tmp"));
}

struct ListCase {
  const char* name;
  std::optional<std::string> before;  // none: no file
  std::string after;
};

class Register : public Desktop, public ::testing::WithParamInterface<ListCase> {};

TEST_P(Register, EditsMimeappsList) {
  if (GetParam().before) write_file(config_list(), *GetParam().before);
  ASSERT_TRUE(url_scheme_register(desktop).has_value());
  EXPECT_EQ(read_file(config_list()), GetParam().after);
}

const std::string kOurs = "x-scheme-handler/zorvane=zorvane-app.desktop;\n";

INSTANTIATE_TEST_SUITE_P(
    MimeappsList, Register,
    ::testing::Values(
        ListCase{"no_file", std::nullopt, "[Default Applications]\n" + kOurs},
        ListCase{"empty_file", "", "[Default Applications]\n" + kOurs},
        ListCase{"default_last_without_key", "[Default Applications]\ntext/html=b.desktop;\n",
                 "[Default Applications]\ntext/html=b.desktop;\n" + kOurs},
        ListCase{"default_then_another_section",
                 "[Default Applications]\ntext/html=b.desktop;\n[Added Associations]\nc=d;\n",
                 "[Default Applications]\ntext/html=b.desktop;\n" + kOurs + "[Added Associations]\nc=d;\n"},
        ListCase{"other_handler_replaced",
                 "[Default Applications]\na=b;\nx-scheme-handler/zorvane=other.desktop;\nc=d;\n"
                 "x-scheme-handler/zorvane = third.desktop;\n",
                 "[Default Applications]\na=b;\n" + kOurs + "c=d;\n"},
        ListCase{"added_keeps_other_handler",
                 "[Added Associations]\nx-scheme-handler/zorvane=zorvane-app.desktop;other.desktop;\n",
                 "[Added Associations]\nx-scheme-handler/zorvane=other.desktop;\n\n[Default Applications]\n" + kOurs},
        ListCase{"added_only_ours_dropped", "[Added Associations]\nx-scheme-handler/zorvane=zorvane-app.desktop;\n",
                 "[Added Associations]\n\n[Default Applications]\n" + kOurs},
        ListCase{"removed_associations_cleaned",
                 "[Removed Associations]\nx-scheme-handler/zorvane= zorvane-app.desktop ;\n[Default Applications]\n",
                 "[Removed Associations]\n[Default Applications]\n" + kOurs},
        ListCase{"ending_in_empty_line", "[Added Associations]\na=b;\n\n",
                 "[Added Associations]\na=b;\n\n[Default Applications]\n" + kOurs},
        ListCase{"crlf_rewritten", "[Default Applications]\r\ntext/html=b.desktop;\r\n",
                 "[Default Applications]\ntext/html=b.desktop;\n" + kOurs},
        ListCase{"no_final_line_feed", "[Default Applications]\na=b;", "[Default Applications]\na=b;\n" + kOurs},
        ListCase{"not_utf8_lines_kept", "# caf\xe9\n[Default Applications]\ntext/x-\xff=b.desktop;\n",
                 "# caf\xe9\n[Default Applications]\ntext/x-\xff=b.desktop;\n" + kOurs},
        ListCase{"second_default_section_loses_key",
                 "[Default Applications]\na=b;\n[Default Applications]\nx-scheme-handler/zorvane=o.desktop;\n",
                 "[Default Applications]\na=b;\n" + kOurs + "[Default Applications]\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Desktop, UnreadableMimeappsListIsNotOverwritten) {
  // A folder in the file's place cannot be read, as root too.
  fs::create_directories(config_list());
  write_file(config_list() / "keep", "x");
  auto r = url_scheme_register(desktop);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(fmt::format("{}", r.error()), std::error_code(EISDIR, std::system_category()).message());
  EXPECT_EQ(read_file(config_list() / "keep"), "x");

  auto install = desktop_entry_install(exe, desktop);
  EXPECT_FALSE(install.has_value()) << "the fallback edit must report the failure";
}

TEST_F(Desktop, UnregisterWithNothingRegisteredWritesNothing) {
  std::string untouched = "[Default Applications]\ntext/html=b.desktop;\nx-scheme-handler/zorvane=other.desktop;\n";
  write_file(config_list(), untouched);
  struct stat before {};
  ::stat(config_list().c_str(), &before);
  ASSERT_TRUE(url_scheme_unregister(desktop).has_value());
  struct stat after {};
  ::stat(config_list().c_str(), &after);
  EXPECT_EQ(read_file(config_list()), untouched);
  EXPECT_EQ(before.st_ino, after.st_ino) << "the file was rewritten";
  EXPECT_FALSE(fs::exists(data_list()));
  EXPECT_EQ(log("udd.log"), (data() / "applications").string() + "\n");
}

TEST_F(Desktop, UnregisterCleansBothListsAndCrlf) {
  write_file(config_list(), "[Default Applications]\r\nx-scheme-handler/zorvane=zorvane-app.desktop;\r\na=b;\r\n");
  write_file(data_list(), "[Added Associations]\nx-scheme-handler/zorvane=o.desktop;zorvane-app.desktop;\n");
  write_file(entry(), *desktop_entry_text(exe));
  ASSERT_TRUE(url_scheme_unregister(desktop).has_value());
  EXPECT_EQ(read_file(config_list()), "[Default Applications]\na=b;\n");
  EXPECT_EQ(read_file(data_list()), "[Added Associations]\nx-scheme-handler/zorvane=o.desktop;\n");
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(Desktop, UnregisterFileWithOnlyCrlfIsRewritten) {
  write_file(config_list(), "[Default Applications]\r\na=b;\r\n");
  ASSERT_TRUE(url_scheme_unregister(desktop).has_value());
  EXPECT_EQ(read_file(config_list()), "[Default Applications]\na=b;\n");
}

TEST(RemoveSchemeAssociation, TouchesOnlyTheKeyInAssociationSections) {
  std::string text =
      "x-scheme-handler/zorvane=zorvane-app.desktop;\n"  // before any section
      "[Desktop Entry]\nx-scheme-handler/zorvane=zorvane-app.desktop;\n"
      "[Added Associations]\n  x-scheme-handler/zorvane = a.desktop ; zorvane-app.desktop ;; b.desktop\n"
      "x-scheme-handler/zorvanex=zorvane-app.desktop;\n";
  EXPECT_EQ(remove_scheme_association(text, "x-scheme-handler/zorvane", "zorvane-app.desktop"),
            "x-scheme-handler/zorvane=zorvane-app.desktop;\n"
            "[Desktop Entry]\nx-scheme-handler/zorvane=zorvane-app.desktop;\n"
            "[Added Associations]\nx-scheme-handler/zorvane=a.desktop;b.desktop;\n"
            "x-scheme-handler/zorvanex=zorvane-app.desktop;\n");
}

TEST_F(Desktop, RegistrationExecutableFollowsAppimage) {
  fs::path self = fs::read_symlink("/proc/self/exe");
  fs::path appimage = tmp.path() / "Zorvane.AppImage";
  write_file(appimage, "x");
  EXPECT_EQ(registration_executable(appimage.string()).value(), appimage);
  EXPECT_EQ(registration_executable(tmp.path().string()).value(), self);
  EXPECT_EQ(registration_executable((tmp.path() / "missing").string()).value(), self);
}

// GLib's own readers must see exactly our path: the launcher starts it with the link, and the key file
// reader with the launcher's field-code and quoting rules gives it back for a path with '%' too.
TEST_F(Desktop, EntryRoundTripsThroughGlib) {
  fs::path dir = tmp.path() / "a b\"c$d\\e";
  fs::path program = dir / "zorvane-app";
  fs::path args_file = tmp.path() / "args.txt";
  write_script(program, fmt::format("printf '%s\\n' \"$0\" \"$@\" > '{}'", args_file.string()));
  ASSERT_TRUE(desktop_entry_install(program, desktop).has_value());
  fs::path percent = tmp.path() / "100% \"x\" $y \\z" / "app";
  fs::path percent_entry = tmp.path() / "percent.desktop";
  write_file(percent_entry, *desktop_entry_text(percent));

  std::string script = fmt::format(R"PY(
import os, sys, time
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
info.launch_uris(["zorvane://join?server=h&room=r1"], None)
for _ in range(300):
    if os.path.exists(sys.argv[2]) and open(sys.argv[2]).read().count("\n") >= 2:
        break
    time.sleep(0.05)
print(open(sys.argv[2]).read(), end="")
kf = GLib.KeyFile()
kf.load_from_file(sys.argv[3], GLib.KeyFileFlags.NONE)
exec_line = kf.get_string("Desktop Entry", "Exec").replace("%u", "").replace("%%", "%")
print(GLib.shell_parse_argv(exec_line)[1][0])
)PY");
  fs::path py = tmp.path() / "roundtrip.py";
  write_file(py, script);
  std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' '{}' '{}'", py.string(), entry().string(),
                                args_file.string(), percent_entry.string());
  // The paths hold no single quote, so single-quoting them for the shell is safe.
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(out, program.string() + "\nzorvane://join?server=h&room=r1\n" + percent.string() + "\n");
}

// ---- The folders' rules, from a given environment ----------------------------------------------------------

using FakeEnvironment = std::map<std::string, std::string>;

runtime::DesktopEnv desktop_from(const FakeEnvironment& env) {
  return runtime::desktop_env_from([&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

// The account's home as the password database gives it: what an unset or empty HOME falls back to.
fs::path account_home() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return {};
  return pw.pw_dir;
}

// "~" at the start of an expected path stands for the account's home.
fs::path expected_path(const std::string& text) {
  if (text == "~") return account_home();
  if (text.starts_with("~/")) return account_home() / text.substr(2);
  return text;
}

struct FolderCase {
  const char* name;
  FakeEnvironment env;
  std::string home;
  std::string data;
  std::string config;
};

class FolderRule : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderRule, FollowsItsVariables) {
  const auto& c = GetParam();
  ASSERT_FALSE(account_home().empty()) << "the test account has no home in the password database";
  const auto desktop = desktop_from(c.env);
  EXPECT_EQ(home_dir(desktop.home), expected_path(c.home));
  EXPECT_EQ(xdg_data_dir(desktop), expected_path(c.data));
  EXPECT_EQ(xdg_config_dir(desktop), expected_path(c.config));
  EXPECT_EQ(desktop_entry_path(desktop), expected_path(c.data) / "applications" / "zorvane-app.desktop");
}

INSTANTIATE_TEST_SUITE_P(
    DesktopFolders, FolderRule,
    ::testing::Values(
        FolderCase{
            "AllAbsolute", {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}}, "/h", "/d", "/c"},
        FolderCase{"OnlyHome", {{"HOME", "/h"}}, "/h", "/h/.local/share", "/h/.config"},
        FolderCase{"RelativeXdgValuesFallBack",
                   {{"HOME", "/h"}, {"XDG_DATA_HOME", "rel/d"}, {"XDG_CONFIG_HOME", "rel/c"}},
                   "/h",
                   "/h/.local/share",
                   "/h/.config"},
        FolderCase{"EmptyXdgValuesFallBack",
                   {{"HOME", "/h"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}},
                   "/h",
                   "/h/.local/share",
                   "/h/.config"},
        // Only a non-empty HOME counts; it need not be absolute.
        FolderCase{"RelativeHomeKept", {{"HOME", "rel/h"}}, "rel/h", "rel/h/.local/share", "rel/h/.config"},
        FolderCase{"EmptyHomeUsesTheAccount", {{"HOME", ""}}, "~", "~/.local/share", "~/.config"},
        FolderCase{"NoHomeUsesTheAccount", {}, "~", "~/.local/share", "~/.config"},
        FolderCase{
            "AbsoluteXdgValuesNeedNoHome", {{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}}, "~", "/d", "/c"},
        FolderCase{"OtherVariablesIgnored",
                   {{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}, {"XDG_DATA_DIRS", "/usr/share"}},
                   "/h",
                   "/h/.local/share",
                   "/h/.config"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExecutableCase {
  const char* name;
  bool set;
  const char* value;  // "@file" a regular file, "@folder" a folder, "@missing" no file, else as written
  bool appimage;      // the value itself is the executable
};

class ExecutableRule : public ::testing::TestWithParam<ExecutableCase> {};

TEST_P(ExecutableRule, IsTheAppImageOnlyWhenItNamesARegularFile) {
  const auto& c = GetParam();
  TempDir tmp;
  write_file(tmp.path() / "Zorvane.AppImage", "x");
  std::string value = c.value;
  if (value == "@file") value = (tmp.path() / "Zorvane.AppImage").string();
  if (value == "@folder") value = tmp.path().string();
  if (value == "@missing") value = (tmp.path() / "missing").string();
  FakeEnvironment env;
  if (c.set) env["APPIMAGE"] = value;
  const auto exe = registration_executable(desktop_from(env).appimage);
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(*exe, c.appimage ? fs::path(value) : fs::read_symlink("/proc/self/exe"));
}

INSTANTIATE_TEST_SUITE_P(DesktopFolders, ExecutableRule,
                         ::testing::Values(ExecutableCase{"RegularFile", true, "@file", true},
                                           ExecutableCase{"Folder", true, "@folder", false},
                                           ExecutableCase{"Missing", true, "@missing", false},
                                           ExecutableCase{"Empty", true, "", false},
                                           ExecutableCase{"Unset", false, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::cli
