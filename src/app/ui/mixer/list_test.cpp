// The mixer list's rules and the panel's and rows' tables, as pure functions.
#include "app/ui/mixer/list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorvane::ui::mixer {
namespace {

using namespace std::chrono_literals;
using audio_mixer::Application;
using audio_mixer::AudioApp;

AudioApp scanned(std::string key, std::optional<float> level = std::nullopt, bool active = false,
                 std::vector<audio_mixer::AudioNode> nodes = {}) {
  return AudioApp{key, key, std::move(nodes), std::nullopt, level, active};
}

const std::map<std::string, Application> kStored{
    {"a", {"Zeta", true, 100, false}}, {"b", {"alpha", false, 100, false}}, {"c", {"Beta", false, 100, false}}};

TEST(MixerList, HeardApplicationsComeFirstThenByName) {
  ListState list;
  const Instant t0{10s};
  // Nothing heard: one group, by lower-case name.
  refresh_order(list, kStored, {scanned("a"), scanned("b")}, {}, t0, false);
  EXPECT_EQ(list.order, (std::vector<std::string>{"b", "c", "a"}));
  // The view's level above -60 dB counts; at -60 or without a level and inactive it does not.
  refresh_order(list, kStored, {scanned("a"), scanned("b")}, {{"a", -20.0f}, {"b", -60.0f}}, t0, false);
  EXPECT_EQ(list.order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(list.sounding, (std::map<std::string, Instant>{{"a", t0}}));
  // The scan's own finite level wins over the view's; without any level the active flag counts.
  refresh_order(list, kStored, {scanned("c", -10.0f), scanned("b", std::nan(""), true)}, {{"c", -80.0f}}, t0 + 1s,
                false);
  EXPECT_EQ(list.order, (std::vector<std::string>{"b", "c", "a"}));
}

TEST(MixerList, SilentForTwoSecondsDropsBackUnlessBusy) {
  ListState list;
  const Instant t0{10s};
  refresh_order(list, kStored, {}, {{"a", -5.0f}}, t0, false);
  refresh_order(list, kStored, {scanned("a", -5.0f), scanned("c", -5.0f)}, {}, t0, false);
  EXPECT_EQ(list.order, (std::vector<std::string>{"c", "a", "b"}));
  // 1.9 s later "a" is still heard lately.
  refresh_order(list, kStored, {scanned("c", -5.0f)}, {}, t0 + 1900ms, false);
  EXPECT_EQ(list.order, (std::vector<std::string>{"c", "a", "b"}));
  // At 2 s it drops back, but not under a busy pointer.
  refresh_order(list, kStored, {scanned("c", -5.0f)}, {}, t0 + 2s, true);
  EXPECT_EQ(list.order, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_FALSE(list.sounding.contains("a"));
  refresh_order(list, kStored, {scanned("c", -5.0f)}, {}, t0 + 2s, false);
  EXPECT_EQ(list.order, (std::vector<std::string>{"c", "b", "a"}));

  // Busy: a removed key leaves, a new one joins at the end.
  auto stored = kStored;
  stored.erase("b");
  stored.emplace("0", Application{"aaa", false, 100, false});
  refresh_order(list, stored, {scanned("c", -5.0f)}, {}, t0 + 2s, true);
  EXPECT_EQ(list.order, (std::vector<std::string>{"c", "a", "0"}));
}

TEST(MixerList, ClearListAndHiddenApplicationsReturning) {
  ListState list;
  const Instant t0{10s};
  refresh_order(list, kStored, {scanned("a", -5.0f)}, {}, t0, false);
  EXPECT_TRUE(can_clear(list));
  clear_list(list);
  // The sounding one stays.
  EXPECT_EQ(list.order, (std::vector<std::string>{"a"}));
  EXPECT_EQ(list.hidden, (std::set<std::string>{"b", "c"}));
  EXPECT_FALSE(can_clear(list));
  refresh_order(list, kStored, {}, {}, t0 + 500ms, false);
  EXPECT_EQ(list.order, (std::vector<std::string>{"a"}));
  // Heard again: back in the list.
  refresh_order(list, kStored, {scanned("c", -30.0f)}, {}, t0 + 1s, false);
  EXPECT_EQ(list.order, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(list.hidden, (std::set<std::string>{"b"}));
  // Clearing with none sounding empties it.
  refresh_order(list, kStored, {}, {}, t0 + 5s, false);
  clear_list(list);
  EXPECT_TRUE(list.order.empty());
  // Hidden keys of applications no longer stored are forgotten.
  refresh_order(list, {{"c", {"Beta", false, 100, false}}}, {}, {}, t0 + 6s, false);
  EXPECT_EQ(list.hidden, (std::set<std::string>{"c"}));
}

TEST(MixerList, Filter) {
  const Application app{"Tocador de Música", true, 100, false};
  const AudioApp with_pids = scanned("t", std::nullopt, true, {{"1", 4120}, {"2", 7}});
  struct Row {
    const char* filter;
    const AudioApp* scan;
    bool shown;
  };
  for (const Row& row : {Row{"", nullptr, true}, Row{"música", nullptr, true}, Row{"MÚSICA", nullptr, true},
                         Row{"12", &with_pids, true}, Row{"12", nullptr, false}, Row{"7", &with_pids, true},
                         Row{"41200", &with_pids, false}, Row{"vídeo", &with_pids, false}})
    EXPECT_EQ(filter_matches(row.filter, app, row.scan), row.shown) << row.filter;
}

TEST(MixerRows, StateLabels) {
  struct Row {
    bool ended, selected, muted, master, found, live;
    const char* text;
  };
  for (const Row& row : {Row{true, false, false, false, true, true, "Erro"},
                         Row{true, true, true, true, true, true, "Erro"},
                         Row{false, false, true, false, true, true, "Fora do Stream"},
                         Row{false, true, true, false, true, true, "Silenciado"},
                         Row{false, true, false, true, true, true, "Silenciado"},
                         Row{false, true, true, false, false, false, "Silenciado"},
                         Row{false, true, false, false, false, true, "Aguardando"},
                         Row{false, true, false, false, true, true, "Transmitindo"},
                         Row{false, true, false, false, true, false, "Selecionado"}})
    EXPECT_EQ(state_label(row.ended, row.selected, row.muted, row.master, row.found, row.live), row.text);
}

TEST(MixerRows, Meter) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    std::optional<float> level;
    const char* text;
    std::optional<float> fill;
  };
  for (const Row& row : {Row{-60.0f, "—", 0.0f}, Row{-0.4f, "-0 dB", (60 - 0.4f) / 60}, Row{3.0f, "3 dB", 1.0f},
                         Row{-30.0f, "-30 dB", 0.5f}, Row{-75.0f, "—", 0.0f}, Row{nan, "—", std::nullopt},
                         Row{inf, "—", std::nullopt}, Row{std::nullopt, "—", std::nullopt}}) {
    EXPECT_EQ(meter_text(row.level), row.text) << (row.level ? *row.level : -999);
    const auto fill = meter_fraction(row.level);
    ASSERT_EQ(fill.has_value(), row.fill.has_value());
    if (fill) {
      EXPECT_FLOAT_EQ(*fill, *row.fill);
    }
  }
}

TEST(MixerRows, Widths) {
  EXPECT_EQ(row_layout(429), (RowLayout{84, 52, 100, 429 - 12 - 100 - 190, 429 - 76, false}));
  EXPECT_EQ(row_layout(430), (RowLayout{84, 52, 112, 430 - 12 - 112 - 190, 430 - 76, true}));
  EXPECT_EQ(row_layout(699), (RowLayout{84, 52, 112, 699 - 314, 699 - 76, true}));
  EXPECT_EQ(row_layout(700), (RowLayout{48, 10, 112, 700 - 314, 700 - 464 + 32, true}));
  EXPECT_EQ(row_layout(900), (RowLayout{48, 10, 112, 900 - 314, 900 - 464 + 32, true}));
}

TEST(MixerPanel, Breakpoints) {
  struct Row {
    float W;
    float header, strip, footer;
    bool badge, meter;
    Box card, filter;
    float button_width;
  };
  // The screen is W + 48 wide and tall enough for the requested height.
  for (const Row& row : {
           Row{559, 88, 192, 100, false, false, {24, 88 + 52, 511, 49}, {24, 88 + 192 - 74, 511, 28}, (559 - 64) / 3.0f},
           Row{560, 72, 192, 80, false, true, {24, 72 + 52, 512, 49}, {24, 72 + 192 - 74, 512, 28}, (560 - 64) / 3.0f},
           Row{799, 72, 192, 80, false, true, {24, 72 + 52, 751, 49}, {24, 72 + 192 - 74, 751, 28}, (799 - 64) / 3.0f},
           Row{800, 72, 117, 80, true, true, {384, 72 + 12, 392, 49}, {24, 72 + 117 - 40, 374, 28}, 118},
       }) {
    const PanelLayout p = panel_layout(row.W + 48, 1000, 741);
    EXPECT_EQ(p.width, row.W);
    EXPECT_EQ(p.header, row.header) << row.W;
    EXPECT_EQ(p.strip, row.strip) << row.W;
    EXPECT_EQ(p.footer, row.footer) << row.W;
    EXPECT_EQ(p.badge, row.badge) << row.W;
    EXPECT_EQ(p.master_meter.has_value(), row.meter) << row.W;
    EXPECT_EQ(p.master_card, row.card) << row.W;
    EXPECT_EQ(p.filter, row.filter) << row.W;
    EXPECT_FLOAT_EQ(p.list_buttons[0].w, row.button_width) << row.W;
    EXPECT_FLOAT_EQ(p.list_buttons[1].x, p.list_buttons[0].x + row.button_width + 8) << row.W;
  }
  // Heights: at least what the bands need plus 60, at most the screen less 16; the width is clamped.
  EXPECT_EQ(requested_height(1080), 741);
  EXPECT_EQ(requested_height(200), 260);
  EXPECT_EQ(panel_layout(1920, 1080, 741).width, 896);
  EXPECT_EQ(panel_layout(1920, 1080, 741).height, 741);
  EXPECT_EQ(panel_layout(1920, 1080, 100).height, 72 + 117 + 80 + 60);
  EXPECT_EQ(panel_layout(200, 300, 260).width, 260);
  EXPECT_EQ(panel_layout(200, 300, 260).height, 284);
  EXPECT_EQ(panel_layout(1920, 1080, 741).list, (Box{24, 72 + 117 + 24, 848, 741 - 72 - 117 - 80 - 48}));
}

}  // namespace
}  // namespace zorvane::ui::mixer
