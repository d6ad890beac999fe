#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/logging.hpp"

namespace zorvane {
namespace asio = boost::asio;
}

namespace zorvane::runtime {

// What a runtime thread logs when its runtime cannot be built; the error itself goes into the field `err`.
struct RuntimeFailure {
  spdlog::level::level_enum level = spdlog::level::err;
  std::string target;
  std::string message;
  // Further fields, such as the notification's label in `what`.
  std::vector<std::pair<std::string, std::string>> fields;
};

// Logs `failure` with `err`.
void log_runtime_failure(const RuntimeFailure& failure, std::string_view err);

// Builds the calling thread's own single-threaded runtime and drives the one top-level task that `make_task`
// makes from it (an asio::awaitable<void>) to completion; any task it left behind is dropped with the runtime.
// When the runtime cannot be built, `failure` is logged and `make_task` is released unused, which closes the
// queues it owns. An exception escaping the task is thrown again here, on this thread.
template <class MakeTask>
void run_runtime(const RuntimeFailure& failure, MakeTask make_task) {
  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
    // The reactor and its timer descriptor are made lazily; make them now so that a runtime that cannot work
    // fails here, before the task owns anything.
    asio::steady_timer probe(*io);
  } catch (const std::exception& e) {
    log_runtime_failure(failure, e.what());
    return;
  }
  std::exception_ptr escaped;
  asio::co_spawn(*io, std::move(make_task)(*io), [&](std::exception_ptr e) { escaped = e; });
  io->run();
  io.reset();
  if (escaped) std::rethrow_exception(escaped);
}

}  // namespace zorvane::runtime
