#pragma once
// Room members as child processes for the relay's tests (relay_peer, or a browser's driver), and waiting on several
// of them at once.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/piped_child.hpp"

namespace zorvane::roomserver::itest {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A room member as a child process: commands to its stdin as JSON lines, its events read from its stdout as they
// come. It runs in a process group of its own, so whatever it starts (a browser) ends with it.
class MemberProcess {
 public:
  // A relay_peer member.
  MemberProcess(const std::string& role, std::uint16_t port, std::vector<std::string> extra = {})
      : MemberProcess(relay_peer_argv(role, port, std::move(extra))) {}

  // A closed stdin asks the member to leave; a browser's driver takes a few seconds to end it.
  explicit MemberProcess(std::vector<std::string> argv) : child_(std::move(argv), 6s) {
    if (!child_.running()) throw std::runtime_error("posix_spawn");
  }

  // Ends the member at once, as a crash would.
  void kill() { child_.kill(); }

  void command(const json& j) {
    if (!child_.write_line(j.dump())) ADD_FAILURE() << "command not written";
  }

  // Reads events until `done` holds over what was read, or `limit` passes; false then.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto end = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= end) return false;
      read_some(50);
    }
    return true;
  }
  // Reads for `d`, whatever comes.
  void pump(std::chrono::milliseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end)
      read_some(20);
  }

  std::vector<json> events;

  std::vector<json> of(std::string_view ev) const {
    std::vector<json> out;
    for (const auto& e : events)
      if (e.value("ev", "") == ev) out.push_back(e);
    return out;
  }
  // The server messages of a type, as the member read them.
  std::vector<json> server(std::string_view type) const {
    std::vector<json> out;
    for (const auto& e : events)
      if (e.value("ev", "") == "server" && e.value("type", "") == type) out.push_back(e["msg"]);
    return out;
  }
  std::optional<std::uint64_t> session() const {
    for (const auto& e : events)
      if (e.value("ev", "") == "joined") return e["session"].get<std::uint64_t>();
    return std::nullopt;
  }
  std::size_t frames_of(int width, std::size_t from = 0) const {
    std::size_t n = 0;
    for (std::size_t i = from; i < events.size(); ++i)
      if (events[i].value("ev", "") == "frame" && events[i]["width"] == width) ++n;
    return n;
  }

 private:
  static std::vector<std::string> relay_peer_argv(const std::string& role, std::uint16_t port,
                                                  std::vector<std::string> extra) {
    std::vector<std::string> argv{ZORVANE_RELAY_PEER_PATH, role, "--server", "ws://127.0.0.1:" + std::to_string(port),
                                  "--print-rtp",           "1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  void read_some(int ms) {
    pollfd p{child_.fd(), POLLIN, 0};
    ::poll(&p, 1, ms);
    for (auto& j : child_.read_json_lines())
      events.push_back(std::move(j));
  }

  zorvane::test::PipedChild child_;
};

// Reads several members at once: each gets its share of the waiting. The limit is generous: on a loaded machine
// the encoders and decoders of several members run slower than real time for a while.
inline bool all_until(std::initializer_list<MemberProcess*> members, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = 90s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= end) return false;
    for (auto* m : members)
      m->pump(10ms);
  }
  return true;
}

inline void pump_all(std::initializer_list<MemberProcess*> members, std::chrono::milliseconds d) {
  all_until(
      members, [] { return false; }, d);
}

// The rung the server said a relayed viewer is on, by its latest `stream_layer`.
inline std::optional<std::string> current_layer(const MemberProcess& viewer) {
  auto layers = viewer.server("stream_layer");
  if (layers.empty() || !layers.back().contains("current")) return std::nullopt;
  return layers.back()["current"].get<std::string>();
}

// What the host's rungs were asked to resend: each rung's count is cumulative, so the sum of the latest of each.
inline std::uint64_t host_nacks(const MemberProcess& host) {
  std::map<std::string, std::uint64_t> latest;
  for (const auto& e : host.of("egress"))
    if (e["video"] == true) latest[e["rid"].get<std::string>()] = e["nacks"].get<std::uint64_t>();
  std::uint64_t sum = 0;
  for (const auto& [rid, n] : latest)
    sum += n;
  return sum;
}

}  // namespace zorvane::roomserver::itest
