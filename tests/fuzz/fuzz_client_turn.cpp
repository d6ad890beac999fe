// libFuzzer target: the peer client's own STUN and TURN readers on arbitrary datagrams from a server.
#include <cstddef>
#include <cstdint>

#include "client/stun.hpp"
#include "client/turn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvane;
  using namespace zorvane::client;
  const std::span<const std::uint8_t> bytes(data, size);
  const rtc::Instant now{};

  stun::TransactionId id{};
  if (size >= 20) std::copy(data + 8, data + 20, id.begin());
  (void)stun::stun_parse_binding_response(bytes, id);

  // An allocating client whose outstanding Allocate has the datagram's id, so the answer is read in full.
  auto client = turn::new_turn_client(*rtc::SocketAddr::parse("127.0.0.1:3478"), "u", "p");
  (void)turn::turn_allocate_request(client);
  client.allocate_id = id;
  (void)turn::turn_handle_allocate_response(client, bytes, now);

  // An allocated client with a bound channel and a pending request of the datagram's id.
  client.relayed = rtc::SocketAddr::parse("127.0.0.1:49152");
  const auto peer = *rtc::SocketAddr::parse("127.0.0.1:5000");
  (void)turn::wrap_for_peer(client, peer, bytes, now);
  if (!client.transactions.empty()) client.transactions.back().id = id;
  (void)turn::handle_incoming(client, bytes, now);
  (void)turn::on_timeout(client, now);
  (void)turn::next_deadline(client);
  return 0;
}
