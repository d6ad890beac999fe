#include <SDL2/SDL_keyboard.h>
#include <gtest/gtest.h>

#include "app/ui/screens.hpp"
#include "app/ui/test_support.hpp"

namespace zorvane::ui {
namespace {

using test::AppHarness;

using test::of_kind;

TEST(JoinScreen, TheFormItsFieldsAndButtonAreDescribed) {
  AppHarness h;
  h.frame();
  for (auto [role, label] :
       {std::pair{ControlRole::TextInput, "Sala"}, std::pair{ControlRole::TextInput, "Seu nome"},
        std::pair{ControlRole::Button, "Entrar na sala"}, std::pair{ControlRole::Button, "Configurações"},
        std::pair{ControlRole::ComboBox, "Tema: Escuro"}, std::pair{ControlRole::Label, "Servidor atual: 127.0.0.1"},
        std::pair{ControlRole::Label, "Sem token, você entra como convidado."},
        std::pair{ControlRole::Label, "v0.8.4 · Preferências disponíveis antes de entrar"}}) {
    EXPECT_NE(h.access().find(role, label), nullptr) << label << "\n" << a11y::to_json(h.access());
  }
  const auto* button = h.access().find(ControlRole::Button, "Entrar na sala");
  ASSERT_NE(button, nullptr);
  EXPECT_FLOAT_EQ(button->max.y - button->min.y, 44);
  EXPECT_FLOAT_EQ(button->max.x - button->min.x, 408);
}

TEST(JoinScreen, WidthsAroundTheTwoColumnLimit) {
  struct Case {
    std::uint32_t width;
    bool brand;
    float form_left;
  } cases[] = {
      // Narrow: padding 20, the form centred in the 939 points left.
      {979, false, 20 + (939 - 408) / 2.0f},
      // Wide: a brand column of 5/12, padding 32, the form centred in the rest.
      {980, true, 980 * 5 / 12.0f + 32 + (980 - 980 * 5 / 12.0f - 64 - 408) / 2},
  };
  for (const auto& c : cases) {
    AppHarness h({c.width, 1000});
    h.frame();
    EXPECT_EQ(h.access().find(ControlRole::Label, "COLABORAÇÃO EM TEMPO REAL") != nullptr, c.brand) << c.width;
    const auto* room = h.access().find(ControlRole::TextInput, "Sala");
    ASSERT_NE(room, nullptr);
    // Window positions are whole points.
    EXPECT_NEAR(room->min.x, c.form_left, 1.5) << c.width;
  }
}

TEST(JoinScreen, BrandSpacingAtHeight1000) {
  AppHarness h({1280, 1000});
  h.frame();
  const auto* title = h.access().find(ControlRole::Label, "Zorvane");
  const auto* tagline = h.access().find(ControlRole::Label, "COLABORAÇÃO EM TEMPO REAL");
  ASSERT_NE(title, nullptr);
  ASSERT_NE(tagline, nullptr);
  // The header row is the 32-point mark; then max((1000 − 560) / 2, 32) = 220.
  EXPECT_NEAR(tagline->min.y - (48 + 32), 220, 1.0) << title->min.y << " " << title->max.y;
}

TEST(JoinScreen, JoiningDimsTheFormAndSaysConnecting) {
  AppHarness h;
  h.write_state([](auto& s) { s.phase = session::SessionPhase::Connecting; });
  h.frame();
  const auto* button = h.access().find(ControlRole::Button, "Conectando…");
  ASSERT_NE(button, nullptr) << a11y::to_json(h.access());
  EXPECT_FALSE(button->description.enabled);
  const auto* room = h.access().find(ControlRole::TextInput, "Sala");
  ASSERT_NE(room, nullptr);
  EXPECT_FALSE(room->description.enabled);
  h.fake.drain();
  h.click(ControlRole::Button, "Conectando…");
  EXPECT_TRUE(of_kind<session::command::Join>(h.fake.drain()).empty());
}

TEST(JoinScreen, EnterInTheNameFieldJoinsWithAnEmptyRoom) {
  AppHarness h;
  h.frame();
  h.app().settings.room.clear();
  h.fake.drain();
  h.click(ControlRole::TextInput, "Seu nome");
  h.window().type("Ana");
  h.window().key(SDL_SCANCODE_RETURN);
  h.frame();
  auto joins = of_kind<session::command::Join>(h.fake.drain());
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].room, "");
  EXPECT_EQ(joins[0].name, "Ana");
}

TEST(JoinScreen, AnInvitedIdentityAndJoiningAsGuest) {
  AppHarness h;
  h.frame();
  h.app().invited_name = "Bia";
  h.app().settings.token = "v2.1.QmlhCg.x.y.z";
  h.frame();
  EXPECT_NE(h.access().find(ControlRole::Label, "Definida pelo canal do Discord"), nullptr);
  EXPECT_NE(h.access().find(ControlRole::Label, "Sua identidade"), nullptr);
  EXPECT_NE(h.access().find(ControlRole::Label, "pelo Discord · válido por 12 h"), nullptr);
  EXPECT_EQ(h.access().find(ControlRole::TextInput, "Seu nome"), nullptr);
  EXPECT_EQ(h.access().find(ControlRole::Label, "Sem token, você entra como convidado."), nullptr);
  h.click(ControlRole::Label, "Entrar como convidado");
  EXPECT_FALSE(h.app().invited_name);
  EXPECT_TRUE(h.app().settings.token.empty());
  h.frame();
  EXPECT_NE(h.access().find(ControlRole::TextInput, "Seu nome"), nullptr);
}

