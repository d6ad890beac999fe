// The EI client against a server's byte stream built here from the protocol's opcode tables: the handshake it
// answers with, seats and devices as events, ping, keymap descriptors, skipped messages and broken streams.
#include "app/input/ei/ei_client.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace zorvane::input::ei {
namespace {

struct Msg {
  std::vector<std::uint8_t> b;
  Msg& u32(std::uint32_t v) { return put(&v, 4); }
  Msg& u64(std::uint64_t v) { return put(&v, 8); }
  Msg& f32(float v) { return put(&v, 4); }
  Msg& str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size() + 1));
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    while (b.size() % 4)
      b.push_back(0);
    return *this;
  }
  Msg& put(const void* p, std::size_t n) {
    auto* c = static_cast<const std::uint8_t*>(p);
    b.insert(b.end(), c, c + n);
    return *this;
  }
};

std::vector<std::uint8_t> message(std::uint64_t id, std::uint32_t opcode, const Msg& args = {}) {
  const auto len = static_cast<std::uint32_t>(16 + args.b.size());
  std::vector<std::uint8_t> out(len);
  std::memcpy(out.data(), &id, 8);
  std::memcpy(out.data() + 8, &len, 4);
  std::memcpy(out.data() + 12, &opcode, 4);
  std::copy(args.b.begin(), args.b.end(), out.begin() + 16);
  return out;
}

// A request as the server reads it.
struct Request {
  std::uint64_t id;
  std::uint32_t opcode;
  std::vector<std::uint8_t> args;
};
std::vector<Request> requests(Client& c) {
  std::vector<Request> out;
  const auto& o = c.output();
  std::size_t pos = 0;
  while (pos + 16 <= o.size()) {
    Request r{};
    std::uint32_t len = 0;
    std::memcpy(&r.id, o.data() + pos, 8);
    std::memcpy(&len, o.data() + pos + 8, 4);
    std::memcpy(&r.opcode, o.data() + pos + 12, 4);
    r.args.assign(o.begin() + static_cast<std::ptrdiff_t>(pos + 16),
                  o.begin() + static_cast<std::ptrdiff_t>(pos + len));
    out.push_back(std::move(r));
    pos += len;
  }
  c.consume_output(o.size());
  return out;
}
std::string arg_string(const std::vector<std::uint8_t>& a, std::size_t at = 0) {
  std::uint32_t len = 0;
  std::memcpy(&len, a.data() + at, 4);
  return std::string(reinterpret_cast<const char*>(a.data() + at + 4), len - 1);
}
template <class T>
T arg(const std::vector<std::uint8_t>& a, std::size_t at) {
  T v{};
  std::memcpy(&v, a.data() + at, sizeof v);
  return v;
}

constexpr std::uint64_t kConn = 0xff00000000000001, kSeat = 0xff00000000000002, kDev = 0xff00000000000003,
                        kKbd = 0xff00000000000004, kAbs = 0xff00000000000005, kPing = 0xff00000000000006;

std::vector<Event> drain(Client& c) {
  std::vector<Event> out;
  for (;;) {
    auto e = c.next();
    EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().text);
    if (!e || !*e) return out;
    out.push_back(std::move(**e));
  }
}

void connect(Client& c) {
  c.feed(message(0, 0, Msg().u32(1)));
  EXPECT_TRUE(drain(c).empty());
  (void)requests(c);
  c.feed(message(0, 1, Msg().str("ei_seat").u32(1)));
  c.feed(message(0, 2, Msg().u32(7).u64(kConn).u32(1)));
  auto events = drain(c);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event::Connected>(events[0]));
}

TEST(EiClient, HandshakeAnswersAsASender) {
  Client c("zorvane-app");
  EXPECT_TRUE(c.output().empty());  // nothing before the server's version
  c.feed(message(0, 0, Msg().u32(1)));
  EXPECT_TRUE(drain(c).empty());
  auto r = requests(c);
  ASSERT_EQ(r.size(), 14u);
  EXPECT_EQ(r[0].opcode, 0u);  // handshake_version 1
  EXPECT_EQ(arg<std::uint32_t>(r[0].args, 0), 1u);
  EXPECT_EQ(r[1].opcode, 2u);  // context_type sender
  EXPECT_EQ(arg<std::uint32_t>(r[1].args, 0), 2u);
  EXPECT_EQ(r[2].opcode, 3u);  // name
  EXPECT_EQ(arg_string(r[2].args), "zorvane-app");
  std::vector<std::string> names;
  for (std::size_t i = 3; i < 13; ++i) {
    EXPECT_EQ(r[i].opcode, 4u);
    names.push_back(arg_string(r[i].args));
  }
  EXPECT_EQ(names.front(), "ei_connection");
  EXPECT_EQ(r[13].opcode, 1u);  // finish
  for (const auto& q : r)
    EXPECT_EQ(q.id, 0u);
  c.feed(message(0, 2, Msg().u32(7).u64(kConn).u32(1)));
  auto e = drain(c);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(c.connected());
  EXPECT_EQ(c.last_serial(), 7u);
}

