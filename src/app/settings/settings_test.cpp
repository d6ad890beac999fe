#include "app/settings/settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace zorvane::settings {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

TEST(Settings, DefaultRecordHasTheDocumentedDefaults) {
  const Settings s;
  EXPECT_EQ(s.url, default_server_url());
  EXPECT_EQ(s.room, "demo");
  EXPECT_EQ(s.preset, Preset{});
  EXPECT_EQ(s.source_label, std::nullopt);
  EXPECT_EQ(s.nickname, "");
  EXPECT_EQ(s.theme, ThemeMode::Dark);
  EXPECT_EQ(s.ui_scale, 100u);
  EXPECT_TRUE(s.open_links_in_app);
  EXPECT_FALSE(s.start_minimized);
  EXPECT_TRUE(s.close_to_tray);
  EXPECT_FALSE(s.tray_stop_watching);
  EXPECT_TRUE(s.show_cursor);
  EXPECT_EQ(s.camera_overlay, std::nullopt);
  EXPECT_EQ(s.clip_seconds, 30u);
  EXPECT_EQ(s.clip_dir, "");
  EXPECT_EQ(s.clip_hotkey_own, "Ctrl+Alt+Shift+F10");
  EXPECT_EQ(s.panic_hotkey, "Ctrl+Alt+Shift+F12");
  EXPECT_EQ(s.monitor_hotkey, "Ctrl+Alt+Shift+F7");
  EXPECT_FALSE(s.trace_latency);
  EXPECT_FALSE(s.vsync);
  EXPECT_TRUE(s.check_updates);
  EXPECT_TRUE(s.discord_presence);
  EXPECT_TRUE(s.show_sidebar);
  EXPECT_FALSE(s.compact_mode);
  EXPECT_FALSE(s.experimental_120fps);
  EXPECT_FALSE(s.low_latency_watch);
  EXPECT_TRUE(s.auto_fullscreen_on_control);
  EXPECT_TRUE(s.capture_on_fullscreen);
  EXPECT_EQ(s.control_button_x, 120.0f);
  EXPECT_EQ(s.host_cursor, HostCursor::Auto);
  EXPECT_EQ(s.stats_overlay, Overlay::Off);
  EXPECT_EQ(s.stats_corner, Corner::TopRight);
  EXPECT_TRUE(std::holds_alternative<fullscreen::Primary>(s.fullscreen_monitor));
  EXPECT_TRUE(s.send_gamepad);
  EXPECT_TRUE(s.p2p_direct);
  EXPECT_EQ(s.device_id, "");
  EXPECT_EQ(s.hdr_output, HdrOutput::Auto);
  EXPECT_EQ(s.token, "");
}

TEST(Settings, DefaultPresetAndMixer) {
  const Preset p;
  EXPECT_FALSE(p.mixer.muted);
  EXPECT_EQ(p.mixer.mode, audio_mixer::MixerMode::Source);
  EXPECT_EQ(p.mixer.volume, 100);
  EXPECT_TRUE(p.mixer.applications.empty());
  EXPECT_EQ(p.codec, VideoCodec::H264);
  EXPECT_EQ(p.fps, 30u);
  EXPECT_EQ(p.kbps, 6000u);
  EXPECT_EQ(p.height, std::nullopt);
  EXPECT_TRUE(p.audio);
  EXPECT_EQ(p.audio_kbps, 96u);
  EXPECT_TRUE(p.layers);
  EXPECT_EQ(p.mode, PresetMode::Share);
  EXPECT_EQ(p.color, ColorPolicy::Sdr);
}

TEST(Settings, DiscoveredApplicationStartsUnselectedAtFullVolume) {
  const audio_mixer::Application app{.name = "Firefox"};
  EXPECT_FALSE(app.selected);
  EXPECT_EQ(app.volume, 100);
  EXPECT_FALSE(app.muted);
}

TEST(Settings, DefaultServerIsALoopbackOrSecureWebSocketHostWithoutPath) {
  const Settings defaults;
  EXPECT_EQ(default_server_url(), defaults.url);
  EXPECT_EQ(default_room(), defaults.room);
  EXPECT_THAT(default_server_url(), MatchesRegex("wss?://[^/]+"));
}

TEST(Settings, CopyOwnsItsApplications) {
  Settings original;
  original.preset.mixer.applications["a"] = {"A", true, 80, false};
  Settings copy = original;
  copy.preset.mixer.applications["a"].volume = 10;
  copy.preset.mixer.applications["b"] = {};
  EXPECT_EQ(original.preset.mixer.applications.size(), 1u);
  EXPECT_EQ(original.preset.mixer.applications.at("a").volume, 80);
}

TEST(Settings, ClonedPresetIsIndependent) {
  Preset p;
  p.mixer.applications["a"] = {"A", false, 100, false};
  Preset clone = clone_transmit_preset(p);
  EXPECT_EQ(clone, p);
  clone.mixer.applications["b"] = {};
  EXPECT_EQ(p.mixer.applications.size(), 1u);
  EXPECT_TRUE(clone_transmit_preset(Preset{}).mixer.applications.empty());
}

