#include "rtc/dtls/dtls.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zorvane::rtc {
namespace {

using namespace std::chrono_literals;

struct Pair {
  std::shared_ptr<const Certificate> client_cert = *Certificate::generate();
  std::shared_ptr<const Certificate> server_cert = *Certificate::generate();
  std::unique_ptr<DtlsEndpoint> client;
  std::unique_ptr<DtlsEndpoint> server;
  int client_datagrams = 0;
  int drop_client = 0;

  explicit Pair(std::string client_expects = {}, std::string server_expects = {}) {
    client = *DtlsEndpoint::create(client_cert, DtlsRole::Client,
                                   client_expects.empty() ? server_cert->fingerprint() : client_expects);
    server = *DtlsEndpoint::create(server_cert, DtlsRole::Server,
                                   server_expects.empty() ? client_cert->fingerprint() : server_expects);
  }

  // Moves datagrams both ways until both sides are quiet.
  void pump(Instant now) {
    for (bool moved = true; moved;) {
      moved = false;
      while (auto d = client->poll_datagram()) {
        moved = true;
        ++client_datagrams;
        if (drop_client > 0) {
          --drop_client;
          continue;
        }
        server->handle_datagram(now, *d);
      }
      while (auto d = server->poll_datagram()) {
        moved = true;
        client->handle_datagram(now, *d);
      }
    }
  }
};

TEST(Dtls, HandshakeGivesMirroredSrtpKeys) {
  Pair p;
  const Instant t0{};
  p.server->start(t0);
  p.client->start(t0);
  p.pump(t0);
  ASSERT_EQ(p.client->state(), DtlsEndpoint::State::Connected) << p.client->reason();
  ASSERT_EQ(p.server->state(), DtlsEndpoint::State::Connected) << p.server->reason();
  const auto& c = *p.client->srtp_keying();
  const auto& s = *p.server->srtp_keying();
  EXPECT_EQ(c.profile, SrtpProfile::AeadAes128Gcm);
  EXPECT_EQ(c.local.size(), 28u);
  EXPECT_EQ(c.local, s.remote);
  EXPECT_EQ(c.remote, s.local);
  EXPECT_NE(c.local, c.remote);
  EXPECT_FALSE(p.client->next_timeout());
}

TEST(Dtls, ApplicationDataAndCloseNotify) {
  Pair p;
  p.client->start(Instant{});
  p.pump(Instant{});
  const std::vector<std::uint8_t> msg = {1, 2, 3, 4, 5};
  ASSERT_TRUE(p.client->write(msg));
  p.pump(Instant{});
  EXPECT_EQ(p.server->poll_app_data(), msg);
  p.server->close();
  p.pump(Instant{});
  EXPECT_EQ(p.client->state(), DtlsEndpoint::State::Closed);
  EXPECT_FALSE(p.client->write(msg));
}

struct MismatchCase {
  const char* name;
  bool client_side_wrong;
};

class DtlsFingerprint : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(DtlsFingerprint, MismatchFailsTheHandshake) {
  auto other = *Certificate::generate();
  Pair p(GetParam().client_side_wrong ? other->fingerprint() : "",
         GetParam().client_side_wrong ? "" : other->fingerprint());
  p.client->start(Instant{});
  p.pump(Instant{});
  auto* checker = GetParam().client_side_wrong ? p.client.get() : p.server.get();
  EXPECT_EQ(checker->state(), DtlsEndpoint::State::Failed);
  EXPECT_EQ(checker->reason(), "remote fingerprint does not match");
  EXPECT_FALSE(checker->srtp_keying());
  EXPECT_NE(p.client->state(), DtlsEndpoint::State::Connected);
}

INSTANTIATE_TEST_SUITE_P(Dtls, DtlsFingerprint,
                         ::testing::Values(MismatchCase{"client_checks_server", true},
                                           MismatchCase{"server_checks_client", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dtls, LostFirstFlightIsRetransmitted) {
  Pair p;
  p.drop_client = 1;
  const Instant t0{};
  p.client->start(t0);
  p.pump(t0);
  EXPECT_EQ(p.client_datagrams, 1);
  ASSERT_EQ(p.client->state(), DtlsEndpoint::State::Handshaking);
  auto deadline = p.client->next_timeout();
  ASSERT_TRUE(deadline);
  // OpenSSL checks its own clock before retransmitting, so real time has to pass too.
  std::this_thread::sleep_for(*deadline - t0 + 20ms);
  p.client->handle_timeout(*deadline);
  p.pump(*deadline);
  EXPECT_GE(p.client_datagrams, 2);
  EXPECT_EQ(p.client->state(), DtlsEndpoint::State::Connected);
  EXPECT_EQ(p.server->state(), DtlsEndpoint::State::Connected);
}

TEST(Dtls, HandshakeWithNoAnswerIsGivenUp) {
  Pair p;
  const Instant t0{};
  p.client->start(t0);
  while (p.client->poll_datagram()) {
  }
  p.client->handle_timeout(t0 + DtlsEndpoint::kHandshakeLimit);
  EXPECT_EQ(p.client->state(), DtlsEndpoint::State::Failed);
  EXPECT_EQ(p.client->reason(), "DTLS handshake timed out");
}

TEST(Dtls, CertificateFingerprintIsSha256Hex) {
  auto c = *Certificate::generate();
  EXPECT_EQ(c->fingerprint().size(), 32u * 3 - 1);
  EXPECT_EQ(c->fingerprint(), sha256_fingerprint(c->x509()));
}

}  // namespace
}  // namespace zorvane::rtc
