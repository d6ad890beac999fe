// The other side's a=max-message-size bounds what a data channel write takes.
#include <gtest/gtest.h>

#include <string>

#include "rtc/engine/engine.hpp"
#include "rtc/engine/test_loopback.hpp"

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;
using testing::Loopback;

constexpr std::string_view kOurLine = "a=max-message-size:262144\r\n";

// Replaces our announced size in an SDP text; an empty line takes the attribute out.
void announce(std::string& sdp, std::string_view line) {
  const auto at = sdp.find(kOurLine);
  ASSERT_NE(at, std::string::npos) << sdp;
  sdp.replace(at, kOurLine.size(), line);
}

struct SizeCase {
  const char* name;
  bool in_offer;  // the offer's attribute binds B, the answer's binds A
  const char* line;
  std::size_t largest_taken;
};

class RemoteMaxMessageSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RemoteMaxMessageSize, RefusesLargerMessagesWhole) {
  const auto& c = GetParam();
  // usrsctp retransmits by the wall clock: this runs in real time.
  Loopback net{Loopback::RealTime{}};
  ChannelConfig control;
  control.label = "control";
  ChannelId a_id = 0;
  {
    auto changes = net.a().sdp_changes();
    a_id = changes.add_channel(control);
    auto applied = changes.apply();
    ASSERT_TRUE(applied);
    auto offer_text = applied->first.to_sdp_string();
    if (c.in_offer) announce(offer_text, c.line);
    auto offer = SdpOffer::parse(offer_text);
    ASSERT_TRUE(offer) << offer.error().text;
    auto answer = net.b().accept_offer(*offer);
    ASSERT_TRUE(answer) << answer.error().text;
    auto answer_text = answer->to_sdp_string();
    if (!c.in_offer) announce(answer_text, c.line);
    auto parsed = SdpAnswer::parse(answer_text);
    ASSERT_TRUE(parsed) << parsed.error().text;
    ASSERT_TRUE(net.a().accept_answer(std::move(applied->second), *parsed));
  }
  ASSERT_TRUE(net.run_until(
      [&] { return Loopback::has<ChannelOpen>(net.a_events()) && Loopback::has<ChannelOpen>(net.b_events()); }, 10s));
  EXPECT_TRUE(net.errors.empty()) << net.errors.front();

  Engine& writer = c.in_offer ? net.b() : net.a();
  auto& reader_events = c.in_offer ? net.a_events() : net.b_events();
  const ChannelId id = c.in_offer ? Loopback::all<ChannelOpen>(net.b_events()).front().id : a_id;
  Channel* ch = writer.channel(id);
  ASSERT_NE(ch, nullptr);

  // One byte too many is refused on an empty buffer, so the size is what refused it, not the budget.
  auto refused = ch->write(true, std::vector<std::uint8_t>(c.largest_taken + 1, 3));
  ASSERT_TRUE(refused) << refused.error().text;
  EXPECT_FALSE(*refused);
  EXPECT_EQ(ch->buffered_amount(), 0u);

  const std::vector<std::uint8_t> largest(c.largest_taken, 4);
  auto taken = ch->write(true, largest);
  ASSERT_TRUE(taken) << taken.error().text;
  EXPECT_TRUE(*taken);
  ASSERT_TRUE(net.run_until([&] { return Loopback::has<ChannelData>(reader_events); }, 10s));
  const auto got = Loopback::all<ChannelData>(reader_events);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, largest);
}

INSTANTIATE_TEST_SUITE_P(
    EngineChannels, RemoteMaxMessageSize,
    ::testing::Values(SizeCase{"answer_announces_1000", false, "a=max-message-size:1000\r\n", 1000},
                      SizeCase{"offer_announces_1200", true, "a=max-message-size:1200\r\n", 1200},
                      // RFC 8841: no attribute means 64 KiB.
                      SizeCase{"answer_leaves_it_out", false, "", 65536},
                      SizeCase{"offer_leaves_it_out", true, "", 65536},
                      // 0 means any size: only the send budget is left to refuse.
                      SizeCase{"answer_announces_no_limit", false, "a=max-message-size:0\r\n", 131072}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::rtc
