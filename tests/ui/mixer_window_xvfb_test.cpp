// The audio mixer window in the real window on Xvfb (llvmpipe), clicked by XTEST: its rows from a scan the test
// writes, the panel's geometry at several window widths, the live updates to a stand-in session on a virtual
// clock, and the preview mixer's levels on a PipeWire daemon of the test's own.
#include <fmt/format.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "app/audio_mixer/discovery.hpp"
#include "app/audio_mixer/prerequisites.hpp"
#include "app/runtime/test_env.hpp"
#include "app/ui/mixer/window.hpp"
#include "app/ui/theme/palette.hpp"
#include "tests/support/fake_encoders.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/session_member.hpp"
#include "tests/support/sound_server.hpp"
#include "tests/support/tone_player.hpp"
#include "tests/ui/xvfb_fixture.hpp"

namespace zorvane::ui {
namespace {

using namespace std::chrono_literals;
using audio_mixer::Application;
using audio_mixer::AudioApp;
using audio_mixer::AudioScan;
using audio_mixer::MixerMode;
using session::command::UpdateMixer;

// A scan of the test's own: a watch it writes, no thread.
struct FakeScan {
  runtime::BroadcastWriter<AudioScan> writer;
  std::function<audio_mixer::discovery::ScanHandle()> factory;
};
FakeScan fake_scan(AudioScan value) {
  auto [tx, rx] = runtime::make_broadcast(std::move(value));
  auto reader = std::make_shared<runtime::BroadcastReader<AudioScan>>(std::move(rx));
  return FakeScan{std::move(tx), [reader] {
                    auto [stop_tx, stop_rx] = runtime::unbounded<audio_mixer::discovery::Stop>();
                    return audio_mixer::discovery::ScanHandle(std::move(stop_tx), *reader, std::thread());
                  }};
}

AudioApp scanned(std::string key, std::string name, std::uint32_t pid) {
  AudioApp a;
  a.key = std::move(key);
  a.name = std::move(name);
  a.nodes = {{std::to_string(pid + 1000), pid}};
  return a;
}

bool inside(const AccessNode& node, const AccessNode& area) {
  const ImVec2 c = node.centre();
  return c.x >= area.min.x && c.x <= area.max.x && c.y >= area.min.y && c.y <= area.max.y;
}

using zorvane::testing::TonePlayer;
using zorvane::testing::write_tone;

class MixerOnXvfb : public XvfbWindowTest {
 protected:
  MixerOnXvfb() : XvfbWindowTest("mixer") {}

  // Opens the window with a stand-in session whose command queue is `capacity` long, the scan `scan` and the
  // virtual clock; `width` sets the window's width.
  void open_with(const FakeScan& scan, std::size_t capacity = session::kCommandQueue, std::uint32_t width = 1280) {
    open(
        [&](AppOptions& options) {
          stand_in_session(options, capacity);
          options.now = [this] { return now; };
        },
        [&](framework::NativeOptions& native) {
          native.width = width;
          native.min_width = 320;
        });
    if (width != 1280) {
      // The record sets the window to 1280 × 720 on its first frame; this resize comes after.
      window->context().send_viewport_command(framework::viewport::InnerSize{static_cast<float>(width), 720});
      window->context().repaint->request();
      pump([&] { return window->context().viewport.inner_size_points.x == static_cast<float>(width); }, 5s);
    }
    record().mixer_window->services.spawn_scan = scan.factory;
    record().mixer_window->services.check_prerequisites = [] { return std::expected<void, std::string>(); };
    // No preview mixer unless a test asks for one: it would need PipeWire.
    record().mixer_window->services.start_preview = [](audio_mixer::runtime::MixerRequest) {
      return mixer::PreviewResult(std::unexpected(std::string("sem prévia")));
    };
  }

  App& record() { return static_cast<App&>(window->app()); }

  void show_mixer() {
    record().mixer_window->open = true;
    window->context().repaint->request();
  }

  // The last node of `role` and `label`: the mixer's own, as its modal is drawn over the room's controls.
  const AccessNode* find_last(ControlRole role, std::string_view label) {
    const auto& nodes = window->context().access.last().nodes;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
      if (it->description.role == role && it->description.label == label) return &*it;
    return nullptr;
  }
  void click_mixer(Xtest& xtest, ControlRole role, std::string_view label) {
    const auto* node = find_last(role, label);
    ASSERT_NE(node, nullptr) << dump();
    const AccessNode copy = *node;
    click_at(xtest, copy, 0.5f);
  }

  // The first node of `role` and `label` inside `area`.
  const AccessNode* find_in(const AccessNode& area, ControlRole role, std::string_view label) {
    for (const auto& node : window->context().access.last().nodes) {
      if (node.description.role == role && node.description.label == label && inside(node, area)) return &node;
    }
    return nullptr;
  }
  // Labels inside `area` whose text ends in `suffix`.
  std::vector<std::string> labels_in(const AccessNode& area, std::string_view suffix) {
    std::vector<std::string> out;
    for (const auto& node : window->context().access.last().nodes) {
      const auto& text = node.description.label;
      if (node.description.role == ControlRole::Label && text && text->ends_with(suffix) && inside(node, area))
        out.push_back(*text);
    }
    return out;
  }
  std::string dump() { return zorvane::test::access_dump(window->context().access.last()); }

