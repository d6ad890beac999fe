#include "app/diag/telemetry_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "app/diag/logfile.hpp"
#include "app/runtime/atomic_file.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/private_files.hpp"
#include "app/runtime/thread.hpp"
#include "protocol/utf8.hpp"

namespace zorvane::telemetry_log {
namespace fs = std::filesystem;
using runtime::kv;

namespace {

constexpr std::string_view kTarget = "zorvane_app::telemetry_log";
constexpr std::size_t kBufferSize = 8192;

// Published once the log is complete, so that a producer never waits for start-up.
std::atomic<TelemetryLog*> g_log{nullptr};
std::atomic<bool> g_started{false};

std::int64_t ns_since_epoch(runtime::WallTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string error_text(const std::error_code& ec) {
  return ec.message();
}

struct KeptLine {
  std::uint64_t t;
  std::string text;
};

// The lines of one telemetry file with "t" at or after `cutoff`; reading stops at a read error or a line that
// is not UTF-8.
void read_recent_lines(const fs::path& path, std::uint64_t cutoff, std::vector<KeptLine>& kept) {
  runtime::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return;
  std::string pending;
  char buf[kBufferSize];
  auto take_line = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!protocol::utf8::is_valid(line)) return false;
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    std::uint64_t t = 0;
    if (parsed.is_object()) {
      auto it = parsed.find("t");
      if (it != parsed.end() && it->is_number_unsigned()) t = it->get<std::uint64_t>();
    }
    if (t >= cutoff) kept.push_back(KeptLine{t, std::move(line)});
    return true;
  };
  for (;;) {
    auto n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
      if (!take_line(pending.substr(start, nl - start))) return;
      start = nl + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) take_line(std::move(pending));
}

}  // namespace

fs::path telemetry_dir() {
  fs::path logs = logfile::log_dir();
  if (logs.has_parent_path() && logs.parent_path() != logs) return logs.parent_path() / "telemetry";
  auto made = runtime::make_private_temp_dir("zorvane-app-telemetry-");
  return made ? *made : fs::path();
}

std::string telemetry_file_name(runtime::WallTime name_time, std::uint32_t pid) {
  return "telemetry-" + utc_stamp(name_time) + "-" + std::to_string(pid) + ".jsonl";
}

bool is_telemetry_file_name(std::string_view name) {
  return name.size() >= 10 && name.starts_with("telemetry-") && name.ends_with(".jsonl") &&
         protocol::utf8::is_valid(name);
}

std::string json_line(const TelemetryRecord& record) {
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TelemetryLog::TelemetryLog(fs::path dir, runtime::Sender<TelemetryRecord> sender, const runtime::Clock& clock)
    : dir_(std::move(dir)), sender_(std::move(sender)), clock_(clock) {}

void TelemetryLog::record(TelemetryRecord record) const {
  if (record.is_object()) record["t"] = unix_millis(clock_.wall_now());
  auto sent = sender_.try_send(std::move(record));
  if (!sent && sent.error().why == runtime::SendFailure::Full) dropped_.fetch_add(1, std::memory_order_relaxed);
}

std::unique_ptr<TelemetryLog> start_log(fs::path dir, const runtime::Clock& clock) {
  auto [tx, rx] = runtime::bounded<TelemetryRecord>(kQueueCapacity);
  auto spawned = runtime::spawn_detached("telemetry-log", [dir, rx = std::move(rx), &clock]() mutable {
    writer_thread(std::move(dir), std::move(rx), clock);
  });
  if (!spawned) {
    runtime::log_event(kTarget, spdlog::level::warn, "telemetria em disco desativada",
                       kv("err", spawned.error().code.message()));
  }
  return std::make_unique<TelemetryLog>(std::move(dir), std::move(tx), clock);
}

void start() {
  if (g_started.exchange(true)) return;
  g_log.store(start_log(telemetry_dir(), runtime::system_clock()).release(), std::memory_order_release);
}

void record(TelemetryRecord record) {
  if (auto* log = g_log.load(std::memory_order_acquire)) log->record(std::move(record));
}

std::uint64_t telemetry_dropped() {
  auto* log = g_log.load(std::memory_order_acquire);
  return log ? log->dropped() : 0;
}

TelemetryWriter::TelemetryWriter(fs::path dir, std::uint32_t pid, const runtime::Clock& clock)
    : dir_(std::move(dir)), pid_(pid), clock_(clock) {
  buffer_.reserve(kBufferSize);
}

void TelemetryWriter::close_file() {
  file_.reset();
}

void TelemetryWriter::clean_up(runtime::WallTime now) {
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  if (ec) return;
  const std::int64_t now_ns = ns_since_epoch(now);
  const std::int64_t limit_ns = std::chrono::nanoseconds(kDeleteAfter).count();
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!is_telemetry_file_name(it->path().filename().string())) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    std::int64_t mtime_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (now_ns - mtime_ns > limit_ns) fs::remove(it->path(), ec);
  }
}

