// Invitation links arrive from the desktop and other local programs: reading one must never crash, a link that
// reads must build back into a link that reads the same, and every refusal has a text.
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/cli/invite_link.hpp"

namespace cli = zorvane::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto link = cli::invite_link_parse(text);
  if (!link) {
    if (fmt::format("{}", link.error()).empty()) std::abort();
    return 0;
  }
  auto again = cli::invite_link_parse(cli::invite_link_build(link->server, link->room, link->token));
  if (!again || *again != *link) std::abort();
  if (cli::room_page_url(link->server, link->room).empty()) std::abort();
  return 0;
}
