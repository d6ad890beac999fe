#include "relay/datagram_reader.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace zorvane::roomserver::relay {
namespace {

// A UDP socket on loopback, closed with the test.
struct LoopbackSocket {
  LoopbackSocket() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int size = 4 * 1024 * 1024;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    address = a;
  }
  ~LoopbackSocket() { ::close(fd); }
  int fd = -1;
  bool ok = false;
  sockaddr_in address{};
};

// What datagram `index` carries: its own bytes at every position, so a tail left from an earlier one shows.
std::vector<std::uint8_t> datagram(std::size_t index, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t j = 0; j < size; ++j)
    out[j] = static_cast<std::uint8_t>(index * 31 + j * 7 + 1);
  return out;
}

struct Received {
  rtc::SocketAddr source;
  std::vector<std::uint8_t> bytes;
  rtc::Instant arrival;
};

struct ReaderCase {
  std::string name;
  std::vector<std::size_t> sizes;
  // Each datagram read before the next is sent (one read call each); otherwise all sent, then read.
  bool one_at_a_time;
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
  *os << c.name;
}

class ReaderReuse : public ::testing::TestWithParam<ReaderCase> {};

// The reader keeps its buffers from one datagram and one call to the next: every datagram must still come out
// at its own length with only its own bytes, from its sender, in order, a longer one cut to the buffer.
TEST_P(ReaderReuse, EachDatagramComesOutAtItsOwnLengthWithOnlyItsOwnBytes) {
  const auto& c = GetParam();
  LoopbackSocket relay;
  LoopbackSocket member;
  ASSERT_TRUE(relay.ok && member.ok);
  DatagramReader reader;
  std::vector<Received> got;
  const DatagramReader::Deliver keep = [&](const rtc::SocketAddr& source, std::vector<std::uint8_t> bytes,
                                           rtc::Instant arrival) {
    got.push_back(Received{source, std::move(bytes), arrival});
  };
  auto read_until = [&](std::size_t count) {
    while (got.size() < count) {
      pollfd p{relay.fd, POLLIN, 0};
      // A bound only so that a lost datagram fails the case instead of hanging it.
      ASSERT_EQ(::poll(&p, 1, 30'000), 1) << "datagram " << got.size() << " never arrived";
      reader.read(relay.fd, 256, keep);
    }
  };
  const rtc::Instant before = rtc::Clock::now();
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    const auto bytes = datagram(i, c.sizes[i]);
    ASSERT_EQ(::sendto(member.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&relay.address),
                       sizeof relay.address),
              static_cast<ssize_t>(bytes.size()));
    if (c.one_at_a_time) read_until(i + 1);
  }
  read_until(c.sizes.size());
  const rtc::Instant after = rtc::Clock::now();

  ASSERT_EQ(got.size(), c.sizes.size());
  const auto sender = rtc::SocketAddr::v4({127, 0, 0, 1}, ntohs(member.address.sin_port));
  for (std::size_t i = 0; i < got.size(); ++i) {
    auto expected = datagram(i, c.sizes[i]);
    expected.resize(std::min(expected.size(), DatagramReader::kMaxDatagram));
    EXPECT_EQ(got[i].bytes, expected) << "datagram " << i << " of " << c.sizes[i] << " bytes";
    EXPECT_EQ(got[i].source, sender) << "datagram " << i;
    // The kernel's receive instant, on the engine's clock: between the first send and the last read.
    EXPECT_GE(got[i].arrival, before - std::chrono::milliseconds(1)) << "datagram " << i;
    EXPECT_LE(got[i].arrival, after) << "datagram " << i;
  }
}

std::vector<std::size_t> alternating(std::size_t count) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(i % 3 == 0 ? 1500 : i % 3 == 1 ? 7 : 1200);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReaderReuse,
    ::testing::Values(ReaderCase{"long_then_short_apart", {1500, 20, 2048, 1, 1200, 12}, true},
                      ReaderCase{"long_then_short_together", {1500, 20, 2048, 1, 1200, 12}, false},
                      ReaderCase{"longer_than_the_buffer", {3000, 5, DatagramReader::kMaxDatagram + 1, 40}, false},
                      ReaderCase{"empty_after_full", {2048, 0, 2048}, true},
                      // More than one call's worth: a buffer's second datagram is shorter than its first.
                      ReaderCase{"several_calls", alternating(3 * DatagramReader::kPerCall + 5), false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zorvane::roomserver::relay
