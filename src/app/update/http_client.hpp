#pragma once
// The updater's HTTPS client on libcurl: https only (every redirect hop included), certificates and host names
// always verified, the User-Agent "zorvane-app/0.8.4" and a 20 s limit on establishing a connection. A test can
// add its own certificate authority to the system's through `ZORVANE_TEST_EXTRA_CA` (logged as a warning).
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app/update/update_error.hpp"

namespace zorvane::update {

struct HttpOptions {
  std::chrono::milliseconds connect{20000};
  std::chrono::milliseconds manifest{20000};   // the whole manifest request
  std::chrono::milliseconds download{600000};  // the whole download, body included
};

class HttpClient {
 public:
  // Takes each chunk of the body as it arrives; an error ends the transfer with it.
  using ChunkSink = std::function<std::expected<void, UpdateError>(std::span<const std::byte>)>;

  static std::expected<HttpClient, UpdateError> create(HttpOptions options = {});
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  const HttpOptions& options() const;

  // The whole body of a GET (at most `max_bytes`), within `timeout`; a status of 400 to 599 fails.
  std::expected<std::string, UpdateError> get_text(const std::string& url, std::chrono::milliseconds timeout,
                                                   std::size_t max_bytes);

  // A GET whose body goes to `sink` chunk by chunk, within `timeout`.
  std::expected<void, UpdateError> get_stream(const std::string& url, std::chrono::milliseconds timeout,
                                              const ChunkSink& sink);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvane::update
