// The two headless drivers as a tester runs them: `zorvane-app --publish` with the auto-grant switch on an Xvfb
// display and `zorvane-app --watch … controlar` asking for control. The host grants every request through its
// consent table and injects the viewer's synthetic input with its real injector; both print what they counted,
// and the viewer prints its control round trips, the host's statistics and its input latencies as they come.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane {
namespace {

using namespace std::chrono_literals;

// Lines of `child` until one matches `pattern` (kept in `seen`), or its output ends, or `limit` passes.
std::optional<std::smatch> read_until(test::ChildProcess& child, const std::regex& pattern,
                                      std::vector<std::string>& seen, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line =
        child.line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!line) return std::nullopt;
    seen.push_back(*line);
    std::smatch m;
    if (std::regex_search(seen.back(), m, pattern)) return m;
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines)
    out += l + "\n";
  return out;
}

TEST(HeadlessDrivers, AutoGrantedControlInjectsTheViewersInput) {
  test::XvfbDesktop desktop(640, 480, {{"MON-A", {0, 0, 640, 480}}}, false);
  ASSERT_TRUE(desktop.ready()) << "Xvfb must start";
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());

  ::setenv("ZORVANE_CAPTURE", "x11", 1);
  ::setenv("ZORVANE_TEST_AUTO_GRANT", "1", 1);
  // The host's join window (15 s) plus 60 s: on a loaded machine it still outlasts the viewer's join and 10 s of
  // watching.
  test::ChildProcess host({ZORVANE_APP_BINARY, "--publish", rs.url(), "sala-controle", "60", "-", "h264", "mudo",
                           "2000", "simples", "30", "controle"},
                          test::ChildOutput::Read);
  std::vector<std::string> host_lines;
  ASSERT_TRUE(read_until(host, std::regex("^transmitindo H\\.264 "), host_lines, 60s)) << joined(host_lines);

  ::unsetenv("ZORVANE_TEST_AUTO_GRANT");
  const std::string display = std::getenv("DISPLAY");
  ::unsetenv("DISPLAY");
  test::ChildProcess viewer(
      {ZORVANE_APP_BINARY, "--watch", rs.url(), "sala-controle", "-", "10", "-", "mudo", "controle", "controlar"},
      test::ChildOutput::Read);
  ::setenv("DISPLAY", display.c_str(), 1);

  std::vector<std::string> viewer_lines;
  auto granted = read_until(
      host, std::regex(R"(^pedido de controle de (\d+) \(Control\): concedido \(ZORVANE_TEST_AUTO_GRANT\)$)"),
      host_lines, 60s);
  ASSERT_TRUE(granted) << joined(host_lines);

  // The viewer's control summary closes its output: what it sent and what the host said it injected.
  auto counted = read_until(viewer, std::regex(R"(^entrada: enviadas=(\d+) injetadas=(\d+)$)"), viewer_lines, 90s);
  ASSERT_TRUE(counted) << joined(viewer_lines);
  const auto sent = std::stoull((*counted)[1]);
  const auto injected = std::stoull((*counted)[2]);
  EXPECT_GT(sent, 0u) << joined(viewer_lines);
  EXPECT_GT(injected, 0u) << joined(viewer_lines);
  EXPECT_LE(injected, sent);

  // While it ran, the viewer printed each event as it came. Host and viewer share this machine's clock, so the
  // host's clock offset is a round trip's error away from zero, and so are the input latencies built on it.
  const std::regex pong_line(R"(^controle: rtt=\d+\.\d{2} ms relógio=(-?\d+) µs pings=\d+ pongs=(\d+)$)");
  const std::regex host_line(
      R"(^estatísticas do host: janela=\d+ ms alvo=30 enviados=\d+ capturados=(Some\(\d+\)|None) )"
      R"(pulados=(Some\(\d+\)|None) descartados=\d+ host_p50=(Some\(\d+\)|None) perda_envio=(Some\(\d+\)|None) )"
      R"(chegam=\d+/s$)");
  const std::regex input_line(
      R"(^entrada: p50=(-?\d+\.\d{2}) ms p95=(-?\d+\.\d{2}) ms \(n=(\d+)\) enviadas=\d+ injetadas=\d+ )"
      R"(cursor_visivel=(Some\((true|false)\)|None) cursor_mostrado=(Some\((true|false)\)|None) forma=(Some\(\d+\)|None)$)");
  const std::regex quiet_input_line(R"(^entrada: sem amostras neste segundo; enviadas=\d+ injetadas=\d+$)");
  std::size_t pongs = 0, host_stats = 0, latencies = 0, input_lines = 0;
  for (const auto& line : viewer_lines) {
    std::smatch m;
    if (std::regex_match(line, m, pong_line)) {
      ++pongs;
      EXPECT_LT(std::llabs(std::stoll(m[1])), 5'000'000LL) << line;
    } else if (std::regex_match(line, host_line)) {
      ++host_stats;
    } else if (std::regex_match(line, m, input_line)) {
      ++latencies;
      ++input_lines;
      EXPECT_LT(std::abs(std::stod(m[1])), 5000.0) << line;
      EXPECT_GT(std::stoull(m[3]), 0u) << line;
    } else if (std::regex_match(line, quiet_input_line)) {
      ++input_lines;
    }
  }
  const auto all = joined(viewer_lines);
  EXPECT_GT(pongs, 0u) << all;
  EXPECT_GT(host_stats, 0u) << all;
  EXPECT_GT(latencies, 0u) << all;
  EXPECT_GE(input_lines, 2u) << "one input line for each second under control\n" << all;

  auto guard =
      read_until(host, std::regex(R"(^guarda: recusadas=(\d+) filtradas=(\d+) injetadas=(\d+)$)"), host_lines, 120s);
  ASSERT_TRUE(guard) << joined(host_lines);
  EXPECT_GT(std::stoull((*guard)[3]), 0u) << joined(host_lines);
}

}  // namespace
}  // namespace zorvane
