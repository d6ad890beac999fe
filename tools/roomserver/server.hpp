#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <expected>
#include <memory>
#include <string>

#include "options.hpp"

// The network side: one listening socket, WebSocket at "/ws" (TLS when a certificate is given), one coroutine
// per connection, all on the caller's single-threaded io_context.
namespace zorvane::roomserver {

class Server {
 public:
  Server(boost::asio::io_context& io, const Options& options);
  ~Server();

  // Opens the record, loads the certificate and binds; the error is the Portuguese text to show.
  std::expected<boost::asio::ip::tcp::endpoint, std::string> listen();
  // Starts accepting; SIGINT and SIGTERM shut every room and end the io_context's work.
  void start();

  class Impl;  // named by the connection code inside server.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvane::roomserver
