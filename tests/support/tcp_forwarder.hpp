#pragma once
// Test support: a TCP forwarder on loopback in front of the local room server, for one member's signalling. The
// test cuts that member's connection and keeps it out for as long as it likes, while the other members stay
// connected; media does not pass through it.
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::testing {

class TcpForwarder {
 public:
  // Listens on a free loopback port and forwards every connection to `upstream_port` on loopback.
  explicit TcpForwarder(std::uint16_t upstream_port)
      : upstream_port_(upstream_port), work_(boost::asio::make_work_guard(io_)) {
    listen(0);
    thread_ = std::thread([this] { io_.run(); });
  }
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;
  ~TcpForwarder() {
    on_thread([this] {
      stop_listening();
      close_links();
    });
    work_.reset();
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  // The address a member types: "ws://127.0.0.1:PORT".
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

  // Ends every forwarded connection without a closing frame and refuses new ones until `open`.
  void cut() {
    on_thread([this] {
      stop_listening();
      close_links();
    });
  }
  // Takes connections again, on the same port.
  void open() {
    on_thread([this] { listen(port_); });
  }

 private:
  using tcp = boost::asio::ip::tcp;
  struct Link {
    explicit Link(boost::asio::io_context& io) : down(io), up(io) {}
    tcp::socket down;
    tcp::socket up;
    void close() {
      boost::system::error_code ec;
      down.close(ec);
      up.close(ec);
    }
  };

  template <class F>
  void on_thread(F f) {
    std::promise<void> done;
    boost::asio::post(io_, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  void listen(std::uint16_t port) {
    if (acceptor_) return;
    auto acceptor = std::make_shared<tcp::acceptor>(io_);
    const tcp::endpoint at(boost::asio::ip::address_v4::loopback(), port);
    acceptor->open(at.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(at);
    acceptor->listen();
    port_ = acceptor->local_endpoint().port();
    acceptor_ = acceptor;
    boost::asio::co_spawn(io_, accept_loop(std::move(acceptor)), boost::asio::detached);
  }

  void stop_listening() {
    if (!acceptor_) return;
    boost::system::error_code ec;
    acceptor_->close(ec);
    acceptor_.reset();
  }

  void close_links() {
    for (auto& weak : links_) {
      if (auto link = weak.lock()) link->close();
    }
    links_.clear();
  }

  boost::asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor) {
    using boost::asio::as_tuple;
    using boost::asio::use_awaitable;
    for (;;) {
      auto link = std::make_shared<Link>(io_);
      auto [accepted] = co_await acceptor->async_accept(link->down, as_tuple(use_awaitable));
      if (accepted) co_return;
      links_.push_back(link);
      auto [connected] = co_await link->up.async_connect(
          tcp::endpoint(boost::asio::ip::address_v4::loopback(), upstream_port_), as_tuple(use_awaitable));
      if (connected) {
        link->close();
        continue;
      }
      boost::asio::co_spawn(io_, pump(link, link->down, link->up), boost::asio::detached);
      boost::asio::co_spawn(io_, pump(link, link->up, link->down), boost::asio::detached);
    }
  }

  // Copies one direction until either side ends, then ends both.
  static boost::asio::awaitable<void> pump(std::shared_ptr<Link> link, tcp::socket& from, tcp::socket& to) {
    using boost::asio::as_tuple;
    using boost::asio::use_awaitable;
    std::array<char, 16384> buffer;
    for (;;) {
      auto [read, n] = co_await from.async_read_some(boost::asio::buffer(buffer), as_tuple(use_awaitable));
      if (read) break;
      auto [written, m] =
          co_await boost::asio::async_write(to, boost::asio::buffer(buffer.data(), n), as_tuple(use_awaitable));
      if (written) break;
    }
    link->close();
  }

  std::uint16_t upstream_port_;
  std::uint16_t port_ = 0;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::shared_ptr<tcp::acceptor> acceptor_;
  std::vector<std::weak_ptr<Link>> links_;
  std::thread thread_;
};

}  // namespace zorvane::testing
