#include "app/cli/command_line.hpp"

#include <fmt/format.h>

#include "app/cli/text.hpp"
#include "app/cli/url.hpp"
#include "protocol/ascii.hpp"
#include "protocol/debug_text.hpp"

namespace zorvane::cli {

namespace {

using protocol::ascii_lower;
using protocol::parse_decimal;

std::optional<std::string_view> at(std::span<const std::string> rest, std::size_t position) {
  if (position == 0 || position > rest.size()) return std::nullopt;
  return rest[position - 1];
}

// The argument shown with the value of every "token" query pair replaced by "***". The URL reader drops tabs
// and line breaks anywhere before it reads the query, so they go here too: a key it reads as "token" (such as
// "tok<TAB>en") is masked, and the log shows the link as it was read.
std::string redact_link_token(std::string_view raw) {
  std::string read_form;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') read_form.push_back(c);
  }
  std::string_view arg = read_form;
  std::size_t q = arg.find('?');
  if (q == std::string_view::npos) return std::string(raw);
  std::size_t end = arg.find('#', q);
  std::string_view query = arg.substr(q + 1, end == std::string_view::npos ? std::string_view::npos : end - q - 1);
  std::string out(arg.substr(0, q + 1));
  bool first = true;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    std::size_t eq = pair.find('=');
    auto decoded = url::parse_form_urlencoded(pair.substr(0, eq));
    if (eq != std::string_view::npos && decoded.size() == 1 && decoded[0].first == "token") {
      out.append(pair.substr(0, eq + 1));
      out.append("***");
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (end != std::string_view::npos) out.append(arg.substr(end));
  return out;
}

void append_debug_string(std::string& out, std::string_view text) {
  out += protocol::debug_quote(utf8_lossy(text));
}

}  // namespace

bool skips_log_file(std::span<const std::string> args) {
  return !args.empty() && args[0].size() >= 2 && args[0].starts_with("--") && args[0] != "--updated";
}

std::string args_for_log(std::span<const std::string> args) {
  // The token's position among the arguments of the headless modes, counted from the sub-command.
  std::size_t base = !args.empty() && args[0] == "--updated" ? 1 : 0;
  std::optional<std::size_t> token_at;
  if (args.size() > base && args[base] == "--watch") token_at = base + 5;
  if (args.size() > base && args[base] == "--publish") token_at = base + 4;

  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    append_debug_string(out, token_at == i ? std::string("***") : redact_link_token(args[i]));
  }
  return out + "]";
}

WatchArgs parse_watch_args(std::span<const std::string> rest) {
  WatchArgs a;
  a.server = std::string(at(rest, 1).value_or(settings::default_server_url()));
  a.room = std::string(at(rest, 2).value_or(settings::default_room()));
  if (auto v = at(rest, 3)) a.member = parse_decimal(*v);
  if (auto v = at(rest, 4)) a.seconds = parse_decimal(*v).value_or(15);
  if (auto v = at(rest, 5); v && *v != "-") a.token = std::string(*v);
  a.mute = at(rest, 6) == "mudo";
  a.control_mode = at(rest, 7) == "controle";
  a.ask_control = at(rest, 8) == "controlar";
  return a;
}

std::expected<PublishArgs, std::string> parse_publish_args(std::span<const std::string> rest) {
  PublishArgs a;
  a.server = std::string(at(rest, 1).value_or(settings::default_server_url()));
  a.room = std::string(at(rest, 2).value_or(settings::default_room()));
  if (auto v = at(rest, 3)) a.seconds = parse_decimal(*v).value_or(15);
  if (auto v = at(rest, 4); v && !v->empty() && *v != "-") a.token = std::string(*v);
  if (auto v = at(rest, 5)) {
    std::string c = ascii_lower(*v);
    if (c == "h264") {
      a.codec = settings::VideoCodec::H264;
    } else if (c == "h265") {
      a.codec = settings::VideoCodec::H265;
    } else if (c == "vp9") {
      a.codec = settings::VideoCodec::Vp9;
    } else if (c == "av1") {
      a.codec = settings::VideoCodec::Av1;
    } else if (c != "-") {
      return std::unexpected(fmt::format("codec desconhecido: {} (use h264, h265, vp9 ou av1)\n", c));
    }
  }
  if (auto v = at(rest, 6)) {
    std::string c = ascii_lower(*v);
    if (c != "audio" && c != "mudo")
      return std::unexpected(fmt::format("áudio desconhecido: {} (use audio ou mudo)\n", c));
    a.audio = c == "audio";
  }
  if (auto v = at(rest, 7)) {
    if (auto n = parse_decimal(*v, UINT32_MAX)) a.kbps = static_cast<std::uint32_t>(*n);
  }
  if (auto v = at(rest, 8)) {
    std::string c = ascii_lower(*v);
    if (c != "camadas" && c != "simples") {
      return std::unexpected(fmt::format("camadas desconhecido: {} (use camadas ou simples)\n", c));
    }
    a.layers = c == "camadas";
  }
  // The mode comes before the frame rate, whose limit it sets.
  if (auto v = at(rest, 10)) {
    std::string c = ascii_lower(*v);
    if (c != "normal" && c != "controle") {
      return std::unexpected(fmt::format("modo desconhecido: {} (use normal ou controle)\n", c));
    }
    a.control_mode = c == "controle";
  }
  if (auto v = at(rest, 9)) {
    std::uint64_t limit = a.control_mode ? 240 : 120;
    auto fps = parse_decimal(*v, limit);
    if (!fps || *fps < 1) return std::unexpected(fmt::format("fps inválido: {} (use 1 a {})\n", *v, limit));
    a.fps = static_cast<std::uint32_t>(*fps);
  }
  if (auto v = at(rest, 11)) {
    std::string c = ascii_lower(*v);
    if (c != "sdr" && c != "hdr") return std::unexpected(fmt::format("cor desconhecida: {} (use sdr ou hdr)\n", c));
    a.hdr = c == "hdr";
  }
  return a;
}

}  // namespace zorvane::cli
