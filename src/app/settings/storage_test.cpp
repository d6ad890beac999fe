#include "app/settings/storage.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "app/runtime/logging.hpp"
#include "app/runtime/test_env.hpp"
#include "app/runtime/unique_fd.hpp"
#include "app/settings/settings_text.hpp"

namespace zorvane::settings {
namespace {

namespace fs = std::filesystem;
using runtime::testing::EnvGuard;
using runtime::testing::run_unprivileged;
using runtime::testing::TempDir;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

auto storage_case_name = [](const auto& info) { return std::string(info.param.name); };

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A named default record: GCC 12 misreports temporaries of it as used uninitialised.
const Settings& defaults() {
  static const Settings d;
  return d;
}

std::string settings_text(const Settings& s) {
  return *settings_to_ron(s);
}

// ---- The map ----------------------------------------------------------------------------------------------

struct MapCase {
  const char* name;
  std::string text;
  StorageMap map;
};

class ParsesMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(ParsesMap, AcceptsTheNotation) {
  auto map = parse_storage_map(GetParam().text);
  ASSERT_TRUE(map) << fmt::format("{}", map.error());
  EXPECT_EQ(*map, GetParam().map);
}

INSTANTIATE_TEST_SUITE_P(
    Storage, ParsesMap,
    ::testing::Values(
        MapCase{"empty", "{}", {}}, MapCase{"spaced_empty", " {\n} \n", {}},
        MapCase{"written_form", "{\n    \"settings\": \"(room:\\\"demo\\\")\",\n}", {{"settings", "(room:\"demo\")"}}},
        MapCase{"comments_and_no_trailing_comma",
                "// toolkit\n{ /* a */ \"a\" : \"1\" , \"b\":\"2\" }",
                {{"a", "1"}, {"b", "2"}}},
        MapCase{"raw_strings", R"x({r"k": r#"(a:"y")"#})x", {{"k", R"x((a:"y"))x"}}},
        MapCase{"later_duplicate_wins", R"({"a": "1", "a": "2"})", {{"a", "2"}}},
        MapCase{"attribute_first", "#![enable(implicit_some)]{\"a\":\"\"}", {{"a", ""}}}),
    storage_case_name);

struct MapError {
  const char* name;
  std::string text;
  std::string error;
};

class RejectsMap : public ::testing::TestWithParam<MapError> {};

TEST_P(RejectsMap, WithItsError) {
  auto map = parse_storage_map(GetParam().text);
  ASSERT_FALSE(map);
  EXPECT_EQ(fmt::format("{}", map.error().code), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Storage, RejectsMap,
                         ::testing::Values(MapError{"a_word", "settings", "Expected opening `{`"},
                                           MapError{"empty_text", "", "Expected opening `{`"},
                                           MapError{"truncated", "{\n    \"settings\": \"(room",
                                                    "Expected end of string"},
                                           MapError{"unclosed", R"({"a": "1")", "Expected closing `}`"},
                                           MapError{"identifier_key", R"({a: "1"})", "Expected string"},
                                           MapError{"number_value", R"({"a": 1})", "Expected string"},
                                           MapError{"missing_comma", R"({"a": "1" "b": "2"})", "Expected comma"},
                                           MapError{"trailing_text", R"({} {})", "Non-whitespace trailing characters"}),
                         storage_case_name);

TEST(Storage, WrittenMapIsThePrettyForm) {
  EXPECT_EQ(write_storage_map({}), "{}");
  EXPECT_EQ(write_storage_map({{"settings", "(room:\"demo\")"}}), "{\n    \"settings\": \"(room:\\\"demo\\\")\",\n}");
  std::string two = write_storage_map({{"b", "x\ty"}, {"a", "é"}});
  EXPECT_EQ(two, "{\n    \"a\": \"é\",\n    \"b\": \"x\\ty\",\n}");
  auto back = parse_storage_map(two);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (StorageMap{{"b", "x\ty"}, {"a", "é"}}));
}

// ---- The folder -------------------------------------------------------------------------------------------

struct FolderCase {
  const char* name;
  std::optional<std::string> data_home;
  std::optional<std::string> home;
  fs::path folder;
};

class StorageFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(StorageFolder, FollowsXdgDataHomeWhenAbsolute) {
  runtime::DesktopEnv desktop;
  desktop.data_home = GetParam().data_home;
  desktop.home = GetParam().home;
  EXPECT_EQ(storage_dir(desktop), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(
    Storage, StorageFolder,
    ::testing::Values(FolderCase{"absolute_data_home", "/data/x", "/home/u", "/data/x/zorvane-app"},
                      FolderCase{"relative_data_home", "relative/data", "/home/u", "/home/u/.local/share/zorvane-app"},
                      FolderCase{"empty_data_home", "", "/home/u", "/home/u/.local/share/zorvane-app"},
                      FolderCase{"no_data_home", std::nullopt, "/home/u", "/home/u/.local/share/zorvane-app"}),
    [](const auto& info) { return std::string(info.param.name); });

// The record main builds is what the folder follows.
TEST(Storage, FolderFromTheProcessEnvironment) {
  EnvGuard env;
  env.set("XDG_DATA_HOME", "/data/x");
  env.set("HOME", "/home/u");
  EXPECT_EQ(storage_dir(runtime::desktop_env_from_environment()), fs::path("/data/x/zorvane-app"));
  env.unset("XDG_DATA_HOME");
  EXPECT_EQ(storage_dir(runtime::desktop_env_from_environment()), fs::path("/home/u/.local/share/zorvane-app"));
}

// ---- Loading and saving -----------------------------------------------------------------------------------

class StorageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    env_.set("XDG_DATA_HOME", tmp_.path().string());
    auto found = storage_dir(runtime::desktop_env_from_environment());
    ASSERT_TRUE(found);
    dir_ = *found;
    for (auto target : {"zorvane_app::ui", "zorvane_app::settings"}) {
      auto lg = runtime::logger(target);
      saved_levels_.push_back(lg->level());
      lg->set_level(spdlog::level::debug);
      lg->sinks().push_back(sink_);
    }
    sink_->set_pattern("%l %n: %v");
  }
  void TearDown() override {
    std::size_t i = 0;
    for (auto target : {"zorvane_app::ui", "zorvane_app::settings"}) {
      auto lg = runtime::logger(target);
      lg->sinks().pop_back();
      lg->set_level(saved_levels_[i++]);
    }
  }