  // Clicks `node` at the fraction `fx` of its width, on its middle line, the pointer moved there a moment before
  // (a row takes a click only when it was hovered in the frame before, as its controls lie over it).
  void click_at(Xtest& xtest, const AccessNode& node, float fx) {
    const auto [ox, oy] = xtest.origin(x11_window());
    const float ppp = window->context().pixels_per_point();
    const int x = ox + static_cast<int>((node.min.x + (node.max.x - node.min.x) * fx) * ppp);
    const int y = oy + static_cast<int>(node.centre().y * ppp);
    xtest.move(x, y);
    drawn_frames(4);
    xtest.click(x, y);
    drawn_frames(4);
  }
  // Draws `n` frames, each after the window has read what input is waiting: the toolkit takes a press and its
  // release over two frames and a hover over one, which no span of real time promises on a busy machine.
  void drawn_frames(int n) {
    for (int i = 0; i < n; ++i) {
      const auto before = window->frames_drawn();
      window->context().repaint->request();
      ASSERT_TRUE(pump([&] { return window->frames_drawn() > before; })) << "the window draws no frame";
    }
  }
  void click_in(Xtest& xtest, std::string_view row, ControlRole role, std::string_view label, float fx = 0.5f) {
    const auto* area = find(ControlRole::CheckBox, row);
    ASSERT_NE(area, nullptr) << dump();
    const auto* node = find_in(*area, role, label);
    ASSERT_NE(node, nullptr) << dump();
    const AccessNode copy = *node;
    click_at(xtest, copy, fx);
  }

  // Every UpdateMixer the window has sent since the last call; other commands are dropped.
  std::vector<UpdateMixer> updates() {
    std::vector<UpdateMixer> out;
    while (auto c = commands.try_receive()) {
      if (auto* u = std::get_if<UpdateMixer>(&*c)) out.push_back(std::move(*u));
    }
    return out;
  }
  // Drains the command queue until a spell of frames adds nothing to it: the record's own commands on going live
  // (control permissions, clip options) would otherwise take the place this test's queue has.
  void settle_commands() {
    for (int i = 0; i < 20; ++i) {
      frames();
      bool any = false;
      while (commands.try_receive()) any = true;
      if (!any) return;
    }
  }
  // Lets frames run for `span` of real time on the frozen virtual clock, at least two of them drawn.
  void frames(std::chrono::milliseconds span = 300ms) {
    pump([] { return false; }, span);
    drawn_frames(2);
  }
  void go_live(std::uint64_t instance, std::uint64_t applied, const audio_mixer::Config& config) {
    state->modify([&](session::SharedSessionState& s) {
      s.phase = session::SessionPhase::Live;
      s.mixer_instance = instance;
      s.mixer_tables.revision = applied;
      s.mixer_tables.applications = config.applications;
    });
    window->context().repaint->request();
  }
  void confirm(std::uint64_t revision) {
    state->modify([&](session::SharedSessionState& s) { s.mixer_tables.revision = revision; });
    window->context().repaint->request();
  }

  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  // A PipeWire daemon with the variables pointing at it, and two tone files; why not when this machine cannot
  // run one. The daemons outlive the window, which the fixture closes first.
  std::optional<std::string> start_sound() {
    gst_init(nullptr, nullptr);
    for (const char* name : {"pipewiresrc", "audiomixer", "wavenc"}) {
      GstElementFactory* factory = gst_element_factory_find(name);
      if (factory == nullptr) return std::string(name) + " is not installed here";
      gst_object_unref(factory);
    }
    if (!std::filesystem::exists("/usr/bin/pw-play")) return "pw-play is not installed here";
    sound.emplace();
    if (!sound->ready()) return sound->why_not();
    env.emplace();
    for (const auto& [name, value] : sound->environment()) env->set(name, value);
    env->set("PULSE_SERVER", sound->pulse_server());
    EXPECT_TRUE(write_tone(home / "low.wav", 440, 120));
    EXPECT_TRUE(write_tone(home / "high.wav", 1000, 120));
    return std::nullopt;
  }

