// The EIS server's bytes reach the EI client from another process: any stream, cut anywhere, must end in events,
// a wait for more bytes or an error, never a crash, and the answers it queues must stay whole messages.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "app/input/ei/ei_client.hpp"

namespace ei = zorvane::input::ei;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the chunks the stream arrives in.
  const std::size_t chunk = (data[0] % 64) + 1;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  ei::Client client("fuzz");
  while (!rest.empty()) {
    const std::size_t n = std::min(chunk, rest.size());
    client.feed(rest.first(n));
    rest = rest.subspan(n);
    for (;;) {
      auto e = client.next();
      if (!e) return 0;
      if (!*e) break;
    }
  }
  // Every request queued is a whole message: its header's length walks the buffer to its end exactly.
  const auto& out = client.output();
  std::size_t pos = 0;
  while (pos + 16 <= out.size()) {
    std::uint32_t len = 0;
    std::memcpy(&len, out.data() + pos + 8, 4);
    if (len < 16 || len % 4 != 0) std::abort();
    pos += len;
  }
  if (pos != out.size()) std::abort();
  return 0;
}
