#include "app/diag/telemetry_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/runtime/logging.hpp"
#include "app/runtime/test_env.hpp"
#include "app/runtime/thread.hpp"
#include "tests/support/log_capture.hpp"

namespace zorvane::telemetry_log {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime::ManualClock;
using runtime::WallTime;
using runtime::testing::TempDir;

const WallTime kStart{std::chrono::seconds{1'718'000'000}};  // 2024-06-10 06:13:20 UTC

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_all(p));
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

std::set<std::string> telemetry_names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

bool open_in_this_process(const fs::path& file) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    if (fs::read_symlink(fd.path(), ec) == file) return true;
  }
  return false;
}

// Waits for something another thread does; the bound only keeps a broken build from hanging.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

void set_mtime(const fs::path& p, WallTime t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(TelemetryLog, RecordBeforeStartIsNeitherWrittenNorCounted) {
  record(nlohmann::json{{"kind", "early"}});
  EXPECT_EQ(telemetry_dropped(), 0u);
}

TEST(TelemetryLog, FullQueueDropsAndCountsThe1025thRecord) {
  ManualClock clock(kStart);
  auto [tx, rx] = runtime::bounded<TelemetryRecord>(kQueueCapacity);
  TelemetryLog log("/nonexistent", std::move(tx), clock);
  for (int i = 0; i < 1024; ++i)
    log.record({{"kind", "n"}, {"i", i}, {"t", 5}});
  EXPECT_EQ(log.dropped(), 0u);
  log.record({{"kind", "n"}, {"i", 1024}});
  EXPECT_EQ(log.dropped(), 1u);

  auto first = rx.try_receive();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["t"], 1'718'000'000'000u);  // the queueing time replaced the old "t"
  EXPECT_EQ((*first)["i"], 0);

  log.record(nlohmann::json::array({1, 2}));  // not an object: queued as it is, without "t"
  int last = 0;
  nlohmann::json tail;
  while (auto r = rx.try_receive()) {
    ++last;
    tail = *r;
  }
  EXPECT_EQ(last, 1024);
  EXPECT_EQ(tail, nlohmann::json::array({1, 2}));

  rx.close();
  log.record({{"kind", "late"}});
  EXPECT_EQ(log.dropped(), 1u);  // a writer that is gone is not counted
}

TEST(TelemetryLog, GoldenLine) {
  TelemetryRecord r;
  r["zeta"] = 1;
  r["kind"] = "send";
  r["fps"] = std::nanf("");
  r["rate"] = 3.0;
  r["ratio"] = 0.1f;
  r["stage"] = "captura → escrito";
  r["quote"] = "a\"b\n";
  r["nested"] = {{"b", 2}, {"a", -1}, {"B", true}};
  r["t"] = 1'718'000'000'123u;
  EXPECT_EQ(json_line(r),
            "{\"fps\":null,\"kind\":\"send\",\"nested\":{\"B\":true,\"a\":-1,\"b\":2},\"quote\":\"a\\\"b\\n\","
            "\"rate\":3.0,\"ratio\":0.10000000149011612,\"stage\":\"captura → escrito\",\"t\":1718000000123,"
            "\"zeta\":1}");
}

TEST(TelemetryNames, FileNameAndTest) {
  EXPECT_EQ(telemetry_file_name(kStart, 77), "telemetry-20240610-061320-77.jsonl");
  EXPECT_EQ(utc_stamp(WallTime{} - 5s), "19700101-000000");
  EXPECT_EQ(utc_stamp(WallTime{std::chrono::seconds{951'782'400}}), "20000229-000000");
  EXPECT_TRUE(is_telemetry_file_name("telemetry-x.jsonl"));
  EXPECT_FALSE(is_telemetry_file_name("telemetry-x.json"));
  EXPECT_FALSE(is_telemetry_file_name("Telemetry-x.jsonl"));
}

class Writer : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path dir = tmp.path() / "telemetry";
  ManualClock clock{kStart};
  void SetUp() override { fs::create_directories(dir); }
  fs::path name_at(WallTime t) const { return dir / telemetry_file_name(t, 9); }
};

