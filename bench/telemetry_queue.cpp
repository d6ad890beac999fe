// Cost of handing one telemetry record over from a hot path, beside a plain mutex-guarded push of the same record.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "app/diag/telemetry_log.hpp"

namespace {

thread_local std::uint64_t t_allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  ++t_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The counting operator new above takes its memory from malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using zorvane::telemetry_log::TelemetryRecord;

TelemetryRecord sample_record() {
  return TelemetryRecord{{"kind", "frame_tx"}, {"pts_ns", 40'000'000}, {"packets", 3}, {"complete", true}};
}

void BM_TelemetryRecord(benchmark::State& state) {
  auto [tx, rx] = zorvane::runtime::bounded<TelemetryRecord>(zorvane::telemetry_log::kQueueCapacity);
  auto log = std::make_unique<zorvane::telemetry_log::TelemetryLog>("/nonexistent", std::move(tx),
                                                                    zorvane::runtime::system_clock());
  std::thread drainer([rx = std::move(rx)]() mutable {
    while (rx.receive()) {
    }
  });
  const TelemetryRecord prototype = sample_record();
  auto before = t_allocations;
  { TelemetryRecord copy = prototype; }
  const auto record_allocs = t_allocations - before;
  before = t_allocations;
  // Both benchmarks copy the record inside the loop, so their difference is the hand-over alone.
  for (auto _ : state)
    log->record(TelemetryRecord(prototype));
  state.counters["record_allocs"] = static_cast<double>(record_allocs);
  state.counters["allocs_per_submit"] =
      benchmark::Counter(static_cast<double>(t_allocations - before), benchmark::Counter::kAvgIterations);
  state.counters["dropped"] = static_cast<double>(log->dropped());
  log.reset();  // the last sender goes, the drainer ends
  drainer.join();
}

void BM_MutexPush(benchmark::State& state) {
  std::mutex mutex;
  std::deque<TelemetryRecord> queue;
  std::atomic<bool> stop{false};
  std::thread drainer([&] {
    while (!stop) {
      std::deque<TelemetryRecord> taken;
      {
        std::lock_guard lock(mutex);
        taken.swap(queue);
      }
      std::this_thread::yield();
    }
  });
  const TelemetryRecord prototype = sample_record();
  auto before = t_allocations;
  for (auto _ : state) {
    TelemetryRecord copy = prototype;
    std::lock_guard lock(mutex);
    queue.push_back(std::move(copy));
  }
  state.counters["allocs_per_submit"] =
      benchmark::Counter(static_cast<double>(t_allocations - before), benchmark::Counter::kAvgIterations);
  stop = true;
  drainer.join();
}

BENCHMARK(BM_TelemetryRecord);
BENCHMARK(BM_MutexPush);

}  // namespace

BENCHMARK_MAIN();
