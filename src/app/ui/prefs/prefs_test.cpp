#include "app/ui/prefs/prefs.hpp"

#include <SDL2/SDL_events.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <expected>
#include <fstream>

#include "app/cli/desktop_entry.hpp"
#include "app/diag/latency_trace.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/prefs/prefs_test_support.hpp"
#include "app/ui/screens.hpp"

namespace zorvane::ui::prefs {
namespace {

using test::AppHarness;
using test::of_kind;

// Pure rules.

TEST(PrefsWindow, SizeForTheScreen) {
  struct Case {
    ImVec2 screen;
    ImVec2 window;
  } cases[] = {
      {{1920, 1080}, {920, 680}},
      {{800, 600}, {768, 552}},
      // The minimum wins even over a smaller screen.
      {{300, 200}, {320, 240}},
  };
  for (const auto& c : cases) {
    const auto got = window_size(c.screen);
    EXPECT_FLOAT_EQ(got.x, c.window.x) << c.screen.x;
    EXPECT_FLOAT_EQ(got.y, c.window.y) << c.screen.y;
  }
}

TEST(PrefsTable, FortyThreeRowsInOrderWithOnlyRowSixteenHidden) {
  ASSERT_EQ(rows().size(), 43u);
  for (std::size_t i = 0; i < rows().size(); ++i) {
    EXPECT_EQ(rows()[i].kind, i);
    EXPECT_EQ(rows()[i].hidden, i == 16) << i;
  }
  EXPECT_EQ(rows()[16].label, "Saída HDR");
  EXPECT_EQ(rows()[42].label, "Registros do app");
  EXPECT_EQ(rows()[20].badge, PrefBadge::Experimental);
  EXPECT_EQ(rows()[41].badge, PrefBadge::Diagnostics);
}

TEST(PrefsSearch, FoldingLowersAndStripsOnlyThePortugueseAccents) {
  EXPECT_EQ(fold("CONEXÃO"), "conexao");
  EXPECT_EQ(fold("Opção Ü À"), "opcao u a");
  // Accents Portuguese does not use stay, only lower-cased.
  EXPECT_EQ(fold("È Ì Ò Ù Ñ"), "è ì ò ù ñ");
  EXPECT_EQ(fold("Ação"), "acao");
  EXPECT_EQ(fold("PÊSSEGO"), "pessego");
  EXPECT_EQ(fold("è"), "è");
  // The full lower-case mapping: one capital can give two characters.
  EXPECT_EQ(fold("İ"), "i\xcc\x87");
}

TEST(PrefsSearch, MatchTable) {
  struct Case {
    std::string query;
    std::array<std::size_t, kSections> per_section;
  } cases[] = {
      {"conexao", {2, 0, 1, 0, 0, 0, 0}},
      {"CONEXÃO", {2, 0, 1, 0, 0, 0, 0}},
      {"  clipe  ", {0, 0, 0, 3, 0, 1, 0}},
      {"opcao", {1, 0, 1, 0, 0, 0, 0}},
      // Only the hidden row talks of HDR.
      {"hdr", {0, 0, 0, 0, 0, 0, 0}},
      {"sèrvidor", {0, 0, 0, 0, 0, 0, 0}},
      {"xyzzy", {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    for (std::size_t s = 0; s < kSections; ++s) {
      EXPECT_EQ(matching_rows(static_cast<PrefSection>(s), c.query), c.per_section[s]) << c.query << " section " << s;
    }
  }
  const auto groups = visible_groups(PrefSection::General, "conexao");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].heading, "Geral · CONEXÃO");
  EXPECT_EQ(groups[0].rows.size(), 2u);
  EXPECT_EQ(groups[1].heading, "Assistir · RECEPÇÃO");
  ASSERT_EQ(groups[1].rows.size(), 1u);
  EXPECT_EQ(groups[1].rows[0]->label, "Conexão direta (P2P)");
}

TEST(PrefsSearch, SpacesOnlyIsNoSearch) {
  const auto groups = visible_groups(PrefSection::Appearance, "   ");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].heading, "INTERFACE");
  EXPECT_EQ(groups[1].heading, "TELA CHEIA");
}

