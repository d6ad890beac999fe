#pragma once
// Why a check, a download or an installation failed; its text is what the update status shows and what the
// command-line updater prints after "erro: ".
#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace zorvane::update {

struct UpdateError {
  enum class Kind { Http, Manifest, Size, Sha256, Io, NoUpdate } kind;
  std::string detail;          // Http: the client's text; Manifest: the JSON reader's; Io: the system's
  std::uint64_t received = 0;  // Size
  std::uint64_t expected = 0;  // Size

  static UpdateError http(std::string text) { return {Kind::Http, std::move(text)}; }
  static UpdateError manifest(std::string text) { return {Kind::Manifest, std::move(text)}; }
  static UpdateError size(std::uint64_t received, std::uint64_t expected) {
    return {Kind::Size, {}, received, expected};
  }
  static UpdateError sha256() { return {Kind::Sha256, {}}; }
  static UpdateError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static UpdateError no_update() { return {Kind::NoUpdate, {}}; }
};

}  // namespace zorvane::update

template <>
struct fmt::formatter<zorvane::update::UpdateError> : fmt::formatter<std::string_view> {
  auto format(const zorvane::update::UpdateError& e, format_context& ctx) const {
    using K = zorvane::update::UpdateError::Kind;
    switch (e.kind) {
      case K::Http:
        return fmt::format_to(ctx.out(), "http: {}", e.detail);
      case K::Manifest:
        return fmt::format_to(ctx.out(), "manifesto inválido: {}", e.detail);
      case K::Size:
        return fmt::format_to(ctx.out(), "tamanho diferente do manifesto ({} de {} bytes)", e.received, e.expected);
      case K::Sha256:
        return fmt::format_to(ctx.out(), "sha256 diferente do manifesto");
      case K::Io:
        return fmt::format_to(ctx.out(), "io: {}", e.detail);
      case K::NoUpdate:
        return fmt::format_to(ctx.out(), "nenhuma atualização disponível");
    }
    return ctx.out();
  }
};
