#include "app/session/session.hpp"

#include <gtest/gtest.h>

#include "app/runtime/logging.hpp"
#include "app/session/session_options.hpp"
#include "app/session/state_writers.hpp"
#include "app/session/test_log_capture.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;

using testing::LogCapture;

TEST(SessionHandle, TheSeventeenthCommandOfABusySessionIsDropped) {
  LogCapture log;
  auto [tx, rx] = runtime::bounded<SessionCommand>(kCommandQueue);
  auto [itx, irx] = runtime::bounded<InputBatch>(kInputQueue);
  auto [stx, srx] = make_state_channel({});
  SessionHandle handle{tx, itx, std::move(srx)};
  for (std::size_t i = 0; i < kCommandQueue; ++i)
    EXPECT_TRUE(send_command(handle, command::Leave{}));
  EXPECT_FALSE(log.saw("sessão ocupada: comando descartado"));
  EXPECT_FALSE(send_command(handle, command::Leave{}));
  EXPECT_TRUE(log.saw("sessão ocupada: comando descartado"));
  EXPECT_FALSE(send_hotkey_command(handle, command::RevokeAllControl{}));
  EXPECT_TRUE(log.saw("sessão ocupada: atalho descartado"));
}

class IdleSession : public ::testing::Test {
 protected:
  runtime::ManualClock clock;
  SessionHandle handle = spawn({}, {}, SessionOptions{&clock, {}});

  void TearDown() override {
    handle.commands = {};
    handle.input = {};
    for (int i = 0; i < 200 && !handle.state.is_closed(); ++i) {
      (void)handle.state.copy();
      handle.state.wait_changed(50ms);
    }
    EXPECT_TRUE(handle.state.is_closed());
  }

  bool wait_notice(std::string_view text) {
    for (int i = 0; i < 200; ++i) {
      auto s = handle.state.copy();
      if (std::find(s.notices.begin(), s.notices.end(), text) != s.notices.end()) return true;
      handle.state.wait_changed(50ms);
    }
    return false;
  }
};

TEST_F(IdleSession, CommandsOutsideARoomAskToJoinFirst) {
  ASSERT_TRUE(send_command(handle, command::WatchMember{3, false}));
  EXPECT_TRUE(wait_notice("entre numa sala primeiro"));
  EXPECT_EQ(handle.state.copy().phase, SessionPhase::Idle);
}

TEST_F(IdleSession, LeaveWhileIdleKeepsTheSessionWaiting) {
  LogCapture log;
  ASSERT_TRUE(send_command(handle, command::Leave{}));
  ASSERT_TRUE(send_command(handle, command::StopLive{}));
  EXPECT_TRUE(wait_notice("entre numa sala primeiro"));
  EXPECT_TRUE(log.saw("saiu da sala a pedido do usuário"));
}

TEST_F(IdleSession, PublishesTheIdleLimitAtStart) {
  for (int i = 0; i < 100 && handle.state.version() == 0; ++i)
    handle.state.wait_changed(50ms);
  EXPECT_EQ(handle.state.copy().control_idle_limit, 600s);
}

TEST_F(IdleSession, AnAddressWithoutSchemeFailsWithUrl) {
  ASSERT_TRUE(send_command(handle, command::Join{"127.0.0.1:8787", "sala", {}, {}, {}}));
  EXPECT_TRUE(wait_notice("erro: endereço inválido: 127.0.0.1:8787"));
}

}  // namespace
}  // namespace zorvane::session