TEST(PrefsSearch, RowSixteenIsNeverFound) {
  for (const auto* q : {"", "Saída HDR", "hdr10", "saida", "RECEPÇÃO", "Reabrir"}) {
    EXPECT_FALSE(row_matches(rows()[16], q)) << q;
    for (std::size_t s = 0; s < kSections; ++s) {
      for (const auto& g : visible_groups(static_cast<PrefSection>(s), q)) {
        for (const auto* r : g.rows)
          EXPECT_NE(r->kind, 16) << q;
      }
    }
  }
}

TEST(PrefsSearch, HeadingAndCountTexts) {
  EXPECT_EQ(results_heading("  uinput "), "Resultados para “uinput”");
  EXPECT_EQ(results_count(0), "0 opções em todas as categorias");
  EXPECT_EQ(results_count(1), "1 opção em todas as categorias");
  EXPECT_EQ(results_count(4), "4 opções em todas as categorias");
}

TEST(PrefsControls, UpdateRowForEachStatus) {
  namespace st = update::status;
  update::UpdateOffer offer;
  offer.version = "0.9.0";
  offer.artifact.size = 12'345'678;
  offer.kind = update::UpdateKind::AppOnly;
  struct Case {
    update::UpdateStatus status;
    bool self_update;
    std::string text;
    std::optional<std::string> button;
    std::uint8_t variant;
    std::optional<float> progress;
  } cases[] = {
      {st::Idle{}, false, "", "Verificar agora", 1, std::nullopt},
      {st::Checking{}, false, "verificando…", std::nullopt, 1, std::nullopt},
      {st::UpToDate{}, false, "atualizado", "Verificar agora", 1, std::nullopt},
      {st::Available{offer}, true, "12.3 MB · só o app", "Atualizar para 0.9.0", 0, std::nullopt},
      {st::Available{offer}, false, "12.3 MB · só o app", "Baixar 0.9.0", 0, std::nullopt},
      {st::Downloading{250, 1000}, false, "", std::nullopt, 1, 0.25f},
      // A total of 0 counts as 1.
      {st::Downloading{0, 0}, false, "", std::nullopt, 1, 0.0f},
      {st::Downloading{1, 0}, false, "", std::nullopt, 1, 1.0f},
      {st::Installing{}, false, "instalando… o app vai reabrir", std::nullopt, 1, std::nullopt},
      {st::Downloaded{"0.9.0", "/tmp/x/zorvane.AppImage"}, false, "0.9.0, baixada: feche o app e abra o novo AppImage",
       "Abrir pasta", 1, std::nullopt},
      {st::Staged{"0.9.0", "/tmp/x"}, false, "0.9.0 instalada: vale ao reabrir", "Reiniciar agora", 0, std::nullopt},
      {st::Failed{"sem rede"}, false, "sem rede", "Tentar de novo", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto v = update_row_view(c.status, c.self_update);
    EXPECT_EQ(v.text, c.text) << c.status.index();
    EXPECT_EQ(v.button, c.button) << c.status.index();
    if (v.button) {
      EXPECT_EQ(v.variant, c.variant) << c.status.index();
    }
    EXPECT_EQ(v.progress, c.progress) << c.status.index();
  }
  offer.kind = update::UpdateKind::Setup;
  EXPECT_EQ(update_row_view(st::Available{offer}, false).text, "12.3 MB · instalador completo");
  offer.kind = update::UpdateKind::AppImage;
  EXPECT_EQ(update_row_view(st::Available{offer}, false).text, "12.3 MB · AppImage");
}

TEST(PrefsControls, LabelsOfTheIdleTimeoutMonitorsAndDecimalComma) {
  EXPECT_EQ(idle_minutes_label(0), "Nunca");
  EXPECT_EQ(idle_minutes_label(5), "5 min");
  EXPECT_EQ(idle_minutes_label(15), "15 min");
  capture::MonitorInfo m{"DP-1", "Dell", 0, 0, 2560, 1440, true};
  EXPECT_EQ(monitor_entry_label(0, m), "1: Dell (2560×1440) · principal");
  m.primary = false;
  EXPECT_EQ(monitor_entry_label(2, m), "3: Dell (2560×1440)");
  EXPECT_EQ(format_decimal_comma(12.34f), "12,3%");
  EXPECT_EQ(format_decimal_comma(0.05f), "0,1%");
  EXPECT_EQ(fullscreen_monitor_label(settings::fullscreen::Primary{}), "Monitor principal");
  EXPECT_EQ(fullscreen_monitor_label(settings::fullscreen::Window{}), "Onde a janela está");
  EXPECT_EQ(fullscreen_monitor_label(settings::fullscreen::Chosen{"DP-9", "Velho", 1, 1}), "Velho");
}

// The window drawn by the shell.

class PrefsWindowTest : public ::testing::Test {
 protected:
  std::unique_ptr<AppHarness> open(renderer::Extent size = {1280, 800}, std::function<void(AppOptions&)> tweak = {}) {
    auto h = std::make_unique<AppHarness>(size, std::move(tweak));
    h->app().prefs_window.open = true;
    h->frame();
    return h;
  }
  void section(AppHarness& h, std::string_view name) {
    h.click(ControlRole::Selectable, name);
    h.frame();
  }
};

TEST_F(PrefsWindowTest, TheShellDrawsItCentredAtItsSize) {
  for (auto [screen, size] : {std::pair{renderer::Extent{1920, 1080}, ImVec2(920, 680)},
                              std::pair{renderer::Extent{800, 600}, ImVec2(768, 552)}}) {
    auto h = open(screen);
    const auto* win = h->access().find(ControlRole::Window, "Preferências");
    ASSERT_NE(win, nullptr) << a11y::to_json(h->access());
    EXPECT_NEAR(win->max.x - win->min.x, size.x, 0.5);
    EXPECT_NEAR(win->max.y - win->min.y, size.y, 0.5);
    EXPECT_NEAR(win->min.x, (static_cast<float>(screen.width) - size.x) / 2, 1);
    EXPECT_NE(h->access().find(ControlRole::Label, "As mudanças valem na hora e ficam salvas."), nullptr);
    EXPECT_NE(h->access().find(ControlRole::Label, "zorvane-app 0.8.4"), nullptr);
  }
}

TEST_F(PrefsWindowTest, NavigationIsAStripBelow680AndAColumnFrom680) {
  // A window 679 points wide needs a screen 711 wide.
  for (auto [screen_width, strip] : {std::pair{711u, true}, std::pair{712u, false}}) {
    auto h = open({screen_width, 800});
    const auto* geral = h->access().find(ControlRole::Selectable, "Geral");
    const auto* aparencia = h->access().find(ControlRole::Selectable, "Aparência");
    ASSERT_NE(geral, nullptr);
    ASSERT_NE(aparencia, nullptr);
    if (strip) {
      EXPECT_NEAR(aparencia->min.y, geral->min.y, 0.5) << screen_width;
      EXPECT_LT(geral->max.x - geral->min.x, 100) << screen_width;
    } else {
      EXPECT_NEAR(geral->max.x - geral->min.x, 208 - 24, 0.5) << screen_width;
      EXPECT_NEAR(aparencia->min.y, geral->max.y + 2, 0.5) << screen_width;
    }
    EXPECT_NEAR(geral->max.y - geral->min.y, 32, 0.5);
  }
}

TEST_F(PrefsWindowTest, RowsStackBelow420AndStandOnOneLineFrom420) {
  // The row width grows one for one with the screen width: measure it once on a wide screen.
  auto wide = open({1280, 800});
  const auto* label = wide->access().find(ControlRole::Label, "Iniciar minimizado");
  ASSERT_NE(label, nullptr);
  const auto* control = test::in_row(wide->access(), *label, ControlRole::CheckBox, "");
  ASSERT_NE(control, nullptr);
  const float offset = 920 - (control->max.x - label->min.x);
  for (float row_width : {419.0f, 420.0f}) {
    const auto screen = static_cast<std::uint32_t>(std::lround(row_width + offset + 32));
    auto h = open({screen, 800});
    const auto* l = h->access().find(ControlRole::Label, "Iniciar minimizado");
    ASSERT_NE(l, nullptr);
    const auto* c = test::in_row(h->access(), *l, ControlRole::CheckBox, "");
    ASSERT_NE(c, nullptr);
    if (row_width < kRowInlineMinWidth) {
      EXPECT_GT(c->min.y, l->max.y) << row_width;
      EXPECT_NEAR(c->min.x, l->min.x, 0.5) << row_width;
    } else {
      EXPECT_LT(c->min.y, l->max.y) << row_width;
      EXPECT_NEAR(c->max.x - l->min.x, row_width, 0.5) << row_width;
    }
  }
}

TEST_F(PrefsWindowTest, SearchShowsResultsCountsAndNothingFound) {
  auto h = open();
  h->click(ControlRole::TextInput, "Buscar nas preferências");
  h->window().type("conexao");
  h->frame();
  EXPECT_NE(h->access().find(ControlRole::Label, "Resultados para “conexao”"), nullptr);
  EXPECT_NE(h->access().find(ControlRole::Label, "3 opções em todas as categorias"), nullptr);
  EXPECT_NE(h->access().find(ControlRole::Label, "Conexão direta (P2P)"), nullptr);
  EXPECT_NE(h->access().find(ControlRole::Label, "Geral · CONEXÃO"), nullptr);
  // Every section shows its count, 0 included, and none is current.
  const std::pair<const char*, double> counts[] = {{"Geral", 2},      {"Aparência", 0},       {"Assistir", 1},
                                                   {"Transmitir", 0}, {"Controle remoto", 0}, {"Atalhos", 0},
                                                   {"Avançado", 0}};
  for (auto [name, count] : counts) {
    const auto* item = h->access().find(ControlRole::Selectable, name);
    ASSERT_NE(item, nullptr) << name;
    EXPECT_EQ(item->description.value, count) << name;
    EXPECT_EQ(item->description.selected, false) << name;
  }
  // A click outside the field ends its editing, so the query can be set directly.
  h->click(ControlRole::Label, "Resultados para “conexao”");
  h->app().prefs_window.query = "zzzz";
  h->frame();
  EXPECT_NE(h->access().find(ControlRole::Label, "0 opções em todas as categorias"), nullptr);
  EXPECT_NE(h->access().find(ControlRole::Label, "Nada encontrado. Tente outra palavra."), nullptr);
  h->app().prefs_window.query = "uinput";
  h->frame();
  EXPECT_NE(h->access().find(ControlRole::Label, "1 opção em todas as categorias"), nullptr);
  // A click on a section ends the search.
  section(*h, "Avançado");
  EXPECT_EQ(h->app().prefs_window.query, "");
  EXPECT_EQ(h->app().prefs_window.section, 6);
  EXPECT_NE(h->access().find(ControlRole::Label, "Diagnóstico e registros."), nullptr);
}

TEST_F(PrefsWindowTest, ScrollsToTheTopOnASectionOrSearchChangeNotWhileTyping) {
  auto h = open({1000, 420});
  auto label_y = [&](std::string_view text) {
    const auto* n = h->access().find(ControlRole::Label, text);
    return n != nullptr ? n->min.y : -1.0f;
  };
  auto scroll_down = [&] {
    const auto* win = h->access().find(ControlRole::Window, "Preferências");
    h->window().move_to(ImVec2(win->max.x - 120, win->min.y + 200));
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = -3;
    h->window().push(e);
    h->frame();
  };
  section(*h, "Atalhos");
  const float top = label_y("QUE VOCÊ PODE TROCAR");
  scroll_down();
  EXPECT_LT(label_y("QUE VOCÊ PODE TROCAR"), top - 20);
  section(*h, "Geral");
  section(*h, "Atalhos");
  EXPECT_NEAR(label_y("QUE VOCÊ PODE TROCAR"), top, 0.5);

  // A search: typing more on the same page keeps the scroll; ending it jumps back.
  h->app().prefs_window.query = "a";
  h->frame();
  const float results_top = label_y("Resultados para “a”");
  scroll_down();
  const float scrolled = label_y("Resultados para “a”");
  EXPECT_LT(scrolled, results_top - 20);
  h->app().prefs_window.query = "at";
  h->frame();
  EXPECT_NEAR(label_y("Resultados para “at”"), scrolled, 0.5);
  h->app().prefs_window.query.clear();
  h->frame();
  EXPECT_NEAR(label_y("QUE VOCÊ PODE TROCAR"), top, 0.5);
}

TEST_F(PrefsWindowTest, TurningThe120FpsSwitchOffLowersOnlyAShareTransmission) {
  struct Case {
    settings::PresetMode mode;
    std::uint32_t fps_after;
  } cases[] = {{settings::PresetMode::Share, 60}, {settings::PresetMode::RemoteControl, 120}};
  for (const auto& c : cases) {
    auto h = open();
    h->app().settings.experimental_120fps = true;
    h->app().settings.preset.fps = 120;
    h->app().settings.preset.mode = c.mode;
    section(*h, "Transmitir");
    test::click_in_row(*h, "Captura a 120 FPS", ControlRole::CheckBox, "");
    EXPECT_FALSE(h->app().settings.experimental_120fps);
    EXPECT_EQ(h->app().settings.preset.fps, c.fps_after);
    // Turning it on changes nothing else.
    test::click_in_row(*h, "Captura a 120 FPS", ControlRole::CheckBox, "");
    EXPECT_TRUE(h->app().settings.experimental_120fps);
    EXPECT_EQ(h->app().settings.preset.fps, c.fps_after);
  }
}

TEST_F(PrefsWindowTest, ClipRowsSendTheClipOptionsOncePerEdit) {
  auto h = open();
  section(*h, "Transmitir");
  h->fake.drain();
  h->click(ControlRole::Selectable, "60 s");
  auto sent = of_kind<session::command::SetClipOptions>(h->fake.drain());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].length, 60u);
  EXPECT_EQ(h->app().settings.clip_seconds, 60u);

  h->click(ControlRole::TextInput, "Pasta dos clipes");
  h->fake.drain();
  h->window().type("/tmp/c");
  h->frame();
  sent = of_kind<session::command::SetClipOptions>(h->fake.drain());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].folder, "/tmp/c");
  h->window().type("x");
  h->frame();
  sent = of_kind<session::command::SetClipOptions>(h->fake.drain());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].folder, "/tmp/cx");
  EXPECT_EQ(h->app().settings.clip_dir, "/tmp/cx");
  // No edit, nothing sent.
  h->frame();
  EXPECT_TRUE(of_kind<session::command::SetClipOptions>(h->fake.drain()).empty());
}

