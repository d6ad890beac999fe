#include "app/cli/single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/runtime/unique_fd.hpp"

namespace zorvane::cli {
namespace {

using runtime::UniqueFd;

TEST(SocketName, FollowsTheRuntimeFolder) {
  EXPECT_EQ(socket_name_for(nullptr), "zorvane-app.sock");
  EXPECT_EQ(socket_name_for(""), "zorvane-app.sock");
  EXPECT_EQ(socket_name_for("\xff\xfe"), "zorvane-app.sock");
  EXPECT_EQ(socket_name_for("/run/user/1000"), "zorvane-app.sock.582803ab30ff569d");
  EXPECT_EQ(socket_name_for("a"), "zorvane-app.sock.af63dc4c8601ec8c");
  EXPECT_NE(socket_name_for("/run/user/1000"), socket_name_for("/run/user/1001"));
}

TEST(PendingLinkStore, LastWriterWinsAndRepaintsOnlyWithAContext) {
  PendingLink pending;
  ui::store_pending_link(pending, "zorvane://join?a");
  ui::store_pending_link(pending, "show");
  int repaints = 0;
  pending.set_context([&] { ++repaints; });
  ui::store_pending_link(pending, "zorvane://join?b");
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(pending.link.take(), "zorvane://join?b");
  EXPECT_EQ(pending.link.take(), std::nullopt);
}

TEST(PendingLinkStore, RepaintRunsWithTheSlotFree) {
  // The repaint may make the UI take the link at once; that must not deadlock.
  PendingLink pending;
  std::optional<std::string> seen;
  pending.set_context([&] { seen = pending.link.take(); });
  ui::store_pending_link(pending, "show");
  EXPECT_EQ(seen, "show");
}

// A fresh abstract name per test, so tests never meet a running program or each other.
std::string test_name() {
  static std::atomic<int> n{0};
  return fmt::format("zorvane-app.sock.test-{}-{}", getpid(), n++);
}

UniqueFd connect_to(const std::string& name) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return UniqueFd();
  timeval tv{10, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends raw bytes as another client would and returns everything the listener answers until it closes.
std::string send_request(const std::string& name, std::string_view request) {
  UniqueFd fd = connect_to(name);
  EXPECT_TRUE(fd.valid());
  while (!request.empty()) {
    ssize_t n = ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    request.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd.get(), SHUT_WR);
  std::string reply;
  char buf[64];
  for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;)
    reply.append(buf, static_cast<std::size_t>(n));
  return reply;
}

class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    auto outcome = single_instance_on(name, std::nullopt, pending);
    ASSERT_TRUE(outcome.has_value()) << fmt::format("{}", outcome.error());
    ASSERT_TRUE(std::holds_alternative<Listening>(*outcome));
    std::get<Listening>(*outcome).thread.detach();
  }

  std::string name = test_name();
  std::shared_ptr<PendingLink> pending = std::make_shared<PendingLink>();
};

TEST_F(Listener, SecondStartForwardsItsLink) {
  std::string link = "zorvane://join?server=h&room=r1";
  auto outcome = single_instance_on(name, link, std::make_shared<PendingLink>());
  ASSERT_TRUE(outcome.has_value()) << fmt::format("{}", outcome.error());
  EXPECT_TRUE(std::holds_alternative<Forwarded>(*outcome));
  EXPECT_EQ(pending->link.take(), link);
}

TEST_F(Listener, SecondStartWithoutLinkSendsShow) {
  auto outcome = single_instance_on(name, std::nullopt, std::make_shared<PendingLink>());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(std::holds_alternative<Forwarded>(*outcome));
  EXPECT_EQ(pending->link.take(), "show");
}

TEST_F(Listener, TwoForwardsLeaveTheSecond) {
  ASSERT_TRUE(single_instance_on(name, "zorvane://a", std::make_shared<PendingLink>()).has_value());
  ASSERT_TRUE(single_instance_on(name, "zorvane://b", std::make_shared<PendingLink>()).has_value());
  EXPECT_EQ(pending->link.take(), "zorvane://b");
}

TEST_F(Listener, RepaintsTheRegisteredContext) {
  std::atomic<int> repaints{0};
  pending->set_context([&] { ++repaints; });
  EXPECT_EQ(send_request(name, "show\n"), "ok\n");
  EXPECT_EQ(repaints.load(), 1);
}

struct RequestCase {
  const char* name;
  std::string request;
  std::string reply;
  std::optional<std::string> stored;
};