  std::optional<zorvane::testing::SoundServer> sound;
  std::optional<runtime::testing::EnvGuard> env;
};

TEST_F(MixerOnXvfb, ScannedApplicationsAreListedAndEditedByClicks) {
  auto scan = fake_scan({{scanned("alpha", "Alpha Player", 4112), scanned("beta", "Beta Radio", 77)}, std::nullopt});
  open_with(scan);
  show_mixer();
  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  ASSERT_TRUE(wait_placed(xtest));
  // The source's own audio lists no rows; the applications choice does.
  ASSERT_TRUE(pump([&] { return find(ControlRole::Button, "Aplicativos (0)") != nullptr; })) << dump();
  EXPECT_EQ(find(ControlRole::CheckBox, "Enviar Beta Radio"), nullptr);
  click_mixer(xtest, ControlRole::Button, "Aplicativos (0)");
  EXPECT_EQ(record().settings.preset.mixer.mode, MixerMode::Applications);
  ASSERT_TRUE(pump([&] { return find(ControlRole::CheckBox, "Enviar Beta Radio") != nullptr; })) << dump();
  const auto* alpha = find(ControlRole::CheckBox, "Enviar Alpha Player");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->description.selected, false);
  EXPECT_NE(find_in(*alpha, ControlRole::Label, "PID: 4112"), nullptr) << dump();
  EXPECT_NE(find_in(*alpha, ControlRole::Label, "Fora do Stream"), nullptr) << dump();
  // Found applications are stored unselected at full volume.
  auto& stored = record().settings.preset.mixer.applications;
  ASSERT_TRUE(stored.contains("alpha") && stored.contains("beta"));
  EXPECT_EQ(stored.at("beta"), (Application{"Beta Radio", false, 100, false}));
  screenshot("rows");

  // A click on the row's free space selects it.
  const auto* row = find(ControlRole::CheckBox, "Enviar Alpha Player");
  ASSERT_NE(row, nullptr);
  const AccessNode row_copy = *row;
  click_at(xtest, row_copy, 0.3f);
  EXPECT_TRUE(stored.at("alpha").selected);
  ASSERT_TRUE(pump([&] {
    const auto* n = find(ControlRole::CheckBox, "Enviar Alpha Player");
    return n != nullptr && n->description.selected == true && find_in(*n, ControlRole::Label, "Selecionado");
  })) << dump();

  // The row's own mute and slider.
  click_in(xtest, "Enviar Alpha Player", ControlRole::Button, "Silenciar aplicativo");
  EXPECT_TRUE(stored.at("alpha").muted);
  EXPECT_TRUE(stored.at("alpha").selected) << "the mute click does not reach the row";
  ASSERT_TRUE(pump([&] {
    const auto* n = find(ControlRole::CheckBox, "Enviar Alpha Player");
    return n != nullptr && find_in(*n, ControlRole::Label, "Silenciado") &&
           find_in(*n, ControlRole::Button, "Ativar áudio do aplicativo");
  })) << dump();
  click_in(xtest, "Enviar Alpha Player", ControlRole::Slider, "Volume do aplicativo", 0.2f);
  const int volume = stored.at("alpha").volume;
  EXPECT_GE(volume, 8);
  EXPECT_LE(volume, 32);
  ASSERT_TRUE(pump([&] {
    const auto* n = find(ControlRole::CheckBox, "Enviar Alpha Player");
    return n != nullptr && find_in(*n, ControlRole::Label, std::to_string(volume) + "%");
  })) << dump();
  // An unselected row's controls are inert.
  click_in(xtest, "Enviar Beta Radio", ControlRole::Button, "Silenciar aplicativo");
  EXPECT_FALSE(stored.at("beta").muted);
  EXPECT_FALSE(stored.at("beta").selected);

  // The master mute and "Silenciar Todos" are one flag, both labels follow it.
  click_mixer(xtest, ControlRole::Button, "Silenciar transmissão");
  EXPECT_TRUE(record().settings.preset.mixer.muted);
  ASSERT_TRUE(pump([&] {
    return find(ControlRole::Button, "Ativar áudio da transmissão") && find(ControlRole::Button, "Reativar Áudio");
  })) << dump();
  click_mixer(xtest, ControlRole::Button, "Reativar Áudio");
  EXPECT_FALSE(record().settings.preset.mixer.muted);

  // A newly scanned application joins the list, unselected.
  scan.writer.send(AudioScan{{scanned("alpha", "Alpha Player", 4112), scanned("beta", "Beta Radio", 77),
                              scanned("gamma", "Gamma", 12)},
                             std::nullopt});
  ASSERT_TRUE(pump([&] { return find(ControlRole::CheckBox, "Enviar Gamma") != nullptr; })) << dump();
  EXPECT_EQ(stored.at("gamma"), (Application{"Gamma", false, 100, false}));

