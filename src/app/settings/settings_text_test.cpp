#include "app/settings/settings_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zorvane::settings {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

auto text_case_name = [](const auto& info) { return std::string(info.param.name); };

const std::string kDefaultText =
    R"((url:"",room:"demo",preset:(mixer:(muted:false,mode:Source,volume:100,applications:{}),codec:H264,fps:30,)"
    R"(kbps:6000,height:None,audio:true,audio_kbps:96,layers:true,mode:share,color:sdr),source_label:None,)"
    R"(nickname:"",theme:Dark,ui_scale:100,open_links_in_app:true,start_minimized:false,close_to_tray:true,)"
    R"(tray_stop_watching:false,show_cursor:true,camera_overlay:None,clip_seconds:30,clip_dir:"",)"
    R"(clip_hotkey_own:"Ctrl+Alt+Shift+F10",panic_hotkey:"Ctrl+Alt+Shift+F12",monitor_hotkey:"Ctrl+Alt+Shift+F7",)"
    R"(trace_latency:false,vsync:false,check_updates:true,discord_presence:true,show_sidebar:true,)"
    R"(compact_mode:false,experimental_120fps:false,low_latency_watch:false,auto_fullscreen_on_control:true,)"
    R"(capture_on_fullscreen:true,control_button_x:120.0,host_cursor:Auto,stats_overlay:Off,stats_corner:TopRight,)"
    R"(fullscreen_monitor:Primary,send_gamepad:true,p2p_direct:true,device_id:"",hdr_output:auto))";

Settings default_without_url() {
  Settings s;
  s.url = "";
  return s;
}

// A record in which every field differs from its default and every optional is present.
Settings everything_set() {
  Settings s;
  s.url = "wss://example.test";
  s.room = "sala";
  s.preset.mixer.muted = true;
  s.preset.mixer.mode = audio_mixer::MixerMode::Applications;
  s.preset.mixer.volume = 255;
  s.preset.mixer.applications["b"] = {"B", false, 100, true};
  s.preset.mixer.applications["a"] = {"A", true, 80, false};
  s.preset.codec = VideoCodec::Av1;
  s.preset.fps = 60;
  s.preset.kbps = 20000;
  s.preset.height = 1080;
  s.preset.audio = false;
  s.preset.audio_kbps = 128;
  s.preset.layers = false;
  s.preset.mode = PresetMode::RemoteControl;
  s.preset.color = ColorPolicy::PreserveHdr;
  s.source_label = "Monitor 1";
  s.nickname = "Zé";
  s.theme = ThemeMode::System;
  s.ui_scale = 4294967295u;
  s.open_links_in_app = false;
  s.start_minimized = true;
  s.close_to_tray = false;
  s.tray_stop_watching = true;
  s.show_cursor = false;
  s.camera_overlay =
      CameraOverlay{"/dev/video0", "Webcam", {1280, 720, 30, true}, CameraCorner::BottomRight, OverlaySize::Small};
  s.clip_seconds = 60;
  s.clip_dir = "/tmp/clips";
  s.clip_hotkey_own = "F9";
  s.panic_hotkey = "F10";
  s.monitor_hotkey = "F11";
  s.trace_latency = true;
  s.vsync = true;
  s.check_updates = false;
  s.discord_presence = false;
  s.show_sidebar = false;
  s.compact_mode = true;
  s.experimental_120fps = true;
  s.low_latency_watch = true;
  s.auto_fullscreen_on_control = false;
  s.capture_on_fullscreen = false;
  s.control_button_x = 0.1f;
  s.host_cursor = HostCursor::Hidden;
  s.stats_overlay = Overlay::Detailed;
  s.stats_corner = Corner::BottomLeft;
  s.fullscreen_monitor = fullscreen::Chosen{"DP-1", "Monitor 2", 2560, 1440};
  s.send_gamepad = false;
  s.p2p_direct = false;
  s.device_id = "0123456789abcdef0123456789abcdef";
  s.hdr_output = HdrOutput::Off;
  return s;
}

