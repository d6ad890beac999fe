// The presence worker against a Discord IPC stand-in in a private runtime folder, on virtual time.
#include "app/desktop/presence.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "app/runtime/logging.hpp"
#include "app/runtime/test_env.hpp"
#include "tests/support/discord_ipc_stub.hpp"
#include "tests/support/log_capture.hpp"

using zorvane::test::LogCapture;

namespace zorvane::presence {
namespace {

using namespace std::chrono_literals;
using runtime::testing::TempDir;

template <class F>
bool eventually(F done, std::chrono::seconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  return done();
}

PresenceState watched_by(std::uint64_t n) {
  PresenceState s;
  s.transmitting = true;
  s.watchers = n;
  s.members = n + 1;
  s.room_url = "https://example.invalid/r/c1";
  s.since = 1'700'000'000;
  return s;
}

// The worker on its own thread; each `update` returns once the worker has taken it.
class Presence : public ::testing::Test {
 protected:
  void SetUp() override { ::chmod(runtime_.path().c_str(), 0700); }
  void start() {
    auto [sender, receiver] = runtime::bounded<PresenceUpdate>(1);
    sender_ = std::move(sender);
    options_.clock = &clock_;
    options_.app_id = "1234";
    options_.ipc.io_timeout = 5s;
    options_.runtime_dir = runtime_.path().string();
    worker_ = std::thread([r = std::move(receiver), this]() mutable { run(std::move(r), options_); });
  }
  void TearDown() override { stop(); }
  void stop() {
    sender_ = {};
    if (worker_.joinable()) worker_.join();
  }
  // Sent twice through a queue of one place: when the second send returns, the first has been taken.
  void update(const PresenceUpdate& u) {
    ASSERT_TRUE(sender_.send(u));
    ASSERT_TRUE(sender_.send(u));
  }
  // Lets the worker act on the present time before the clock moves on.
  static void settle() { std::this_thread::sleep_for(200ms); }

  std::filesystem::path socket(int n = 0) const { return runtime_.path() / fmt::format("discord-ipc-{}", n); }

