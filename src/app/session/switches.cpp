#include "app/session/switches.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <tuple>

#include "app/runtime/desktop_env.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/switches.hpp"
#include "app/session/state_writers.hpp"
#include "protocol/ascii.hpp"

namespace zorvane::session {

SessionSwitches switches_from_env() {
  SessionSwitches s;
  s.p2p_off = runtime::env_is_exactly("ZORVANE_P2P", "0");
  std::tie(s.control_idle_limit, s.control_idle_fixed) = control_idle_limit_from_env();
  s.test_p2p_relay = runtime::env_is_exactly("ZORVANE_TEST_P2P_RELAY", "1");
  s.test_p2p_no_relay = runtime::env_is_exactly("ZORVANE_TEST_P2P_NO_RELAY", "1");
  s.test_direct_layer_light = runtime::env_is_exactly("ZORVANE_TEST_DIRECT_LAYER", "light");
  s.test_p2p_drop = runtime::env_is_exactly("ZORVANE_TEST_P2P_DROP", "1");
  s.media = media::media_switches_from_environment(runtime::desktop_env_from_environment());
  return s;
}

void warn_test_switches(const SessionSwitches& switches) {
  auto warn = [](std::string_view variable) {
    runtime::log_event(kLogTarget, spdlog::level::warn, "chave de teste ligada", runtime::kv("variavel", variable));
  };
  if (switches.test_p2p_relay) warn("ZORVANE_TEST_P2P_RELAY");
  if (switches.test_p2p_no_relay) warn("ZORVANE_TEST_P2P_NO_RELAY");
}

std::pair<std::chrono::seconds, bool> control_idle_limit_from_env() {
  constexpr std::chrono::seconds kDefault{600};
  const char* raw = std::getenv("ZORVANE_CONTROL_IDLE_SECS");
  if (raw == nullptr) return {kDefault, false};
  auto secs = protocol::parse_decimal(raw, std::numeric_limits<std::chrono::seconds::rep>::max(),
                                      protocol::LeadingPlus::Allowed);
  if (!secs) return {kDefault, false};
  return {std::chrono::seconds(static_cast<std::chrono::seconds::rep>(*secs)), true};
}

}  // namespace zorvane::session
