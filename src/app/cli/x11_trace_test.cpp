#include "app/cli/x11_trace.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "app/runtime/logging.hpp"

namespace zorvane::input::x11 {
namespace {

class X11Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    sink->set_pattern("%l %n: %v");
    lg->sinks().push_back(sink);
    old_level = lg->level();
  }
  void TearDown() override {
    lg->sinks().pop_back();
    lg->set_level(old_level);
  }

  std::shared_ptr<spdlog::logger> lg = runtime::logger("zorvane_app::input::x11");
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  spdlog::level::level_enum old_level{};
};

TEST_F(X11Trace, DebugEventCarriesTheError) {
  lg->set_level(spdlog::level::debug);
  log_error(X11Error{1});
  EXPECT_EQ(sink->last_formatted(),
            std::vector<std::string>{
                "debug zorvane_app::input::x11: X11 err=\"connection error: socket, pipe or other stream error\"\n"});
}

TEST_F(X11Trace, NothingWhenDebugIsOff) {
  lg->set_level(spdlog::level::info);
  log_error(X11Error{7});
  EXPECT_TRUE(sink->last_formatted().empty());
}

}  // namespace
}  // namespace zorvane::input::x11
