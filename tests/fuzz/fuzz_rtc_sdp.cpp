// libFuzzer target: the SDP parser and writer, and answering whatever parses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtc/negotiate/negotiate.hpp"
#include "rtc/sdp/sdp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvane::rtc;
  auto d = sdp::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!d) return 0;
  auto text = sdp::write(*d);
  if (!sdp::parse(text)) __builtin_trap();  // what we write must parse
  static const CodecConfig codecs = CodecConfig::defaults();
  static const ExtensionMap ext = ExtensionMap::defaults();
  LocalIdentity local{{"ufrag", "passwordpasswordpassword"}, "AA:BB", {}, "cname"};
  std::uint32_t ssrc = 1;
  (void)answer_offer({codecs, ext}, local, *d, [&ssrc] { return ssrc++; });
  for (const auto& m : d->media)
    for (const auto& c : m.candidates)
      (void)Candidate::parse(c);
  return 0;
}
