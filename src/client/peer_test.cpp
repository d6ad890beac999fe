// The peer's own bookkeeping, on real engines with sockets on 127.0.0.1.
#include "client/peer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "client/endpoint.hpp"
#include "client/peer_drive.hpp"
#include "client/peer_media.hpp"
#include "client/peer_sdp.hpp"
#include "client/test_peer.hpp"

namespace zorvane::client {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using testing::drive_once;
using testing::make_peer;

std::vector<std::string> lines_starting(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    auto line = text.substr(at, end - at);
    if (line.starts_with(prefix)) out.push_back(line);
    at = end + 2;
  }
  return out;
}

class PeerTest : public ::testing::Test {
 protected:
  asio::io_context io;
};

TEST_F(PeerTest, NewPeerBindsAndOffersItsHostCandidate) {
  Peer peer = make_peer(io);
  EXPECT_TRUE(peer.local_addr.is_loopback());
  EXPECT_NE(peer.local_addr.port(), 0);
  int rcvbuf = 0;
  socklen_t len = sizeof rcvbuf;
  ASSERT_EQ(::getsockopt(peer.socket->native_handle(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len), 0);
  // Linux doubles the request after capping it at net.core.rmem_max.
  long rmem_max = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> rmem_max;
  if (rmem_max > 0) {
    EXPECT_EQ(rcvbuf, 2 * std::min<long>(rmem_max, 4194304));
  }
  EXPECT_TRUE(peer.socket->non_blocking());
  EXPECT_NE(::fcntl(peer.socket->native_handle(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_FALSE(peer.limiter.on());

  auto offer = create_offer(peer, rtc::Direction::SendOnly, true, {});
  ASSERT_TRUE(offer) << fmt::format("{}", offer.error());
  // The same one candidate in every bundled section.
  const auto candidates = lines_starting(*offer, "a=candidate:");
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(std::set(candidates.begin(), candidates.end()).size(), 1u);
  EXPECT_NE(candidates[0].find(fmt::format("127.0.0.1 {} typ host", peer.local_addr.port())), std::string::npos);
}

TEST_F(PeerTest, WithoutHostCandidateTheOfferHasNone) {
  Peer peer = make_peer(io, "127.0.0.1", false);
  auto offer = create_offer(peer, rtc::Direction::SendOnly, false, {});
  ASSERT_TRUE(offer);
  EXPECT_TRUE(lines_starting(*offer, "a=candidate:").empty());
}

TEST_F(PeerTest, OfferListsVideoPayloadsInTableOrder) {
  Peer peer = make_peer(io);
  auto offer = create_offer(peer, rtc::Direction::SendOnly, true, {});
  ASSERT_TRUE(offer);
  const auto video = lines_starting(*offer, "m=video");
  ASSERT_EQ(video.size(), 1u);
  EXPECT_NE(video[0].find("127 121 125 107 108 109 124 120 123 119 35 36 114 115 102 103 98 99 100 101 45 46 96 97 "
                          "106 110"),
            std::string::npos)
      << video[0];
  const auto audio = lines_starting(*offer, "m=audio");
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_NE(audio[0].find("111 112"), std::string::npos) << audio[0];
  EXPECT_EQ(lines_starting(*offer, "a=extmap:5 ").size(), 2u);
}

TEST_F(PeerTest, OfferFillsTheChannelSlotsAsKnownNotOpen) {
  Peer peer = make_peer(io);
  ASSERT_TRUE(create_offer(peer, rtc::Direction::SendOnly, true, {}));
  ASSERT_TRUE(peer.channels[0] && peer.channels[1]);
  EXPECT_NE(peer.channels[0]->id, peer.channels[1]->id);
  EXPECT_FALSE(peer.channels[0]->open);
  EXPECT_EQ(channel_role(peer, peer.channels[0]->id), ChannelSlot::Control);
  EXPECT_EQ(channel_role(peer, peer.channels[1]->id), ChannelSlot::ControlLossy);
  const std::vector<std::uint8_t> message{1, 2, 3};
  auto written = write_channel(peer, ChannelSlot::Control, message);
  ASSERT_TRUE(written);
  EXPECT_FALSE(*written);
  EXPECT_TRUE(peer.video_mid);
  EXPECT_TRUE(peer.audio_mid);
  EXPECT_TRUE(peer.pending_offer);
}

TEST_F(PeerTest, OfferWithoutAudioClearsTheAudioMid) {
  Peer peer = make_peer(io);
  peer.audio_mid = rtc::Mid("7");
  ASSERT_TRUE(create_offer(peer, rtc::Direction::RecvOnly, false, {}));
  EXPECT_FALSE(peer.audio_mid);
  EXPECT_EQ(media_kind_name(rtc::MediaKind::Audio), "Audio");
  EXPECT_FALSE(mid_of_kind(peer, rtc::MediaKind::Audio));
  EXPECT_EQ(mid_of_kind(peer, rtc::MediaKind::Video), peer.video_mid);
}

TEST_F(PeerTest, OfferCarriesTheSimulcastLayersInOrder) {
  Peer plain = make_peer(io);
  auto without = create_offer(plain, rtc::Direction::SendOnly, false, {});
  ASSERT_TRUE(without);
  EXPECT_TRUE(lines_starting(*without, "a=simulcast").empty());

  Peer layered = make_peer(io);
  const std::vector<rtc::Rid> rids{rtc::Rid("h"), rtc::Rid("m"), rtc::Rid("l")};
  auto with = create_offer(layered, rtc::Direction::SendOnly, false, rids);
  ASSERT_TRUE(with);
  EXPECT_EQ(lines_starting(*with, "a=simulcast:"), std::vector<std::string>{"a=simulcast:send h;m;l"});
  EXPECT_EQ(lines_starting(*with, "a=rid:").size(), 3u);
}

TEST_F(PeerTest, AnswerWithoutPendingOfferIsRefusedAndTheSecondAnswerToo) {
  Peer offerer = make_peer(io);
  Peer answerer = make_peer(io);
  auto early = accept_answer(offerer, "v=0\r\n");
  ASSERT_FALSE(early);
  EXPECT_EQ(fmt::format("{}", early.error()), "answer without a pending offer");

  auto offer = create_offer(offerer, rtc::Direction::SendOnly, true, {});
  ASSERT_TRUE(offer);
  auto answer = accept_offer(answerer, *offer);
  ASSERT_TRUE(answer) << fmt::format("{}", answer.error());
  ASSERT_TRUE(accept_answer(offerer, *answer));
  EXPECT_FALSE(offerer.pending_offer);
  auto again = accept_answer(offerer, *answer);
  ASSERT_FALSE(again);
  EXPECT_TRUE(std::holds_alternative<PeerError::Unexpected>(again.error().v));
  EXPECT_EQ(fmt::format("{}", again.error()), "answer without a pending offer");
}

TEST_F(PeerTest, BadAnswerTextUsesUpThePendingOffer) {
  Peer peer = make_peer(io);
  ASSERT_TRUE(create_offer(peer, rtc::Direction::SendOnly, false, {}));
  auto bad = accept_answer(peer, "not sdp");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(std::holds_alternative<PeerError::Rtc>(bad.error().v));
  EXPECT_TRUE(peer_error_display(bad.error()).starts_with("rtc: "));
  EXPECT_FALSE(peer.pending_offer);
}

TEST_F(PeerTest, BadOfferTextIsAnRtcError) {
  Peer peer = make_peer(io);
  auto r = accept_offer(peer, "garbage");
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<PeerError::Rtc>(r.error().v));
}

TEST_F(PeerTest, SecondAnswererLearnsTheOffersRelayCandidates) {
  Peer offerer = make_peer(io);
  Peer answerer = make_peer(io);
  auto offer = create_offer(offerer, rtc::Direction::SendOnly, false, {});
  ASSERT_TRUE(offer);
  const std::string with_relay =
      *offer + "a=candidate:9 1 udp 16777215 ::ffff:192.0.2.7 3478 typ relay raddr 0.0.0.0 rport 0\r\n";
  ASSERT_TRUE(accept_offer(answerer, with_relay));
  EXPECT_EQ(answerer.relayed_remote_addrs, (std::set{*rtc::SocketAddr::parse("192.0.2.7:3478")}));
}

struct CandidateCase {
  const char* name;
  std::string line;
  std::optional<std::string> relayed;  // what relayed_remote_addrs gains
};

class RemoteCandidates : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(RemoteCandidates, AreAcceptedAndRelaysRemembered) {
  asio::io_context io;
  Peer peer = make_peer(io);
  ASSERT_TRUE(add_remote_candidate(peer, GetParam().line));
  std::set<rtc::SocketAddr> want;
  if (GetParam().relayed) want.insert(*rtc::SocketAddr::parse(*GetParam().relayed));
  EXPECT_EQ(peer.relayed_remote_addrs, want);
}

INSTANTIATE_TEST_SUITE_P(
    Client, RemoteCandidates,
    ::testing::Values(
        CandidateCase{"bare", "candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host", std::nullopt},
        CandidateCase{"prefixed", "a=candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host", std::nullopt},
        CandidateCase{"prefixed_twice", "a=a=candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host", std::nullopt},
        CandidateCase{"padded", "  a=candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host\r\n", std::nullopt},
        CandidateCase{"server_reflexive",
                      "candidate:2 1 udp 1694498815 198.51.100.1 6000 typ srflx raddr 10.0.0.1 rport 6000",
                      std::nullopt},
        CandidateCase{"relay", "candidate:3 1 udp 16777215 203.0.113.9 3478 typ relay raddr 10.0.0.1 rport 6000",
                      "203.0.113.9:3478"},
        CandidateCase{"relay_v4_mapped",
                      "a=candidate:3 1 udp 16777215 ::ffff:192.0.2.7 3478 typ relay raddr 10.0.0.1 rport 6000",
                      "192.0.2.7:3478"},
        CandidateCase{"tcp_is_ignored_by_the_engine",
                      "candidate:4 1 tcp 2105524479 127.0.0.1 9 typ host tcptype active", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PeerTest, UnparsableCandidateLineIsAnRtcErrorAndChangesNothing) {
  Peer peer = make_peer(io);
  for (const char* line : {"", "a=", "candidate:", "candidate:1 1 udp x 1.2.3.4 5 typ relay"}) {
    auto r = add_remote_candidate(peer, line);
    ASSERT_FALSE(r) << line;
    EXPECT_TRUE(std::holds_alternative<PeerError::Rtc>(r.error().v)) << line;
  }
  EXPECT_TRUE(peer.relayed_remote_addrs.empty());
}

struct SdpRelayCase {
  const char* name;
  std::string sdp;
  std::vector<std::string> addrs;
};

class RelayedAddrsInSdp : public ::testing::TestWithParam<SdpRelayCase> {};

TEST_P(RelayedAddrsInSdp, ListsRelayCandidatesInLineOrder) {
  std::vector<std::string> got;
  for (const auto& a : relayed_addrs_in_sdp(GetParam().sdp))
    got.push_back(a.to_string());
  EXPECT_EQ(got, GetParam().addrs);
}

INSTANTIATE_TEST_SUITE_P(
    Client, RelayedAddrsInSdp,
    ::testing::Values(
        SdpRelayCase{"none", "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n", {}},
        SdpRelayCase{"crlf",
                     "v=0\r\na=candidate:1 1 udp 16777215 192.0.2.1 3478 typ relay raddr 0.0.0.0 rport 0\r\n",
                     {"192.0.2.1:3478"}},
        SdpRelayCase{"lf_and_spaces",
                     "  a=candidate:1 1 udp 16777215 192.0.2.1 3478 typ relay raddr 0.0.0.0 rport 0  \n",
                     {"192.0.2.1:3478"}},
        SdpRelayCase{"order_kept_other_types_ignored",
                     "a=candidate:1 1 udp 2130706431 10.0.0.1 5000 typ host\r\n"
                     "a=candidate:2 1 udp 16777215 192.0.2.2 3479 typ relay raddr 0.0.0.0 rport 0\r\n"
                     "a=candidate:3 1 udp 1694498815 198.51.100.3 5000 typ srflx raddr 10.0.0.1 rport 5000\r\n"
                     "a=candidate:4 1 udp 16777215 ::ffff:192.0.2.1 3478 typ relay raddr 0.0.0.0 rport 0\r\n"
                     "a=candidate:5 1 udp 16777215 2001:db8::5 3478 typ relay raddr :: rport 0",
                     {"192.0.2.2:3479", "192.0.2.1:3478", "[2001:db8::5]:3478"}},
        SdpRelayCase{"unparsable_skipped",
                     "a=candidate:x\r\na=candidate:\r\n"
                     "a=candidate:2 1 udp 16777215 192.0.2.2 3479 typ relay raddr 0.0.0.0 rport 0\r\n",
                     {"192.0.2.2:3479"}},
        SdpRelayCase{"needs_the_a_prefix", "candidate:2 1 udp 16777215 192.0.2.2 3479 typ relay\r\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CanonicalCase {
  const char* name;
  rtc::SocketAddr in;
  rtc::SocketAddr out;
};

class CanonicalAddr : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(CanonicalAddr, WritesMappedAddressesAsIpv4) {
  const auto got = canonical_addr(GetParam().in);
  EXPECT_EQ(got, GetParam().out);
  EXPECT_EQ(got.family(), GetParam().out.family());
  EXPECT_EQ(got.flowinfo(), GetParam().out.flowinfo());
}

INSTANTIATE_TEST_SUITE_P(
    Client, CanonicalAddr,
    ::testing::Values(
        CanonicalCase{"ipv4", rtc::SocketAddr::v4({192, 0, 2, 7}, 5), rtc::SocketAddr::v4({192, 0, 2, 7}, 5)},
        CanonicalCase{"mapped",
                      rtc::SocketAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7}, 3478, 9, 3),
                      rtc::SocketAddr::v4({192, 0, 2, 7}, 3478)},
        CanonicalCase{"ipv6_kept",
                      rtc::SocketAddr::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 7, 5, 2),
                      rtc::SocketAddr::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 7, 5, 2)},
        CanonicalCase{"compatible_not_mapped",
                      rtc::SocketAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 7}, 1),
                      rtc::SocketAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 7}, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// One step of channel events and the slots afterwards.
struct ChannelStep {
  enum class Kind { Open, Close } kind;
  rtc::ChannelId id;
  std::string label;
};
struct SlotState {
  std::optional<rtc::ChannelId> id;
  bool open = false;
};
struct ChannelCase {
  const char* name;
  std::vector<ChannelStep> steps;
  SlotState control;
  SlotState lossy;
};

class ChannelSlots : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelSlots, FollowOpenAndCloseEvents) {
  asio::io_context io;
  Peer peer = make_peer(io);
  for (const auto& s : GetParam().steps) {
    if (s.kind == ChannelStep::Kind::Open)
      note_channel_open(peer, s.id, s.label);
    else
      note_channel_closed(peer, s.id);
  }
  const SlotState* want[2] = {&GetParam().control, &GetParam().lossy};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(kChannelLabels[i]);
    if (!want[i]->id) {
      EXPECT_FALSE(peer.channels[i]);
      continue;
    }
    ASSERT_TRUE(peer.channels[i]);
    EXPECT_EQ(peer.channels[i]->id, *want[i]->id);
    EXPECT_EQ(peer.channels[i]->open, want[i]->open);
    EXPECT_EQ(channel_role(peer, *want[i]->id), static_cast<ChannelSlot>(i));
  }
  EXPECT_EQ(channel_role(peer, 999), std::nullopt);
}

using K = ChannelStep::Kind;
INSTANTIATE_TEST_SUITE_P(
    Client, ChannelSlots,
    ::testing::Values(
        ChannelCase{"nothing", {}, {}, {}}, ChannelCase{"control_opens", {{K::Open, 4, "control"}}, {4, true}, {}},
        ChannelCase{"lossy_opens", {{K::Open, 5, "control-lossy"}}, {}, {5, true}},
        ChannelCase{"other_label_ignored", {{K::Open, 6, "chat"}, {K::Open, 7, "Control"}}, {}, {}},
        ChannelCase{
            "second_control_does_not_replace", {{K::Open, 4, "control"}, {K::Open, 8, "control"}}, {4, true}, {}},
        ChannelCase{
            "same_id_other_label_not_moved", {{K::Open, 4, "control"}, {K::Open, 4, "control-lossy"}}, {4, true}, {}},
        ChannelCase{"closed_keeps_the_id", {{K::Open, 4, "control"}, {K::Close, 4, ""}}, {4, false}, {}},
        ChannelCase{"reopened", {{K::Open, 4, "control"}, {K::Close, 4, ""}, {K::Open, 4, "control"}}, {4, true}, {}},
        ChannelCase{"close_of_unknown_id", {{K::Open, 5, "control-lossy"}, {K::Close, 4, ""}}, {}, {5, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PeerTest, OpenEventForAnOfferedChannelMarksItsSlot) {
  Peer peer = make_peer(io);
  ASSERT_TRUE(create_offer(peer, rtc::Direction::SendOnly, false, {}));
  const auto lossy = peer.channels[1]->id;
  // The engine reports our own channel under its label.
  note_channel_open(peer, lossy, "control-lossy");
  EXPECT_TRUE(peer.channels[1]->open);
  EXPECT_FALSE(peer.channels[0]->open);
}

TEST_F(PeerTest, AddressesAndHandlesListThePrimaryFirst) {
  Peer peer = make_peer(io);
  EXPECT_EQ(local_addrs(peer), std::vector{peer.local_addr});
  EXPECT_EQ(socket_handles(peer), std::vector{peer.socket});

  auto v6 =
      bind_udp_socket(io.get_executor(), rtc::SocketAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0));
  if (!v6) GTEST_SKIP() << "no IPv6 loopback: " << v6.error().message();
  auto second = std::make_shared<asio::ip::udp::socket>(std::move(*v6));
  const auto second_addr = *from_endpoint(second->local_endpoint());
  peer.second_socket = SecondSocket{second, second_addr};
  EXPECT_EQ(local_addrs(peer), (std::vector{peer.local_addr, second_addr}));
  EXPECT_EQ(socket_handles(peer), (std::vector{peer.socket, second}));
  EXPECT_EQ(&socket_for(peer, *rtc::SocketAddr::parse("[::1]:9")), second.get());
  EXPECT_EQ(&socket_for(peer, *rtc::SocketAddr::parse("127.0.0.1:9")), peer.socket.get());
  EXPECT_EQ(local_addr_for(peer, *rtc::SocketAddr::parse("[::1]:9")), second_addr);
}

TEST_F(PeerTest, CodecLookupsScanTheTable) {
  Peer peer = make_peer(io);
  EXPECT_EQ(codec_by_pt(peer, 106), CodecKind::H265);
  EXPECT_EQ(static_cast<int>(codec_by_pt(peer, 106)), 6);
  EXPECT_EQ(codec_by_pt(peer, 96), CodecKind::Vp8);
  EXPECT_EQ(codec_by_pt(peer, 111), CodecKind::Opus);
  EXPECT_EQ(static_cast<int>(codec_by_pt(peer, 0)), 255);
  auto opus = payload_params_by_pt(peer, 111);
  ASSERT_TRUE(opus);
  EXPECT_EQ(opus->clock, 48000u);
  EXPECT_EQ(opus->channels, 2);
  EXPECT_EQ(opus->fmtp.to_fmtp(), "minptime=10;useinbandfec=1");
  EXPECT_FALSE(payload_params_by_pt(peer, 1));
}

TEST_F(PeerTest, WritesWithoutMediaAreRefusedAndReleaseThePayload) {
  Peer peer = make_peer(io);
  rtc::SharedBytes payload(std::vector<std::uint8_t>(100, 7));
  OutgoingPacket packet{payload, 1, 1000, true, 96, std::nullopt};
  EXPECT_FALSE(write_rtp_packet_plain(peer, true, packet, rtc::Clock::now()));
  EXPECT_FALSE(request_keyframe(peer));
  // Negotiated offer but no answer yet: no send stream.
  ASSERT_TRUE(create_offer(peer, rtc::Direction::SendOnly, true, {}));
  EXPECT_FALSE(write_rtp_packet(peer, true, packet, CaptureTime{1, 2}, rtc::Clock::now()));
  packet = OutgoingPacket{};
  EXPECT_EQ(payload.use_count(), 1);
}

TEST_F(PeerTest, FreshPeerIsDirectAndHasNoQueueDelay) {
  Peer peer = make_peer(io);
  EXPECT_EQ(connection_path(peer), ConnectionPath::Direct);
  EXPECT_FALSE(remote_is_relayed(peer));
  const auto now = rtc::Clock::now();
  EXPECT_EQ(take_send_queue_delay(peer, now), rtc::Duration::zero());
  EXPECT_EQ(take_send_queue_delay(peer, now), rtc::Duration::zero());
  set_send_limiter(peer, send_limit::Adaptive{0}, now);
  EXPECT_TRUE(peer.limiter.on());
  EXPECT_EQ(peer.limiter.rate_bps, 8u);
  EXPECT_EQ(video_send_queue_state(peer), std::nullopt);
  set_send_limiter(peer, send_limit::Off{}, now);
  EXPECT_FALSE(peer.limiter.on());
}

TEST_F(PeerTest, ConnectionPathCombinesBothSides) {
  Peer peer = make_peer(io);
  const auto relay = *rtc::SocketAddr::parse("192.0.2.7:3478");
  ASSERT_TRUE(add_remote_candidate(peer, "candidate:3 1 udp 16777215 192.0.2.7 3478 typ relay raddr 0.0.0.0 rport 0"));
  peer.remote_addr = *rtc::SocketAddr::parse("192.0.2.8:3478");
  EXPECT_EQ(connection_path(peer), ConnectionPath::Direct);
  peer.relayed_locally = true;
  EXPECT_EQ(connection_path(peer), ConnectionPath::RelayLocal);
  peer.remote_addr = relay;
  EXPECT_TRUE(remote_is_relayed(peer));
  EXPECT_EQ(connection_path(peer), ConnectionPath::RelayBoth);
  peer.relayed_locally = false;
  EXPECT_EQ(connection_path(peer), ConnectionPath::RelayRemote);
}

TEST_F(PeerTest, DatagramsTheEngineCannotParseAreRtcErrors) {
  Peer peer = make_peer(io);
  auto r = receive_datagram(peer, rtc::Clock::now(), *rtc::SocketAddr::parse("127.0.0.1:9"), {70, 1, 2});
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<PeerError::Rtc>(r.error().v));
  EXPECT_FALSE(peer.remote_addr);
}

TEST_F(PeerTest, DatagramsForNoKnownPairAreIgnored) {
  Peer peer = make_peer(io);
  std::vector<std::uint8_t> rtp(40, 0);
  rtp[0] = 0x80;
  rtp[1] = 96;
  auto r = receive_datagram(peer, rtc::Clock::now(), *rtc::SocketAddr::parse("127.0.0.1:9"), rtp);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::nullopt);
  EXPECT_FALSE(peer.remote_addr);
}

TEST_F(PeerTest, DriveOfAClosedEngineIsClosed) {
  Peer peer = make_peer(io);
  peer.engine.close();
  auto out = drive_once(io, peer);
  ASSERT_TRUE(out);
  EXPECT_TRUE(std::holds_alternative<DriveOutcome::Closed>(out->value));
}

TEST_F(PeerTest, TurnRefreshBeforeTheEngineTimeoutIsTheWakeUp) {
  Peer peer = make_peer(io);
  // Nothing negotiated: the engine asks to be woken about a second from its start.
  auto idle = drive_once(io, peer);
  ASSERT_TRUE(idle);
  const auto engine_wake = std::get<DriveOutcome::WaitUntil>(idle->value).at;
  peer.turn = turn::new_turn_client(*rtc::SocketAddr::parse("127.0.0.1:3478"), "u", "p");
  peer.turn->refresh_at = engine_wake - 300ms;
  auto out = drive_once(io, peer);
  ASSERT_TRUE(out);
  ASSERT_TRUE(std::holds_alternative<DriveOutcome::WaitUntil>(out->value));
  EXPECT_EQ(std::get<DriveOutcome::WaitUntil>(out->value).at, engine_wake - 300ms);
  peer.turn->refresh_at = engine_wake + 10s;
  out = drive_once(io, peer);
  ASSERT_TRUE(out);
  EXPECT_EQ(std::get<DriveOutcome::WaitUntil>(out->value).at, engine_wake);
}

// A datagram that is not media, queued between a held key frame's packets.
struct PastHeldMedia {
  std::string name;
  std::uint8_t first_byte;
};

class HeldMedia : public PeerTest, public ::testing::WithParamInterface<PastHeldMedia> {};

TEST_P(HeldMedia, LetsTheDatagramBehindItGoFirst) {
  Peer peer = make_peer(io);
  asio::ip::udp::socket sink(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  sink.non_blocking(true);
  const auto to = *rtc::SocketAddr::parse(fmt::format("127.0.0.1:{}", sink.local_endpoint().port()));
  const auto datagram = [&](std::uint8_t first, std::uint8_t second, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, second);
    bytes[0] = first;
    return rtc::Transmit{peer.local_addr, to, std::move(bytes)};
  };
  // A 1-byte bucket at 1 byte/s: the first packet goes into debt, the rest of the key frame waits.
  const auto now = rtc::Clock::now();
  set_send_limiter(peer, send_limit::Fixed{8, 1}, now);
  peer.transmit_queue.push_back(datagram(0x80, 1, 1200));
  peer.transmit_queue.push_back(datagram(0x80, 2, 1200));
  peer.transmit_queue.push_back(datagram(GetParam().first_byte, 3, 60));
  peer.transmit_queue.push_back(datagram(0x81, 4, 80));  // a report behind it is media too

  auto out = drive_once(io, peer, now);
  ASSERT_TRUE(out);
  ASSERT_TRUE(std::holds_alternative<DriveOutcome::WaitUntil>(out->value));
  EXPECT_GT(std::get<DriveOutcome::WaitUntil>(out->value).at, now);
  // The held media stays queued in its order; the other datagram left right after the packet the bucket let go.
  ASSERT_EQ(peer.transmit_queue.size(), 2u);
  EXPECT_EQ(peer.transmit_queue[0].contents[1], 2);
  EXPECT_EQ(peer.transmit_queue[1].contents[1], 4);
  std::vector<std::uint8_t> got;
  std::array<std::uint8_t, 2048> buffer{};
  boost::system::error_code ec;
  // Sends are done when the drive returns, so what left is in the sink's buffer already.
  while (sink.receive(asio::buffer(buffer), 0, ec) > 0 && !ec)
    got.push_back(buffer[1]);
  EXPECT_EQ(got, (std::vector<std::uint8_t>{1, 3}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeldMedia,
                         ::testing::Values(PastHeldMedia{"channel_record", 23}, PastHeldMedia{"dtls_handshake", 22},
                                           PastHeldMedia{"stun_check", 0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PeerTest, TurnDataBeforeTheRelayIsKnownIsDropped) {
  Peer peer = make_peer(io);
  const auto server = *rtc::SocketAddr::parse("127.0.0.1:3478");
  peer.turn = turn::new_turn_client(server, "u", "p");
  const auto now = rtc::Clock::now();
  peer.turn->bindings[*rtc::SocketAddr::parse("127.0.0.1:9000")] =
      turn::ChannelBinding{now + 240s, 0x4000, true, now + 600s};
  ASSERT_TRUE(std::holds_alternative<turn::Relayed>(turn::handle_incoming(
      *peer.turn, std::vector<std::uint8_t>{0x40, 0x00, 0x00, 0x04, 0x80, 0x60, 0x00, 0x01}, now)));
  // ChannelData on channel 0x4000 with 4 bytes of RTP-looking data.
  const std::vector<std::uint8_t> channel_data{0x40, 0x00, 0x00, 0x04, 0x80, 0x60, 0x00, 0x01};
  auto r = receive_datagram(peer, now, server, channel_data);
  ASSERT_TRUE(r) << fmt::format("{}", r.error());
  EXPECT_EQ(*r, std::nullopt);
  EXPECT_FALSE(peer.remote_addr);
}

}  // namespace
}  // namespace zorvane::client