TEST_F(PrefsWindowTest, IdleTimeoutStoresAndSendsOnlyAChange) {
  auto h = open();
  section(*h, "Controle remoto");
  h->fake.drain();
  h->click(ControlRole::ComboBox, "10 min");
  h->click(ControlRole::Selectable, "Nunca");
  auto sent = of_kind<session::command::SetControlIdleLimit>(h->fake.drain());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].seconds, 0u);
  EXPECT_EQ(control_idle_minutes(h->ctx()), 0u);
  // The value already stored sends nothing.
  h->click(ControlRole::ComboBox, "Nunca");
  h->click(ControlRole::Selectable, "Nunca");
  EXPECT_TRUE(of_kind<session::command::SetControlIdleLimit>(h->fake.drain()).empty());
  h->click(ControlRole::ComboBox, "Nunca");
  h->click(ControlRole::Selectable, "30 min");
  sent = of_kind<session::command::SetControlIdleLimit>(h->fake.drain());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].seconds, 1800u);

  // A stored value that is not a choice is shown as it is.
  h->ctx().memory.insert_persisted(framework::Memory::id_of("prefs-control-idle-minutes"), std::uint32_t{15});
  h->frame();
  EXPECT_NE(h->access().find(ControlRole::ComboBox, "15 min"), nullptr) << a11y::to_json(h->access());
}