  click_mixer(xtest, ControlRole::Button, "Concluir");
  EXPECT_FALSE(record().mixer_window->open);
  ASSERT_TRUE(pump([&] { return find(ControlRole::CheckBox, "Enviar Gamma") == nullptr; }));
}

// The panel is as wide as the window less 48 points, and its rows as the panel less 48: the header's badge, the
// master meter, the rows' meters and heights change at the panel widths 560 and 800 and the row widths 430 and
// 700.
TEST_F(MixerOnXvfb, PanelAndRowsFollowTheWindowWidth) {
  struct Row {
    std::uint32_t window;
    float row;
    bool badge, master_meter, row_meter;
    float row_height;
  };
  for (const Row& r : {Row{525, 429, false, false, false, 84}, Row{607, 511, false, false, true, 84},
                       Row{608, 512, false, true, true, 84}, Row{795, 699, false, true, true, 84},
                       Row{796, 700, false, true, true, 48}, Row{847, 751, false, true, true, 48},
                       Row{848, 752, true, true, true, 48}}) {
    SCOPED_TRACE(r.window);
    window.reset();
    auto scan = fake_scan({{scanned("alpha", "Alpha Player", 4112)}, std::nullopt});
    open_with(scan, session::kCommandQueue, r.window);
    if (HasFatalFailure()) return;
    record().settings.preset.mixer.mode = MixerMode::Applications;
    ASSERT_EQ(window->context().viewport.inner_size_points.x, static_cast<float>(r.window)) << "the window manager resized the window";
    show_mixer();
    ASSERT_TRUE(pump([&] { return find(ControlRole::CheckBox, "Enviar Alpha Player") != nullptr; })) << dump();
    frames(100ms);
    const AccessNode row = *find(ControlRole::CheckBox, "Enviar Alpha Player");
    EXPECT_FLOAT_EQ(row.max.x - row.min.x, r.row);
    EXPECT_FLOAT_EQ(row.max.y - row.min.y, r.row_height);
    EXPECT_EQ(!labels_in(row, "VU").empty(), r.row_meter);
    EXPECT_EQ(find(ControlRole::Label, "Isolamento • WASAPI") != nullptr, r.badge);
    const auto* done = find(ControlRole::Button, "Concluir");
    ASSERT_NE(done, nullptr);
    // "Concluir" sits 180 points left of the panel's right edge, the panel centred in the window.
    const float panel_left = (static_cast<float>(r.window) - (static_cast<float>(r.window) - 48)) / 2;
    EXPECT_FLOAT_EQ(done->min.x, panel_left + static_cast<float>(r.window) - 48 - 180);
    std::size_t meters = 0;
    for (const auto& node : window->context().access.last().nodes)
      meters += node.description.role == ControlRole::Label && node.description.label == "VU";
    EXPECT_EQ(meters, std::size_t{r.master_meter} + std::size_t{r.row_meter});
    screenshot("width-" + std::to_string(r.window));
  }
}

// How the pixels of a control's rectangle in a read-back frame are coloured: the colour most of them have (what
// the text is drawn on) and the one farthest from it (where the text covers most of a pixel).
struct Inking {
  std::uint32_t ground = 0;
  std::uint32_t ink = 0;
};
Inking inking(const renderer::capture::CapturedImage& image, const AccessNode& node, float ppp) {
  // A pixel in from the edges, where the rounded corners and the outline stand.
  const auto x0 = static_cast<std::uint32_t>(std::ceil(node.min.x * ppp)) + 2;
  const auto y0 = static_cast<std::uint32_t>(std::ceil(node.min.y * ppp)) + 2;
  const auto x1 = std::min(static_cast<std::uint32_t>(node.max.x * ppp) - 2, image.width);
  const auto y1 = std::min(static_cast<std::uint32_t>(node.max.y * ppp) - 2, image.height);
  std::map<std::uint32_t, int> counts;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x)
      ++counts[test_window::pixel(image, x, y)];
  Inking out;
  int most = 0;
  for (const auto& [colour, n] : counts)
    if (n > most) most = n, out.ground = colour;
  const auto distance = [](std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int shift : {16, 8, 0})
      d += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
    return d;
  };
  for (const auto& [colour, n] : counts)
    if (distance(colour, out.ground) > distance(out.ink, out.ground)) out.ink = colour;
  return out;
}

// How much of `ink` over `ground` the pixel `colour` shows, when it is a blend of the two within rounding; none
// when it is not, as when the text was drawn in another colour.
std::optional<float> coverage(std::uint32_t colour, theme::Color32 ground, theme::Color32 ink) {
  const std::array<int, 3> g{ground.r, ground.g, ground.b};
  const std::array<int, 3> i{ink.r, ink.g, ink.b};
  const std::array<int, 3> c{static_cast<int>(colour >> 16 & 0xFF), static_cast<int>(colour >> 8 & 0xFF),
                             static_cast<int>(colour & 0xFF)};
  std::size_t widest = 0;
  for (std::size_t k = 1; k < 3; ++k)
    if (std::abs(i[k] - g[k]) > std::abs(i[widest] - g[widest])) widest = k;
  if (i[widest] == g[widest]) return std::nullopt;
  const float a = static_cast<float>(c[widest] - g[widest]) / static_cast<float>(i[widest] - g[widest]);
  for (std::size_t k = 0; k < 3; ++k)
    if (std::abs(static_cast<float>(g[k]) + a * static_cast<float>(i[k] - g[k]) - static_cast<float>(c[k])) > 3)
      return std::nullopt;
  return a;
}

