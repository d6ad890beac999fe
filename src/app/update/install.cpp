#include "app/update/install.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "app/cli/text.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/private_files.hpp"
#include "app/runtime/unique_fd.hpp"
#include "protocol/ascii.hpp"

namespace zorvane::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zorvane_app::update";
constexpr std::string_view kFallbackName = "zorvane-app-update.AppImage";

// Waits for the old process (at most 150 × 0.2 s), then becomes the new AppImage with the arguments that follow.
constexpr std::string_view kRelaunchScript =
    "pid=$1; shift; i=0; while kill -0 \"$pid\" 2>/dev/null && [ $i -lt 150 ]; do sleep 0.2; i=$((i+1)); done; "
    "exec \"$@\"";

UpdateError io_error(int err) {
  return UpdateError::io(std::error_code(err, std::system_category()).message());
}

UpdateError io_error(const std::error_code& ec) {
  return UpdateError::io(ec.message());
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool plain_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.front() == '-' || !name.ends_with(".AppImage")) return false;
  for (char c : name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A new file that cannot be a link or an earlier leftover: a stale one is removed first.
std::expected<runtime::UniqueFd, int> create_fresh(const fs::path& path, mode_t mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
  runtime::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(errno);
  return fd;
}

std::string hex_digest(const unsigned char* digest, unsigned int size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (protocol::ascii_lower(a[i]) != protocol::ascii_lower(b[i])) return false;
  }
  return true;
}

std::error_code copy_file_fresh(const fs::path& from, const fs::path& to) {
  runtime::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return {errno, std::system_category()};
  auto out = create_fresh(to, 0600);
  if (!out) return {out.error(), std::system_category()};
  std::array<char, 1 << 16> buf;
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {errno, std::system_category()};
    if (n == 0) break;
    if (auto err = runtime::write_all(out->get(), std::string_view(buf.data(), static_cast<std::size_t>(n)))) {
      return err;
    }
  }
  if (::close(out->release()) != 0) return {errno, std::system_category()};
  return {};
}

}  // namespace

std::expected<LinuxManifest, UpdateError> fetch_manifest(HttpClient& client, const std::string& url) {
  // A manifest is a few hundred bytes; the bound keeps a wrong server from filling the memory.
  constexpr std::size_t kMaxManifest = 4 << 20;
  auto body = client.get_text(url, client.options().manifest, kMaxManifest);
  if (!body) return std::unexpected(body.error());
  return parse_manifest(cli::utf8_lossy(*body));
}

std::string download_name(const std::string& url) {
  std::string name;
  CURLU* parsed = curl_url();
  char* path = nullptr;
  if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PATH, &path, 0) == CURLUE_OK && path != nullptr) {
    std::string_view p = path;
    name = percent_decode(p.substr(p.rfind('/') + 1));
  }
  curl_free(path);
  curl_url_cleanup(parsed);
  return plain_file_name(name) ? name : std::string(kFallbackName);
}

std::expected<fs::path, UpdateError> download_appimage(HttpClient& client, const Artifact& artifact,
                                                       const fs::path& dir, const Progress& progress) {
  const std::string name = download_name(artifact.url);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(ec));
  const fs::path part = dir / (name + ".part");
  const fs::path final_path = dir / name;

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(UpdateError::io("sha256 indisponível"));
  }
  runtime::UniqueFd fd;
  bool created = false;
  std::uint64_t done = 0;
  auto create_part = [&]() -> std::expected<void, UpdateError> {
    auto opened = create_fresh(part, 0644);
    if (!opened) return std::unexpected(io_error(opened.error()));
    fd = std::move(*opened);
    created = true;
    return {};
  };
  auto fail = [&](UpdateError e) -> std::expected<fs::path, UpdateError> {
    fd.reset();
    if (created) ::unlink(part.c_str());
    return std::unexpected(std::move(e));
  };

  HttpClient::ChunkSink sink = [&](std::span<const std::byte> chunk) -> std::expected<void, UpdateError> {
    if (!created) {
      if (auto c = create_part(); !c) return c;
    }
    EVP_DigestUpdate(digest.get(), chunk.data(), chunk.size());
    if (auto err =
            runtime::write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()))) {
      return std::unexpected(io_error(err));
    }
    done += chunk.size();
    if (done > artifact.size) return std::unexpected(UpdateError::size(done, artifact.size));
    if (progress) progress(done, artifact.size);
    return {};
  };
  if (auto got = client.get_stream(artifact.url, client.options().download, sink); !got) return fail(got.error());
  if (!created) {
    if (auto c = create_part(); !c) return fail(c.error());
  }
  // On disk before it can replace anything: a crash must not leave a short AppImage behind.
  if (::fsync(fd.get()) != 0) return fail(io_error(errno));
  if (::close(fd.release()) != 0) return fail(io_error(errno));
  if (done != artifact.size) return fail(UpdateError::size(done, artifact.size));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_size = 0;
  EVP_DigestFinal_ex(digest.get(), md, &md_size);
  if (!equal_ignoring_ascii_case(hex_digest(md, md_size), cli::trim_white_space(artifact.sha256))) {
    return fail(UpdateError::sha256());
  }
  ::unlink(final_path.c_str());
  if (::rename(part.c_str(), final_path.c_str()) != 0) return fail(io_error(errno));
  return final_path;
}