TEST_F(PrefsWindowTest, TraceSwitchTurnsTheTraceOnAndOff) {
  ::unsetenv("ZORVANE_TRACE_LATENCY");
  auto h = open();
  section(*h, "Avançado");
  test::click_in_row(*h, "Gravar a latência de cada quadro", ControlRole::CheckBox, "");
  EXPECT_TRUE(h->app().settings.trace_latency);
  EXPECT_TRUE(latency_trace::TRACE_ENABLED.load());
  test::click_in_row(*h, "Gravar a latência de cada quadro", ControlRole::CheckBox, "");
  EXPECT_FALSE(latency_trace::TRACE_ENABLED.load());
}

TEST_F(PrefsWindowTest, LinkSwitchRegistersAndRemovesTheHandler) {
  test::TempEnv env;
  auto h = open();
  const auto entry = cli::desktop_entry_path(h->app().desktop());
  ASSERT_TRUE(entry);
  std::filesystem::remove(*entry);
  ASSERT_TRUE(h->app().settings.open_links_in_app);
  auto last_toast = [&]() -> std::pair<std::string, ToastKind> {
    if (h->app().toasts.empty()) return {"", ToastKind::Info};
    return {h->app().toasts.back().text, h->app().toasts.back().kind};
  };
  test::click_in_row(*h, "Abrir links do Discord neste app", ControlRole::CheckBox, "");
  EXPECT_FALSE(h->app().settings.open_links_in_app);
  EXPECT_FALSE(std::filesystem::exists(*entry));
  EXPECT_EQ(last_toast(), std::pair(std::string("Links do Discord abrem no navegador"), ToastKind::Info));
  test::click_in_row(*h, "Abrir links do Discord neste app", ControlRole::CheckBox, "");
  EXPECT_TRUE(h->app().settings.open_links_in_app);
  EXPECT_TRUE(std::filesystem::exists(*entry));
  EXPECT_TRUE(cli::url_scheme_is_registered(env.appimage, h->app().desktop()));
  EXPECT_EQ(last_toast(), std::pair(std::string("Links do Discord abrem neste app"), ToastKind::Success));

  // A data folder that cannot hold the entry: the switch says why.
  test::click_in_row(*h, "Abrir links do Discord neste app", ControlRole::CheckBox, "");
  std::filesystem::remove_all(env.root / "data");
  std::ofstream(env.root / "data") << "not a folder";
  test::click_in_row(*h, "Abrir links do Discord neste app", ControlRole::CheckBox, "");
  const auto [text, kind] = last_toast();
  EXPECT_TRUE(text.starts_with("registro do esquema: ")) << text;
  EXPECT_EQ(kind, ToastKind::Error);
}