TEST(JoinScreen, TheGuestLineGoesOnceATokenIsTyped) {
  AppHarness h;
  h.app().settings.token.clear();
  h.frame();
  h.click(ControlRole::Button, "Conexão e token de acesso");
  h.frame();
  EXPECT_NE(h.access().find(ControlRole::Label, "Sem token, você entra como convidado."), nullptr);
  h.click(ControlRole::TextInput, "Token (opcional)");
  h.window().type("  ");
  h.frame();
  EXPECT_NE(h.access().find(ControlRole::Label, "Sem token, você entra como convidado."), nullptr)
      << "blanks are no token";
  h.window().type("v2.1.QmlhCg.x.y.z");
  h.frame();
  h.frame();
  EXPECT_EQ(h.app().settings.token, "  v2.1.QmlhCg.x.y.z");
  EXPECT_EQ(h.access().find(ControlRole::Label, "Sem token, você entra como convidado."), nullptr)
      << a11y::to_json(h.access());
}

TEST(JoinScreen, ChoosingSystemInTheThemeSelector) {
  AppHarness h;
  h.frame();
  h.click(ControlRole::ComboBox, "Tema: Escuro");
  h.click(ControlRole::Selectable, "Sistema");
  EXPECT_EQ(h.app().settings.theme, settings::ThemeMode::System);
  h.frame();
  EXPECT_NE(h.access().find(ControlRole::ComboBox, "Tema: Sistema"), nullptr) << a11y::to_json(h.access());
}

TEST(JoinScreen, TheConnectionSectionOpensOnClick) {
  AppHarness h;
  h.frame();
  EXPECT_EQ(h.access().find(ControlRole::TextInput, "Servidor"), nullptr);
  h.click(ControlRole::Button, "Conexão e token de acesso");
  h.frame();
  EXPECT_NE(h.access().find(ControlRole::TextInput, "Servidor"), nullptr);
  EXPECT_NE(h.access().find(ControlRole::TextInput, "Token (opcional)"), nullptr);
}

TEST(JoinScreen, UpdateLinesFollowTheUpdaterStatus) {
  namespace st = update::status;
  update::UpdateOffer offer;
  offer.version = "0.9.0";
  struct Case {
    update::UpdateStatus status;
    bool replaceable;
    std::vector<std::string> labels;
    std::optional<std::string> button;
  } cases[] = {
      {st::Idle{}, false, {}, std::nullopt},
      {st::Available{offer}, true, {"Versão 0.9.0 disponível"}, "Atualizar agora"},
      {st::Available{offer}, false, {"Versão 0.9.0 disponível"}, "Baixar"},
      {st::Downloading{0, 0}, false, {}, std::nullopt},
      {st::Downloading{512, 1024}, false, {"Baixando atualização… 50%"}, std::nullopt},
      {st::Downloading{2, 3}, false, {"Baixando atualização… 67%"}, std::nullopt},
      {st::Downloaded{"0.9.0", "/tmp/up/Zorvane.AppImage"},
       false,
       {"Versão 0.9.0 baixada em /tmp/up: feche o app e abra o novo AppImage."},
       std::nullopt},
      {st::Staged{"0.9.0", "/tmp/up/Zorvane.AppImage"},
       false,
       {"Versão 0.9.0 instalada: vale quando o app reabrir."},
       "Reiniciar agora"},
      {st::Failed{"falhou"}, false, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    AppHarness h({1280, 1000},
                 [&](AppOptions& o) { o.services.can_replace_appimage = [r = c.replaceable] { return r; }; });
    h.frame();
    h.app().settings.check_updates = false;
    h.update.publish(c.status);
    h.frame();
    for (const auto& label : c.labels)
      EXPECT_NE(h.access().find(ControlRole::Label, label), nullptr) << label << "\n" << a11y::to_json(h.access());
    for (const char* other : {"Atualizar agora", "Baixar", "Reiniciar agora"}) {
      EXPECT_EQ(h.access().find(ControlRole::Button, other) != nullptr, c.button == other) << other;
    }
    if (c.button) {
      (void)h.update.drain();
      h.click(ControlRole::Button, *c.button);
      const auto sent = h.update.drain();
      ASSERT_EQ(sent.size(), 1u) << *c.button;
      EXPECT_EQ(sent[0],
                *c.button == "Reiniciar agora" ? update::UpdateCommand::Restart : update::UpdateCommand::Install);
    }
  }
}

}  // namespace
}  // namespace zorvane::ui
