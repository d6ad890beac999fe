// The feed subtitle from hand-built watched-member views.
#include "app/ui/room/feed_subtitle.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorvane::ui::room {
namespace {

session::MemberView single(float fps) {
  session::MemberView v;
  v.layer_heights = {720};
  v.height = 720;
  v.fps = fps;
  return v;
}

TEST(FeedSubtitle, Cases) {
  struct Case {
    const char* name;
    std::function<session::MemberView()> view;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"one 1080-line layer at 59.94 fps",
       [] {
         session::MemberView v;
         v.layer_heights = {1080};
         v.height = 1080;
         v.fps = 59.94F;
         v.bitrate_bps = 6'200'000;
         v.codec = "H.264";
         return v;
       },
       "1080p60 · 6.2 Mb/s · H.264"},
      {"simulcast on automatic before the first picture and layer",
       [] {
         session::MemberView v;
         v.layer_heights = {1080, 720, 360};
         return v;
       },
       ""},
      {"simulcast on automatic with the received layer",
       [] {
         session::MemberView v;
         v.layer_heights = {1080, 720};
         v.height = 1080;
         v.layer_height = 720;
         v.fps = 30;
         return v;
       },
       "Auto · 720p30"},
      {"simulcast on a fixed cap without a layer report",
       [] {
         session::MemberView v;
         v.layer_heights = {1080, 720};
         v.max_height = 720;
         v.height = 1080;
         v.fps = 30;
         return v;
       },
       "1080p30"},
      {"a viewer who only watches",
       [] {
         session::MemberView v;
         v.codec = "VP9";
         return v;
       },
       "VP9"},
      {"a controlled stream",
       [] {
         auto v = single(30);
         v.control.emplace();
         v.control->control_rtt_ms = 12.34F;
         v.control->input_latency = std::make_tuple(20.6F, 30.0F, 5u);
         return v;
       },
       "720p30 · canal 12.3 ms · entrada 21 ms"},
      {"a controlled stream before any figure", [] {
         auto v = single(30);
         v.control.emplace();
         return v;
       },
       "720p30"},
      {"negative frame rate", [] { return single(-3); }, "720p0"},
      {"NaN frame rate", [] { return single(std::numeric_limits<float>::quiet_NaN()); }, "720p0"},
      {"frame rate past the u32 range", [] { return single(5e9F); }, "720p4294967295"},
      {"nothing measured", [] { return session::MemberView{}; }, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(feed_subtitle(c.view()), c.text) << c.name;
}

}  // namespace
}  // namespace zorvane::ui::room
