#include "app/headless/headless.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/runtime/test_env.hpp"
#include "protocol/control.hpp"

namespace zorvane::headless {
namespace {

using session::SharedSessionState;

TEST(NoticeEcho, KeepsUpPastTheRingOfTwenty) {
  SharedSessionState s;
  NoticeEcho echo;
  for (int i = 0; i < 20; ++i) {
    s.notices.push_back(fmt::format("n{}", i));
    ++s.notice_count;
  }
  EXPECT_EQ(echo.take(s).size(), 20U);
  // Five more arrive; the ring drops its five oldest.
  for (int i = 20; i < 25; ++i) {
    s.notices.pop_front();
    s.notices.push_back(fmt::format("n{}", i));
    ++s.notice_count;
  }
  EXPECT_EQ(echo.take(s), (std::vector<std::string>{"n20", "n21", "n22", "n23", "n24"}));
  EXPECT_TRUE(echo.take(s).empty());
}

TEST(NoticeEcho, MoreThanTwentyBetweenTwoLooksPrintsWhatIsHeld) {
  SharedSessionState s;
  NoticeEcho echo;
  s.notice_count = 30;
  for (int i = 10; i < 30; ++i)
    s.notices.push_back(fmt::format("n{}", i));
  auto got = echo.take(s);
  ASSERT_EQ(got.size(), 20U);
  EXPECT_EQ(got.front(), "n10");
}

TEST(PublishSummary, ExactLines) {
  SharedSessionState s;
  s.route_label = "p2p época 3";
  s.live_connected = true;
  s.live_packets = 1234;
  s.live_dropped = 2;
  s.live_keyframes = 1;
  s.live_fps = 29.96F;
  s.live_bitrate_bps = 2'345'999;
  s.live_audio = true;
  s.live_audio_bitrate_bps = 95'000;
  s.live_layers = {{"f", 1920, 1080, 12000}, {"h", 1280, 720, 2500}, {"q", 640, 360, 10000}};
  s.uplink_limit_kbps = 3000;
  s.own_session = 4;
  s.watchers = {{3, {1}}, {4, {7, 8}}};
  s.live = session::LiveView{};
  s.live->injected = 9;
  EXPECT_EQ(publish_summary(s, 3'000'000),
            "resumo: rota=Some(\"p2p época 3\") conectado=true pacotes=1234 descartados=2 keyframes=1 fps=30.0 "
            "bitrate=2345 kb/s pico=3000 kb/s audio=sim (95 kb/s)\n"
            "camadas: 1080p 12 Mb/s · 720p 2.5 Mb/s · 360p 10 Mb/s uplink=limitado a 3000 kb/s\n"
            "espectadores: 2\n"
            "guarda: recusadas=0 filtradas=0 injetadas=9\n");
}

TEST(PublishSummary, NothingTransmitted) {
  SharedSessionState s;
  s.live_audio_level = std::pair{-20.4F, -3.6F};
  EXPECT_EQ(publish_summary(s, 0),
            "resumo: rota=None conectado=false pacotes=0 descartados=0 keyframes=0 fps=0.0 bitrate=0 kb/s pico=0 kb/s "
            "audio=não (0 kb/s)\n"
            "nível: -20 dB (pico -4 dB)\n"
            "camadas: - uplink=livre\n"
            "espectadores: 0\n");
}

TEST(PublishCommand, DefaultsAndClamps) {
  cli::PublishArgs args;
  auto c = publish_command(args, capture::source::Portal{});
  EXPECT_EQ(c.preset.kbps, 6000U);
  EXPECT_EQ(c.preset.fps, 30U);
  EXPECT_EQ(c.preset.audio_kbps, 96U);
  EXPECT_EQ(c.preset.codec, settings::VideoCodec::H264);
  EXPECT_FALSE(c.overlay);
  args.kbps = 500;
  EXPECT_EQ(publish_command(args, capture::source::Portal{}).preset.kbps, 1000U);
  args.kbps = 200000;
  args.control_mode = true;
  args.hdr = true;
  auto big = publish_command(args, capture::source::Portal{});
  EXPECT_EQ(big.preset.kbps, 100000U);
  EXPECT_EQ(big.preset.mode, settings::PresetMode::RemoteControl);
  EXPECT_EQ(big.preset.color, settings::ColorPolicy::PreserveHdr);
}

TEST(GrantFor, PlayGetsThePadOnly) {
  auto play = grant_for({5, protocol::ControlKind::Play});
  EXPECT_EQ(play.permissions, (protocol::ControlPermissions{false, false, true}));
  auto control = grant_for({5, protocol::ControlKind::Control});
  EXPECT_EQ(control.permissions, (protocol::ControlPermissions{true, true, true}));
}

TEST(WatchSummary, NothingWatched) {
  EXPECT_EQ(watch_summary(SharedSessionState{}, std::nullopt, false), "resumo: nada assistido\n");
}

TEST(WatchSummary, ExactLines) {
  SharedSessionState s;
  session::MemberView v;
  v.state = session::playback::Playing{};
  v.codec = "H.264";
  v.width = 1280;
  v.height = 720;
  v.decoded_frames = std::make_shared<std::atomic<std::uint64_t>>(450);
  v.fps = 30.04F;
  v.bitrate_bps = 2'999'999;
  v.packets = 900;
  v.loss_pct = 0.25F;
  v.jitter_ms = 1.26F;
  v.rtt_ms = 3.4F;
  v.layer_height = 720;
  v.layer_heights = {1080, 720};
  v.audio_playing = true;
  v.audio_bitrate_bps = 64'000;
  s.member_views.push_back(v);
  EXPECT_EQ(watch_summary(s, 101.25, false),
            "último quadro: brilho médio 101.2/255\n"
            "resumo: estado=Playing recepção=com jitter buffer codec=H.264 1280x720 quadros decodificados=450 "
            "fps=30.0                  bitrate=2999 kb/s pacotes=900 perda=0.2% jitter=1.3 ms rtt=Some(3) nacks=0 "
            "plis=0\n"
            "camada: 720p (disponíveis: 1080p/720p)\n"
            "áudio: sim (64 kb/s)\n"
            "áudio: perda=0.0% jitter=0.0 ms nacks=0 tocados=0 perdidos=0 atrasados=0\n");
}

TEST(WatchControlSummary, NoPongs) {
  SharedSessionState s;
  EXPECT_EQ(watch_control_summary(s, {}, 3, 12),
            "controle: nenhum pong recebido\ncontrole sintético 3: 12 estados enviados\n");
}

namespace c = protocol::control;
using namespace std::chrono_literals;
using Messages = std::vector<protocol::ControlMessage>;

struct SwitchCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;  // variables set; every other switch is unset
  bool ask_control;
  WatchSwitches expected;
};

class Switches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(Switches, AreReadOnceFromTheEnvironment) {
  runtime::testing::EnvGuard env;
  for (const char* name : {"ZORVANE_TEST_SYNTH_PAD", "ZORVANE_TEST_SWITCH_MONITOR_AT", "ZORVANE_TEST_SELF_ATTACK",
                           "ZORVANE_TEST_REQUEST_ONLY"})
    env.unset(name);
  for (const auto& [name, value] : GetParam().env)
    env.set(name, value);
  EXPECT_EQ(read_watch_switches(GetParam().ask_control), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Watch, Switches,
    ::testing::Values(
        SwitchCase{"none", {}, true, {}},
        SwitchCase{"pad_3_in_spaces", {{"ZORVANE_TEST_SYNTH_PAD", " 3 "}}, false, {.synth_pad = 3}},
        SwitchCase{"pad_plus_4", {{"ZORVANE_TEST_SYNTH_PAD", "+4"}}, false, {.synth_pad = 4}},
        SwitchCase{"pad_0", {{"ZORVANE_TEST_SYNTH_PAD", "0"}}, false, {}},
        SwitchCase{"pad_5", {{"ZORVANE_TEST_SYNTH_PAD", "5"}}, false, {}},
        SwitchCase{"pad_letter", {{"ZORVANE_TEST_SYNTH_PAD", "a"}}, false, {}},
        SwitchCase{"pad_empty", {{"ZORVANE_TEST_SYNTH_PAD", ""}}, false, {}},
        SwitchCase{"switch_at_7", {{"ZORVANE_TEST_SWITCH_MONITOR_AT", "\t7 "}}, false, {.switch_monitor_at = 7}},
        SwitchCase{"switch_at_0", {{"ZORVANE_TEST_SWITCH_MONITOR_AT", "0"}}, false, {.switch_monitor_at = 0}},
        SwitchCase{"switch_at_words", {{"ZORVANE_TEST_SWITCH_MONITOR_AT", "soon"}}, false, {}},
        SwitchCase{"self_attack", {{"ZORVANE_TEST_SELF_ATTACK", "1"}}, false, {.self_attack = true}},
        SwitchCase{"self_attack_yes", {{"ZORVANE_TEST_SELF_ATTACK", "yes"}}, false, {}},
        SwitchCase{"request_only", {{"ZORVANE_TEST_REQUEST_ONLY", "1"}}, true, {.request_only = true}},
        SwitchCase{"request_only_without_control", {{"ZORVANE_TEST_REQUEST_ONLY", "1"}}, false, {}},
        SwitchCase{"request_only_1_in_spaces", {{"ZORVANE_TEST_REQUEST_ONLY", " 1"}}, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A command as a short text, for comparing the sent sequence.
std::string command_text(const session::SessionCommand& command) {
  if (const auto* w = std::get_if<session::command::WatchMember>(&command))
    return fmt::format("watch {} low_latency={}", w->member, w->low_latency);
  if (const auto* r = std::get_if<session::command::RequestControl>(&command))
    return fmt::format("request {} pad_only={}", r->member, r->gamepad_only);
  if (const auto* v = std::get_if<session::command::SetStreamVolume>(&command))
    return fmt::format("volume {} {}", v->member, v->volume);
  return "other";
}

struct RequestCase {
  const char* name;
  bool mute;
  bool control_mode;
  bool ask_control;
  WatchSwitches switches;
  std::vector<std::string> sent;
};

class WatchRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(WatchRequest, SendsItsCommandsInOrder) {
  const auto& row = GetParam();
  cli::WatchArgs args;
  args.mute = row.mute;
  args.control_mode = row.control_mode;
  args.ask_control = row.ask_control;
  std::vector<std::string> sent;
  for (const auto& command : watch_request(args, row.switches, 9))
    sent.push_back(command_text(command));
  EXPECT_EQ(sent, row.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Watch, WatchRequest,
    ::testing::Values(
        RequestCase{"watch_only", false, false, false, {}, {"watch 9 low_latency=false"}},
        RequestCase{"muted_low_latency", true, true, false, {}, {"watch 9 low_latency=true", "volume 9 0.0001"}},
        RequestCase{"control", false, true, true, {}, {"watch 9 low_latency=true", "request 9 pad_only=false"}},
        RequestCase{"control_with_pad",
                    true,
                    false,
                    true,
                    {.synth_pad = 2},
                    {"watch 9 low_latency=false", "volume 9 0.0001", "request 9 pad_only=true"}},
        // Control is asked for without watching, and only once.
        RequestCase{"request_only",
                    true,
                    true,
                    true,
                    {.synth_pad = 2, .request_only = true},
                    {"request 9 pad_only=false", "volume 9 0.0001"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Virtual instants: the input's timers only compare them.
const SyntheticInput::Instant kStart{std::chrono::hours(5)};

// Without the pad and the self-attack, control is kept alive by a key press every 2 s and a jiggle every 100 ms,
// both due at the start.
TEST(SyntheticInput, KeepAliveKeyEveryTwoSecondsAndJiggleEveryTenthOfASecond) {
  SyntheticInput input({}, kStart);
  const Messages key_and_jiggle{c::KeyDown{0, 0x66, false}, c::KeyUp{0, 0x66, false}, c::MouseMove{0, 1, 0}};
  EXPECT_EQ(input.tick(kStart, kStart, 0), key_and_jiggle);
  EXPECT_EQ(input.tick(kStart + 50ms, kStart, 0), Messages{});
  EXPECT_EQ(input.tick(kStart + 100ms, kStart, 0), (Messages{c::MouseMove{0, -1, 0}}));
  EXPECT_EQ(input.tick(kStart + 150ms, kStart, 0), Messages{});
  EXPECT_EQ(input.tick(kStart + 200ms, kStart, 0), (Messages{c::MouseMove{0, 1, 0}}));
  // A late tick: the next jiggle is due 100 ms after it, the key 2 s after the last key.
  EXPECT_EQ(input.tick(kStart + 1999ms, kStart, 0), (Messages{c::MouseMove{0, -1, 0}}));
  EXPECT_EQ(input.tick(kStart + 2000ms, kStart, 0), (Messages{c::KeyDown{0, 0x66, false}, c::KeyUp{0, 0x66, false}}));
  EXPECT_EQ(input.tick(kStart + 2098ms, kStart, 0), Messages{});
  EXPECT_EQ(input.tick(kStart + 2099ms, kStart, 0), (Messages{c::MouseMove{0, 1, 0}}));
  EXPECT_EQ(input.tick(kStart + 3999ms, kStart, 0), (Messages{c::MouseMove{0, -1, 0}}));
  EXPECT_EQ(input.tick(kStart + 4000ms, kStart, 0), (Messages{c::KeyDown{0, 0x66, false}, c::KeyUp{0, 0x66, false}}));
  EXPECT_EQ(input.pad_states(), 0u);
}

struct PadCase {
  std::uint32_t pad;
  std::uint16_t buttons;
};

class SyntheticPad : public ::testing::TestWithParam<PadCase> {};

// The pad sends one state a tick: its button, its number on the left trigger and the wall clock's microseconds on
// the left stick; nothing keeps control alive beside it.
TEST_P(SyntheticPad, OneStateATickCarryingTheWallClock) {
  SyntheticInput input({.synth_pad = GetParam().pad}, kStart);
  const std::uint64_t wall = 0x1'2345'6789;  // truncated to 32 bits: 0x2345'6789
  for (int i = 0; i < 150; ++i) {
    const auto now = kStart + i * 20ms;
    c::Gamepad g;
    g.state.buttons = GetParam().buttons;
    g.state.left_x = static_cast<std::int16_t>(0x6789 + i);
    g.state.left_y = static_cast<std::int16_t>(0x2345);
    g.state.left_trigger = static_cast<std::uint8_t>(GetParam().pad);
    ASSERT_EQ(input.tick(now, kStart, wall + static_cast<std::uint64_t>(i)), Messages{g}) << "tick " << i;
  }
  EXPECT_EQ(input.pad_states(), 150u);
}

INSTANTIATE_TEST_SUITE_P(Watch, SyntheticPad,
                         ::testing::Values(PadCase{1, c::kPadA}, PadCase{2, c::kPadB}, PadCase{3, c::kPadX},
                                           PadCase{4, c::kPadY}),
                         [](const auto& info) { return fmt::format("pad_{}", info.param.pad); });

// The self-attack repeats a cycle of 20 ticks, and nothing keeps control alive beside it.
TEST(SyntheticInput, SelfAttackCycleOfTwentyTicks) {
  SyntheticInput input({.self_attack = true}, kStart);
  const Messages centre_click{c::MouseAbs{0, 32768, 32768}, c::Button{0, 1, true}, c::Button{0, 1, false}};
  const std::map<int, Messages> cycle{
      {0, {c::MouseAbs{0, 32768, 32768}}},
      {3, {c::Button{0, 1, true}, c::Button{0, 1, false}}},
      {6, {c::Wheel{0, 0, 120}}},
      {9, {c::KeyDown{0, 0x66, false}, c::KeyUp{0, 0x66, false}}},
      {12, centre_click},
  };
  for (int i = 0; i < 45; ++i) {
    const auto at = cycle.find(i % 20);
    const Messages expected = at == cycle.end() ? Messages{} : at->second;
    ASSERT_EQ(input.tick(kStart + i * 100ms, kStart, 0), expected) << "tick " << i;
  }
}

// The monitor switch goes once, at the first tick a whole number of seconds past the watch request.
TEST(SyntheticInput, MonitorSwitchOnceAtItsSecond) {
  SyntheticInput input({.synth_pad = 1, .switch_monitor_at = 2}, kStart);
  const auto watch = kStart + 500ms;
  auto switches = [](const Messages& m) {
    return std::count(m.begin(), m.end(), protocol::ControlMessage{c::SwitchMonitor{1}});
  };
  EXPECT_EQ(switches(input.tick(watch + 1999ms, watch, 0)), 0);
  const auto at_two = input.tick(watch + 2000ms, watch, 0);
  ASSERT_EQ(at_two.size(), 2u);
  EXPECT_EQ(at_two.front(), protocol::ControlMessage{c::SwitchMonitor{1}}) << "before the pad's state";
  EXPECT_EQ(switches(input.tick(watch + 2020ms, watch, 0)), 0);
  EXPECT_EQ(switches(input.tick(watch + 10s, watch, 0)), 0);
}

TEST(SyntheticInput, MonitorSwitchAtZeroGoesWithTheFirstTick) {
  SyntheticInput input({.switch_monitor_at = 0}, kStart);
  EXPECT_EQ(input.tick(kStart, kStart, 0), (Messages{c::SwitchMonitor{1}, c::KeyDown{0, 0x66, false},
                                                     c::KeyUp{0, 0x66, false}, c::MouseMove{0, 1, 0}}));
}

session::ControlView control_with(std::uint64_t pongs) {
  session::ControlView control;
  control.pongs_received = pongs;
  control.pings_sent = pongs + 1;
  control.control_rtt_ms = 1.234F;
  control.clock_offset_us = -17;
  return control;
}

// The control line comes with every new pong, the host's statistics with every new sample, at their arrival rate.
TEST(WatchEventLines, ControlAndHostLinesWhenTheirFiguresChange) {
  WatchEventLines lines;
  auto control = control_with(0);
  EXPECT_EQ(lines.control_lines(control, 1s), "");
  control = control_with(1);
  EXPECT_EQ(lines.control_lines(control, 1s), "controle: rtt=1.23 ms relógio=-17 µs pings=2 pongs=1\n");
  EXPECT_EQ(lines.control_lines(control, 1500ms), "");

  protocol::HostWindowStats h;
  h.window_ms = 1002;
  h.target_fps = 60;
  h.sent = 59;
  h.captured = 60;
  h.dropped_packets = 3;
  h.host_p50 = 41;
  const runtime::MonoTime first{std::chrono::hours(2)};
  control.host_stats = std::pair{h, first};
  EXPECT_EQ(lines.control_lines(control, 2s),
            "estatísticas do host: janela=1002 ms alvo=60 enviados=59 capturados=Some(60) pulados=None "
            "descartados=3 host_p50=Some(41) perda_envio=None chegam=0/s\n");
  EXPECT_EQ(lines.control_lines(control, 3s), "") << "the same sample";
  control.host_stats = std::pair{h, first + 1s};
  control.pongs_received = 2;
  control.pings_sent = 2;
  EXPECT_EQ(lines.control_lines(control, 4s),
            "controle: rtt=1.23 ms relógio=-17 µs pings=2 pongs=2\n"
            "estatísticas do host: janela=1002 ms alvo=60 enviados=59 capturados=Some(60) pulados=None "
            "descartados=3 host_p50=Some(41) perda_envio=None chegam=0/s\n");
  EXPECT_EQ(lines.rtt_samples(), (std::vector<float>{1.234F, 1.234F}));
}

// The input line comes once inputs were sent, and again with each new second of watching, whether that second had
// acknowledged inputs or not.
TEST(WatchEventLines, InputLineEverySecondOfWatching) {
  WatchEventLines lines;
  session::MemberView view;
  view.control.emplace();
  view.watching_secs = 3;
  EXPECT_EQ(lines.input_line(view), "") << "nothing sent yet";
  view.control->inputs_sent = 12;
  view.control->inputs_injected = 4;
  EXPECT_EQ(lines.input_line(view), "entrada: sem amostras neste segundo; enviadas=12 injetadas=4\n");
  EXPECT_EQ(lines.input_line(view), "");
  view.watching_secs = 4;
  view.control->input_latency = std::tuple{1.5F, 2.25F, std::uint32_t{4}};
  view.control->cursor_shape_serial = 7;
  view.cursor.emplace();
  view.cursor->flags = 1;
  EXPECT_EQ(lines.input_line(view),
            "entrada: p50=1.50 ms p95=2.25 ms (n=4) enviadas=12 injetadas=4 cursor_visivel=Some(true) "
            "cursor_mostrado=Some(false) forma=Some(7)\n");
  EXPECT_EQ(lines.input_line(view), "");
  view.watching_secs = 5;
  EXPECT_NE(lines.input_line(view), "") << "a new second";
  view.generation = 9;
  EXPECT_EQ(lines.input_line(view), "") << "a decoder rebuild is not a new second";
}

}  // namespace
}  // namespace zorvane::headless