TEST(Settings, ClonedOverlayKeepsNoneAndCopiesSome) {
  EXPECT_EQ(clone_camera_overlay_option(std::nullopt), std::nullopt);
  std::optional<CameraOverlay> o =
      CameraOverlay{"/dev/video0", "Cam", {1280, 720, 30, false}, CameraCorner::TopRight, OverlaySize::Large};
  auto clone = clone_camera_overlay_option(o);
  EXPECT_EQ(clone, o);
  clone->path = "/dev/video1";
  EXPECT_EQ(o->path, "/dev/video0");
}

struct ClampCase {
  const char* name;
  std::uint8_t volume;
  std::vector<std::uint8_t> apps;
  std::uint8_t clamped;
  std::vector<std::uint8_t> apps_clamped;
};

class ClampVolumes : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ClampVolumes, LimitsEveryVolumeTo100) {
  audio_mixer::Config c;
  c.volume = GetParam().volume;
  c.muted = true;
  for (std::size_t i = 0; i < GetParam().apps.size(); ++i) {
    c.applications[std::to_string(i)] = {"n", true, GetParam().apps[i], true};
  }
  c.clamp_volumes();
  EXPECT_EQ(c.volume, GetParam().clamped);
  EXPECT_TRUE(c.muted);
  ASSERT_EQ(c.applications.size(), GetParam().apps_clamped.size());
  for (std::size_t i = 0; i < GetParam().apps_clamped.size(); ++i) {
    const auto& app = c.applications.at(std::to_string(i));
    EXPECT_EQ(app.volume, GetParam().apps_clamped[i]);
    EXPECT_TRUE(app.selected && app.muted && app.name == "n");
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, ClampVolumes,
                         ::testing::Values(ClampCase{"above_and_below", 250, {101, 40}, 100, {100, 40}},
                                           ClampCase{"no_applications", 101, {}, 100, {}},
                                           ClampCase{"limits_kept", 100, {255, 0, 100}, 100, {100, 0, 100}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeviceIdCase {
  const char* name;
  std::string id;
  bool valid;
};

class DeviceId : public ::testing::TestWithParam<DeviceIdCase> {};

TEST_P(DeviceId, ValidityAndRepair) {
  EXPECT_EQ(is_valid_device_id(GetParam().id), GetParam().valid);
  Settings s;
  s.device_id = GetParam().id;
  repair_device_id(s);
  if (GetParam().valid) {
    EXPECT_EQ(s.device_id, GetParam().id);
  } else {
    EXPECT_THAT(s.device_id, MatchesRegex("[0-9a-f]{32}"));
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, DeviceId,
                         ::testing::Values(DeviceIdCase{"too_short", "abc", false}, DeviceIdCase{"empty", "", false},
                                           DeviceIdCase{"eight", "abcd-123", true},
                                           DeviceIdCase{"sixty_four", std::string(64, 'Z'), true},
                                           DeviceIdCase{"sixty_five", std::string(65, 'a'), false},
                                           DeviceIdCase{"underscore", "abcd_1234", false},
                                           DeviceIdCase{"space", "abcd 1234", false},
                                           DeviceIdCase{"non_ascii", "abcdéfgh", false},
                                           DeviceIdCase{"generated_form", "0123456789abcdef0123456789abcdef", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Settings, NewDeviceIdsAreFreshHexadecimal) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = new_device_id();
    EXPECT_THAT(id, MatchesRegex("[0-9a-f]{32}"));
    EXPECT_TRUE(is_valid_device_id(id));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Settings, PrintedFormMasksTheToken) {
  Settings s;
  s.token = "s1.segredo";
  auto printed = fmt::format("{}", s);
  EXPECT_THAT(printed, Not(HasSubstr("segredo")));
  EXPECT_THAT(printed, HasSubstr("token:***"));
  EXPECT_THAT(printed, HasSubstr("room:\"demo\""));
  std::ostringstream os;
  os << s;
  EXPECT_EQ(os.str(), printed);
  s.token.clear();
  EXPECT_THAT(fmt::format("{}", s), HasSubstr("token:\"\""));
}

TEST(CameraMode, WritesItsFieldsInOrder) {
  TextWriter w;
  ASSERT_TRUE((CameraMode{1280, 720, 30, false}.serialize(w)));
  EXPECT_EQ(w.text(), "(width:1280,height:720,fps:30,jpeg:false)");
}

TEST(CameraMode, StopsAtTheWritersFailure) {
  TextWriter w(0);  // no nesting allowed
  auto r = CameraMode{}.serialize(w);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WriteError::Kind::NestingLimit);
  EXPECT_EQ(w.text(), "");
}

}  // namespace
}  // namespace zorvane::settings