TEST(EiClient, SeatDeviceAndTheirRequests) {
  Client c("zorvane-app");
  connect(c);
  c.feed(message(kConn, 1, Msg().u64(kSeat).u32(1)));
  c.feed(message(kSeat, 1, Msg().str("seat0")));
  c.feed(message(kSeat, 2, Msg().u64(0x2).str("ei_pointer")));
  c.feed(message(kSeat, 2, Msg().u64(0x10).str("ei_keyboard")));
  c.feed(message(kSeat, 2, Msg().u64(0x40).str("ei_touchscreen")));
  c.feed(message(kSeat, 3));
  auto e = drain(c);
  ASSERT_EQ(e.size(), 1u);
  const auto& seat = std::get<event::SeatAdded>(e[0]);
  EXPECT_EQ(seat.id, kSeat);
  EXPECT_EQ(seat.capabilities.at("ei_keyboard"), 0x10u);
  EXPECT_EQ(seat.capabilities.size(), 3u);

  c.feed(message(kSeat, 4, Msg().u64(kDev).u32(1)));
  c.feed(message(kDev, 1, Msg().str("virtual")));
  c.feed(message(kDev, 2, Msg().u32(1)));
  c.feed(message(kDev, 4, Msg().u32(1920).u32(0).u32(1920).u32(1080).f32(1.0f)));
  c.feed(message(kDev, 5, Msg().u64(kKbd).str("ei_keyboard").u32(1)));
  c.feed(message(kDev, 5, Msg().u64(kAbs).str("ei_pointer_absolute").u32(1)));
  c.feed(message(kDev, 6));
  c.feed(message(kDev, 7, Msg().u32(20)));
  e = drain(c);
  ASSERT_EQ(e.size(), 2u);
  const auto& dev = std::get<event::DeviceAdded>(e[0]).device;
  EXPECT_EQ(dev.id, kDev);
  EXPECT_EQ(dev.name, "virtual");
  EXPECT_EQ(dev.keyboard, kKbd);
  EXPECT_EQ(dev.pointer_absolute, kAbs);
  EXPECT_EQ(dev.pointer, 0u);
  EXPECT_EQ(dev.regions, (std::vector<Region>{{1920, 0, 1920, 1080}}));
  EXPECT_EQ(std::get<event::DeviceResumed>(e[1]).id, kDev);
  EXPECT_EQ(c.last_serial(), 20u);

  c.bind(kSeat, 0x12);
  c.start_emulating(kDev, 1);
  c.key(kKbd, 30, true);
  c.motion_absolute(kAbs, 3839.0f, 1079.0f);
  c.frame(kDev, 123456789);
  auto r = requests(c);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].id, kSeat);
  EXPECT_EQ(r[0].opcode, 1u);
  EXPECT_EQ(arg<std::uint64_t>(r[0].args, 0), 0x12u);
  EXPECT_EQ(r[1].opcode, 1u);
  EXPECT_EQ(arg<std::uint32_t>(r[1].args, 0), 20u);  // last serial
  EXPECT_EQ(arg<std::uint32_t>(r[1].args, 4), 1u);
  EXPECT_EQ(r[2].id, kKbd);
  EXPECT_EQ(arg<std::uint32_t>(r[2].args, 0), 30u);
  EXPECT_EQ(arg<std::uint32_t>(r[2].args, 4), 1u);
  EXPECT_EQ(arg<float>(r[3].args, 0), 3839.0f);
  EXPECT_EQ(r[4].opcode, 3u);
  EXPECT_EQ(arg<std::uint64_t>(r[4].args, 4), 123456789u);

  c.feed(message(kDev, 8, Msg().u32(21)));
  c.feed(message(kDev, 0, Msg().u32(22)));
  e = drain(c);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(std::get<event::DevicePaused>(e[0]).id, kDev);
  EXPECT_EQ(std::get<event::DeviceRemoved>(e[1]).id, kDev);
  // Events of the removed device and its interfaces are skipped.
  c.feed(message(kKbd, 3, Msg().u32(23).u32(0).u32(0).u32(0).u32(0)));
  EXPECT_TRUE(drain(c).empty());
}

