// The headless host as a tester runs it: `zorvane-app --publish … audio` on an Xvfb display, recording the sound a
// PipeWire server of the test's own plays (a tone), with no audio mixer. Its closing summary gives the level of the
// sound it sent.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/sound_server.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane {
namespace {

using namespace std::chrono_literals;

TEST(HeadlessHostSound, TheSummaryGivesTheLevelOfTheDesktopsSound) {
  gst_init(nullptr, nullptr);
  test::XvfbDesktop desktop(640, 480, {{"MON-A", {0, 0, 640, 480}}}, false);
  ASSERT_TRUE(desktop.ready()) << "Xvfb must start";
  testing::SoundServer sound;
  ASSERT_TRUE(sound.ready()) << sound.why_not();
  ::setenv("PULSE_SERVER", sound.pulse_server().c_str(), 1);
  // The desktop plays a 440 Hz tone at half volume (peaks near -6 dB) for as long as the host runs.
  GstElement* tone = gst_parse_launch(
      "audiotestsrc is-live=true wave=sine freq=440 volume=0.5 ! audioconvert ! audioresample ! pulsesink", nullptr);
  ASSERT_NE(tone, nullptr);
  ASSERT_NE(gst_element_set_state(tone, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  test::RoomServerProcess rs(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(rs.ready());

  ::setenv("ZORVANE_CAPTURE", "x11", 1);
  test::ChildProcess host(
      {ZORVANE_APP_BINARY, "--publish", rs.url(), "sala-som", "30", "-", "h264", "audio", "2000", "simples", "30"},
      test::ChildOutput::Read);
  const std::regex level(R"(^nível: (-?\d+) dB \(pico (-?\d+) dB\)$)");
  std::vector<std::string> lines;
  std::optional<double> peak;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // The capture runs once the transmission has a route: a muted viewer watches it.
  std::optional<test::ChildProcess> viewer;
  while (!peak && std::chrono::steady_clock::now() < deadline) {
    auto line =
        host.line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!line) break;
    lines.push_back(*line);
    if (!viewer && lines.back().starts_with("transmitindo H.264 "))
      viewer.emplace(
          std::vector<std::string>{ZORVANE_APP_BINARY, "--watch", rs.url(), "sala-som", "-", "10", "-", "mudo"},
          test::ChildOutput::Read);
    std::smatch m;
    if (std::regex_match(lines.back(), m, level)) peak = std::stod(m[2]);
  }
  gst_element_set_state(tone, GST_STATE_NULL);
  gst_object_unref(tone);
  std::string all;
  for (const auto& l : lines)
    all += l + "\n";
  ASSERT_TRUE(peak.has_value()) << "no level line in the summary:\n" << all;
  EXPECT_GT(*peak, -20.0) << all;
  EXPECT_NE(all.find("audio=sim"), std::string::npos) << all;
}

}  // namespace
}  // namespace zorvane