bool dir_is_writable(const fs::path& path) {
  fs::path folder = path.parent_path();
  if (folder.empty()) return false;
  std::uint64_t nonce = 0;
  if (::getrandom(&nonce, sizeof nonce, 0) != static_cast<ssize_t>(sizeof nonce)) nonce = 0;
  fs::path probe = folder / fmt::format(".zorvane-app-write-test-{}-{:016x}", ::getpid(), nonce);
  auto fd = create_fresh(probe, 0600);
  if (!fd) return false;
  fd->reset();
  ::unlink(probe.c_str());
  return true;
}

bool can_replace_appimage(const std::optional<std::string>& appimage) {
  if (!appimage) return false;
  std::error_code ec;
  return fs::is_regular_file(*appimage, ec) && dir_is_writable(*appimage);
}

std::expected<ReplaceOutcome, UpdateError> appimage_replace(const fs::path& download,
                                                            const std::optional<fs::path>& running) {
  if (running && dir_is_writable(*running)) {
    fs::path folder = running->parent_path();
    if (folder.empty()) return std::unexpected(UpdateError::io("AppImage sem pasta"));
    if (!running->has_filename()) return std::unexpected(UpdateError::io("AppImage sem nome"));
    fs::path replacement = folder / ("." + cli::utf8_lossy(running->filename().native()) + ".new");
    ::unlink(replacement.c_str());
    if (::rename(download.c_str(), replacement.c_str()) != 0) {
      // Across file systems a rename cannot work: the copy is a new file of its own.
      if (auto err = copy_file_fresh(download, replacement)) {
        ::unlink(replacement.c_str());
        return std::unexpected(io_error(err));
      }
      ::unlink(download.c_str());
    }
    auto discard = [&](int err) {
      ::unlink(replacement.c_str());
      return std::unexpected(io_error(err));
    };
    runtime::UniqueFd fd(::open(replacement.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return discard(errno);
    if (::fchmod(fd.get(), 0755) != 0) return discard(errno);
    if (::fsync(fd.get()) != 0) return discard(errno);
    fd.reset();
    if (::rename(replacement.c_str(), running->c_str()) != 0) return discard(errno);
    // The rename itself must survive a crash too.
    if (runtime::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
    return ReplaceOutcome{ReplaceOutcome::Kind::Replaced, *running};
  }
  if (::chmod(download.c_str(), 0755) != 0) return std::unexpected(io_error(errno));
  return ReplaceOutcome{ReplaceOutcome::Kind::Kept, download};
}

std::expected<UpdateStatus, UpdateError> appimage_install(const fs::path& download,
                                                          const std::optional<fs::path>& running,
                                                          const std::string& version, bool relaunch) {
  auto outcome = appimage_replace(download, running);
  if (!outcome) return std::unexpected(outcome.error());
  using spdlog::level::info;
  if (outcome->kind == ReplaceOutcome::Kind::Kept) {
    runtime::log_event(kTarget, info, "AppImage baixado para abrir à mão", runtime::kv("appimage", outcome->path),
                       runtime::kv("version", version));
    return status::Downloaded{version, outcome->path};
  }
  if (!relaunch) {
    runtime::log_event(kTarget, info, "AppImage substituído; vale quando o app reabrir",
                       runtime::kv("appimage", outcome->path), runtime::kv("version", version));
    return status::Staged{version, outcome->path};
  }
  runtime::log_event(kTarget, info, "AppImage substituído; reabrindo", runtime::kv("appimage", outcome->path),
                     runtime::kv("version", version));
  auto child = relaunch_after_exit(outcome->path, ::getpid()).spawn();
  if (!child) return std::unexpected(io_error(child.error()));
  return status::Installing{};
}

runtime::Command relaunch_after_exit(const fs::path& appimage, pid_t pid) {
  runtime::Command command = runtime::host_command("/bin/sh");
  command.arg("-c")
      .arg(std::string(kRelaunchScript))
      .arg("zorvane-app-relaunch")
      .arg(std::to_string(pid))
      .arg(appimage.string())
      .arg("--updated");
  command.stdin_mode(runtime::Stdio::Null).stdout_mode(runtime::Stdio::Null).stderr_mode(runtime::Stdio::Null);
  return command;
}

}  // namespace zorvane::update
