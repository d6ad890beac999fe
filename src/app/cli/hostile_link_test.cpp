// Links made to hurt, each through everything a link meets: the start log's argument list, the hand-over to the
// running instance, and the link reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/command_line.hpp"
#include "app/cli/invite_link.hpp"
#include "app/cli/single_instance.hpp"

namespace zorvane::cli {
namespace {

constexpr std::string_view kSecret = "s3cret";

struct HostileCase {
  const char* name;
  std::string link;
  std::optional<std::string> forwarded;  // what the running instance stores; none: refused before sending
  std::optional<std::string> error;      // the reader's error text; none: the link reads
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

// A link that reads, with a token, padded to `size` bytes.
std::string link_of_size(std::size_t size) {
  std::string link = "zorvane://join?server=h&room=r&token=s3cret&x=";
  link.resize(size, 'a');
  return link;
}

std::string servers(std::string_view value) {
  return "zorvane://join?room=r&token=s3cret&server=" + std::string(value);
}

class HostileLinks : public ::testing::TestWithParam<HostileCase> {
 protected:
  void SetUp() override {
    static std::atomic<int> n{0};
    name_ = fmt::format("zorvane-app.sock.hostile-{}-{}", getpid(), n++);
    auto outcome = single_instance_on(name_, std::nullopt, running_);
    ASSERT_TRUE(outcome.has_value()) << fmt::format("{}", outcome.error());
    std::get<Listening>(*outcome).thread.detach();
  }

  std::string name_;
  std::shared_ptr<PendingLink> running_ = std::make_shared<PendingLink>();
};

TEST_P(HostileLinks, NeverLeakTheTokenAndMeetTheirRule) {
  const auto& c = GetParam();
  const std::vector<std::string> args = {c.link};
  EXPECT_EQ(args_for_log(args).find(kSecret), std::string::npos) << args_for_log(args);

  auto outcome = single_instance_on(name_, c.link, std::make_shared<PendingLink>());
  if (c.forwarded) {
    ASSERT_TRUE(outcome.has_value()) << fmt::format("{}", outcome.error());
    EXPECT_TRUE(std::holds_alternative<Forwarded>(*outcome));
    EXPECT_EQ(running_->link.take(), c.forwarded);
  } else {
    ASSERT_FALSE(outcome.has_value()) << "handed over";
    EXPECT_EQ(outcome.error().kind, InstanceError::Kind::LinkTooLong);
    EXPECT_EQ(fmt::format("{}", outcome.error()),
              fmt::format("link longo demais para o app aberto: {} bytes (máximo 8191)", c.link.size()));
    EXPECT_EQ(running_->link.take(), std::nullopt);
  }

  auto parsed = invite_link_parse(c.link);
  if (c.error) {
    ASSERT_FALSE(parsed.has_value()) << parsed->server;
    EXPECT_EQ(fmt::format("{}", parsed.error()), *c.error);
  } else {
    EXPECT_TRUE(parsed.has_value()) << fmt::format("{}", parsed.error());
  }
}

HostileCase reads(const char* name, std::string link) {
  return {name, link, link, std::nullopt};
}

HostileCase bad_server(const char* name, std::string value, std::string shown) {
  auto link = servers(value);
  return {name, link, link, "link inválido: servidor: " + shown};
}

INSTANTIATE_TEST_SUITE_P(
    Links, HostileLinks,
    ::testing::Values(
        // The URL reader drops tabs and line breaks, so these keys read as "token".
        reads("tab_in_token_key", "zorvane://join?server=h&room=r&tok\ten=s3cret"),
        reads("cr_in_token_key", "zorvane://join?server=h&room=r&tok\ren=s3cret"),
        HostileCase{"lf_in_token_key", "zorvane://join?server=h&room=r&tok\nen=s3cret",
                    "zorvane://join?server=h&room=r&token=s3cret", std::nullopt},
        reads("tab_in_value", "zorvane://join?server=h&room=r&token=s3\tcret"),
        // The running instance takes a line of 8 KiB, its line feed included.
        reads("longest_that_fits", link_of_size(8191)),
        HostileCase{"one_byte_too_long", link_of_size(8192), std::nullopt, std::nullopt},
        HostileCase{"far_too_long", link_of_size(100000), std::nullopt, std::nullopt},
        // Server values the reader refuses.
        bad_server("nul", "h%00st", "h\\u{0}st"), bad_server("escape_sequence", "h%1B%5B31m", "h\\u{1b}[31m"),
        bad_server("del", "h%7F", "h\\u{7f}"), bad_server("question_mark", "h%3Fx", "h?x"),
        bad_server("fragment", "h%23x", "h#x"),
        bad_server("user_information", "wss://evil@127.0.0.1", "wss://evil@127.0.0.1"),
        bad_server("user_information_bare", "a:b@h", "a:b@h"), bad_server("port_beyond_65535", "h:65536", "h:65536"),
        bad_server("port_with_letters", "h:80a", "h:80a"), bad_server("backslash", "h%5Cx", "h\\x"),
        bad_server("unbalanced_bracket", "[::1", "[::1"),
        bad_server("unbalanced_bracket_port", "[::1:8787", "[::1:8787"),
        bad_server("closing_bracket_only", "::1]", "::1]"), bad_server("text_after_bracket", "[::1]x", "[::1]x"),
        bad_server("bad_ipv6", "[::g]", "[::g]"), bad_server("bad_ipv4", "1.2.3.256", "1.2.3.256"),
        bad_server("encoded_nul", "h%2500", "h%00"),
        // What a server may be.
        reads("largest_port", servers("h:65535")), reads("bracketed_ipv6_with_port", servers("[::1]:8787")),
        reads("ws_ipv4", servers("ws://127.0.0.1:8787")), reads("idn_host", servers("xn--bcher-kva.example"))),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::cli