// Texts the design gives in the accent (the mode badge, the master's "Geral" label) take the palette's
// accent-text colour, which reads on the dark panel where the accent fill colour would not; the chosen source's
// button and "Concluir" are primary buttons, white text on the accent fill.
TEST_F(MixerOnXvfb, AccentTextsAndPrimaryButtonsTakeTheirPaletteColours) {
  auto scan = fake_scan({{scanned("alpha", "Alpha Player", 4112)}, std::nullopt});
  open_with(scan);
  record().settings.theme = settings::ThemeMode::Dark;
  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  ASSERT_TRUE(wait_placed(xtest));
  // The pointer rests on the window's corner, outside the panel, so no control is drawn hovered.
  const auto [cx, cy] = test_window::on_screen(*window, xtest, ImVec2(2, 2));
  xtest.move(cx, cy);
  show_mixer();
  ASSERT_TRUE(pump([&] { return find_last(ControlRole::Button, "Concluir") != nullptr; })) << dump();
  drawn_frames(2);
  const auto shot = screenshot("colours");
  ASSERT_TRUE(shot);
  const theme::Palette& dark = theme::Palette::DARK;
  struct Case {
    ControlRole role;
    std::string_view label;
    theme::Color32 ground;
    theme::Color32 ink;
  };
  for (const Case& c : {Case{ControlRole::Label, "Áudio da fonte • WASAPI", dark.surface_raised, dark.accent_text},
                        Case{ControlRole::Label, "Geral: 100%", dark.surface_raised, dark.accent_text},
                        Case{ControlRole::Button, "Concluir", dark.primary, dark.on_accent},
                        Case{ControlRole::Button, "Áudio da fonte", dark.primary, dark.on_accent},
                        Case{ControlRole::Button, "Aplicativos (0)", dark.surface_hover, dark.text_muted},
                        Case{ControlRole::Button, "Restaurar Padrões", dark.surface_hover, dark.text_muted}}) {
    SCOPED_TRACE(c.label);
    const auto* node = find_last(c.role, c.label);
    ASSERT_NE(node, nullptr) << dump();
    const Inking got = inking(*shot, *node, window->context().pixels_per_point());
    EXPECT_EQ(fmt::format("{:06X}", got.ground), fmt::format("{:06X}", c.ground.hex()));
    // Text this small never covers a whole pixel: its most covered one is most of the way to the ink.
    const auto covered = coverage(got.ink, c.ground, c.ink);
    EXPECT_TRUE(covered && *covered >= 0.75f) << fmt::format("{:06X} is not {:06X} over {:06X}", got.ink, c.ink.hex(),
                                                             c.ground.hex());
  }
}

// While live, each change goes to the session as UpdateMixer: a slider change at most once per 50 ms, the master
// mute at once, the newest revision resent until confirmed; a new mixer instance drops what was pending.
TEST_F(MixerOnXvfb, LiveChangesAreSentUntilTheNewestIsConfirmed) {
  auto scan = fake_scan({{scanned("alpha", "Alpha Player", 4112)}, std::nullopt});
  open_with(scan);
  audio_mixer::Config config;
  config.mode = MixerMode::Applications;
  config.applications = {{"alpha", Application{"Alpha Player", true, 100, false}}};
  record().settings.preset.mixer = config;
  ASSERT_TRUE(state);
  go_live(7, 4, config);
  show_mixer();
  ASSERT_TRUE(pump([&] {
    const auto* n = find(ControlRole::CheckBox, "Enviar Alpha Player");
    return n != nullptr && find_in(*n, ControlRole::Label, "Transmitindo");
  })) << dump();
  settle_commands();

  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  ASSERT_TRUE(wait_placed(xtest));
  const AccessNode master = *find_last(ControlRole::Slider, "Volume geral da transmissão");
  click_at(xtest, master, 0.3f);
  const std::uint8_t first_volume = record().settings.preset.mixer.volume;
  ASSERT_LT(first_volume, 60);
  auto sent = updates();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].instance, 7u);
  EXPECT_EQ(sent[0].revision, 5u) << "one above the applied revision";
  EXPECT_EQ(sent[0].config.volume, first_volume);

  // A second change within 50 ms waits for the retry; its revision replaces the first.
  click_at(xtest, master, 0.8f);
  const std::uint8_t second_volume = record().settings.preset.mixer.volume;
  ASSERT_GT(second_volume, 60);
  frames();
  EXPECT_TRUE(updates().empty()) << "no second send within 50 ms";
  // The master mute goes out at once, on the same instant.
  click_mixer(xtest, ControlRole::Button, "Silenciar transmissão");
  sent = updates();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].revision, 7u);
  EXPECT_TRUE(sent[0].config.muted);
  EXPECT_EQ(sent[0].config.volume, second_volume);

  // Confirming an older revision leaves the newest pending: it is resent every 50 ms.
  confirm(6);
  frames();
  EXPECT_TRUE(updates().empty());
  now += 50ms;
  frames();
  sent = updates();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].revision, 7u);
  now += 50ms;
  frames();
  EXPECT_EQ(updates().size(), 1u);
  // Once the newest is confirmed nothing more goes out.
  confirm(7);
  frames();
  now += 50ms;
  frames();
  EXPECT_TRUE(updates().empty());

  // A pending change of the old mixer is dropped when a new one runs; the next change counts from its revision.
  click_mixer(xtest, ControlRole::Button, "Ativar áudio da transmissão");
  ASSERT_EQ(updates().size(), 1u);
  go_live(8, 2, record().settings.preset.mixer);
  frames();
  now += 50ms;
  frames();
  EXPECT_TRUE(updates().empty()) << "the old mixer's change is not resent";
  click_mixer(xtest, ControlRole::Button, "Silenciar transmissão");
  sent = updates();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].instance, 8u);
  EXPECT_EQ(sent[0].revision, 3u);
}

