#pragma once
// Test code for the preferences window: finding a row's control next to its title, and a private home with
// its own configuration and data folders and a stand-in AppImage.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "app/runtime/desktop_env.hpp"
#include "app/ui/test_support.hpp"

namespace zorvane::ui::test {

// The control of `role` and `label` ("" for a switch) in the row whose title is `title`: the nearest one on the
// title's line or below it.
inline const AccessNode* in_row(const AccessFrame& frame, const AccessNode& title, ControlRole role,
                                std::string_view label) {
  const AccessNode* best = nullptr;
  // Only controls inside the preferences window: the screen under it may show the same texts.
  const AccessNode* window = frame.find(ControlRole::Window, "Preferências");
  for (const auto& n : frame.nodes) {
    if (n.description.role != role || n.description.label.value_or("") != label) continue;
    if (window != nullptr &&
        (n.min.x < window->min.x || n.max.x > window->max.x || n.min.y < window->min.y || n.max.y > window->max.y))
      continue;
    if (n.centre().y < title.min.y || n.max.x < title.min.x) continue;
    if (best == nullptr || n.centre().y - title.min.y < best->centre().y - title.min.y) best = &n;
  }
  return best;
}

inline void click_in_row(AppHarness& h, std::string_view title, ControlRole role, std::string_view label) {
  // A control placed from the right edge takes the size it measured one frame earlier.
  h.window().frame();
  const auto* t = h.access().find(ControlRole::Label, title);
  ASSERT_NE(t, nullptr) << "no row \"" << title << "\" in\n" << a11y::to_json(h.access());
  const auto* c = in_row(h.access(), *t, role, label);
  ASSERT_NE(c, nullptr) << "no control in row \"" << title << "\"";
  h.window().click(c->centre());
  h.frame();
}

// Sets variables for its lifetime and puts the old values back.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh home with configuration and data folders, and a regular file as the running AppImage.
struct TempEnv {
  explicit TempEnv(std::string_view appimage_name = "Zorvane.AppImage") {
    root =
        std::filesystem::path(::testing::TempDir()) / ("prefs-env-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "bin");
    appimage = root / "bin" / appimage_name;
    std::ofstream(appimage) << "appimage";
    env.set("HOME", (root / "home").string());
    env.set("XDG_CONFIG_HOME", (root / "config").string());
    env.set("XDG_DATA_HOME", (root / "data").string());
    env.set("XDG_STATE_HOME", (root / "state").string());
    env.set("APPIMAGE", appimage.string());
  }
  ~TempEnv() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  // The record a start would read from these variables now.
  runtime::DesktopEnv desktop() const { return runtime::desktop_env_from_environment(); }

  ScopedEnv env;
  std::filesystem::path root;
  std::filesystem::path appimage;
};

}  // namespace zorvane::ui::test