TEST_F(Writer, RecordsFourSecondsApartShareTheOpenFileAndAClosedOneIsReopenedForAppending) {
  TelemetryWriter w(dir, 9, clock);
  w.write({{"kind", "a"}});
  clock.advance(4s);
  w.write({{"kind", "b"}});
  EXPECT_TRUE(w.file_open());
  EXPECT_EQ(w.current_name(), name_at(kStart));
  w.close_file();
  EXPECT_FALSE(w.file_open());
  EXPECT_EQ(w.current_name(), name_at(kStart));
  w.write({{"kind", "c"}});
  EXPECT_EQ(lines_of(name_at(kStart)),
            (std::vector<std::string>{R"({"kind":"a"})", R"({"kind":"b"})", R"({"kind":"c"})"}));
  struct stat st {};
  ASSERT_EQ(::stat(name_at(kStart).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Writer, NewFileAt600Seconds) {
  TelemetryWriter w(dir, 9, clock);
  w.write({{"kind", "a"}});
  clock.advance(599s);
  w.write({{"kind", "b"}});
  EXPECT_EQ(w.current_name(), name_at(kStart));
  clock.advance(1s);
  w.write({{"kind", "c"}});
  EXPECT_EQ(w.current_name(), name_at(kStart + 600s));
  EXPECT_EQ(lines_of(name_at(kStart)).size(), 2u);
  EXPECT_EQ(lines_of(name_at(kStart + 600s)).size(), 1u);
}

TEST_F(Writer, WallClockSetBackKeepsTheNameUntil600SecondsAfterItsTime) {
  TelemetryWriter w(dir, 9, clock);
  w.write({{"kind", "a"}});
  clock.set_wall(kStart - 1000s);
  w.write({{"kind", "b"}});
  clock.advance(1599s);  // the wall clock now reads kStart + 599 s
  w.write({{"kind", "c"}});
  EXPECT_EQ(w.current_name(), name_at(kStart));
  clock.advance(1s);
  w.write({{"kind", "d"}});
  EXPECT_EQ(w.current_name(), name_at(kStart + 600s));
}

TEST_F(Writer, CleanUpDeletesOnlyTelemetryFilesOlderThan4200Seconds) {
  const std::vector<std::pair<std::string, std::chrono::nanoseconds>> files = {
      {"telemetry-20240610-050000-1.jsonl", 4201s},
      {"telemetry-20240610-050001-1.jsonl", 4200s + 1ns},
      {"telemetry-20240610-050002-1.jsonl", 4200s},
      {"telemetry-20240610-060000-1.jsonl", 10s},
      {"telemetry-future.jsonl", -30s},
      {"notas.jsonl", 9000s},
      {"telemetry-old.txt", 9000s}};
  for (const auto& [name, age] : files) {
    std::ofstream(dir / name) << "{}\n";
    set_mtime(dir / name, kStart - std::chrono::duration_cast<WallTime::duration>(age));
  }
  TelemetryWriter w(dir, 9, clock);
  w.write({{"kind", "a"}});
  auto names = telemetry_names_in(dir);
  EXPECT_EQ(names.count("telemetry-20240610-050000-1.jsonl"), 0u);
  EXPECT_EQ(names.count("telemetry-20240610-050001-1.jsonl"), 0u);
  EXPECT_EQ(names.count("telemetry-20240610-050002-1.jsonl"), 1u);  // exactly 4200 s is kept
  EXPECT_EQ(names.count("telemetry-20240610-060000-1.jsonl"), 1u);
  EXPECT_EQ(names.count("telemetry-future.jsonl"), 1u);
  EXPECT_EQ(names.count("notas.jsonl"), 1u);
  EXPECT_EQ(names.count("telemetry-old.txt"), 1u);
}

TEST_F(Writer, FailureToOpenIsWarnedOnceUntilARecordIsWritten) {
  zorvane::test::LogCapture log(runtime::logger("zorvane_app::telemetry_log"), {.lines = 16, .pattern = "%v"});
  // A folder in the file's place makes the open fail whatever the user's rights are.
  fs::create_directory(name_at(kStart));
  TelemetryWriter w(dir, 9, clock);
  w.write({{"kind", "lost"}});
  w.write({{"kind", "lost too"}});
  EXPECT_FALSE(w.current_name());
  clock.advance(1s);
  w.write({{"kind", "kept"}});
  ASSERT_EQ(w.current_name(), name_at(kStart + 1s));
  w.close_file();
  fs::remove(name_at(kStart + 1s));
  fs::create_directory(name_at(kStart + 1s));
  w.write({{"kind", "lost again"}});
  const auto warnings = log.lines();

  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(
      warnings[0].rfind("telemetria: arquivo não abriu err=\"Is a directory\" path=" + name_at(kStart).string(), 0), 0u)
      << warnings[0];
  EXPECT_NE(warnings[1].find(name_at(kStart + 1s).string()), std::string::npos);
}

TEST_F(Writer, ThreadClosesTheFileAfterFiveIdleSecondsAndEndsWhenTheQueueCloses) {
  auto [tx, rx] = runtime::bounded<TelemetryRecord>(kQueueCapacity);
  auto thread =
      runtime::spawn("telemetry-log", [&, rx = std::move(rx)]() mutable { writer_thread(dir, std::move(rx), clock); });
  ASSERT_TRUE(thread);
  const fs::path file = dir / telemetry_file_name(kStart, static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(tx.try_send({{"kind", "a"}}));
  ASSERT_TRUE(eventually([&] { return lines_of(file).size() == 1; }));
  EXPECT_TRUE(open_in_this_process(file));
  // The writer reads the clock for its idle limit after the line is on disk: advance only once it waits on it.
  ASSERT_TRUE(clock.wait_until_idle(1));
  clock.advance(5s);
  EXPECT_TRUE(eventually([&] { return !open_in_this_process(file); }));
  ASSERT_TRUE(tx.try_send({{"kind", "b"}}));
  ASSERT_TRUE(eventually([&] { return lines_of(file).size() == 2; }));
  { auto gone = std::move(tx); }
  thread->join();
  EXPECT_FALSE(open_in_this_process(file));
}

TEST(WriterThread, FolderThatCannotBeMadeEndsTheWriter) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  auto [tx, rx] = runtime::bounded<TelemetryRecord>(4);
  writer_thread(tmp.path() / "file" / "telemetry", std::move(rx));
  EXPECT_TRUE(tx.is_closed());
}

class Export : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path src = tmp.path() / "telemetry";
  fs::path dest = tmp.path() / "downloads" / "novo";
  void SetUp() override { fs::create_directories(src); }
  void put(const std::string& name, const std::string& text) { std::ofstream(src / name, std::ios::binary) << text; }
};

TEST_F(Export, EmptyFolderGivesAnEmptyFile) {
  auto path = export_last_hour_from(src, dest, kStart);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, dest / "zorvane-diagnostico-20240610-061320.jsonl");
  EXPECT_EQ(read_all(*path), "");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Export, KeepsTheLastHourSortedByTime) {
  const std::uint64_t now_ms = 1'718'000'000'000;
  const std::uint64_t hour = 3'600'000;
  put("telemetry-20240610-050000-1.jsonl",
      fmt::format("{{\"kind\":\"old\",\"t\":{}}}\n{{\"kind\":\"edge\",\"t\":{}}}\n{{\"kind\":\"b\",\"t\":{}}}\r\n"
                  "{{\"kind\":\"no_t\"}}\n{{\"kind\":\"neg\",\"t\":-1}}\n",
                  now_ms - hour - 1, now_ms - hour, now_ms - 10));
  put("telemetry-20240610-060000-1.jsonl",
      fmt::format("{{\"kind\":\"a\",\"t\":{}}}\n{{\"kind\":\"c\",\"t\":{}}}\n{{\"kind\":\"d\",\"t\":{}}}\n"
                  "{{\"kind\":\"half\",\"t\":{}",
                  now_ms - 20, now_ms - 10, now_ms - 10, now_ms - 5));
  put("notas.jsonl", fmt::format("{{\"kind\":\"foreign\",\"t\":{}}}\n", now_ms));
  put("telemetry-20240610-061000-1.jsonl",
      fmt::format("{{\"kind\":\"e\",\"t\":{}}}\n\xff\n{{\"kind\":\"after_bad\",\"t\":{}}}\n", now_ms - 1, now_ms));

  auto path = export_last_hour_from(src, dest, WallTime{std::chrono::milliseconds{now_ms}});
  ASSERT_TRUE(path);
  auto t = [](std::uint64_t v) { return std::to_string(v); };
  EXPECT_EQ(lines_of(*path), (std::vector<std::string>{
                                 "{\"kind\":\"edge\",\"t\":" + t(now_ms - hour) + "}",
                                 "{\"kind\":\"a\",\"t\":" + t(now_ms - 20) + "}",
                                 "{\"kind\":\"b\",\"t\":" + t(now_ms - 10) + "}",
                                 "{\"kind\":\"c\",\"t\":" + t(now_ms - 10) + "}",
                                 "{\"kind\":\"d\",\"t\":" + t(now_ms - 10) + "}",
                                 "{\"kind\":\"e\",\"t\":" + t(now_ms - 1) + "}",
                             }));
}

TEST_F(Export, MissingSourceFolderIsAnError) {
  auto path = export_last_hour_from(tmp.path() / "absent", dest, kStart);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), std::errc::no_such_file_or_directory);
}

// The process-wide log, in a child so that this process keeps its unstarted log.
void start_and_write() {
  TempDir tmp;
  ::setenv("XDG_STATE_HOME", tmp.path().c_str(), 1);
  record({{"kind", "before"}});
  start();
  start();
  record({{"kind", "after"}});
  fs::path dir = tmp.path() / "zorvane-app" / "telemetry";
  EXPECT_EQ(telemetry_dir(), dir);
  bool written = eventually([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      auto lines = lines_of(e.path());
      if (lines.size() == 1 && lines[0].starts_with("{\"kind\":\"after\",\"t\":")) return true;
    }
    return false;
  });
  auto exported = export_last_hour(tmp.path() / "out");
  bool ok = written && exported && lines_of(*exported).size() == 1 && telemetry_dropped() == 0;
  std::error_code ec;
  fs::remove_all(tmp.path(), ec);
  std::exit(ok ? 0 : 1);
}

TEST(TelemetryLogDeathTest, StartedLogWritesRecordsToTheStateFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_and_write(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zorvane::telemetry_log
