#include "app/headless/headless.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace zorvane::headless