class ListenerRequests : public Listener, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ListenerRequests, AnswerAndStore) {
  EXPECT_EQ(send_request(name, GetParam().request), GetParam().reply);
  EXPECT_EQ(pending->link.take(), GetParam().stored);
  // The listener goes on serving after every kind of request.
  EXPECT_EQ(send_request(name, "show\n"), "ok\n");
  EXPECT_EQ(pending->link.take(), "show");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ListenerRequests,
    ::testing::Values(RequestCase{"crlf_and_spaces_trimmed", "  zorvane://join?x \r\n", "ok\n", "zorvane://join?x"},
                      RequestCase{"no_line_feed_reads_to_end", "zorvane://join?y", "ok\n", "zorvane://join?y"},
                      RequestCase{"only_first_line", "zorvane://one\nzorvane://two\n", "ok\n", "zorvane://one"},
                      RequestCase{"empty_line_answered", "\n", "ok\n", std::nullopt},
                      RequestCase{"white_space_line_answered", " \t\r\n", "ok\n", std::nullopt},
                      RequestCase{"not_utf8_refused", "zorvane://\xff\xfe\n", "", std::nullopt},
                      RequestCase{"longest_line_taken", std::string(kMaxRequestLine - 1, 'a') + "\n", "ok\n",
                                  std::string(kMaxRequestLine - 1, 'a')},
                      RequestCase{"over_long_line_cut_off", std::string(kMaxRequestLine, 'a') + "\n", "", std::nullopt},
                      RequestCase{"endless_line_cut_off", std::string(200000, 'a'), "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Listener, SilentClientDoesNotBlockTheNext) {
  UniqueFd silent = connect_to(name);
  ASSERT_TRUE(silent.valid());
  auto outcome = single_instance_on(name, "zorvane://after-silence", std::make_shared<PendingLink>());
  ASSERT_TRUE(outcome.has_value()) << fmt::format("{}", outcome.error());
  EXPECT_EQ(pending->link.take(), "zorvane://after-silence");
  char c;
  EXPECT_EQ(::recv(silent.get(), &c, 1, 0), 0) << "the silent client is dropped without a reply";
}

// Runs a small Python program as the unprivileged user "nobody"; its standard output is returned.
std::optional<std::string> run_as_nobody(const std::string& program) {
  if (geteuid() != 0) return std::nullopt;
  std::string cmd = "setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c '" + program + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

TEST_F(Listener, RefusesAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  // The listener may close before the request is even written; either way nothing may come back.
  auto out = run_as_nobody(
      "import socket\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "s.settimeout(10)\n"
      "s.connect(\"\\0" +
      name +
      "\")\n"
      "try:\n"
      "    s.sendall(b\"zorvane://join?from-nobody\\n\")\n"
      "    print(repr(s.recv(16)))\n"
      "except (BrokenPipeError, ConnectionResetError):\n"
      "    print(repr(b\"\"))\n");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "b''\n");
  EXPECT_EQ(pending->link.take(), std::nullopt);
}

TEST(SingleInstance, DoesNotHandTheLinkToAnotherUsersListener) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  std::string name = test_name();
  // The stand-in listener of another user records whatever reaches it and answers "ok".
  std::string program =
      "import socket, sys; s = socket.socket(socket.AF_UNIX); s.bind(\"\\0" + name +
      "\"); s.listen(); print(\"ready\", flush=True); c, _ = s.accept(); c.settimeout(10); data = c.recv(4096); "
      "print(repr(data), flush=True)";
  std::string cmd = "setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c '" + program + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256];
  ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
  ASSERT_STREQ(line, "ready\n");
  auto pending = std::make_shared<PendingLink>();
  auto outcome = single_instance_on(name, "zorvane://join?secret-token", pending);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, InstanceError::Kind::ForeignOwner);
  std::string rest;
  for (std::size_t n; (n = std::fread(line, 1, sizeof line, p)) > 0;)
    rest.append(line, n);
  ::pclose(p);
  EXPECT_EQ(rest, "b''\n") << "nothing was written to the other user's socket";
}

// A same-user stand-in holding the name that answers `reply` (or nothing) and closes.
void serve_once(int listener, std::string reply) {
  UniqueFd conn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  char buf[256];
  (void)::recv(conn.get(), buf, sizeof buf, 0);
  if (!reply.empty()) (void)::send(conn.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
}

class UnansweredForward : public ::testing::TestWithParam<const char*> {};

TEST_P(UnansweredForward, IsNotAHandOver) {
  std::string name = test_name();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  std::thread server(serve_once, listener.get(), std::string(GetParam()));
  auto outcome = single_instance_on(name, "zorvane://x", std::make_shared<PendingLink>());
  server.join();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(fmt::format("{}", outcome.error()), "o app aberto não confirmou o pedido");
}

INSTANTIATE_TEST_SUITE_P(Replies, UnansweredForward, ::testing::Values("", "no\n", "ok"), [](const auto& info) {
  return std::string(info.index == 0 ? "closed" : info.index == 1 ? "other_text" : "no_line_feed");
});

TEST(SingleInstance, FreedNameIsTakenAtOnce) {
  std::string name = test_name();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto outcome = single_instance_on(name, std::nullopt, std::make_shared<PendingLink>());
    char ok = outcome && std::holds_alternative<Listening>(*outcome) ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;)
      ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y');

  auto second = single_instance_on(name, "zorvane://x", std::make_shared<PendingLink>());
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(std::holds_alternative<Forwarded>(*second));

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  auto pending = std::make_shared<PendingLink>();
  auto third = single_instance_on(name, std::nullopt, pending);
  ASSERT_TRUE(third.has_value()) << fmt::format("{}", third.error());
  ASSERT_TRUE(std::holds_alternative<Listening>(*third));
  std::get<Listening>(*third).thread.detach();
}

}  // namespace
}  // namespace zorvane::cli
