#include "app/ui/theme/system_theme.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/framework/context.hpp"

extern char** environ;

namespace zorvane::theme {
namespace {

using namespace std::chrono_literals;

// A child with a pipe to its standard input and one from its standard output.
class Piped {
 public:
  explicit Piped(std::vector<std::string> args) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Piped() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string line(std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string seen;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return seen;
      seen.push_back(c);
    }
    return seen;
  }
  void send(const std::string& text) { (void)!::write(in_, text.data(), text.size()); }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

template <class P>
bool wait_until(P pred) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(SystemTheme, ColourSchemeValues) {
  EXPECT_EQ(dark_from_color_scheme(1), true);
  EXPECT_EQ(dark_from_color_scheme(2), false);
  EXPECT_EQ(dark_from_color_scheme(0), std::nullopt);
  EXPECT_EQ(dark_from_color_scheme(7), std::nullopt);
}

class PortalBus : public ::testing::Test {
 protected:
  void start(const std::string& scheme) {
    bus_ = std::make_unique<Piped>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const auto address = bus_->line();
    ASSERT_FALSE(address.empty());
    // The mock finds the bus in its environment; the watcher is handed it as the program hands it over.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    address_ = address;
    mock_ = std::make_unique<Piped>(std::vector<std::string>{"/usr/bin/python3", ZORVANE_SETTINGS_PORTAL_MOCK, scheme});
    ASSERT_EQ(mock_->line(), "ready");
  }
  std::unique_ptr<Piped> bus_;
  std::unique_ptr<Piped> mock_;
  std::string address_;
};

TEST_F(PortalBus, SystemFollowsThePortal) {
  start("2");
  std::atomic<int> changes{0};
  auto theme = SystemTheme::start([&] { ++changes; }, address_);
  ASSERT_TRUE(wait_until([&] { return theme->dark() == false; }));
  ui::framework::Context ctx;
  ctx.theme_preference = ui::framework::ThemePreference::System;
  ctx.system_dark = theme->dark();
  EXPECT_FALSE(ctx.dark_theme());
  mock_->send("1\n");
  ASSERT_TRUE(wait_until([&] { return theme->dark() == true; }));
  ctx.system_dark = theme->dark();
  EXPECT_TRUE(ctx.dark_theme());
  EXPECT_GE(changes.load(), 2);
}

TEST_F(PortalBus, NoAnswerIsDark) {
  start("none");
  auto theme = SystemTheme::start({}, address_);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(theme->dark(), std::nullopt);
  ui::framework::Context ctx;
  ctx.theme_preference = ui::framework::ThemePreference::System;
  ctx.system_dark = theme->dark();
  EXPECT_TRUE(ctx.dark_theme());
}

}  // namespace
}  // namespace zorvane::theme
