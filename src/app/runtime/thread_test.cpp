#include "app/runtime/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "app/runtime/logging.hpp"
#include "app/runtime/queue.hpp"
#include "app/runtime/queue_async.hpp"
#include "app/runtime/worker.hpp"

namespace zorvane::runtime {
namespace {

struct NameCase {
  const char* name;
  std::string spawned_as;
  std::string program_name;
  std::string kernel_name;
};

class ThreadNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ThreadNames, ProgramKeepsTheFullNameKernelTheFirst15Bytes) {
  std::string seen_program, seen_kernel;
  auto t = spawn(GetParam().spawned_as, [&] {
    seen_program = current_thread_name();
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen_kernel = buf;
  });
  ASSERT_TRUE(t);
  t->join();
  EXPECT_EQ(seen_program, GetParam().program_name);
  if (!GetParam().kernel_name.empty()) {
    EXPECT_EQ(seen_kernel, GetParam().kernel_name);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadNames,
                         ::testing::Values(NameCase{"short", "session", "session", "session"},
                                           NameCase{"long", "gamepad-guest-linux", "gamepad-guest-linux",
                                                    "gamepad-guest-l"},
                                           NameCase{"unnamed", "", "?", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Threads, FirstThreadIsMain) {
  EXPECT_EQ(current_thread_name(), "main");
}

TEST(Threads, DetachedThreadRunsItsBody) {
  auto [tx, rx] = bounded<std::string>(1);
  ASSERT_TRUE(spawn_detached("camera-scan",
                             [tx = std::move(tx)]() mutable { ASSERT_TRUE(tx.try_send(current_thread_name())); }));
  EXPECT_EQ(rx.receive().value(), "camera-scan");
  EXPECT_EQ(rx.receive().error(), ReceiveFailure::Closed);  // the body ended and dropped its sender
}

TEST(Runtime, DrivesTheTopLevelTaskWithTimersToTheEnd) {
  int ticks = 0;
  run_runtime(RuntimeFailure{spdlog::level::err, "zorvane_app::test", "runtime", {}},
              [&](asio::io_context& io) -> asio::awaitable<void> {
                asio::steady_timer timer(io);
                for (int i = 0; i < 3; ++i) {
                  timer.expires_after(std::chrono::milliseconds(1));
                  co_await timer.async_wait(asio::use_awaitable);
                  ++ticks;
                }
              });
  EXPECT_EQ(ticks, 3);
}

TEST(Runtime, ExceptionFromTheTaskReachesItsThread) {
  EXPECT_THROW(run_runtime(RuntimeFailure{spdlog::level::err, "zorvane_app::test", "runtime", {}},
                           [](asio::io_context&) -> asio::awaitable<void> {
                             throw std::runtime_error("falhou");
                             co_return;
                           }),
               std::runtime_error);
}

// Without free file descriptors the runtime cannot be built: the failure is logged with `err` and the thread
// releases what it was given, so its queue's other end sees it closed.
void run_without_descriptors() {
  ::dup2(2, 1);  // the console log goes to standard output; death tests read standard error
  init_logging();
  auto [tx, rx] = bounded<int>(1);
  rlimit none{3, 3};
  ::setrlimit(RLIMIT_NOFILE, &none);
  bool task_ran = false;
  auto worker = spawn("notify", [&, rx = std::move(rx)]() mutable {
    run_runtime(
        RuntimeFailure{
            spdlog::level::warn, "zorvane_app::notify::linux", "runtime da notificação", {{"what", "clipe salvo"}}},
        [&, rx = std::move(rx)](asio::io_context&) mutable -> asio::awaitable<void> {
          task_ran = true;
          (void)co_await rx.async_receive();
        });
  });
  if (!worker) std::exit(3);
  worker->join();
  std::fflush(stdout);
  std::exit(!task_ran && tx.is_closed() ? 0 : 2);
}

TEST(RuntimeDeathTest, FailureToBuildIsLoggedAndReleasesTheQueues) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_without_descriptors(), ::testing::ExitedWithCode(0),
              "zorvane_app::notify::linux: runtime da notificação err=.* what=\"clipe salvo\"");
}

}  // namespace
}  // namespace zorvane::runtime