  TempDir runtime_;
  runtime::ManualClock clock_;
  WorkerOptions options_;
  runtime::Sender<PresenceUpdate> sender_;
  std::thread worker_;
};

TEST_F(Presence, BurstSendsOneCommandPerFifteenSecondsWithTheNewestState) {
  test::DiscordIpcStub discord(socket(), clock_);
  start();
  update(watched_by(1));
  ASSERT_TRUE(eventually([&] { return discord.commands().size() == 1; }));
  const auto t0 = clock_.now();
  ASSERT_EQ(discord.handshakes().size(), 1u);
  EXPECT_EQ(discord.handshakes()[0], (nlohmann::json{{"v", 1}, {"client_id", "1234"}}));
  auto first = discord.commands()[0].body;
  EXPECT_EQ(first["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(first["args"]["pid"], ::getpid());
  EXPECT_EQ(first["args"]["activity"]["details"], "Transmitindo a tela");
  EXPECT_EQ(first["args"]["activity"]["state"], "1 assistindo");
  EXPECT_EQ(first["args"]["activity"]["timestamps"]["start"], 1'700'000'000);
  EXPECT_EQ(first["args"]["activity"]["buttons"][0]["url"], "https://example.invalid/r/c1");

  update(watched_by(2));
  update(watched_by(3));
  clock_.advance(14s);
  settle();
  EXPECT_EQ(discord.commands().size(), 1u) << "a second command within 15 s";
  clock_.advance(1s);
  ASSERT_TRUE(eventually([&] { return discord.commands().size() == 2; }));
  auto second = discord.commands()[1];
  EXPECT_EQ(second.body["args"]["activity"]["state"], "3 assistindo");
  EXPECT_EQ(second.at - t0, 15s);
  EXPECT_NE(second.body["nonce"], first["nonce"]);
  settle();
  EXPECT_EQ(discord.commands().size(), 2u);
}

TEST_F(Presence, UnchangedStateIsRefreshedEverySixtySeconds) {
  test::DiscordIpcStub discord(socket(), clock_);
  start();
  update(watched_by(1));
  ASSERT_TRUE(eventually([&] { return discord.commands().size() == 1; }));
  update(watched_by(1));
  clock_.advance(59s);
  settle();
  EXPECT_EQ(discord.commands().size(), 1u);
  clock_.advance(1s);
  ASSERT_TRUE(eventually([&] { return discord.commands().size() == 2; }));
  EXPECT_EQ(discord.commands()[1].body["args"]["activity"], discord.commands()[0].body["args"]["activity"]);
}

TEST_F(Presence, EmptyClearsOnceThenIdles) {
  test::DiscordIpcStub discord(socket(), clock_);
  start();
  update(watched_by(1));
  ASSERT_TRUE(eventually([&] { return discord.commands().size() == 1; }));
  update(std::nullopt);
  clock_.advance(15s);
  ASSERT_TRUE(eventually([&] { return discord.commands().size() == 2; }));
  EXPECT_TRUE(discord.commands()[1].body["args"]["activity"].is_null());
  for (int i = 0; i < 5; ++i) {
    clock_.advance(60s);
    settle();
  }
  EXPECT_EQ(discord.commands().size(), 2u) << "a cleared activity is not sent again";
  stop();
  EXPECT_TRUE(eventually([&] { return discord.closed_by_client(); }));
}

TEST_F(Presence, AbsentDiscordIsTriedEveryThirtySecondsWithOneDebugLineEach) {
  LogCapture log(runtime::logger("zorvane_app::presence"), {.level = spdlog::level::trace});
  start();
  update(watched_by(1));
  ASSERT_TRUE(eventually([&] { return log.count("Discord não está aberto") == 1; }));
  clock_.advance(29s);
  settle();
  EXPECT_EQ(log.count("Discord não está aberto"), 1u);
  clock_.advance(1s);
  ASSERT_TRUE(eventually([&] { return log.count("Discord não está aberto") == 2; }));

  // Discord starts: the next attempt finds it.
  test::DiscordIpcStub discord(socket(), clock_);
  clock_.advance(30s);
  ASSERT_TRUE(eventually([&] { return discord.commands().size() == 1; }));
  stop();
}

TEST_F(Presence, ADroppedConnectionIsMadeAgain) {
  test::DiscordIpcStub discord(socket(), clock_, {.refuse = false, .close_after = 1, .reply_delay = 0ms});
  start();
  update(watched_by(1));
  ASSERT_TRUE(eventually([&] { return discord.commands().size() == 1; }));
  update(watched_by(2));
  clock_.advance(15s);  // the send finds the connection gone
  settle();
  clock_.advance(30s);  // the reconnection
  settle();
  clock_.advance(15s);
  ASSERT_TRUE(eventually([&] { return discord.commands().size() >= 2; }));
  EXPECT_EQ(discord.connections(), 2);
  EXPECT_EQ(discord.commands().back().body["args"]["activity"]["state"], "2 assistindo");
}

TEST_F(Presence, ARefusalIsLoggedAndTheWorkerCarriesOn) {
  LogCapture log(runtime::logger("zorvane_app::presence"), {.level = spdlog::level::trace});
  test::DiscordIpcStub discord(socket(), clock_, {.refuse = true, .close_after = std::nullopt, .reply_delay = 0ms});
  start();
  update(watched_by(1));
  ASSERT_TRUE(eventually([&] { return log.saw("presença do Discord recusada"); }));
  update(watched_by(2));
  clock_.advance(15s);
  ASSERT_TRUE(eventually([&] { return discord.commands().size() == 2; }));
  EXPECT_EQ(discord.connections(), 1);
}

TEST_F(Presence, ASlowAnswerTimesOutAsAnIoError) {
  test::DiscordIpcStub discord(socket(), clock_, {.refuse = false, .close_after = std::nullopt, .reply_delay = 3s});
  options_.ipc.io_timeout = 500ms;
  auto [sender, receiver] = runtime::bounded<PresenceUpdate>(1);
  auto client = discord::IpcClient::connect("1234", runtime_.path().string(), {500ms});
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->set_activity(nlohmann::json::object()));
  auto reply = client->read_reply();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, discord::IpcError::Kind::Io);
}

TEST_F(Presence, UnreachableIsToldApartFromOtherFailures) {
  auto none = discord::IpcClient::connect("1234", runtime_.path().string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, discord::IpcError::Kind::Unreachable);
  EXPECT_TRUE(discord::socket_candidates(std::nullopt).empty()) << "no fallback to a shared folder";
  EXPECT_TRUE(discord::socket_candidates("").empty()) << "no fallback to a shared folder";
  // A listener that accepts and closes at once is a failure of another kind.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  std::thread closer([fd] { ::close(::accept(fd, nullptr, nullptr)); });
  auto closed = discord::IpcClient::connect("1234", runtime_.path().string(), {2s});
  closer.join();
  ::close(fd);
  ASSERT_FALSE(closed);
  EXPECT_NE(closed.error().kind, discord::IpcError::Kind::Unreachable);
}

// A socket another user listens on gets nothing; the next one, the user's own, is used.
TEST_F(Presence, AnotherUsersSocketIsNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another uid";
  ::chmod(runtime_.path().c_str(), 0777);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t other = ::fork();
  if (other == 0) {
    ::close(report[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket(0).c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(4);
    (void)::write(report[1], "L", 1);
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      char buf[64];
      if (c >= 0 && ::read(c, buf, sizeof buf) > 0) (void)::write(report[1], "X", 1);
      if (c >= 0) ::close(c);
    }
  }
  ::close(report[1]);
  char ready = 0;
  ASSERT_EQ(::read(report[0], &ready, 1), 1);
  test::DiscordIpcStub discord(socket(1), clock_);
  start();
  update(watched_by(1));
  ASSERT_TRUE(eventually([&] { return discord.commands().size() == 1; }));
  stop();
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  char got = 0;
  EXPECT_EQ(::read(report[0], &got, 1), 0) << "the other user's listener received bytes";
  ::close(report[0]);
}

}  // namespace
}  // namespace zorvane::presence
