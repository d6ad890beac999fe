#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/diag/utc_stamp.hpp"
#include "app/runtime/clock.hpp"
#include "app/runtime/queue.hpp"
#include "app/runtime/unique_fd.hpp"

namespace zorvane::telemetry_log {

// One JSON object of the telemetry log; its keys are kept in ascending byte order.
using TelemetryRecord = nlohmann::json;

inline constexpr std::size_t kQueueCapacity = 1024;
inline constexpr std::chrono::seconds kIdleClose{5};
inline constexpr std::chrono::seconds kReopenAfter{60};
inline constexpr std::chrono::seconds kNewFileAfter{600};
inline constexpr std::chrono::seconds kDeleteAfter{4200};
inline constexpr std::chrono::milliseconds kExportWindow{3'600'000};

// "telemetry" beside the log folder.
std::filesystem::path telemetry_dir();

// "telemetry-" + UTC stamp + "-" + pid + ".jsonl".
std::string telemetry_file_name(runtime::WallTime name_time, std::uint32_t pid);

// Whether the clean-up and the export may use a file of this name.
bool is_telemetry_file_name(std::string_view name);

// The record as one compact JSON line without its "\n": keys sorted, non-ASCII text unescaped, non-finite numbers
// as null.
std::string json_line(const TelemetryRecord& record);

// The producers' side: queue sender, folder and the count of records dropped on a full queue.
class TelemetryLog {
 public:
  TelemetryLog(std::filesystem::path dir, runtime::Sender<TelemetryRecord> sender, const runtime::Clock& clock);

  // Stamps an object's "t" with the wall clock in ms and offers it without waiting; a full queue drops and counts
  // it, a closed one only drops it. Callable from any thread.
  void record(TelemetryRecord record) const;

  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  runtime::Sender<TelemetryRecord> sender_;
  const runtime::Clock& clock_;
  mutable std::atomic<std::uint64_t> dropped_{0};
};

// Makes a log for `dir` and starts its "telemetry-log" writer thread; when the thread cannot start, warns
// "telemetria em disco desativada" and gives back a log whose records are all discarded.
std::unique_ptr<TelemetryLog> start_log(std::filesystem::path dir, const runtime::Clock& clock);

// The process's telemetry log, started once by main before GStreamer; later calls do nothing.
void start();

// Hands a record to the process's log; discarded while the log is not started. Never blocks.
void record(TelemetryRecord record);

// The process's count of records dropped on a full queue; 0 while the log is not started.
std::uint64_t telemetry_dropped();

// The writer thread's state: owns the telemetry files.
class TelemetryWriter {
 public:
  TelemetryWriter(std::filesystem::path dir, std::uint32_t pid, const runtime::Clock& clock);
  TelemetryWriter(const TelemetryWriter&) = delete;
  TelemetryWriter& operator=(const TelemetryWriter&) = delete;

  // Appends one record as a line and flushes it, naming, rotating, cleaning up and reopening files on the way.
  void write(const TelemetryRecord& record);

  // Closes the open file, keeping its name so that the next record appends to it.
  void close_file();

  bool file_open() const { return file_.valid(); }
  const std::optional<std::filesystem::path>& current_name() const { return name_; }

 private:
  void clean_up(runtime::WallTime now);

  std::filesystem::path dir_;
  std::uint32_t pid_;
  const runtime::Clock& clock_;
  std::optional<std::filesystem::path> name_;
  runtime::WallTime name_time_{};
  runtime::UniqueFd file_;
  runtime::WallTime open_time_{};
  std::string buffer_;
  bool warned_ = false;
};

// The body of the "telemetry-log" thread: creates `dir` and writes every record until the queue closes, closing
// the file after 5 s without records.
void writer_thread(std::filesystem::path dir, runtime::Receiver<TelemetryRecord> records,
                   const runtime::Clock& clock = runtime::system_clock());

// Gathers the telemetry lines of the hour before `now` from `source` into a new file
// "zorvane-diagnostico-{stamp}.jsonl" in `destination`, sorted by "t"; its path.
std::expected<std::filesystem::path, std::error_code> export_last_hour_from(const std::filesystem::path& source,
                                                                            const std::filesystem::path& destination,
                                                                            runtime::WallTime now);

// `export_last_hour_from` the process's telemetry folder, with the wall clock.
std::expected<std::filesystem::path, std::error_code> export_last_hour(const std::filesystem::path& destination);

}  // namespace zorvane::telemetry_log