  fs::path file() const { return dir_ / "app.ron"; }
  std::vector<std::string> logs() const { return sink_->last_formatted(); }
  std::string all_logs() const {
    std::string out;
    for (const auto& line : logs())
      out += line;
    return out;
  }

  TempDir tmp_;
  EnvGuard env_;
  fs::path dir_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  std::vector<spdlog::level::level_enum> saved_levels_;
};

TEST_F(StorageFiles, FirstStartUsesDefaultsSilentlyAndTheFirstSaveCreatesTheFile) {
  EXPECT_EQ(load_settings_file(dir_), std::nullopt);
  EXPECT_THAT(logs(), IsEmpty());
  Settings s;
  s.room = "sala";
  ASSERT_TRUE(save_settings_file(dir_, s));
  auto map = parse_storage_map(read_text(file()));
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (StorageMap{{"settings", settings_text(s)}}));
  EXPECT_FALSE(fs::exists(dir_ / "app.ron.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "app.ron.bad"));
  EXPECT_EQ(load_settings_file(dir_), s);
}

TEST_F(StorageFiles, WrittenFileHasThreeLinesAndNoFinalLineBreak) {
  ASSERT_TRUE(save_settings_file(dir_, defaults()));
  std::string text = read_text(file());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text, write_storage_map({{"settings", settings_text(defaults())}}));
}

TEST_F(StorageFiles, EmptyMapLoadsNothingAndBecomesTheSettingsEntry) {
  write_text(file(), "{}");
  EXPECT_EQ(load_settings_file(dir_), std::nullopt);
  EXPECT_THAT(logs(), IsEmpty());
  ASSERT_TRUE(save_settings_file(dir_, defaults()));
  EXPECT_EQ(parse_storage_map(read_text(file())).value(), (StorageMap{{"settings", settings_text(defaults())}}));
  EXPECT_FALSE(fs::exists(dir_ / "app.ron.bad"));
}

TEST_F(StorageFiles, OtherEntriesSurviveTheSave) {
  StorageMap old{{"egui", "(windows:{\"a\":(1.0, 2.5)})"}, {"window", "(x:10,y:20)"}, {"settings", "(room:\"x\")"}};
  write_text(file(), write_storage_map(old));
  EXPECT_EQ(load_settings_file(dir_)->room, "x");
  Settings s;
  s.nickname = "Ana";
  ASSERT_TRUE(save_settings_file(dir_, s));
  auto map = parse_storage_map(read_text(file()));
  ASSERT_TRUE(map);
  old["settings"] = settings_text(s);
  EXPECT_EQ(*map, old);
}

TEST_F(StorageFiles, NotAMapWarnsThenIsKeptAsBadAndReplaced) {
  write_text(file(), "settings");
  EXPECT_EQ(load_settings_file(dir_), std::nullopt);
  EXPECT_THAT(all_logs(), HasSubstr("warning zorvane_app::ui: preferências salvas ilegíveis err="));
  ASSERT_TRUE(save_settings_file(dir_, defaults()));
  EXPECT_THAT(all_logs(), HasSubstr("preferências salvas ilegíveis: gravando só as atuais err="));
  EXPECT_THAT(all_logs(), HasSubstr("preferências ilegíveis guardadas à parte"));
  EXPECT_EQ(read_text(dir_ / "app.ron.bad"), "settings");
  EXPECT_EQ(parse_storage_map(read_text(file())).value(), (StorageMap{{"settings", settings_text(defaults())}}));
  EXPECT_FALSE(fs::exists(dir_ / "app.ron.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "app.ron.bad.tmp"));
}

TEST_F(StorageFiles, TruncatedFileIsKeptAsBad) {
  std::string full = write_storage_map({{"egui", "(a:1)"}, {"settings", settings_text(defaults())}});
  std::string truncated = full.substr(0, full.size() / 2);
  write_text(file(), truncated);
  write_text(dir_ / "app.ron.bad", "older bad file");
  EXPECT_EQ(load_settings_file(dir_), std::nullopt);
  EXPECT_THAT(all_logs(), HasSubstr("preferências salvas ilegíveis"));
  ASSERT_TRUE(save_settings_file(dir_, defaults()));
  EXPECT_EQ(read_text(dir_ / "app.ron.bad"), truncated);
  EXPECT_TRUE(parse_storage_map(read_text(file())).has_value());
}

TEST_F(StorageFiles, UndecodableSettingsWarnAndAreKeptAsBadWhileOtherEntriesStay) {
  std::string text = write_storage_map({{"egui", "(a:1)"}, {"settings", "(preset:(fps:30,kbps:1))"}});
  write_text(file(), text);
  EXPECT_EQ(load_settings_file(dir_), std::nullopt);
  EXPECT_THAT(all_logs(), HasSubstr("preferências salvas não decodificadas err="));
  EXPECT_THAT(all_logs(), HasSubstr("Unexpected missing field named `codec` in `Preset`"));
  ASSERT_TRUE(save_settings_file(dir_, defaults()));
  EXPECT_EQ(read_text(dir_ / "app.ron.bad"), text);
  EXPECT_EQ(parse_storage_map(read_text(file())).value(),
            (StorageMap{{"egui", "(a:1)"}, {"settings", settings_text(defaults())}}));
}

TEST_F(StorageFiles, NotUtf8LoadsNothingSilentlyButIsKept) {
  write_text(file(), "{\"settings\": \"\xff\"}");
  EXPECT_EQ(load_settings_file(dir_), std::nullopt);
  EXPECT_THAT(logs(), IsEmpty());
  ASSERT_TRUE(save_settings_file(dir_, defaults()));
  EXPECT_EQ(read_text(dir_ / "app.ron.bad"), "{\"settings\": \"\xff\"}");
}

TEST_F(StorageFiles, NewerFieldsMissingFromTheFileTakeTheirDefaults) {
  write_text(file(), write_storage_map({{"settings", "(room:\"velha\",ui_scale:150)"}}));
  auto s = load_settings_file(dir_);
  ASSERT_TRUE(s);
  Settings expected;
  expected.room = "velha";
  expected.ui_scale = 150;
  EXPECT_EQ(*s, expected);
}

TEST_F(StorageFiles, UnknownFieldsAreSkippedSilentlyAndTheNextSaveDropsThem) {
  const std::string old = "(room:\"velha\",campo_futuro:(a:1,b:[2,3]),preset:(codec:Vp9,fps:60,kbps:8000,nivel:\"x\"))";
  write_text(file(), write_storage_map({{"settings", old}}));
  auto s = load_settings_file(dir_);
  ASSERT_TRUE(s) << all_logs();
  Settings expected;
  expected.room = "velha";
  expected.preset.codec = VideoCodec::Vp9;
  expected.preset.fps = 60;
  expected.preset.kbps = 8000;
  EXPECT_EQ(*s, expected);
  EXPECT_THAT(logs(), IsEmpty());
  ASSERT_TRUE(save_settings_file(dir_, *s));
  const std::string written = read_text(file());
  EXPECT_EQ(parse_storage_map(written).value(), (StorageMap{{"settings", settings_text(expected)}}));
  EXPECT_THAT(written, AllOf(Not(HasSubstr("campo_futuro")), Not(HasSubstr("nivel"))));
  EXPECT_FALSE(fs::exists(dir_ / "app.ron.bad")) << "a readable file is not set aside";
}

TEST_F(StorageFiles, TokenNeverReachesTheFile) {
  Settings s;
  s.token = "s1.convite-secreto";
  ASSERT_TRUE(save_settings_file(dir_, s));
  EXPECT_THAT(read_text(file()), AllOf(Not(HasSubstr("convite-secreto")), Not(HasSubstr("token"))));
  auto back = load_settings_file(dir_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->token, "");
}

TEST_F(StorageFiles, StaleTemporaryFileDoesNotBlockTheSave) {
  write_text(dir_ / "app.ron.tmp", "half written");
  ASSERT_TRUE(save_settings_file(dir_, defaults()));
  EXPECT_FALSE(fs::exists(dir_ / "app.ron.tmp"));
  EXPECT_EQ(load_settings_file(dir_), defaults());
}

TEST_F(StorageFiles, ReadOnlyFolderWarnsWithThePathAndKeepsTheOldFile) {
  std::string old = write_storage_map({{"settings", "(room:\"antiga\")"}});
  write_text(file(), old);
  fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const fs::path dir = dir_;
  const std::string expected_log =
      fmt::format("preferências não gravadas na saída err=\"Permission denied\" path={}", (dir / "app.ron").string());
  bool ok = run_unprivileged([&] {
    Settings s;
    s.room = "nova";
    if (save_settings_file(dir, s)) return false;
    for (const auto& line : sink_->last_formatted()) {
      if (line.find(expected_log) != std::string::npos) return true;
    }
    return false;
  });
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_TRUE(ok) << "expected a warning containing: " << expected_log;
  EXPECT_EQ(read_text(file()), old);
  EXPECT_FALSE(fs::exists(dir_ / "app.ron.tmp"));
}

// ---- Files that are not what they seem --------------------------------------------------------------------

struct SpecialFileCase {
  const char* name;
  // Puts something at app.ron (in a folder it creates); false when this machine cannot make it.
  std::function<bool(const fs::path& file)> make;
  std::optional<Settings> loads;  // what the first load gives
  std::string warning;            // a warning the load logs; empty: none looked for
  bool kept_aside = false;        // the save moves or copies the old file to app.ron.bad
};

void PrintTo(const SpecialFileCase& c, std::ostream* os) {
  *os << c.name;
}

class SpecialFiles : public StorageFiles, public ::testing::WithParamInterface<SpecialFileCase> {};

TEST_P(SpecialFiles, AreNeitherFollowedNorTrustedAndTheSaveWritesAPrivateFile) {
  const auto& c = GetParam();
  if (!c.make(file())) GTEST_SKIP() << "cannot make this kind of file here";
  const bool folder_existed = fs::exists(dir_);  // else the save creates it
  std::uintmax_t old_size = 0;
  struct stat before {};
  if (::lstat(file().c_str(), &before) == 0 && S_ISREG(before.st_mode)) old_size = fs::file_size(file());

  // Loading must end: a FIFO with no writer once blocked start-up for good, so wait in a thread and, when it
  // hangs, open the FIFO's other end to let it go before failing.
  auto loading = std::async(std::launch::async, [&] { return load_settings_file(dir_); });
  if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    runtime::UniqueFd writer(::open(file().c_str(), O_WRONLY | O_NONBLOCK));
    writer.reset();
    FAIL() << "loading did not end";
  }
  EXPECT_EQ(loading.get(), c.loads);
  if (!c.warning.empty()) {
    EXPECT_THAT(all_logs(), HasSubstr(c.warning));
  }
  for (const auto& line : logs())
    EXPECT_LT(line.size(), 1000u) << "a log line carries the file: " << line.substr(0, 200);

  ASSERT_TRUE(save_settings_file(dir_, defaults()));
  struct stat st {};
  ASSERT_EQ(::lstat(file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the save replaces whatever stood there";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  if (!folder_existed) {
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  if (c.kept_aside) {
    ASSERT_TRUE(fs::exists(dir_ / "app.ron.bad"));
    EXPECT_EQ(fs::file_size(dir_ / "app.ron.bad"), old_size);
  } else {
    EXPECT_FALSE(fs::exists(dir_ / "app.ron.bad"));
  }
  EXPECT_EQ(load_settings_file(dir_), defaults());
}

bool make_folder_of(const fs::path& file) {
  fs::create_directories(file.parent_path());
  return true;
}

// A map whose "settings" entry names a theme that does not exist with `length` letters.
std::string bad_theme_map(std::size_t length) {
  return write_storage_map({{"settings", "(theme:" + std::string(length, 'x') + ")"}});
}

Settings with_room(std::string room) {
  Settings s;
  s.room = std::move(room);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Storage, SpecialFiles,
    ::testing::Values(
        SpecialFileCase{"absent", [](const fs::path&) { return true; }, std::nullopt, "", false},
        SpecialFileCase{"fifo", [](const fs::path& f) { return make_folder_of(f) && ::mkfifo(f.c_str(), 0600) == 0; },
                        std::nullopt, "preferências salvas ilegíveis err=\"não é um arquivo comum\"", false},
        SpecialFileCase{"device",
                        [](const fs::path& f) {
                          return make_folder_of(f) && ::mknod(f.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
                        },
                        std::nullopt, "não é um arquivo comum", false},
        SpecialFileCase{"symlink_to_zero_device",
                        [](const fs::path& f) { return make_folder_of(f) && ::symlink("/dev/zero", f.c_str()) == 0; },
                        std::nullopt, "não é um arquivo comum", false},
        SpecialFileCase{"symlink_to_null_device",
                        [](const fs::path& f) { return make_folder_of(f) && ::symlink("/dev/null", f.c_str()) == 0; },
                        std::nullopt, "não é um arquivo comum", false},
        SpecialFileCase{"oversized",
                        [](const fs::path& f) {
                          write_text(f, std::string(kMaxStorageBytes + 1, ' ') + "{}");
                          return true;
                        },
                        std::nullopt, "preferências salvas ilegíveis err=\"arquivo maior que 4194304 bytes\"", true},
        SpecialFileCase{"largest_readable",
                        [](const fs::path& f) {
                          std::string text = write_storage_map({{"settings", "(room:\"grande\")"}});
                          write_text(f, std::string(kMaxStorageBytes - text.size(), ' ') + text);
                          return true;
                        },
                        with_room("grande"), "", false},
        SpecialFileCase{"long_bad_value",
                        [](const fs::path& f) {
                          write_text(f, bad_theme_map(3 * 1024 * 1024));
                          return true;
                        },
                        std::nullopt, "Unexpected variant named `" + std::string(64, 'x') + "…` in enum `ThemeMode`",
                        true},
        SpecialFileCase{"readable_0644",
                        [](const fs::path& f) {
                          write_text(f, write_storage_map({{"settings", "(room:\"velha\")"}}));
                          return ::chmod(f.c_str(), 0644) == 0;
                        },
                        with_room("velha"), "", false}),
    storage_case_name);

}  // namespace
}  // namespace zorvane::settings
