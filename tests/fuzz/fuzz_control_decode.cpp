// Control frames come from other members through the relay: decoding must never crash, and whatever decodes
// must encode within the size limit and decode back to the same message.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/control.hpp"

namespace control = zorvane::protocol::control;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);

  auto message = control::decode(input);
  if (message) {
    const auto bytes = control::encode(*message);
    if (bytes.size() > control::kMaxMessageLen || bytes.size() > size) std::abort();
    auto again = control::decode(bytes);
    if (!again || *again != *message) std::abort();
    if (control::encode(*again) != bytes) std::abort();
    if (control::kind_name(message->index()).empty()) std::abort();
  } else if (fmt::format("{}", message.error()).empty()) {
    std::abort();
  }

  // The relay path: the first 8 bytes are the member id, the rest the message.
  if (size >= control::kRelayPrefixLen) {
    std::uint64_t member = 0;
    for (std::size_t i = 0; i < control::kRelayPrefixLen; ++i)
      member |= std::uint64_t{data[i]} << (8 * i);
    const auto frame = control::frame_with_sender(member, input.subspan(control::kRelayPrefixLen));
    if (!std::equal(frame.begin(), frame.end(), input.begin(), input.end())) std::abort();
    (void)control::decode(input.subspan(control::kRelayPrefixLen));
  }
  return 0;
}
