#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media_relay.hpp"
#include "options.hpp"
#include "relay/datagram_reader.hpp"
#include "relay/relay_core.hpp"

// The media relay on the server's thread: one UDP socket per address family shared by every leg, the core
// driven by their datagrams and one timer, and the core's reports handed to the room.
namespace zorvane::roomserver::relay {

class Relay final : public MediaRelay {
 public:
  // The local address of a member's signalling connection: the relay answers on the same address.
  using LocalAddress = std::function<std::optional<boost::asio::ip::address>(ConnectionId)>;

  Relay(boost::asio::io_context& io, const Options& options, LocalAddress local_address);
  ~Relay() override;

  // Binds the media sockets on the listening address, on `--media-port` or else `signalling_port`; the error
  // is the Portuguese text to show.
  std::expected<void, std::string> bind(const boost::asio::ip::address& listen, std::uint16_t signalling_port);
  // Where the room hears what the relay learns later.
  void set_listener(RelayListener& listener) { listener_ = &listener; }
  std::vector<boost::asio::ip::udp::endpoint> endpoints() const;
  // Closes the sockets and stops the timer.
  void stop();

  std::expected<std::string, OfferRefusal> open_publishing(SessionId stream, ConnectionId via, std::string_view offer,
                                                           const std::vector<protocol::Layer>& layers,
                                                           bool low_latency) override;
  std::expected<ViewerAnswer, OfferRefusal> open_viewer(SessionId stream, SessionId viewer, ConnectionId via,
                                                        std::string_view offer,
                                                        std::optional<std::uint32_t> max_height) override;
  void close_publishing(SessionId stream) override;
  void close_viewer(SessionId stream, SessionId viewer) override;
  std::optional<std::size_t> set_max_height(SessionId stream, SessionId viewer,
                                            std::optional<std::uint32_t> max_height) override;
  std::vector<std::pair<SessionId, std::size_t>> set_layers(SessionId stream,
                                                            const std::vector<protocol::Layer>& layers) override;
  bool rekey(SessionId stream, SessionId viewer) override;
  std::optional<protocol::SafeCodecSpec> stream_codec(SessionId stream) const override;

 private:
  struct Socket;

  // The relay's host candidate for a member reaching the server through `via`.
  std::optional<rtc::SocketAddr> candidate_for(ConnectionId via) const;
  void send(const rtc::Transmit& t);
  void read(Socket& socket);
  void after_core();
  void deliver_reports();

  boost::asio::io_context& io_;
  const Options& options_;
  LocalAddress local_address_;
  RelayListener* listener_ = nullptr;
  std::vector<std::unique_ptr<Socket>> sockets_;
  RelayCore core_;
  DatagramReader reader_;
  boost::asio::steady_timer timer_;
  std::optional<rtc::Instant> armed_;
  boost::asio::steady_timer lost_timer_;
  bool lost_scheduled_ = false;
  std::vector<CoreReport> pending_;
  bool delivery_posted_ = false;
  std::uint64_t send_failures_ = 0;
  bool stopped_ = false;
};

}  // namespace zorvane::roomserver::relay
