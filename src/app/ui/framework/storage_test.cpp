#include "app/ui/framework/storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <fstream>
#include <sstream>

#include "app/runtime/logging.hpp"
#include "app/runtime/test_env.hpp"
#include "app/settings/settings_text.hpp"

namespace zorvane::ui::framework {
namespace {

namespace fs = std::filesystem;
using runtime::testing::TempDir;
using settings::Settings;
using settings::StorageMap;
using ::testing::AllOf;
using ::testing::HasSubstr;

auto case_name = [](const auto& info) { return std::string(info.param.name); };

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

class StorageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path() / "zorvane-app";
    auto lg = runtime::logger("zorvane_app::settings");
    saved_level_ = lg->level();
    lg->set_level(spdlog::level::debug);
    lg->sinks().push_back(sink_);
    sink_->set_pattern("%l %n: %v");
  }
  void TearDown() override {
    auto lg = runtime::logger("zorvane_app::settings");
    lg->sinks().pop_back();
    lg->set_level(saved_level_);
  }

  fs::path file() const { return dir_ / "app.ron"; }
  std::string all_logs() const {
    std::string out;
    for (const auto& line : sink_->last_formatted())
      out += line;
    return out;
  }

  TempDir tmp_;
  fs::path dir_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  spdlog::level::level_enum saved_level_ = spdlog::level::info;
};

TEST_F(StorageFiles, StorageKeepsTheWindowsEntriesAndWritesTheSettings) {
  write_text(file(), settings::write_storage_map({{"egui", "(memory:1)"}}));
  auto storage = Storage::load(dir_);
  EXPECT_EQ(storage.get("egui"), "(memory:1)");
  EXPECT_EQ(settings_get_value(storage, "settings"), std::nullopt);
  Settings s;
  s.theme = settings::ThemeMode::Light;
  settings_set_value(storage, "settings", s);
  EXPECT_EQ(settings_get_value(storage, "settings"), s);
  ASSERT_TRUE(storage.flush());
  EXPECT_EQ(settings::parse_storage_map(read_text(file())).value(),
            (StorageMap{{"egui", "(memory:1)"}, {"settings", *settings::settings_to_ron(s)}}));
  EXPECT_FALSE(fs::exists(dir_ / "app.ron.tmp"));
}

TEST_F(StorageFiles, StorageLogsUndecodableSettingsAtDebugLevel) {
  write_text(file(), settings::write_storage_map({{"settings", "(theme:dark)"}}));
  auto storage = Storage::load(dir_);
  EXPECT_EQ(settings_get_value(storage, "settings"), std::nullopt);
  EXPECT_THAT(all_logs(), AllOf(HasSubstr("debug zorvane_app::settings"), HasSubstr("`dark`")));
  static const Settings defaults;
  settings_set_value(storage, "settings", defaults);
  ASSERT_TRUE(storage.flush());
  EXPECT_EQ(read_text(dir_ / "app.ron.bad"), settings::write_storage_map({{"settings", "(theme:dark)"}}));
}

struct PersistedCase {
  const char* name;
  std::string text;
  std::optional<std::uint32_t> value;
  std::string error;
};

class PersistedNumber : public ::testing::TestWithParam<PersistedCase> {};

TEST_P(PersistedNumber, ReadsABareUnsignedInteger) {
  auto v = parse_persisted_u32(GetParam().text);
  if (GetParam().value) {
    ASSERT_TRUE(v) << fmt::format("{}", v.error());
    EXPECT_EQ(*v, *GetParam().value);
  } else {
    ASSERT_FALSE(v);
    EXPECT_EQ(fmt::format("{}", v.error().code), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Storage, PersistedNumber,
    ::testing::Values(PersistedCase{"plain", "10", 10, ""}, PersistedCase{"zero", "0", 0, ""},
                      PersistedCase{"comments_around", " /* min */ 30 // idle\n", 30, ""},
                      PersistedCase{"trailing_text", "10 minutes", std::nullopt, "Non-whitespace trailing characters"},
                      PersistedCase{"negative", "-5", std::nullopt, "Integer is out of bounds"},
                      PersistedCase{"too_large", "4294967296", std::nullopt, "Integer is out of bounds"},
                      PersistedCase{"empty", "", std::nullopt, "Expected integer"},
                      PersistedCase{"string", "\"10\"", std::nullopt, "Expected integer"}),
    case_name);

}  // namespace
}  // namespace zorvane::ui::framework