// A change dropped by a full command queue goes out with the next retry once there is room.
TEST_F(MixerOnXvfb, AChangeLostToAFullQueueIsRetried) {
  auto scan = fake_scan({{scanned("alpha", "Alpha Player", 4112)}, std::nullopt});
  open_with(scan, 1);
  audio_mixer::Config config;
  config.mode = MixerMode::Applications;
  config.applications = {{"alpha", Application{"Alpha Player", true, 100, false}}};
  record().settings.preset.mixer = config;
  ASSERT_TRUE(state);
  go_live(3, 0, config);
  show_mixer();
  ASSERT_TRUE(pump([&] {
    const auto* n = find(ControlRole::CheckBox, "Enviar Alpha Player");
    return n != nullptr && find_in(*n, ControlRole::Label, "Transmitindo");
  })) << dump();
  settle_commands();

  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  ASSERT_TRUE(wait_placed(xtest));
  // The first change fills the queue of one; the second is dropped when it is sent.
  click_mixer(xtest, ControlRole::Button, "Silenciar transmissão");
  click_mixer(xtest, ControlRole::Button, "Ativar áudio da transmissão");
  auto sent = updates();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].revision, 1u);
  EXPECT_TRUE(sent[0].config.muted);
  now += 50ms;
  frames();
  sent = updates();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].revision, 2u);
  EXPECT_FALSE(sent[0].config.muted);
}

// A transmission whose sound is the source's own has no mixer to take a change: the window resends it until the
// session's state says so, then sends nothing more, and its footer tells that changes are only saved.
TEST_F(MixerOnXvfb, WithoutALiveMixerAChangeIsSavedAndNoLongerResent) {
  auto scan = fake_scan({{}, std::nullopt});
  open_with(scan);
  record().settings.preset.mixer.mode = MixerMode::Source;
  ASSERT_TRUE(state);
  go_live(0, 0, record().settings.preset.mixer);
  show_mixer();
  ASSERT_TRUE(pump([&] { return find(ControlRole::Label, "Alterações aplicadas em tempo real") != nullptr; }))
      << dump();
  settle_commands();

  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  ASSERT_TRUE(wait_placed(xtest));
  click_mixer(xtest, ControlRole::Button, "Silenciar transmissão");
  EXPECT_TRUE(record().settings.preset.mixer.muted);
  ASSERT_EQ(updates().size(), 1u);
  now += 50ms;
  frames();
  EXPECT_EQ(updates().size(), 1u) << "resent while the session has not answered";

  // The session's answer: this transmission has no mixer.
  state->modify([](session::SharedSessionState& s) { s.mixer_absent = true; });
  window->context().repaint->request();
  ASSERT_TRUE(pump([&] { return find(ControlRole::Label, "Seleção e volumes salvos automaticamente") != nullptr; }))
      << dump();
  EXPECT_EQ(find(ControlRole::Label, "Alterações aplicadas em tempo real"), nullptr) << dump();
  for (int i = 0; i < 3; ++i) {
    now += 50ms;
    frames();
    EXPECT_TRUE(updates().empty()) << "no resend after the answer, pass " << i;
  }
  // A further change is stored, and only stored.
  click_mixer(xtest, ControlRole::Button, "Ativar áudio da transmissão");
  EXPECT_FALSE(record().settings.preset.mixer.muted);
  now += 50ms;
  frames();
  EXPECT_TRUE(updates().empty());
  screenshot("live-without-mixer");
}

// Before a transmission the rows show the preview mixer's levels: the real scan finds both players, the selected
// one's meter reads its level in dB, the other's stays a dash.
TEST_F(MixerOnXvfb, PreviewRowsShowLevels) {
  if (auto why = start_sound()) GTEST_SKIP() << *why;
  ASSERT_FALSE(HasFailure());
  TonePlayer low(home, home / "low.wav", "tone-low");
  TonePlayer high(home, home / "high.wav", "tone-high");

  open([&](AppOptions& options) { stand_in_session(options); });
  record().selected_source = capture::source::Monitor{"M1", 0, 1280, 800, 0, 0};
  record().settings.preset.audio = true;
  record().settings.preset.mixer.mode = MixerMode::Applications;
  show_mixer();
  ASSERT_TRUE(pump([&] { return find(ControlRole::CheckBox, "Enviar tone-high") != nullptr; }, 30s)) << dump();
  ASSERT_NE(find(ControlRole::CheckBox, "Enviar tone-low"), nullptr) << dump();

  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  ASSERT_TRUE(wait_placed(xtest));
  const AccessNode row = *find(ControlRole::CheckBox, "Enviar tone-low");
  click_at(xtest, row, 0.3f);
  ASSERT_TRUE(record().settings.preset.mixer.applications.at("tone-low").selected);
  std::vector<std::string> levels;
  ASSERT_TRUE(pump(
      [&] {
        const auto* n = find(ControlRole::CheckBox, "Enviar tone-low");
        if (n == nullptr) return false;
        levels = labels_in(*n, " dB");
        return !levels.empty();
      },
      30s))
      << dump();
  // A tone at half volume peaks near −6 dB.
  const int db = std::stoi(levels.front());
  EXPECT_LE(db, 0);
  EXPECT_GE(db, -20);
  const auto* other = find(ControlRole::CheckBox, "Enviar tone-high");
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(labels_in(*other, " dB").empty()) << "an unselected application is not metered";
  EXPECT_NE(find_in(*other, ControlRole::Label, "—"), nullptr) << dump();
  // The master meter reads the mix.
  EXPECT_TRUE(std::any_of(window->context().access.last().nodes.begin(), window->context().access.last().nodes.end(),
                          [&](const AccessNode& n) {
                            return n.description.role == ControlRole::Label && n.description.label &&
                                   n.description.label->ends_with(" dB") && !inside(n, row);
                          }))
      << dump();
  screenshot("preview-levels");
}

