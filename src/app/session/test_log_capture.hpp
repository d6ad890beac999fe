#pragma once
// Test support: the lines the session's log target writes while a capture lives.
#include <cstddef>

#include "app/runtime/logging.hpp"
#include "app/session/state_writers.hpp"
#include "tests/support/log_capture.hpp"

namespace zorvane::session::testing {

class LogCapture : public zorvane::test::LogCapture {
 public:
  explicit LogCapture(std::size_t lines = 200)
      : zorvane::test::LogCapture(runtime::logger(kLogTarget), {.lines = lines}) {}
};

}  // namespace zorvane::session::testing
