#include "app/cli/x11_trace.hpp"

#include <gtest/gtest.h>

#include "app/runtime/logging.hpp"
#include "tests/support/log_capture.hpp"

namespace zorvane::input::x11 {
namespace {

class X11Trace : public ::testing::Test {
 protected:
  std::shared_ptr<spdlog::logger> lg = runtime::logger("zorvane_app::input::x11");
  zorvane::test::LogCapture log{lg, {.lines = 8, .pattern = "%l %n: %v"}};
};

TEST_F(X11Trace, DebugEventCarriesTheError) {
  lg->set_level(spdlog::level::debug);
  log_error(X11Error{1});
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "debug zorvane_app::input::x11: X11 err=\"connection error: socket, pipe or other stream error\""});
}

TEST_F(X11Trace, NothingWhenDebugIsOff) {
  lg->set_level(spdlog::level::info);
  log_error(X11Error{7});
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace zorvane::input::x11