void TelemetryWriter::write(const TelemetryRecord& record) {
  const auto now = clock_.wall_now();
  const bool new_name = !name_ || (name_time_ <= now && now - name_time_ >= kNewFileAfter);
  if (new_name) {
    close_file();
    clean_up(now);
    name_ = dir_ / telemetry_file_name(now, pid_);
    name_time_ = now;
  } else if (file_ && open_time_ <= now && now - open_time_ >= kReopenAfter) {
    close_file();
  }

  if (!file_) {
    auto opened = runtime::open_private_file(*name_, runtime::OpenMode::Append);
    if (!opened) {
      if (!warned_) {
        runtime::log_event(kTarget, spdlog::level::warn, "telemetria: arquivo não abriu",
                           kv("err", error_text(opened.error())), kv("path", *name_));
        warned_ = true;
      }
      name_.reset();
      return;
    }
    file_ = std::move(*opened);
    open_time_ = now;
  }

  buffer_.clear();
  buffer_ += json_line(record);
  buffer_ += '\n';
  if (runtime::write_all(file_.get(), buffer_)) {
    close_file();
    name_.reset();
    return;
  }
  warned_ = false;
}

void writer_thread(fs::path dir, runtime::Receiver<TelemetryRecord> records, const runtime::Clock& clock) {
  if (auto ec = runtime::create_private_directories(dir)) {
    runtime::log_event(kTarget, spdlog::level::warn, "telemetria em disco desativada", kv("err", error_text(ec)),
                       kv("dir", dir));
    return;
  }
  TelemetryWriter writer(std::move(dir), static_cast<std::uint32_t>(::getpid()), clock);
  for (;;) {
    auto next = records.receive_until(clock.now() + kIdleClose, clock);
    if (!next) {
      if (next.error() == runtime::ReceiveFailure::Timeout) {
        writer.close_file();
        continue;
      }
      break;
    }
    writer.write(*next);
  }
  writer.close_file();
}

std::expected<fs::path, std::error_code> export_last_hour_from(const fs::path& source, const fs::path& destination,
                                                               runtime::WallTime now) {
  const std::uint64_t now_ms = unix_millis(now);
  const std::uint64_t window = static_cast<std::uint64_t>(kExportWindow.count());
  const std::uint64_t cutoff = now_ms > window ? now_ms - window : 0;

  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(ec);
  std::vector<fs::path> files;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (is_telemetry_file_name(it->path().filename().string())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());

  std::vector<KeptLine> kept;
  for (const auto& f : files)
    read_recent_lines(f, cutoff, kept);
  std::stable_sort(kept.begin(), kept.end(), [](const KeptLine& a, const KeptLine& b) { return a.t < b.t; });

  if (auto err = runtime::create_private_directories(destination)) return std::unexpected(err);
  fs::path path = destination / ("zorvane-diagnostico-" + utc_stamp(now) + ".jsonl");
  // Replaced whole, never opened in place: in a shared temporary folder a file of this name may belong to
  // someone else.
  std::string text;
  for (const auto& line : kept) {
    text += line.text;
    text += '\n';
  }
  runtime::AtomicWriteOptions options;
  options.mode = 0600;
  if (auto written = runtime::write_file_atomic(path, text, options); !written)
    return std::unexpected(written.error().code);
  return path;
}

std::expected<fs::path, std::error_code> export_last_hour(const fs::path& destination, runtime::WallTime now) {
  auto* log = g_log.load(std::memory_order_acquire);
  fs::path source = log ? log->dir() : telemetry_dir();
  return export_last_hour_from(source, destination, now);
}

std::expected<fs::path, std::error_code> export_last_hour(const fs::path& destination) {
  return export_last_hour(destination, runtime::system_clock().wall_now());
}

}  // namespace zorvane::telemetry_log
