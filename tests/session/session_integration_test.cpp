// A real session thread, in virtual time, against the local room server on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/runtime/logging.hpp"
#include "app/session/session_options.hpp"
#include "app/session/state_writers.hpp"
#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"
#include "tests/support/closing_listener.hpp"
#include "tests/support/roomserver_process.hpp"
#include "tests/support/scripted_member.hpp"

namespace zorvane::session {
namespace {

using namespace std::chrono_literals;
using test::RoomServerProcess;

// One session thread on its own virtual clock; the clock outlives the thread.
class Session {
 public:
  explicit Session(TlsSettings tls = {}) : handle_(spawn({}, {}, SessionOptions{&clock, std::move(tls)})) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { close(); }

  // Drops the queues and waits until the thread has ended.
  void close() {
    handle_.commands = runtime::Sender<SessionCommand>{};
    handle_.input = runtime::Sender<InputBatch>{};
    (void)wait_for([&](const SharedSessionState&) { return handle_.state.is_closed(); }, 15s);
  }

  bool send(SessionCommand command) { return send_command(handle_, std::move(command)); }
  void join(const std::string& url, std::string room = "sala", std::optional<std::string> name = "Ana",
            std::optional<std::string> device = std::nullopt) {
    ASSERT_TRUE(send(command::Join{url, std::move(room), std::nullopt, std::move(name), std::move(device)}));
  }

  SharedSessionState state() { return handle_.state.copy(); }

  // Waits in real time, for state changes, until `pred` holds for the state; what the server answers takes real
  // time.
  template <class P>
  bool wait_for(P pred, std::chrono::nanoseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (pred(state())) return true;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0s) return false;
      handle_.state.wait_changed(left);
    }
  }

  // Moves virtual time on by `step` and waits until what that woke in the session is done and the session waits
  // on the clock `waiters` times again.
  void advance(std::chrono::nanoseconds step, std::size_t waiters = 1) {
    clock.advance(step);
    EXPECT_TRUE(clock.wait_until_idle(waiters));
  }

  runtime::ManualClock clock;

 private:
  SessionHandle handle_;
};

bool has_notice(const SharedSessionState& s, std::string_view text) {
  return std::find(s.notices.begin(), s.notices.end(), text) != s.notices.end();
}

auto notice_is(std::string text) {
  return [text = std::move(text)](const SharedSessionState& s) { return has_notice(s, text); };
}

auto notice_starts(std::string prefix) {
  return [prefix = std::move(prefix)](const SharedSessionState& s) {
    return std::any_of(s.notices.begin(), s.notices.end(), [&](const auto& n) { return n.starts_with(prefix); });
  };
}

auto phase_is(SessionPhase phase) {
  return [phase](const SharedSessionState& s) { return s.phase == phase; };
}

RoomServerProcess server(std::vector<std::string> args = {}) {
  return RoomServerProcess(ZORVANE_ROOMSERVER_PATH, std::move(args));
}