TEST_F(PrefsWindowTest, UpdateRowFollowsThePublishedStatus) {
  auto h = open();
  h->update.publish(update::status::Downloading{0, 0});
  h->frame();
  h->frame();
  bool bar = false;
  for (const auto& n : h->access().nodes)
    bar |= n.description.role == ControlRole::Other && n.description.label == "Baixando" && n.description.value == 0.0;
  EXPECT_TRUE(bar) << a11y::to_json(h->access());
  // The row at the top of the page, so the button is in view.
  h->app().prefs_window.query = "Versão instalada";
  h->update.publish(update::status::Failed{"sem rede"});
  h->frame();
  h->frame();
  EXPECT_NE(h->access().find(ControlRole::Label, "sem rede"), nullptr);
  h->update.drain();
  test::click_in_row(*h, "Versão instalada", ControlRole::Button, "Tentar de novo");
  const auto commands = h->update.drain();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], update::UpdateCommand::Check);
}

TEST_F(PrefsWindowTest, MonitorPickerListsAtMostEveryTwoSeconds) {
  int listings = 0;
  auto h = open({1280, 800}, [&](AppOptions& o) {
    o.services.list_monitors = [&] {
      ++listings;
      return std::vector<capture::MonitorInfo>{{"DP-1", "Dell", 0, 0, 2560, 1440, true},
                                               {"HDMI-1", "LG", 2560, 0, 1920, 1080, false}};
    };
  });
  section(*h, "Aparência");
  const int first = listings;
  EXPECT_GE(first, 1);
  for (int i = 0; i < 30; ++i)
    h->window().frame(1.0f / 60);
  EXPECT_EQ(listings, first);
  h->window().frame(2.0f);
  h->window().frame(1.0f / 60);
  EXPECT_EQ(listings, first + 1);
  h->click(ControlRole::ComboBox, "Monitor principal");
  EXPECT_NE(h->access().find(ControlRole::Selectable, "Onde a janela está"), nullptr);
  EXPECT_NE(h->access().find(ControlRole::Selectable, "1: Dell (2560×1440) · principal"), nullptr);
  h->click(ControlRole::Selectable, "2: LG (1920×1080)");
  EXPECT_EQ(h->app().settings.fullscreen_monitor,
            settings::FullscreenMonitor(settings::fullscreen::Chosen{"HDMI-1", "LG", 1920, 1080}));
  EXPECT_NE(h->access().find(ControlRole::ComboBox, "LG"), nullptr);
}

