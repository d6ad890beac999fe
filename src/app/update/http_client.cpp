#include "app/update/http_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "app/cli/startup.hpp"
#include "app/runtime/logging.hpp"

namespace zorvane::update {
namespace {

constexpr std::string_view kTarget = "zorvane_app::update";

std::optional<std::string> extra_ca() {
  const char* path = std::getenv("ZORVANE_TEST_EXTRA_CA");
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::string(path);
}

// Adds the test authority to the store curl has already filled with the system's roots.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* data) {
  const auto* path = static_cast<const std::string*>(data);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  std::FILE* f = std::fopen(path->c_str(), "r");
  if (f == nullptr) return CURLE_SSL_CACERT_BADFILE;
  int added = 0;
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  std::fclose(f);
  ERR_clear_error();
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

struct Transfer {
  const HttpClient::ChunkSink* sink = nullptr;
  std::optional<UpdateError> failure;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (auto taken = (*transfer->sink)(std::span(reinterpret_cast<const std::byte*>(data), n)); !taken) {
    transfer->failure = taken.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

}  // namespace

struct HttpClient::Impl {
  CURL* curl = nullptr;
  HttpOptions options;
  std::optional<std::string> extra_ca;
  char errors[CURL_ERROR_SIZE] = {};
  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

const HttpOptions& HttpClient::options() const {
  return impl_->options;
}

std::expected<HttpClient, UpdateError> HttpClient::create(HttpOptions options) {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] {
    (void)cli::install_tls_provider();  // a provider already installed stays
    global = curl_global_init(CURL_GLOBAL_DEFAULT);
  });
  if (global != CURLE_OK) return std::unexpected(UpdateError::http(curl_easy_strerror(global)));
  auto impl = std::make_unique<Impl>();
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr) return std::unexpected(UpdateError::http("cliente HTTP não foi criado"));
  impl->options = options;
  impl->extra_ca = extra_ca();
  if (impl->extra_ca) {
    runtime::log_event(kTarget, spdlog::level::warn, "autoridade de certificados de teste aceita além das do sistema",
                       runtime::kv("ca", *impl->extra_ca));
  }
  return HttpClient(std::move(impl));
}

std::expected<void, UpdateError> HttpClient::get_stream(const std::string& url, std::chrono::milliseconds timeout,
                                                        const ChunkSink& sink) {
  CURL* c = impl_->curl;
  curl_easy_reset(c);
  impl_->errors[0] = '\0';
  Transfer transfer{&sink, std::nullopt};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "zorvane-app/0.8.4");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl_->options.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl_->errors);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (impl_->extra_ca) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &*impl_->extra_ca);
  }
  CURLcode code = curl_easy_perform(c);
  if (transfer.failure) return std::unexpected(*transfer.failure);
  if (code != CURLE_OK) {
    std::string text = impl_->errors[0] != '\0' ? impl_->errors : curl_easy_strerror(code);
    return std::unexpected(UpdateError::http(std::move(text)));
  }
  return {};
}

std::expected<std::string, UpdateError> HttpClient::get_text(const std::string& url, std::chrono::milliseconds timeout,
                                                             std::size_t max_bytes) {
  std::string body;
  ChunkSink sink = [&](std::span<const std::byte> chunk) -> std::expected<void, UpdateError> {
    if (body.size() + chunk.size() > max_bytes) {
      return std::unexpected(UpdateError::http(fmt::format("resposta maior que {} bytes", max_bytes)));
    }
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return {};
  };
  if (auto got = get_stream(url, timeout, sink); !got) return std::unexpected(got.error());
  return body;
}

}  // namespace zorvane::update