std::string temp_path(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("zorvane-session-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

bool record_has(const std::string& path, std::string_view fragment) {
  for (const auto& line : test::read_lines(path)) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

// Waits in real time, within a generous limit, for what another process writes.
template <class P>
bool eventually(P pred, std::chrono::nanoseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(SessionRoom, JoinFillsTheStateAndLeaveReturnsToIdle) {
  const auto record = temp_path("record.jsonl");
  auto rs = server({"--record", record});
  ASSERT_TRUE(rs.ready());
  Session s;
  s.join(rs.url() + "//", "sala-1", "Ana", "device-0001");
  ASSERT_TRUE(s.wait_for(notice_starts("na sala como Ana (")));
  auto st = s.state();
  ASSERT_TRUE(st.own_session.has_value());
  EXPECT_NE(*st.own_session, 0U);
  EXPECT_EQ(st.own_name, "Ana");
  ASSERT_EQ(st.members.size(), 1U);
  EXPECT_EQ(st.members[0].session, *st.own_session);
  EXPECT_TRUE(st.reception_updates);
  EXPECT_TRUE(st.live_updates);
  EXPECT_TRUE(st.remote_control);
  EXPECT_TRUE(st.direct_mesh);
  EXPECT_TRUE(st.direct_layers);
  EXPECT_TRUE(st.media_report);
  EXPECT_TRUE(st.room_updates);
  EXPECT_TRUE(st.room_sfu);
  EXPECT_TRUE(st.room_whip);
  EXPECT_TRUE(st.guest);  // joined without a token
  EXPECT_FALSE(st.supervisor);
  EXPECT_TRUE(has_notice(st, fmt::format("servidor 127.0.0.1:{} por IPv4", rs.port())));
  EXPECT_TRUE(has_notice(st, fmt::format("na sala como Ana ({})", *st.own_session)));

  ASSERT_TRUE(s.send(command::Leave{}));
  ASSERT_TRUE(s.wait_for(notice_is("saiu da sala")));
  st = s.state();
  EXPECT_EQ(st.phase, SessionPhase::Idle);
  EXPECT_FALSE(st.own_session.has_value());
  s.close();
  EXPECT_TRUE(record_has(record, R"(\"type\":\"join\")"));
  EXPECT_TRUE(record_has(record, R"(\"platform\":\"linux\")"));
  EXPECT_TRUE(record_has(record, R"(\"type\":\"enable_reception_updates\")"));
  EXPECT_TRUE(record_has(record, R"(\"type\":\"leave\")"));
}

TEST(SessionRoom, MembersJoiningAndLeavingAreFollowedWithNotices) {
  auto rs = server();
  ASSERT_TRUE(rs.ready());
  Session a;
  a.join(rs.url(), "sala", "Ana");
  ASSERT_TRUE(a.wait_for(phase_is(SessionPhase::InRoom)));
  SessionId bia = 0;
  {
    Session b;
    b.join(rs.url(), "sala", "Bia");
    ASSERT_TRUE(b.wait_for(phase_is(SessionPhase::InRoom)));
    bia = *b.state().own_session;
    ASSERT_TRUE(a.wait_for(notice_is(fmt::format("Bia ({}) entrou", bia))));
    auto st = a.state();
    ASSERT_EQ(st.members.size(), 2U);
    EXPECT_LT(st.members[0].session, st.members[1].session);
    EXPECT_EQ(b.state().members.size(), 2U);
    ASSERT_TRUE(b.send(command::Leave{}));
    ASSERT_TRUE(b.wait_for(notice_is("saiu da sala")));
  }
  ASSERT_TRUE(a.wait_for(notice_is(fmt::format("Bia ({}) saiu", bia))));
  EXPECT_EQ(a.state().members.size(), 1U);
}

TEST(SessionJoin, MessagesBeforeJoinedAreShownAndTheJoinGoesOn) {
  auto rs = server({"--pre-joined-noise"});
  ASSERT_TRUE(rs.ready());
  Session s;
  s.join(rs.url());
  ASSERT_TRUE(s.wait_for(phase_is(SessionPhase::InRoom)));
  auto st = s.state();
  EXPECT_TRUE(std::any_of(st.notices.begin(), st.notices.end(), [](const auto& n) {
    return n.starts_with("ignorando ") && n.ends_with(" antes do joined");
  }));
}

TEST(SessionJoin, ASilentServerEndsTheJoinWithTimeout) {
  const auto record = temp_path("record.jsonl");
  auto rs = server({"--silent-join", "--record", record});
  ASSERT_TRUE(rs.ready());
  Session s;
  s.join(rs.url());
  ASSERT_TRUE(s.wait_for(notice_starts("servidor 127.0.0.1:")));
  // The join is out (the server has it: before, the session may still be connecting) and the session waits for
  // the answer.
  ASSERT_TRUE(eventually([&] { return record_has(record, R"(\"type\":\"join\")"); }));
  ASSERT_TRUE(s.clock.wait_until_idle(1));
  s.advance(4999ms);
  EXPECT_EQ(s.state().phase, SessionPhase::Connecting);
  s.advance(1ms, 0);
  EXPECT_TRUE(s.wait_for(notice_is("erro: tempo esgotado: resposta do servidor")));
  EXPECT_TRUE(s.wait_for(phase_is(SessionPhase::Idle)));
}

TEST(SessionJoin, LeaveCancelsAFirstConnectionThatWaitsForJoined) {
  auto rs = server({"--silent-join"});
  ASSERT_TRUE(rs.ready());
  Session s;
  s.join(rs.url());
  ASSERT_TRUE(s.wait_for(notice_starts("servidor 127.0.0.1:")));
  ASSERT_TRUE(s.send(command::Leave{}));
  ASSERT_TRUE(s.wait_for(notice_is("saiu da sala")));
  auto st = s.state();
  EXPECT_EQ(st.phase, SessionPhase::Idle);
  EXPECT_FALSE(std::any_of(st.notices.begin(), st.notices.end(), [](const auto& n) { return n.starts_with("erro"); }));
}

TEST(SessionJoin, RoomClosedShowsItsOwnText) {
  auto rs = server({"--error-on-join", "room_closed"});
  ASSERT_TRUE(rs.ready());
  Session s;
  s.join(rs.url());
  ASSERT_TRUE(s.wait_for(notice_is("esta sala foi fechada ou o link expirou")));
  EXPECT_TRUE(s.wait_for(phase_is(SessionPhase::Idle)));
  EXPECT_FALSE(s.state().reconnect.has_value());
}

TEST(SessionJoin, AnInvalidRoomNeverReachesTheNetwork) {
  Session s;
  s.join("ws://127.0.0.1:1", "sala com espaço");
  ASSERT_TRUE(s.wait_for(notice_is("erro: sala inválida: room_id must be 1..=64 chars of [A-Za-z0-9_-]")));
}

TEST(SessionEnd, AKickEndsTheSessionWithItsText) {
  auto rs = server({"--kick-after", "1"});
  ASSERT_TRUE(rs.ready());
  Session s;
  s.join(rs.url());
  ASSERT_TRUE(s.wait_for(notice_is("você foi removido da sala pela moderação: expulso pelo servidor"), 15s));
  EXPECT_TRUE(s.wait_for(phase_is(SessionPhase::Idle)));
  EXPECT_FALSE(s.state().reconnect.has_value());
}

TEST(SessionEnd, ANewConnectionOfTheSameDeviceReplacesTheOld) {
  auto rs = server();
  ASSERT_TRUE(rs.ready());
  Session first;
  first.join(rs.url(), "sala", "Ana", "device-0002");
  ASSERT_TRUE(first.wait_for(phase_is(SessionPhase::InRoom)));
  Session second;
  second.join(rs.url(), "sala", "Ana", "device-0002");
  ASSERT_TRUE(second.wait_for(phase_is(SessionPhase::InRoom)));
  ASSERT_TRUE(first.wait_for(notice_is("substituído por uma nova conexão deste dispositivo")));
  EXPECT_TRUE(first.wait_for(phase_is(SessionPhase::Idle)));
}

TEST(SessionEnd, ABadFrameEndsTheSessionWithTheReadersText) {
  auto rs = server({"--bad-frame-after", "1"});
  ASSERT_TRUE(rs.ready());
  Session s;
  s.join(rs.url());
  auto reader = protocol::deserialize_server_message("quadro inválido");
  ASSERT_FALSE(reader.has_value());
  ASSERT_TRUE(s.wait_for(notice_is(fmt::format("erro: json: {}", reader.error())), 15s));
  EXPECT_TRUE(s.wait_for(phase_is(SessionPhase::Idle)));
}

TEST(SessionReconnect, ALostConnectionIsRejoined) {
  auto rs = server({"--drop-after", "1"});
  ASSERT_TRUE(rs.ready());
  Session s;
  s.join(rs.url());
  ASSERT_TRUE(s.wait_for(phase_is(SessionPhase::InRoom)));
  const auto lost =
      "conexão perdida (websocket fechado pelo servidor (a conexão terminou sem quadro de fechamento)): reconectando";
  ASSERT_TRUE(s.wait_for(
      [&](const SharedSessionState& x) {
        return has_notice(x, lost) && x.reconnect && x.reconnect->next_attempt.has_value();
      },
      15s));
  auto st = s.state();
  EXPECT_EQ(st.phase, SessionPhase::Reconnecting);
  ASSERT_TRUE(st.reconnect.has_value());
  EXPECT_EQ(st.reconnect->attempt, 1U);
  ASSERT_TRUE(st.reconnect->next_attempt.has_value());
  const auto wait = *st.reconnect->next_attempt - s.clock.now();
  EXPECT_GE(wait, 1s);
  EXPECT_LE(wait, 1250ms);
  ASSERT_TRUE(s.clock.wait_until_idle(1));
  s.clock.advance(wait - 1ms);
  ASSERT_TRUE(s.clock.wait_until_idle(1));
  EXPECT_TRUE(s.state().reconnect->next_attempt.has_value()) << "the attempt waits for its instant";
  s.clock.advance(1ms);
  EXPECT_TRUE(s.wait_for(notice_starts("de volta à sala como Ana (")));
}

struct ClosingCase {
  const char* name;
  test::CloseKind kind;
};

void PrintTo(const ClosingCase& c, std::ostream* os) {
  *os << c.name;
}

class SessionReconnectPastAClosingListener : public ::testing::TestWithParam<ClosingCase> {};

// While the server is down, something else on its port takes the upgrade and closes: each attempt fails and the
// next one comes, until the server is back.
TEST_P(SessionReconnectPastAClosingListener, RetriesUntilTheServerIsBack) {
  auto rs = server();
  ASSERT_TRUE(rs.ready());
  const auto port = rs.port();
  Session s;
  s.join(rs.url());
  // The join's last steps follow its InRoom phase; a server lost during them ends a first join, which is not
  // retried. Its closing notice says the join is done.
  ASSERT_TRUE(s.wait_for(notice_starts("na sala como Ana (")));
  rs.kill();
  test::ClosingListener listener(port, GetParam().kind);
  ASSERT_TRUE(listener.ready());
  auto attempt_due = [](std::uint32_t n) {
    return [n](const SharedSessionState& x) {
      return x.phase == SessionPhase::Idle || (x.reconnect && x.reconnect->attempt == n && x.reconnect->next_attempt);
    };
  };
  // Moves the clock to the attempt that is due.
  auto start_attempt = [&] {
    ASSERT_TRUE(s.clock.wait_until_idle(1));
    s.clock.advance(*s.state().reconnect->next_attempt - s.clock.now());
  };
  ASSERT_TRUE(s.wait_for(attempt_due(1), 15s));
  ASSERT_NO_FATAL_FAILURE(start_attempt());
  ASSERT_TRUE(eventually([&] { return listener.closed() >= 1; }));
  ASSERT_TRUE(s.wait_for(attempt_due(2), 15s));
  ASSERT_EQ(s.state().phase, SessionPhase::Reconnecting) << "the closed upgrade ended the session";
  ASSERT_NO_FATAL_FAILURE(start_attempt());
  ASSERT_TRUE(eventually([&] { return listener.closed() >= 2; }));
  ASSERT_TRUE(s.wait_for(attempt_due(3), 15s));
  ASSERT_EQ(s.state().phase, SessionPhase::Reconnecting);
  listener.stop();
  RoomServerProcess back(ZORVANE_ROOMSERVER_PATH, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(back.ready());
  ASSERT_NO_FATAL_FAILURE(start_attempt());
  EXPECT_TRUE(s.wait_for(notice_starts("de volta à sala como Ana (")));
}

INSTANTIATE_TEST_SUITE_P(Session, SessionReconnectPastAClosingListener,
                         ::testing::Values(ClosingCase{"closes_at_once", test::CloseKind::AtOnce},
                                           ClosingCase{"reads_the_upgrade_then_closes", test::CloseKind::AfterRequest},
                                           ClosingCase{"answers_half_then_closes", test::CloseKind::AfterPartAnswer}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionReconnect, AttemptsBackOffAndGiveUpAfterTwoMinutes) {
  auto rs = server({"--drop-after", "1"});
  ASSERT_TRUE(rs.ready());
  Session s;
  s.join(rs.url());
  ASSERT_TRUE(s.wait_for(phase_is(SessionPhase::Reconnecting), 15s));
  rs.stop();
  const auto lost = s.clock.now();
  const std::chrono::seconds bases[] = {1s, 2s, 4s, 8s, 15s};
  std::uint32_t seen = 0;
  for (int guard = 0; guard < 40; ++guard) {
    auto st = s.state();
    if (st.phase == SessionPhase::Idle) break;
    if (st.reconnect && st.reconnect->next_attempt && st.reconnect->attempt > seen) {
      seen = st.reconnect->attempt;
      const auto base = bases[std::min<std::uint32_t>(seen, 5) - 1];
      const auto wait = *st.reconnect->next_attempt - s.clock.now();
      EXPECT_GE(wait, base) << "attempt " << seen;
      EXPECT_LE(wait, std::chrono::milliseconds(base) * 5 / 4) << "attempt " << seen;
      s.clock.advance(wait + 1ms);
    }
    s.wait_for(
        [&](const SharedSessionState& x) {
          return x.phase == SessionPhase::Idle ||
                 (x.reconnect && x.reconnect->next_attempt && x.reconnect->attempt > seen);
        },
        5s);
  }
  auto st = s.state();
  EXPECT_EQ(st.phase, SessionPhase::Idle);
  EXPECT_GE(s.clock.now() - lost, 120s);
  EXPECT_GE(seen, 9U);
  EXPECT_TRUE(has_notice(st, "erro: conexão: Connection refused"));
}

TEST(SessionKeepalive, PingEveryThirtySecondsAndSilenceAfterThePong) {
  const auto record = temp_path("record.jsonl");
  auto rs = server({"--record", record});
  ASSERT_TRUE(rs.ready());
  Session s;
  s.join(rs.url());
  ASSERT_TRUE(s.wait_for(notice_starts("na sala como Ana (")));
  // The room loop starts on this instant and waits on its timer.
  ASSERT_TRUE(s.clock.wait_until_idle(1));
  const std::string ping = R"(\"type\":\"ping\")";
  s.advance(29s);
  EXPECT_FALSE(record_has(record, ping)) << "nothing was due";
  s.advance(1s);
  ASSERT_TRUE(eventually([&] { return record_has(record, ping); }));
  // The WebSocket Ping went out first and its Pong came back before any later answer of the server: once the WHIP
  // token is in, the next round of the loop has seen the Pong and switched silence detection on.
  ASSERT_TRUE(s.send(command::RequestWhipToken{}));
  ASSERT_TRUE(s.wait_for(notice_starts("token WHIP gerado")));
  ASSERT_TRUE(s.clock.wait_until_idle(1));
  rs.pause();
  // 44 s after the last frame: the keepalive goes out again, and the silence is not over yet.
  const auto silence = "conexão perdida (tempo esgotado: nada recebido do servidor): reconectando";
  s.advance(44s);
  EXPECT_FALSE(has_notice(s.state(), silence));
  s.clock.advance(1s);
  EXPECT_TRUE(s.wait_for(notice_is(silence)));
  rs.resume();
}

// A certificate authority and server certificates made for one test run.
class TestPki {
 public:
  TestPki() {
    dir_ = std::filesystem::path(temp_path("pki"));
    std::filesystem::create_directories(dir_);
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj '/CN=Zorvane Test CA' -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign");
    make_server("good", "IP:127.0.0.1");
    make_server("wrong", "DNS:wrong.example");
  }
  std::string ca() const { return (dir_ / "ca.pem").string(); }
  std::string cert(const std::string& n) const { return (dir_ / (n + ".pem")).string(); }
  std::string key(const std::string& n) const { return (dir_ / (n + ".key")).string(); }
  bool ok() const { return ok_; }

 private:
  void run(const std::string& command) {
    const auto full = "cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0) ok_ = false;
  }
  void make_server(const std::string& n, const std::string& san) {
    std::ofstream(dir_ / (n + ".cnf")) << "subjectAltName=" << san
                                       << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + n + ".key -out " + n +
        ".csr -subj /CN=" + n);
    run("openssl x509 -req -in " + n + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + n +
        ".pem -extfile " + n + ".cnf");
  }
  std::filesystem::path dir_;
  bool ok_ = true;
};

TEST(SessionTls, JoinsOverWssWithTheTestAuthority) {
  TestPki pki;
  ASSERT_TRUE(pki.ok());
  auto rs = server({"--cert", pki.cert("good"), "--key", pki.key("good")});
  ASSERT_TRUE(rs.ready());
  ASSERT_EQ(rs.url().substr(0, 6), "wss://");
  Session s(TlsSettings{pki.ca()});
  s.join(rs.url());
  ASSERT_TRUE(s.wait_for(phase_is(SessionPhase::InRoom)));
}

TEST(SessionTls, AnUnknownAuthorityIsRefused) {
  TestPki pki;
  ASSERT_TRUE(pki.ok());
  auto rs = server({"--cert", pki.cert("good"), "--key", pki.key("good")});
  ASSERT_TRUE(rs.ready());
  Session s;
  s.join(rs.url());
  ASSERT_TRUE(s.wait_for(notice_starts("erro: websocket: ")));
  EXPECT_TRUE(s.wait_for(phase_is(SessionPhase::Idle)));
}

TEST(SessionTls, AWrongHostNameIsRefused) {
  TestPki pki;
  ASSERT_TRUE(pki.ok());
  auto rs = server({"--cert", pki.cert("wrong"), "--key", pki.key("wrong")});
  ASSERT_TRUE(rs.ready());
  Session s(TlsSettings{pki.ca()});
  s.join(rs.url());
  ASSERT_TRUE(s.wait_for(notice_starts("erro: websocket: ")));
  EXPECT_NE(s.state().phase, SessionPhase::InRoom);
}

// A second member spoken for by the test itself plays the host the session cannot be yet.
using test::ScriptedMember;

TEST(SessionTokens, AShareLinkAndAWhipTokenComeFromTheServersAnswers) {
  auto rs = server();
  ASSERT_TRUE(rs.ready());
  Session s;
  s.join(rs.url(), "sala-obs", "Ana", "device-0001");
  ASSERT_TRUE(s.wait_for(phase_is(SessionPhase::InRoom)));
  const auto own = *s.state().own_session;
  const auto web = fmt::format("http://127.0.0.1:{}", rs.port());

  ASSERT_TRUE(s.send(command::RequestShareToken{own}));
  ASSERT_TRUE(s.wait_for([](const SharedSessionState& st) { return st.share_token.has_value(); }));
  auto st = s.state();
  EXPECT_EQ(st.share_token_serial, 1U);
  const auto& link = *st.share_token;
  const auto prefix = web + "/?room=sala-obs&token=s1.";
  EXPECT_EQ(link.substr(0, prefix.size()), prefix);
  const auto& me = st.members.front();
  ASSERT_TRUE(me.device_tag.has_value());
  EXPECT_TRUE(link.ends_with("&obs=1&watch=" + *me.device_tag + ".app")) << link;

  ASSERT_TRUE(s.send(command::RequestShareToken{own}));
  ASSERT_TRUE(s.wait_for([](const SharedSessionState& x) { return x.share_token_serial == 2; }));

  ASSERT_TRUE(s.send(command::RequestWhipToken{}));
  ASSERT_TRUE(s.wait_for(notice_is("token WHIP gerado: vale por 10 min até o primeiro uso")));
  st = s.state();
  ASSERT_TRUE(st.whip_token.has_value());
  EXPECT_EQ(st.whip_token->endpoint, web + "/whip");
  EXPECT_FALSE(st.whip_token->token.empty());
}

// The OBS card waits while a WHIP token request is in flight: a token and a refusal both answer it.
TEST(SessionTokens, AWhipRequestIsAnsweredByATokenOrByARefusal) {
  for (const bool disabled : {false, true}) {
    SCOPED_TRACE(disabled ? "whip disabled" : "whip on");
    auto rs = disabled ? server({"--whip-disabled"}) : server();
    ASSERT_TRUE(rs.ready());
    Session s;
    s.join(rs.url(), "sala-whip", "Ana");
    ASSERT_TRUE(s.wait_for(phase_is(SessionPhase::InRoom)));
    EXPECT_EQ(s.state().whip_requests, 0U);
    ASSERT_TRUE(s.send(command::RequestWhipToken{}));
    ASSERT_TRUE(s.wait_for([](const SharedSessionState& st) { return st.whip_answers == 1; }));
    auto st = s.state();
    EXPECT_EQ(st.whip_requests, 1U);
    EXPECT_EQ(st.whip_token.has_value(), !disabled);
    if (disabled) {
      EXPECT_TRUE(has_notice(st, "erro: o servidor não aceita transmissões pelo OBS (WHIP desligado)"));
    }
    ASSERT_TRUE(s.send(command::Leave{}));
    ASSERT_TRUE(s.wait_for(phase_is(SessionPhase::Idle)));
    st = s.state();
    EXPECT_EQ(st.whip_answers, st.whip_requests);
    s.close();
  }
}

TEST(SessionControl, AGrantOfAnotherHostListsThisMemberAsItsPlayer) {
  auto rs = server();
  ASSERT_TRUE(rs.ready());
  Session s;
  s.join(rs.url(), "sala-controle");
  ASSERT_TRUE(s.wait_for(phase_is(SessionPhase::InRoom)));
  // The session sends its capability switches right after joined; give them time to reach the server.
  ASSERT_TRUE(s.wait_for(notice_starts("na sala como Ana (")));
  const auto own = *s.state().own_session;

  ScriptedMember host(rs.port());
  host.send(protocol::client::Join{.room_id = *protocol::is_valid_room_id("sala-controle"), .name = "Bia"});
  auto joined = host.until<protocol::server::Joined>();
  ASSERT_TRUE(joined.has_value());
  const auto host_id = joined->session_id;
  host.send(protocol::client::EnableRemoteControl{});
  host.send(protocol::client::Publish{.layers = {protocol::Layer{"h", 1280, 720, 2500}}});
  ASSERT_TRUE(s.wait_for([&](const SharedSessionState& st) {
    return std::find(st.streams.begin(), st.streams.end(), host_id) != st.streams.end();
  }));

  host.send(protocol::client::ControlGrant{own, protocol::ControlPermissions{false, false, true}});
  ASSERT_TRUE(s.wait_for([](const SharedSessionState& st) { return !st.control_players.empty(); }));
  auto st = s.state();
  ASSERT_EQ(st.control_players.size(), 1U);
  EXPECT_EQ(st.control_players[0], (StreamPlayers{{{own, false, false, true}}, host_id}));
  // A viewer is told nothing on the host's behalf.
  EXPECT_FALSE(std::any_of(st.notices.begin(), st.notices.end(),
                           [](const auto& n) { return n.find("sua tela") != std::string::npos; }));

  host.send(protocol::client::ControlSet{own, protocol::ControlPermissions{true, true, false}});
  EXPECT_TRUE(s.wait_for([&](const SharedSessionState& x) {
    return x.control_players.size() == 1 &&
           x.control_players[0].players == std::vector<PlayerEntry>{{own, true, true, false}};
  }));
}

}  // namespace
}  // namespace zorvane::session