const std::string kEverythingText =
    R"((url:"wss://example.test",room:"sala",preset:(mixer:(muted:true,mode:Applications,volume:255,)"
    R"(applications:{"a":(name:"A",selected:true,volume:80,muted:false),"b":(name:"B",selected:false,volume:100,)"
    R"(muted:true)}),codec:Av1,fps:60,kbps:20000,height:Some(1080),audio:false,audio_kbps:128,layers:false,)"
    R"(mode:remote_control,color:preserve_hdr),source_label:Some("Monitor 1"),nickname:"Zé",theme:System,)"
    R"(ui_scale:4294967295,open_links_in_app:false,start_minimized:true,close_to_tray:false,)"
    R"(tray_stop_watching:true,show_cursor:false,camera_overlay:Some((path:"/dev/video0",name:"Webcam",)"
    R"(mode:(width:1280,height:720,fps:30,jpeg:true),corner:BottomRight,size:Small)),clip_seconds:60,)"
    R"(clip_dir:"/tmp/clips",clip_hotkey_own:"F9",panic_hotkey:"F10",monitor_hotkey:"F11",trace_latency:true,)"
    R"(vsync:true,check_updates:false,discord_presence:false,show_sidebar:false,compact_mode:true,)"
    R"(experimental_120fps:true,low_latency_watch:true,auto_fullscreen_on_control:false,)"
    R"(capture_on_fullscreen:false,control_button_x:0.1,host_cursor:Hidden,stats_overlay:Detailed,)"
    R"(stats_corner:BottomLeft,fullscreen_monitor:Chosen(device:"DP-1",name:"Monitor 2",width:2560,height:1440),)"
    R"(send_gamepad:false,p2p_direct:false,device_id:"0123456789abcdef0123456789abcdef",hdr_output:off))";

TEST(SettingsText, DefaultRecordIsTheDocumentedLine) {
  auto text = settings_to_ron(default_without_url());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kDefaultText);
  EXPECT_EQ(text->size(), 889u);
}

TEST(SettingsText, RecordWithEveryOptionalIsTheExpectedLine) {
  auto text = settings_to_ron(everything_set());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kEverythingText);
}

TEST(SettingsText, WritingTwiceGivesTheSameText) {
  EXPECT_EQ(settings_to_ron(everything_set()), settings_to_ron(everything_set()));
}

TEST(SettingsText, MapOrderIsByKeyNotByInsertion) {
  Settings a = default_without_url();
  Settings b = a;
  a.preset.mixer.applications["b"] = {};
  a.preset.mixer.applications["ab"] = {};
  a.preset.mixer.applications["a"] = {};
  b.preset.mixer.applications["a"] = {};
  b.preset.mixer.applications["ab"] = {};
  b.preset.mixer.applications["b"] = {};
  auto text = settings_to_ron(a);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, *settings_to_ron(b));
  EXPECT_THAT(*text, HasSubstr(R"(applications:{"a":(name:"",selected:false,volume:100,muted:false),"ab":()"));
}

struct FieldCase {
  const char* name;
  std::function<void(Settings&)> edit;
  std::string line;
};

class FieldText : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldText, IsWrittenAsDocumented) {
  Settings s = default_without_url();
  GetParam().edit(s);
  auto text = settings_to_ron(s);
  ASSERT_TRUE(text);
  // The line stands as one whole field: preceded by "(" or "," and followed by "," or ")".
  auto at = text->find(GetParam().line);
  ASSERT_NE(at, std::string::npos) << *text;
  EXPECT_TRUE((*text)[at - 1] == '(' || (*text)[at - 1] == ',');
  char after = (*text)[at + GetParam().line.size()];
  EXPECT_TRUE(after == ',' || after == ')');
}