TEST_F(PrefsWindowTest, UinputRowWithAWritableDeviceAndWithAMissingOne) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("uinput-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto device = dir / "uinput";
  std::ofstream(device).put('\0');
  auto h = open();
  h->app().prefs_window.uinput_device = device;
  section(*h, "Controle remoto");
  EXPECT_NE(h->access().find(ControlRole::Label, "Disponível (/dev/uinput)"), nullptr);
  EXPECT_EQ(h->access().find(ControlRole::Label, "Sem acesso a /dev/uinput"), nullptr);
  h->app().prefs_window.uinput_device = dir / "missing";
  h->frame();
  EXPECT_NE(h->access().find(ControlRole::Label, "Sem acesso a /dev/uinput"), nullptr);
  EXPECT_NE(
      h->access().find(ControlRole::Label, "Adicione seu usuário ao grupo input ou instale a regra udev do uinput."),
      nullptr);
  std::filesystem::remove_all(dir);
}

TEST_F(PrefsWindowTest, FecharClosesAndEmptiesTheSearch) {
  auto h = open();
  h->app().prefs_window.query = "clipe";
  h->app().prefs_window.section = 4;
  h->frame();
  h->click(ControlRole::Button, "Fechar");
  EXPECT_FALSE(h->app().prefs_window.open);
  EXPECT_EQ(h->app().prefs_window.query, "");
  EXPECT_EQ(h->access().find(ControlRole::Window, "Preferências"), nullptr);
  // The section survives closing.
  h->app().prefs_window.open = true;
  h->frame();
  EXPECT_NE(h->access().find(ControlRole::Label, "QUANDO JOGAM NA SUA TELA"), nullptr);
}

TEST_F(PrefsWindowTest, FolderButtonsCreateAndOpenAbsoluteFolders) {
  test::TempEnv env;
  std::vector<std::filesystem::path> opened;
  auto h = open({1280, 800}, [&](AppOptions& o) {
    o.services.open_folder = [&](const std::filesystem::path& p) -> std::expected<void, std::error_code> {
      opened.push_back(p);
      return {};
    };
  });
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(env.root);
  // A relative text, even one that reads like an option, reaches the opener as an absolute path.
  h->app().settings.clip_dir = "-clips";
  section(*h, "Transmitir");
  test::click_in_row(*h, "Pasta dos clipes", ControlRole::Button, "Abrir pasta");
  std::filesystem::current_path(old_cwd);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].is_absolute());
  EXPECT_EQ(opened[0], env.root / "-clips");
  EXPECT_TRUE(std::filesystem::is_directory(env.root / "-clips"));
  section(*h, "Avançado");
  test::click_in_row(*h, "Registros do app", ControlRole::Button, "Abrir pasta");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_TRUE(opened[1].is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(opened[1]));
}

}  // namespace
}  // namespace zorvane::ui::prefs
