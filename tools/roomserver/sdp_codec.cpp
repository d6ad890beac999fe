#include "sdp_codec.hpp"

#include <charconv>
#include <string>
#include <vector>

namespace zorvane::roomserver {
namespace {

std::vector<std::string_view> lines_of(std::string_view sdp) {
  std::vector<std::string_view> lines;
  while (!sdp.empty()) {
    auto end = sdp.find('\n');
    auto line = sdp.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    sdp.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view next_word(std::string_view& text) {
  auto start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(start);
  auto end = text.find(' ');
  auto word = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  return word;
}

}  // namespace

std::optional<protocol::SafeCodecSpec> first_video_codec(std::string_view sdp) {
  const auto lines = lines_of(sdp);
  std::size_t i = 0;
  while (i < lines.size() && !lines[i].starts_with("m=video "))
    ++i;
  if (i == lines.size()) return std::nullopt;
  // m=video <port> <proto> <fmt> ...
  std::string_view media = lines[i].substr(2);
  for (int skipped = 0; skipped < 3; ++skipped)
    next_word(media);
  const std::string_view payload = next_word(media);
  if (payload.empty()) return std::nullopt;
  const std::string rtpmap = "a=rtpmap:" + std::string(payload) + " ";
  const std::string fmtp = "a=fmtp:" + std::string(payload) + " ";
  std::optional<protocol::SafeCodecSpec> codec;
  std::string parameters;
  for (++i; i < lines.size() && !lines[i].starts_with("m="); ++i) {
    const auto line = lines[i];
    if (line.starts_with(rtpmap)) {
      auto value = line.substr(rtpmap.size());  // name/clock[/channels]
      auto slash = value.find('/');
      if (slash == std::string_view::npos) return std::nullopt;
      auto clock_text = value.substr(slash + 1);
      clock_text = clock_text.substr(0, clock_text.find('/'));
      std::uint32_t clock = 0;
      auto [end, ec] = std::from_chars(clock_text.data(), clock_text.data() + clock_text.size(), clock);
      if (ec != std::errc{} || end != clock_text.data() + clock_text.size()) return std::nullopt;
      codec = protocol::SafeCodecSpec{.name = std::string(value.substr(0, slash)), .clock_rate = clock, .fmtp = {}};
    } else if (line.starts_with(fmtp)) {
      parameters = std::string(line.substr(fmtp.size()));
    }
  }
  if (codec) codec->fmtp = std::move(parameters);
  return codec;
}

}  // namespace zorvane::roomserver
