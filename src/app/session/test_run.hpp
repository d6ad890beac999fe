#pragma once
// Runs one of the session's coroutines to its end on a private io_context, for unit tests of the loop's steps.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace zorvane::session {

// The task's result; an exception it throws reaches the test.
template <class T>
T run_to_end(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}

}  // namespace zorvane::session