// A real transmission in applications mode: the session's mixer applies what the window sends. Two row changes
// within 50 ms end with the newer one applied; the master mute goes out at once though the clock stands still and
// silences the mix; a new transmission's mixer takes the window's next change under its own identity.
TEST_F(MixerOnXvfb, ARealTransmissionsMixerAppliesTheWindowsChanges) {
  if (auto why = start_sound()) GTEST_SKIP() << *why;
  ASSERT_FALSE(HasFailure());
  // The session trusts the process's one prerequisite check; made before this test's daemon ran (by an earlier
  // test of this process) it says "no PipeWire" for good. Each test runs in a process of its own under ctest.
  if (!audio_mixer::runtime::mixer_available())
    GTEST_SKIP() << "this process checked the mixer before its PipeWire daemon ran; run the test on its own";
  TonePlayer low(home, home / "low.wav", "tone-low");
  TonePlayer high(home, home / "high.wav", "tone-high");
  // This machine has no H.264 encoder of its own: a stand-in hardware one that works.
  ASSERT_TRUE(zorvane::test::install_fake_encoder("nvh264enc", zorvane::test::FakeEncoder::Works));
  zorvane::test::RoomServerProcess server(ZORVANE_ROOMSERVER_PATH, {});
  ASSERT_TRUE(server.ready());
  std::optional<std::chrono::steady_clock::time_point> frozen;
  open([&](AppOptions& options) {
    options.now = [&frozen] { return frozen ? *frozen : std::chrono::steady_clock::now(); };
  });
  App& app = record();
  app.settings.url = server.url();
  app.settings.room = "mixagem";
  app.settings.nickname = "Bia";
  app.settings.preset.audio = true;
  app.settings.preset.mixer.mode = MixerMode::Applications;
  app.settings.preset.mixer.applications = {{"tone-low", Application{"tone-low", true, 100, false}}};
  app.join_room();
  ASSERT_TRUE(pump([&] { return app.last_copy && app.last_copy->phase == session::SessionPhase::InRoom; }, 40s));
  Xtest xtest;
  ASSERT_TRUE(xtest.ok());
  ASSERT_TRUE(wait_placed(xtest));
  auto go_live = [&](std::uint64_t not_instance) {
    app.transmit_window.open = true;
    EXPECT_TRUE(pump(
        [&] {
          const auto* start = find(ControlRole::Button, "Iniciar Transmissão");
          return start != nullptr && start->description.enabled;
        },
        40s))
        << dump();
    screenshot("transmit-dialog");
    click_mixer(xtest, ControlRole::Button, "Iniciar Transmissão");
    EXPECT_TRUE(pump(
        [&] {
          const auto& c = app.last_copy;
          return c && c->phase == session::SessionPhase::Live && c->mixer_instance != 0 &&
                 c->mixer_instance != not_instance && c->mixer_tables.levels.contains("tone-low");
        },
        90s))
        << "the transmission's mixer meters the selected player; phase "
        << static_cast<int>(app.last_copy->phase) << ", instance " << app.last_copy->mixer_instance << ", "
        << app.last_copy->mixer_tables.levels.size() << " levels, status "
        << app.last_copy->mixer_status.value_or("none");
    EXPECT_TRUE(pump([&] { return !app.transmit_window.open; })) << "the dialog closes once the session started\n"
                                                                 << dump();
  };
  // The mix stays silent until the transmission's pipeline runs, which takes a watching viewer.
  zorvane::testing::SessionMember viewer;
  ASSERT_TRUE(viewer.send(session::command::Join{server.url(), "mixagem", std::nullopt, "Caio", std::nullopt}));
  auto watched = [&] {
    const std::uint64_t host = app.last_copy->own_session.value_or(0);
    EXPECT_TRUE(viewer.wait_for([&](const session::SharedSessionState& v) {
      return std::find(v.streams.begin(), v.streams.end(), host) != v.streams.end();
    }));
    EXPECT_TRUE(viewer.send(session::command::WatchMember{host, false}));
  };
  go_live(0);
  ASSERT_FALSE(HasFailure());
  watched();
  ASSERT_FALSE(HasFailure());
  const std::uint64_t first_instance = app.last_copy->mixer_instance;
  show_mixer();
  ASSERT_TRUE(pump([&] {
    const auto* n = find(ControlRole::CheckBox, "Enviar tone-low");
    return n != nullptr && find_in(*n, ControlRole::Label, "Transmitindo");
  })) << dump();
  auto applied = [&] { return app.last_copy->mixer_tables.revision; };
  auto applied_volume = [&] { return app.last_copy->mixer_tables.applications.at("tone-low").volume; };

  // Two changes within 50 ms: the first goes out, the second waits for the clock, then replaces it.
  frozen = std::chrono::steady_clock::now();
  click_in(xtest, "Enviar tone-low", ControlRole::Slider, "Volume do aplicativo", 0.25f);
  const std::uint8_t first = app.settings.preset.mixer.applications.at("tone-low").volume;
  const std::uint64_t first_revision = app.mixer_window->revision;
  click_in(xtest, "Enviar tone-low", ControlRole::Slider, "Volume do aplicativo", 0.75f);
  const std::uint8_t second = app.settings.preset.mixer.applications.at("tone-low").volume;
  const std::uint64_t newest = app.mixer_window->revision;
  ASSERT_NE(first, second);
  ASSERT_GT(newest, first_revision);
  ASSERT_TRUE(pump([&] { return applied() == first_revision; }, 10s)) << applied();
  EXPECT_EQ(applied_volume(), first);
  frames();
  EXPECT_EQ(applied(), first_revision) << "the newer change waits while the clock stands";
  EXPECT_TRUE(app.mixer_window->pending.has_value());
  frozen.reset();
  ASSERT_TRUE(pump([&] { return applied() == newest; }, 10s)) << applied();
  EXPECT_EQ(applied_volume(), second);
  EXPECT_FALSE(app.mixer_window->pending.has_value()) << "the confirmation clears the pending change";

  // The master mute right after a slider change, on the same instant: it is applied and the mix falls silent.
  EXPECT_TRUE(pump([&] {
    const auto& level = app.last_copy->mixer_level;
    return level && level->second > -40;
  }, 60s)) << "the mix carries the tone: " << (app.last_copy->mixer_level ? app.last_copy->mixer_level->second : 1.0f)
            << " live audio " << app.last_copy->live_audio << " requested " << app.last_copy->live_audio_requested
            << " preset audio " << (app.last_copy->live_config ? app.last_copy->live_config->preset.audio : false);
  frames(100ms);
  frozen = std::chrono::steady_clock::now();
  const AccessNode master = *find_last(ControlRole::Slider, "Volume geral da transmissão");
  click_at(xtest, master, 0.9f);
  click_mixer(xtest, ControlRole::Button, "Silenciar transmissão");
  const std::uint64_t muted_revision = app.mixer_window->revision;
  ASSERT_TRUE(pump([&] { return applied() == muted_revision; }, 10s)) << applied() << " of " << muted_revision;
  EXPECT_TRUE(pump(
      [&] {
        const auto& level = app.last_copy->mixer_level;
        return !level || level->second < -60;
      },
      10s))
      << "the muted mix is silent";
  frozen.reset();

  // A new transmission's mixer: the window counts from its applied revision under its identity.
  record().mixer_window->open = false;
  ASSERT_TRUE(app.send_session_command(session::command::StopLive{}));
  ASSERT_TRUE(pump([&] { return app.last_copy->phase != session::SessionPhase::Live; }, 30s));
  go_live(first_instance);
  ASSERT_FALSE(HasFailure());
  watched();
  const std::uint64_t second_instance = app.last_copy->mixer_instance;
  show_mixer();
  ASSERT_TRUE(pump([&] { return find_last(ControlRole::Button, "Ativar áudio da transmissão") != nullptr; })) << dump();
  frames();
  EXPECT_EQ(app.mixer_window->instance, second_instance);
  EXPECT_EQ(app.mixer_window->revision, applied());
  const std::uint64_t before = applied();
  click_mixer(xtest, ControlRole::Button, "Ativar áudio da transmissão");
  const std::uint64_t unmuted = app.mixer_window->revision;
  EXPECT_EQ(unmuted, before + 1) << dump();
  if (unmuted != before + 1) screenshot("unmute-missed");
  ASSERT_TRUE(pump([&] { return applied() == unmuted; }, 10s)) << applied();
  EXPECT_TRUE(pump([&] {
    const auto& level = app.last_copy->mixer_level;
    return level && level->second > -40;
  }, 60s)) << "the unmuted mix carries the tone again: "
            << (app.last_copy->mixer_level ? app.last_copy->mixer_level->second : 1.0f) << " dB, applied muted "
            << app.last_copy->live_audio_muted << ", tone-low level "
            << (app.last_copy->mixer_tables.levels.contains("tone-low") ? app.last_copy->mixer_tables.levels.at("tone-low") : 1.0f)
            << ", stored muted " << app.settings.preset.mixer.muted << " volume " << int(app.settings.preset.mixer.volume)
            << ", live audio " << app.last_copy->live_audio << " requested " << app.last_copy->live_audio_requested
            << " preset audio " << (app.last_copy->live_config ? app.last_copy->live_config->preset.audio : false);
  screenshot("live-mixer");
}

}  // namespace
}  // namespace zorvane::ui