INSTANTIATE_TEST_SUITE_P(
    SettingsText, FieldText,
    ::testing::Values(
        FieldCase{"quotes_apostrophe", [](Settings& s) { s.nickname = "mesa \"azul\" d'água"; },
                  R"(nickname:"mesa \"azul\" d\'água")"},
        FieldCase{"backslash", [](Settings& s) { s.clip_dir = "/tmp/a\\b"; }, R"(clip_dir:"/tmp/a\\b")"},
        FieldCase{"tab_newline", [](Settings& s) { s.nickname = "a\tb\n"; }, R"(nickname:"a\tb\n")"},
        FieldCase{"spaces_and_marks", [](Settings& s) { s.nickname = "Zé\u00a0Lu\u200be\u0301"; },
                  R"(nickname:"Zé\u{a0}Lu\u{200b}e\u{301}")"},
        FieldCase{"bell_del_emoji", [](Settings& s) { s.nickname = "\a\x7f\U0001F3AE"; },
                  "nickname:\"\\u{7}\\u{7f}\U0001F3AE\""},
        FieldCase{"emoji_sequences", [](Settings& s) { s.nickname = "\u2764\ufe0f\U0001F469\u200d\U0001F4BB"; },
                  "nickname:\"\u2764\\u{fe0f}\U0001F469\\u{200d}\U0001F4BB\""},
        FieldCase{"empty_label", [](Settings& s) { s.source_label = ""; }, R"(source_label:Some(""))"},
        FieldCase{"height", [](Settings& s) { s.preset.height = 1080; }, "height:Some(1080)"},
        FieldCase{
            "camera_overlay",
            [](Settings& s) {
              s.camera_overlay = CameraOverlay{
                  "/dev/video0", "Webcam", {1280, 720, 30, true}, CameraCorner::BottomRight, OverlaySize::Small};
            },
            R"(camera_overlay:Some((path:"/dev/video0",name:"Webcam",mode:(width:1280,height:720,fps:30,jpeg:true),corner:BottomRight,size:Small)))"},
        FieldCase{"chosen_monitor",
                  [](Settings& s) {
                    s.fullscreen_monitor = fullscreen::Chosen{"DP-1", "Monitor 2", 2560, 1440};
                  },
                  R"(fullscreen_monitor:Chosen(device:"DP-1",name:"Monitor 2",width:2560,height:1440))"},
        FieldCase{
            "applications",
            [](Settings& s) {
              s.preset.mixer.applications["b"] = {"B", false, 100, true};
              s.preset.mixer.applications["a"] = {"A", true, 80, false};
            },
            R"(applications:{"a":(name:"A",selected:true,volume:80,muted:false),"b":(name:"B",selected:false,volume:100,muted:true)})"},
        FieldCase{"float_half", [](Settings& s) { s.control_button_x = 120.5f; }, "control_button_x:120.5"},
        FieldCase{"float_tenth", [](Settings& s) { s.control_button_x = 0.1f; }, "control_button_x:0.1"},
        FieldCase{"u32_extreme", [](Settings& s) { s.clip_seconds = 4294967295u; }, "clip_seconds:4294967295"},
        FieldCase{"u8_extreme", [](Settings& s) { s.preset.mixer.volume = 255; }, "volume:255"},
        FieldCase{"window_monitor", [](Settings& s) { s.fullscreen_monitor = fullscreen::Window{}; },
                  "fullscreen_monitor:Window"},
        FieldCase{"light_theme", [](Settings& s) { s.theme = ThemeMode::Light; }, "theme:Light"},
        FieldCase{"codec_vp8", [](Settings& s) { s.preset.codec = VideoCodec::Vp8; }, "codec:Vp8"},
        FieldCase{"hdr_off", [](Settings& s) { s.hdr_output = HdrOutput::Off; }, "hdr_output:off"}),
    text_case_name);

