#include "app/desktop/accelerator.hpp"

#include <gtest/gtest.h>

#include "app/desktop/hotkeys.hpp"

namespace zorvane::hotkeys {
namespace {

TEST(Accelerator, ParsesModifierWordsAndOneKey) {
  struct Row {
    std::string_view text;
    std::uint8_t modifiers;
    std::string_view code;
    std::uint32_t keysym;
  };
  const Row rows[] = {
      {"Ctrl+Alt+Shift+F10", kControl | kAlt | kShift, "F10", 0xffc7},
      {" control + option + a ", kControl | kAlt, "KeyA", 'a'},
      {"CmdOrCtrl+KeyZ", kControl, "KeyZ", 'z'},
      {"Super+Digit1", kMeta, "Digit1", '1'},
      {"Meta+7", kMeta, "Digit7", '7'},
      {"Shift+ArrowUp", kShift, "ArrowUp", 0xff52},
      {"f12", 0, "F12", 0xffc9},
  };
  for (const auto& row : rows) {
    auto a = parse_accelerator(row.text);
    ASSERT_TRUE(a) << row.text << ": " << a.error();
    EXPECT_EQ(a->modifiers, row.modifiers) << row.text;
    ASSERT_NE(a->key, nullptr);
    EXPECT_EQ(a->key->code, row.code) << row.text;
    EXPECT_EQ(a->key->keysym, row.keysym) << row.text;
    EXPECT_NE(a->id(), 0u);
  }
  EXPECT_EQ(parse_accelerator("Ctrl+Alt+F1")->id(), parse_accelerator("alt+ctrl+f1")->id());
  EXPECT_NE(parse_accelerator("Ctrl+F1")->id(), parse_accelerator("Alt+F1")->id());
  for (std::string_view bad : {"", "Ctrl+", "Ctrl+Alt", "F1+F2", "Ctrl+NoSuchKey", "Hyper+A", "Ctrl++A"})
    EXPECT_FALSE(parse_accelerator(bad)) << bad;
}

TEST(Hotkeys, TerminalSwitchesAreNeverTaken) {
  struct Row {
    std::string_view text;
    bool terminal;
  };
  const Row rows[] = {{"Ctrl+Alt+F1", true},        {"alt+ctrl+f12", true},       {"Ctrl+Alt+F02", true},
                      {"Ctrl+Alt+Shift+F1", false}, {"Ctrl+Alt+Super+F3", false}, {"Ctrl+F1", false},
                      {"Ctrl+Alt+F13", false},      {"Ctrl+Alt+KeyF", false}};
  for (const auto& row : rows)
    EXPECT_EQ(is_terminal_switch(row.text), row.terminal) << row.text;
  EXPECT_EQ(sanitize("Ctrl+Alt+F2", kDefaultTexts[0]), kDefaultTexts[0]);
  EXPECT_EQ(sanitize("Ctrl+Alt+Shift+F2", kDefaultTexts[0]), "Ctrl+Alt+Shift+F2");
}

TEST(Hotkeys, BackendChoice) {
  struct Row {
    const char* choice;
    const char* display;
    const char* wayland;
    bool on;
  };
  const Row rows[] = {{nullptr, ":1", nullptr, true},   {nullptr, ":1", "wayland-0", false},
                      {"x11", ":1", "wayland-0", true}, {"off", ":1", nullptr, false},
                      {nullptr, "", nullptr, false},    {"x11", nullptr, nullptr, false},
                      {nullptr, ":1", "", true}};
  auto variable = [](const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; };
  for (const auto& row : rows) {
    runtime::DesktopEnv env;
    env.hotkeys = variable(row.choice);
    env.display = variable(row.display);
    env.wayland_display = variable(row.wayland);
    EXPECT_EQ(backend_enabled(env), row.on)
        << (row.choice ? row.choice : "-") << " " << (row.display ? row.display : "-") << " "
        << (row.wayland ? row.wayland : "-");
  }
}

}  // namespace
}  // namespace zorvane::hotkeys
