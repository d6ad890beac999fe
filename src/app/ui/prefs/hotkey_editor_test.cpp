// The hotkey editor against the real key-grab manager on its own Xvfb server, with a second client that holds a
// combination first; and the cases without a manager or with the back end off.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "app/ui/desktop_services.hpp"
#include "app/ui/prefs/prefs.hpp"
#include "app/ui/prefs/prefs_test_support.hpp"
#include "tests/support/xvfb_desktop.hpp"

namespace zorvane::ui::prefs {
namespace {

using test::AppHarness;

constexpr std::string_view kWayland =
    "Atalhos globais indisponíveis no Wayland: use uma sessão X11 ou os botões do app.";

// Another program on the same display that holds Ctrl+Alt+Shift+`sym` before this one asks for it.
class OtherClient {
 public:
  OtherClient() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    symbols_ = xcb_key_symbols_alloc(c_);
  }
  ~OtherClient() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(c_);
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;
  void grab(xcb_keysym_t sym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, sym);
    const xcb_keycode_t code = codes != nullptr ? codes[0] : 0;
    std::free(codes);
    for (int locks : {0, int{XCB_MOD_MASK_LOCK}, int{XCB_MOD_MASK_2}, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2})
      xcb_grab_key(c_, 1, root_,
                   XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | static_cast<std::uint16_t>(locks), code,
                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
};

class HotkeyEditor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* display = std::getenv("DISPLAY");
    saved_display_ = display != nullptr ? std::optional<std::string>(display) : std::nullopt;
    desktop_ = new zorvane::test::XvfbDesktop(640, 480, {}, false);
  }
  // The server set DISPLAY for the whole process; later suites in it must not see this server.
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
    if (saved_display_) {
      ::setenv("DISPLAY", saved_display_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  void SetUp() override { ASSERT_TRUE(desktop_->ready()) << "Xvfb must start"; }

  // The window with the real hotkey manager, the preferences open at "Transmitir".
  std::unique_ptr<AppHarness> open_real() {
    return open([](AppOptions& o) {
      const auto real = desktop_services(runtime::desktop_env_from_environment(), {});
      o.services.hotkeys_backend_enabled = [] { return true; };
      o.services.hotkeys_start = real.hotkeys_start;
      o.services.hotkeys_sanitize = real.hotkeys_sanitize;
    });
  }
  std::unique_ptr<AppHarness> open(std::function<void(AppOptions&)> tweak) {
    auto h = std::make_unique<AppHarness>(renderer::Extent{1280, 900}, std::move(tweak));
    h->app().prefs_window.open = true;
    h->app().prefs_window.section = 3;
    h->frame();
    return h;
  }
  std::size_t count(AppHarness& h, std::string_view label) {
    std::size_t n = 0;
    for (const auto& node : h.access().nodes)
      n += node.description.role == ControlRole::Label && node.description.label == label ? 1 : 0;
    return n;
  }

  static zorvane::test::XvfbDesktop* desktop_;
  static std::optional<std::string> saved_display_;
};

zorvane::test::XvfbDesktop* HotkeyEditor::desktop_ = nullptr;
std::optional<std::string> HotkeyEditor::saved_display_;

TEST_F(HotkeyEditor, ApplyTrimsStoresAndToasts) {
  auto h = open_real();
  test::click_in_row(*h, "Atalho do clipe", ControlRole::Button, "Alterar");
  ASSERT_EQ(h->app().prefs_window.hotkey_editing, 0);
  EXPECT_NE(h->access().find(ControlRole::TextInput, "Atalho do clipe"), nullptr);
  EXPECT_EQ(h->app().hotkey_entries[0], "Ctrl+Alt+Shift+F10");
  h->app().hotkey_entries[0] = "  Ctrl+Alt+Shift+F6  ";
  h->frame();
  test::click_in_row(*h, "Atalho do clipe", ControlRole::Button, "Aplicar");
  EXPECT_EQ(h->app().settings.clip_hotkey_own, "Ctrl+Alt+Shift+F6");
  EXPECT_FALSE(h->app().prefs_window.hotkey_editing);
  ASSERT_FALSE(h->app().toasts.empty());
  EXPECT_EQ(h->app().toasts.back().text, "Atalho do clipe aplicado");
  EXPECT_NE(h->access().find(ControlRole::Label, "Ctrl+Alt+Shift+F6"), nullptr);
}

TEST_F(HotkeyEditor, ATakenCombinationLeavesItsMessageUnderBothRowsAndKeepsTheSetting) {
  OtherClient other;
  other.grab(0xffc2);  // F5
  auto h = open_real();
  // A search that shows both rows of the clip slot.
  h->app().prefs_window.query = "clipe";
  h->frame();
  test::click_in_row(*h, "Atalho do clipe", ControlRole::Button, "Alterar");
  h->app().hotkey_entries[0] = "Ctrl+Alt+Shift+F5";
  h->frame();
  test::click_in_row(*h, "Atalho do clipe", ControlRole::Button, "Aplicar");
  EXPECT_EQ(h->app().settings.clip_hotkey_own, "Ctrl+Alt+Shift+F10");
  ASSERT_TRUE(h->app().hotkey_status[0]);
  EXPECT_EQ(h->app().prefs_window.hotkey_editing, 0);
  EXPECT_EQ(count(*h, *h->app().hotkey_status[0]), 2u) << *h->app().hotkey_status[0];
  EXPECT_EQ(count(*h, "Atalho do clipe aplicado"), 0u);
  // Both rows show the same field.
  std::size_t fields = 0;
  for (const auto& n : h->access().nodes)
    fields += n.description.role == ControlRole::TextInput && (n.description.label == "Atalho do clipe" ||
                                                               n.description.label == "Salvar clipe da sua transmissão")
                  ? 1
                  : 0;
  EXPECT_EQ(fields, 2u);
}

TEST_F(HotkeyEditor, WithoutAManagerApplyExplainsAndKeepsTheSetting) {
  auto h = open([](AppOptions& o) { o.services.hotkeys_backend_enabled = [] { return true; }; });
  h->app().toasts.clear();
  h->click(ControlRole::Selectable, "Controle remoto");
  test::click_in_row(*h, "Atalho de pânico", ControlRole::Button, "Alterar");
  h->app().hotkey_entries[1] = "Ctrl+Alt+Shift+F4";
  h->frame();
  test::click_in_row(*h, "Atalho de pânico", ControlRole::Button, "Aplicar");
  EXPECT_EQ(h->app().settings.panic_hotkey, "Ctrl+Alt+Shift+F12");
  EXPECT_EQ(h->app().hotkey_status[1], "Atalhos globais indisponíveis neste computador");
  EXPECT_EQ(count(*h, "Atalhos globais indisponíveis neste computador"), 1u);
  EXPECT_TRUE(h->app().toasts.empty());
}

TEST_F(HotkeyEditor, WithTheBackEndOffEveryHotkeyRowShowsTheWaylandNote) {
  auto h = open([](AppOptions& o) { o.services.hotkeys_backend_enabled = [] { return false; }; });
  // "Transmitir" holds two editable rows, "Atalhos" three.
  EXPECT_EQ(count(*h, kWayland), 2u);
  h->click(ControlRole::Selectable, "Atalhos");
  EXPECT_EQ(count(*h, kWayland), 3u);
  EXPECT_NE(h->access().find(ControlRole::Label, "F"), nullptr);
  EXPECT_NE(h->access().find(ControlRole::Label, "Ctrl+Alt+Shift+F11"), nullptr);
}

TEST_F(HotkeyEditor, AlterarOnAnotherSlotEndsTheFirstWithoutApplying) {
  auto h = open_real();
  test::click_in_row(*h, "Atalho do clipe", ControlRole::Button, "Alterar");
  h->app().hotkey_entries[0] = "Ctrl+Alt+Shift+F3";
  h->frame();
  test::click_in_row(*h, "Atalho para trocar de monitor", ControlRole::Button, "Alterar");
  EXPECT_EQ(h->app().prefs_window.hotkey_editing, 2);
  EXPECT_EQ(h->app().hotkey_entries[2], "Ctrl+Alt+Shift+F7");
  EXPECT_EQ(h->app().settings.clip_hotkey_own, "Ctrl+Alt+Shift+F10");
  EXPECT_EQ(h->access().find(ControlRole::TextInput, "Atalho do clipe"), nullptr);
  EXPECT_NE(h->access().find(ControlRole::TextInput, "Atalho para trocar de monitor"), nullptr);
  EXPECT_NE(h->access().find(ControlRole::Label, "Ctrl+Alt+Shift+F10"), nullptr);
  // Cancelar leaves the setting and the next Alterar starts from it.
  test::click_in_row(*h, "Atalho para trocar de monitor", ControlRole::Button, "Cancelar");
  EXPECT_FALSE(h->app().prefs_window.hotkey_editing);
  EXPECT_EQ(h->app().settings.monitor_hotkey, "Ctrl+Alt+Shift+F7");
}

TEST_F(HotkeyEditor, ClosingWhileEditingShowsTheKeyCapsOnReopening) {
  auto h = open_real();
  test::click_in_row(*h, "Atalho do clipe", ControlRole::Button, "Alterar");
  ASSERT_EQ(h->app().prefs_window.hotkey_editing, 0);
  h->click(ControlRole::Button, "Fechar");
  EXPECT_FALSE(h->app().prefs_window.open);
  EXPECT_FALSE(h->app().prefs_window.hotkey_editing);
  h->app().prefs_window.open = true;
  h->frame();
  EXPECT_EQ(h->access().find(ControlRole::TextInput, "Atalho do clipe"), nullptr);
  EXPECT_NE(h->access().find(ControlRole::Label, "Ctrl+Alt+Shift+F10"), nullptr);
  EXPECT_EQ(h->app().settings.clip_hotkey_own, "Ctrl+Alt+Shift+F10");
}

}  // namespace
}  // namespace zorvane::ui::prefs
