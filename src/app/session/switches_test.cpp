#include "app/session/switches.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/runtime/test_env.hpp"
#include "app/session/session_options.hpp"
#include "app/session/test_log_capture.hpp"

namespace zorvane::session {
namespace {

using runtime::testing::EnvGuard;

struct IdleCase {
  const char* name;
  const char* value;
  std::int64_t secs;
  bool fixed;
};
class IdleLimitFromEnv : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleLimitFromEnv, ParsesUnsignedDecimalSeconds) {
  EnvGuard env;
  if (GetParam().value) {
    env.set("ZORVANE_CONTROL_IDLE_SECS", GetParam().value);
  } else {
    env.unset("ZORVANE_CONTROL_IDLE_SECS");
  }
  auto [limit, fixed] = control_idle_limit_from_env();
  EXPECT_EQ(limit.count(), GetParam().secs);
  EXPECT_EQ(fixed, GetParam().fixed);
}

INSTANTIATE_TEST_SUITE_P(Session, IdleLimitFromEnv,
                         ::testing::Values(IdleCase{"unset", nullptr, 600, false}, IdleCase{"ninety", "90", 90, true},
                                           IdleCase{"plus", "+90", 90, true}, IdleCase{"zero", "0", 0, true},
                                           IdleCase{"negative", "-5", 600, false},
                                           IdleCase{"lone_plus", "+", 600, false},
                                           IdleCase{"trailing_letter", "90s", 600, false},
                                           IdleCase{"empty", "", 600, false},
                                           IdleCase{"overflow", "18446744073709551616", 600, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Switches, EachIsOnOnlyForItsExactText) {
  EnvGuard env;
  env.set("ZORVANE_P2P", "0");
  env.set("ZORVANE_TEST_P2P_RELAY", "1");
  env.set("ZORVANE_TEST_P2P_NO_RELAY", "true");
  auto on = switches_from_env();
  EXPECT_TRUE(on.p2p_off);
  EXPECT_TRUE(on.test_p2p_relay);
  EXPECT_FALSE(on.test_p2p_no_relay);

  env.set("ZORVANE_P2P", "00");
  env.set("ZORVANE_TEST_P2P_RELAY", " 1");
  env.set("ZORVANE_TEST_P2P_NO_RELAY", "1");
  auto off = switches_from_env();
  EXPECT_FALSE(off.p2p_off);
  EXPECT_FALSE(off.test_p2p_relay);
  EXPECT_TRUE(off.test_p2p_no_relay);
}

TEST(Switches, EachRouteForcingSwitchThatIsOnGivesAWarning) {
  struct Case {
    bool relay;
    bool no_relay;
  };
  for (const auto c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    testing::LogCapture log;
    SessionSwitches switches;
    switches.test_p2p_relay = c.relay;
    switches.test_p2p_no_relay = c.no_relay;
    switches.p2p_off = true;
    warn_test_switches(switches);
    EXPECT_EQ(log.saw("ZORVANE_TEST_P2P_RELAY"), c.relay) << c.relay << c.no_relay;
    EXPECT_EQ(log.saw("ZORVANE_TEST_P2P_NO_RELAY"), c.no_relay) << c.relay << c.no_relay;
    EXPECT_EQ(log.saw("chave de teste ligada"), c.relay || c.no_relay);
  }
}

TEST(Switches, OptionsKeepWhatTheEnvironmentSaidWhenTheyWereMade) {
  EnvGuard env;
  env.set("ZORVANE_P2P", "0");
  SessionOptions options;
  env.unset("ZORVANE_P2P");
  EXPECT_FALSE(p2p_allowed(true, options.switches));
  EXPECT_TRUE(p2p_allowed(true, SessionOptions{}.switches));
  EXPECT_FALSE(p2p_allowed(false, SessionOptions{}.switches));
}

}  // namespace
}  // namespace zorvane::session