TEST(SettingsText, TokenIsNeverWritten) {
  Settings s = everything_set();
  s.token = "s1.segredo-do-convite";
  auto text = settings_to_ron(s);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, Not(HasSubstr("token")));
  EXPECT_THAT(*text, Not(HasSubstr("segredo")));
  EXPECT_EQ(*text, kEverythingText);
}

TEST(SettingsText, EveryFieldReadsBack) {
  Settings s = everything_set();
  s.nickname = "\"'\\\t\n\u00a0\u200be\u0301\a\x7f\U0001F3AE\u2764\ufe0f\U0001F469\u200d\U0001F4BB";
  s.clip_dir = std::string("nul\0inside", 10);
  s.control_button_x = -1234.5678f;
  s.token = "s1.abc";
  auto text = settings_to_ron(s);
  ASSERT_TRUE(text);
  auto back = settings_from_ron(*text);
  ASSERT_TRUE(back) << fmt::format("{}", back.error());
  s.token.clear();
  EXPECT_EQ(*back, s);
}

TEST(SettingsText, DefaultRecordReadsBack) {
  auto back = settings_from_ron(kDefaultText);
  ASSERT_TRUE(back) << fmt::format("{}", back.error());
  EXPECT_EQ(*back, default_without_url());
}

TEST(SettingsText, EachEnumValueReadsBack) {
  for (auto theme : {ThemeMode::Dark, ThemeMode::Light, ThemeMode::System}) {
    for (auto corner :
         {CameraCorner::TopLeft, CameraCorner::TopRight, CameraCorner::BottomLeft, CameraCorner::BottomRight}) {
      for (auto stats : {Corner::TopRight, Corner::TopLeft, Corner::BottomRight, Corner::BottomLeft}) {
        Settings s;
        s.theme = theme;
        s.camera_overlay = CameraOverlay{"p", "n", {}, corner, OverlaySize::Large};
        s.stats_corner = stats;
        auto back = settings_from_ron(*settings_to_ron(s));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, s);
      }
    }
  }
  for (auto codec : {VideoCodec::H264, VideoCodec::H265, VideoCodec::Vp9, VideoCodec::Av1, VideoCodec::Vp8}) {
    Settings s;
    s.preset.codec = codec;
    s.host_cursor = HostCursor::Always;
    s.stats_overlay = Overlay::Compact;
    s.camera_overlay = CameraOverlay{"p", "n", {}, CameraCorner::TopLeft, OverlaySize::Medium};
    auto back = settings_from_ron(*settings_to_ron(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
}

// ---- Reading ----------------------------------------------------------------------------------------------

struct ReadOk {
  const char* name;
  std::string text;
  std::function<void(const Settings&)> check;
};

class ReadsRecord : public ::testing::TestWithParam<ReadOk> {};

TEST_P(ReadsRecord, WithTheDocumentedValues) {
  auto s = settings_from_ron(GetParam().text);
  ASSERT_TRUE(s) << fmt::format("{}", s.error());
  EXPECT_TRUE(s->token.empty());
  GetParam().check(*s);
}

void is_default(const Settings& s) {
  const Settings defaults;
  EXPECT_EQ(s, defaults);
}

INSTANTIATE_TEST_SUITE_P(
    SettingsText, ReadsRecord,
    ::testing::Values(
        ReadOk{"empty_parentheses", "()", is_default}, ReadOk{"named_empty", "Settings()", is_default},
        ReadOk{"name_then_comment", "Settings /* c */ // d\n ( )", is_default},
        ReadOk{"white_space_around", "  \n\t( )  // end", is_default},
        ReadOk{"token_skipped", R"((token:"s1.abc",room:"x"))",
               [](const Settings& s) {
                 EXPECT_TRUE(s.token.empty());
                 EXPECT_EQ(s.room, "x");
               }},
        ReadOk{
            "unknown_fields_at_every_depth",
            R"((extra:1,preset:(codec:H264,fps:1,kbps:2,new_knob:[1,2],mixer:(future:"x",applications:{"a":(name:"A",later:Some((deep:[{"k":Foo(1,2)}])))}))))",
            [](const Settings& s) {
              EXPECT_EQ(s.preset.fps, 1u);
              EXPECT_EQ(s.preset.mixer.applications.at("a").name, "A");
            }},
        ReadOk{"unknown_field_twice", "(extra:1,extra:2)", is_default},
        ReadOk{"deep_unknown_value", "(extra:" + std::string(127, '[') + std::string(127, ']') + ")", is_default},
        ReadOk{"other_case_is_unknown", R"((URL:"wss://other"))", is_default},
        ReadOk{"some_with_trailing_comma", R"((source_label:Some("a",)))",
               [](const Settings& s) { EXPECT_EQ(s.source_label, "a"); }},
        ReadOk{"implicit_some",
               "#![enable(implicit_some)]\n(source_label:\"a\",camera_overlay:(path:\"p\",name:\"n\","
               "mode:(width:1,height:2,fps:3,jpeg:false),corner:TopLeft,size:Small))",
               [](const Settings& s) {
                 EXPECT_EQ(s.source_label, "a");
                 ASSERT_TRUE(s.camera_overlay);
                 EXPECT_EQ(s.camera_overlay->path, "p");
               }},
        ReadOk{"implicit_some_keeps_none",
               "#![enable(implicit_some)](source_label:None,preset:(codec:H264,fps:1,"
               "kbps:1,height:720))",
               [](const Settings& s) {
                 EXPECT_FALSE(s.source_label);
                 EXPECT_EQ(s.preset.height, 720u);
               }},
        ReadOk{"unwrapped_variant_newtype",
               "#![enable(unwrap_variant_newtypes)](camera_overlay:Some(path:\"p\",name:\"n\",mode:(width:1,"
               "height:2,fps:3,jpeg:true),corner:TopRight,size:Medium))",
               [](const Settings& s) {
                 ASSERT_TRUE(s.camera_overlay);
                 EXPECT_EQ(s.camera_overlay->corner, CameraCorner::TopRight);
                 EXPECT_EQ(s.camera_overlay->size, OverlaySize::Medium);
               }},
        ReadOk{"explicit_names_given",
               "#![enable(explicit_struct_names)]Settings(preset:Preset(codec:H264,fps:1,kbps:1,mixer:Config("
               "applications:{\"a\":Application()})))",
               [](const Settings& s) { EXPECT_EQ(s.preset.mixer.applications.size(), 1u); }},
        ReadOk{"preset_defaults", "(preset:(codec:Vp9,fps:60,kbps:8000))",
               [](const Settings& s) {
                 Preset p;
                 p.codec = VideoCodec::Vp9;
                 p.fps = 60;
                 p.kbps = 8000;
                 EXPECT_EQ(s.preset, p);
               }},
        ReadOk{"overlay_with_names",
               "(camera_overlay:Some(CameraOverlay(path:\"/dev/video2\",name:\"Cam\",mode:CameraMode(width:640,"
               "height:480,fps:15,jpeg:false),corner:TopLeft,size:Small)))",
               [](const Settings& s) {
                 ASSERT_TRUE(s.camera_overlay);
                 EXPECT_EQ(
                     *s.camera_overlay,
                     (CameraOverlay{
                         "/dev/video2", "Cam", {640, 480, 15, false}, CameraCorner::TopLeft, OverlaySize::Small}));
               }},
        ReadOk{"overlay_fields_in_any_order",
               "(camera_overlay:Some((size:Large,corner:BottomLeft,mode:(jpeg:true,fps:5,height:2,width:1),"
               "name:\"n\",path:\"p\")))",
               [](const Settings& s) {
                 EXPECT_EQ(*s.camera_overlay,
                           (CameraOverlay{"p", "n", {1, 2, 5, true}, CameraCorner::BottomLeft, OverlaySize::Large}));
               }},
        ReadOk{"corner_names_by_enum",
               "(stats_corner:TopLeft,camera_overlay:Some((path:\"\",name:\"\",mode:("
               "width:0,height:0,fps:0,jpeg:false),corner:BottomRight,size:Small)))",
               [](const Settings& s) {
                 EXPECT_EQ(static_cast<int>(s.stats_corner), 1);
                 EXPECT_EQ(static_cast<int>(s.camera_overlay->corner), 3);
               }},
        ReadOk{
            "primary_and_window_bare", "(fullscreen_monitor:Window)",
            [](const Settings& s) { EXPECT_TRUE(std::holds_alternative<fullscreen::Window>(s.fullscreen_monitor)); }},
        ReadOk{"hex_number", "(ui_scale:0x64)", [](const Settings& s) { EXPECT_EQ(s.ui_scale, 100u); }},
        ReadOk{"number_not_clamped", "(ui_scale:1000)", [](const Settings& s) { EXPECT_EQ(s.ui_scale, 1000u); }},
        ReadOk{"app_volume_not_clamped",
               R"((preset:(codec:H264,fps:1,kbps:1,mixer:(applications:{"a":(volume:150)}))))",
               [](const Settings& s) { EXPECT_EQ(s.preset.mixer.applications.at("a").volume, 150); }},
        ReadOk{"integer_as_float", "(control_button_x:120)",
               [](const Settings& s) { EXPECT_EQ(s.control_button_x, 120.0f); }},
        ReadOk{"later_map_key_wins",
               R"((preset:(codec:H264,fps:1,kbps:1,mixer:(applications:{"a":(volume:20),"a":(volume:50)}))))",
               [](const Settings& s) {
                 ASSERT_EQ(s.preset.mixer.applications.size(), 1u);
                 EXPECT_EQ(s.preset.mixer.applications.at("a"), (audio_mixer::Application{"", false, 50, false}));
               }},
        ReadOk{"raw_string_and_escapes", R"((nickname:r#"a "b""#,room:"\u{e9}\u00e9\x41"))",
               [](const Settings& s) {
                 EXPECT_EQ(s.nickname, "a \"b\"");
                 EXPECT_EQ(s.room, "ééA");
               }},
        ReadOk{"trailing_comma", R"((room:"x",))", [](const Settings& s) { EXPECT_EQ(s.room, "x"); }},
        ReadOk{"raw_identifier_field", R"((r#room:"x"))", [](const Settings& s) { EXPECT_EQ(s.room, "x"); }}),
    text_case_name);

struct ReadFails {
  const char* name;
  std::string text;
  std::string error;  // the text of the error's kind
};

class RejectsText : public ::testing::TestWithParam<ReadFails> {};

TEST_P(RejectsText, WithTheDocumentedError) {
  auto s = settings_from_ron(GetParam().text);
  ASSERT_FALSE(s) << GetParam().text;
  EXPECT_EQ(fmt::format("{}", s.error().code), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    SettingsText, RejectsText,
    ::testing::Values(
        ReadFails{"empty_text", "", "Expected opening `(` for struct `Settings`"},
        ReadFails{"only_comments", "  // nothing\n/* here */ ", "Expected opening `(` for struct `Settings`"},
        ReadFails{"other_name", "Preferences()", "Expected struct `Settings` but found `Preferences`"},
        ReadFails{"lower_case_name", "settings()", "Expected struct `Settings` but found `settings`"},
        ReadFails{"duplicate_field", R"((room:"a",room:"a"))", "Unexpected duplicate field named `room` in `Settings`"},
        ReadFails{"duplicate_nested", "(preset:(codec:H264,fps:1,kbps:1,fps:1))",
                  "Unexpected duplicate field named `fps` in `Preset`"},
        ReadFails{"duplicate_before_bad_value", "(vsync:true,vsync:\"bad\")",
                  "Unexpected duplicate field named `vsync` in `Settings`"},
        ReadFails{"malformed_unknown", R"((extra:"never closed))", "Expected end of string"},
        ReadFails{"unknown_too_deep", "(extra:" + std::string(128, '[') + std::string(128, ']') + ")",
                  "Exceeded recursion limit"},
        ReadFails{"theme_lower_case", "(theme:dark)",
                  "Unexpected variant named `dark` in enum `ThemeMode`, expected one of `Dark`, `Light`, or `System` "
                  "instead"},
        ReadFails{"hdr_capitalised", "(hdr_output:Auto)",
                  "Unexpected variant named `Auto` in enum `HdrOutput`, expected either `auto` or `off` instead"},
        ReadFails{"host_cursor_lower_case", "(host_cursor:auto)",
                  "Unexpected variant named `auto` in enum `HostCursor`, expected one of `Auto`, `Always`, or "
                  "`Hidden` instead"},
        ReadFails{"codec_lower_case", "(preset:(codec:h264,fps:1,kbps:1))",
                  "Unexpected variant named `h264` in enum `VideoCodec`, expected one of `H264`, `H265`, `Vp9`, "
                  "`Av1`, or `Vp8` instead"},
        ReadFails{"preset_mode", "(preset:(codec:H264,fps:1,kbps:1,mode:Share))",
                  "Unexpected variant named `Share` in enum `Mode`, expected either `share` or `remote_control` "
                  "instead"},
        ReadFails{"mixer_mode", "(preset:(codec:H264,fps:1,kbps:1,mixer:(mode:source)))",
                  "Unexpected variant named `source` in enum `Mode`, expected either `Source` or `Applications` "
                  "instead"},
        ReadFails{"monitor_variant", "(fullscreen_monitor:Secondary)",
                  "Unexpected variant named `Secondary` in enum `FullscreenMonitor`, expected one of `Primary`, "
                  "`Window`, or `Chosen` instead"},
        ReadFails{"quoted_variant", R"((theme:"Dark"))", "Expected identifier"},
        ReadFails{"quoted_field", R"(("room":"x"))", "Expected identifier"},
        ReadFails{"preset_only_codec", "(preset:(codec:H264))", "Unexpected missing field named `fps` in `Preset`"},
        ReadFails{"preset_empty", "(preset:())", "Unexpected missing field named `codec` in `Preset`"},
        ReadFails{"overlay_without_size",
                  "(camera_overlay:Some((path:\"p\",name:\"n\",mode:(width:1,height:2,fps:3,jpeg:false),"
                  "corner:TopLeft)))",
                  "Unexpected missing field named `size` in `CameraOverlay`"},
        ReadFails{"mode_without_jpeg",
                  "(camera_overlay:Some((path:\"p\",name:\"n\",mode:(width:1,height:2,fps:3),corner:TopLeft,"
                  "size:Small)))",
                  "Unexpected missing field named `jpeg` in `CameraMode`"},
        ReadFails{"chosen_without_height", R"((fullscreen_monitor:Chosen(device:"DP-1",name:"M",width:1)))",
                  "Unexpected missing field named `height` in `Chosen`"},
        ReadFails{"chosen_without_parenthesis", "(fullscreen_monitor:Chosen)", "Expected opening `(`"},
        ReadFails{"ui_scale_too_large", "(ui_scale:4294967296)", "Integer is out of bounds"},
        ReadFails{"ui_scale_negative", "(ui_scale:-1)", "Integer is out of bounds"},
        ReadFails{"app_volume_too_large",
                  R"((preset:(codec:H264,fps:1,kbps:1,mixer:(applications:{"a":(volume:256)}))))",
                  "Integer is out of bounds"},
        ReadFails{"mixer_volume_too_large", "(preset:(codec:H264,fps:1,kbps:1,mixer:(volume:256)))",
                  "Integer is out of bounds"},
        ReadFails{"bare_option", R"((source_label:"a"))", "Expected option"},
        ReadFails{"option_unclosed", R"((source_label:Some("a" "b")))", "Expected closing `)`"},
        ReadFails{"string_for_number", R"((ui_scale:"100"))", "Expected integer"},
        ReadFails{"number_for_string", "(room:5)", "Expected string"},
        ReadFails{"char_for_string", "(room:'x')", "Expected string"},
        ReadFails{"number_for_bool", "(vsync:1)", "Expected boolean"},
        ReadFails{"capitalised_bool", "(vsync:True)", "Expected boolean"},
        ReadFails{"string_for_float", R"((control_button_x:"1"))", "Expected float"},
        ReadFails{"map_key_identifier", "(preset:(codec:H264,fps:1,kbps:1,mixer:(applications:{a:()})))",
                  "Expected string"},
        ReadFails{"map_without_braces", "(preset:(codec:H264,fps:1,kbps:1,mixer:(applications:[])))",
                  "Expected opening `{`"},
        ReadFails{"map_unclosed", R"((preset:(codec:H264,fps:1,kbps:1,mixer:(applications:{"a":()))))",
                  "Expected closing `}`"},
        ReadFails{"map_entries_without_comma",
                  R"((preset:(codec:H264,fps:1,kbps:1,mixer:(applications:{"a":() "b":()}))))", "Expected comma"},
        ReadFails{"fields_without_comma", R"((room:"a" nickname:"b"))", "Expected comma"},
        ReadFails{"two_commas", R"((room:"a",,nickname:"b"))", "Expected identifier"},
        ReadFails{"missing_colon", R"((room "a"))", "Expected colon"},
        ReadFails{"trailing_text", "() x", "Non-whitespace trailing characters"},
        ReadFails{"second_record", "()()", "Non-whitespace trailing characters"},
        ReadFails{"truncated_after_open", "(", "Unexpected end of RON"},
        ReadFails{"truncated_after_comma", R"((room:"a",)", "Unexpected end of RON"},
        ReadFails{"truncated_after_value", R"((room:"a")", "Expected comma"},
        ReadFails{"truncated_after_name", "(room", "Expected colon"},
        ReadFails{"truncated_after_colon", "(room:", "Expected string"},
        ReadFails{"truncated_in_string", "(room:\"de", "Expected end of string"},
        ReadFails{"truncated_default_text", kDefaultText.substr(0, kDefaultText.find(",clip_seconds")),
                  "Expected comma"},
        ReadFails{"unclosed_comment", "() /* never", "Unclosed block comment"},
        ReadFails{"explicit_names_missing",
                  "#![enable(explicit_struct_names)]Settings(preset:(codec:H264,fps:1,kbps:1))",
                  "Expected the explicit struct name `Preset`, but none was found"},
        ReadFails{"explicit_names_top", "#![enable(explicit_struct_names)]()",
                  "Expected the explicit struct name `Settings`, but none was found"},
        ReadFails{"wrong_nested_name", "(preset:Config(codec:H264,fps:1,kbps:1))",
                  "Expected struct `Preset` but found `Config`"},
        ReadFails{"not_utf8", "(room:\"\xff\")", "Invalid UTF-8"}),
    text_case_name);

TEST(SettingsText, ErrorCarriesItsSpan) {
  auto s = settings_from_ron("(room:\"a\",\n room:\"b\")");
  ASSERT_FALSE(s);
  EXPECT_EQ(fmt::format("{}", s.error()), "2:2-2:6: Unexpected duplicate field named `room` in `Settings`");
  auto t = settings_from_ron("(ui_scale:1) x");
  ASSERT_FALSE(t);
  EXPECT_EQ(fmt::format("{}", t.error()), "1:14: Non-whitespace trailing characters");
}

}  // namespace
}  // namespace zorvane::settings
