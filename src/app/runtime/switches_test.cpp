#include "app/runtime/switches.hpp"

#include <gtest/gtest.h>

#include "app/runtime/test_env.hpp"

namespace zorvane::runtime {
namespace {

struct SwitchCase {
  const char* name;
  std::optional<std::string> value;
  const char* expected;
  bool on;
};

class EnvSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(EnvSwitch, MatchesOnlyTheExactText) {
  testing::EnvGuard env;
  if (GetParam().value) {
    env.set("ZORVANE_TEST_SWITCH_PROBE", *GetParam().value);
  } else {
    env.unset("ZORVANE_TEST_SWITCH_PROBE");
  }
  EXPECT_EQ(env_is_exactly("ZORVANE_TEST_SWITCH_PROBE", GetParam().expected), GetParam().on);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, EnvSwitch,
    ::testing::Values(SwitchCase{"one", "1", "1", true}, SwitchCase{"unset", std::nullopt, "1", false},
                      SwitchCase{"empty", "", "1", false}, SwitchCase{"word_true", "true", "1", false},
                      SwitchCase{"word_yes", "yes", "1", false}, SwitchCase{"space_before", " 1", "1", false},
                      SwitchCase{"space_after", "1 ", "1", false}, SwitchCase{"light", "light", "light", true},
                      SwitchCase{"capital_light", "Light", "light", false}, SwitchCase{"not_utf8", "\xff", "1", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::runtime
