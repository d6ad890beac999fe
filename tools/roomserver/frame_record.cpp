#include "frame_record.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace zorvane::roomserver {

std::expected<FrameRecord, std::string> FrameRecord::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("não foi possível abrir {}: {}", path, std::strerror(errno)));
  // An older file keeps its mode through O_CREAT; the record may hold what members typed.
  if (::fchmod(fd, 0600) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(fmt::format("não foi possível proteger {}: {}", path, std::strerror(e)));
  }
  return FrameRecord(fd);
}

FrameRecord::FrameRecord(FrameRecord&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

FrameRecord::~FrameRecord() {
  if (fd_ >= 0) ::close(fd_);
}

std::string recorded_frame(std::string_view text) {
  auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::string(text);
  auto type = value.find("type");
  auto token = value.find("token");
  if (type == value.end() || *type != "join" || token == value.end() || !token->is_string()) {
    return std::string(text);
  }
  *token = "***";
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void FrameRecord::write(std::uint64_t connection, std::optional<std::uint64_t> session, std::string_view text) {
  nlohmann::json line = nlohmann::json::object();
  line["connection"] = connection;
  line["frame"] = recorded_frame(text);
  line["session"] = session ? nlohmann::json(*session) : nlohmann::json(nullptr);
  auto out = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::string_view rest = out;
  while (!rest.empty()) {
    const auto n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk costs the record, not the server
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace zorvane::roomserver