TEST(EiClient, PingIsAnsweredAndKeymapClosed) {
  Client c("zorvane-app");
  connect(c);
  c.feed(message(kConn, 3, Msg().u64(kPing).u32(1)));
  EXPECT_TRUE(drain(c).empty());
  auto r = requests(c);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].id, kPing);
  EXPECT_EQ(r[0].opcode, 0u);

  c.feed(message(kConn, 1, Msg().u64(kSeat).u32(1)));
  c.feed(message(kSeat, 4, Msg().u64(kDev).u32(1)));
  c.feed(message(kDev, 5, Msg().u64(kKbd).str("ei_keyboard").u32(1)));
  const int memfd = ::memfd_create("keymap", 0);
  ASSERT_GE(memfd, 0);
  const int dup = ::dup(memfd);
  std::vector<runtime::UniqueFd> fds;
  fds.emplace_back(dup);
  c.feed(message(kKbd, 1, Msg().u32(1).u32(10)), std::move(fds));
  c.feed(message(kDev, 6));
  auto e = drain(c);
  ASSERT_EQ(e.size(), 1u);
  // The client's copy is closed: only ours is left.
  EXPECT_EQ(::fcntl(dup, F_GETFD), -1);
  ::close(memfd);
}

TEST(EiClient, UnknownOpcodeOfAKnownObjectIsSkippedByItsLength) {
  Client c("zorvane-app");
  connect(c);
  c.feed(message(kConn, 42, Msg().u64(1).u64(2).u64(3)));
  c.feed(message(kConn, 1, Msg().u64(kSeat).u32(1)));
  c.feed(message(kSeat, 3));
  auto e = drain(c);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event::SeatAdded>(e[0]));
}

TEST(EiClient, MessagesCutAnywhere) {
  Client c("zorvane-app");
  std::vector<std::uint8_t> all = message(0, 0, Msg().u32(1));
  auto conn = message(0, 2, Msg().u32(7).u64(kConn).u32(1));
  all.insert(all.end(), conn.begin(), conn.end());
  std::size_t events = 0;
  for (auto b : all) {
    c.feed(std::span<const std::uint8_t>(&b, 1));
    for (auto& e : drain(c)) {
      (void)e;
      ++events;
    }
  }
  EXPECT_EQ(events, 1u);
}

TEST(EiClient, DisconnectedEventAndRequest) {
  Client c("zorvane-app");
  connect(c);
  c.disconnect();
  auto r = requests(c);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].id, kConn);
  EXPECT_EQ(r[0].opcode, 1u);
  c.key(kKbd, 1, true);  // nothing after it
  EXPECT_TRUE(c.output().empty());

  Client d("zorvane-app");
  connect(d);
  d.feed(message(kConn, 0, Msg().u32(9).u32(0).str("tchau")));
  auto e = drain(d);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(std::get<event::Disconnected>(e[0]).explanation, "tchau");
}

TEST(EiClient, BrokenStreams) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  auto short_len = message(0, 0, Msg().u32(1));
  short_len[8] = 8;
  auto odd_len = message(0, 0, Msg().u32(1));
  odd_len[8] = 18;
  auto huge = message(0, 0, Msg().u32(1));
  huge[10] = 1;  // 65536 + 20
  auto truncated_args = message(0, 2, Msg().u32(7));
  auto bad_string = message(0, 1, Msg().u32(100).u32(1));
  for (const auto& c : {Case{"short", short_len}, Case{"odd", odd_len}, Case{"huge", huge},
                        Case{"truncated", truncated_args}, Case{"string", bad_string}}) {
    Client client("zorvane-app");
    client.feed(c.bytes);
    auto e = client.next();
    EXPECT_FALSE(e.has_value()) << c.name;
  }
  // A keymap without its descriptor.
  Client k("zorvane-app");
  connect(k);
  k.feed(message(kConn, 1, Msg().u64(kSeat).u32(1)));
  k.feed(message(kSeat, 4, Msg().u64(kDev).u32(1)));
  k.feed(message(kDev, 5, Msg().u64(kKbd).str("ei_keyboard").u32(1)));
  k.feed(message(kKbd, 1, Msg().u32(1).u32(10)));
  bool failed = false;
  for (int i = 0; i < 5 && !failed; ++i) {
    auto e = k.next();
    failed = !e.has_value();
    if (e && !*e) break;
  }
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace zorvane::input::ei
