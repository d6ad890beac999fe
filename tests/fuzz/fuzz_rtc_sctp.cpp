// SCTP packets and the data-channel messages inside them come from the other side of a DTLS connection: no
// input may crash the association or the channel layer. A raw association plays the other side; each input is
// either a packet under that side's valid common header (so usrsctp reads its chunks instead of dropping it on
// the verification tag), a message it sends on a stream of its choice (DCEP or channel data), or a stream
// reset it asks for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "rtc/sctp/channels.hpp"
#include "rtc/sctp/dcep.hpp"
#include "rtc/sctp/sctp_association.hpp"

namespace {

using namespace zorvane::rtc;

struct Harness {
  Channels ours;
  std::unique_ptr<SctpAssociation> peer;
  std::vector<std::uint8_t> header;  // the common header of the peer's packets to us
  bool peer_down = false;

  Harness() {
    DataChannelParams control;
    control.label = "control";
    ours.create(control);
    if (!ours.start(DtlsRole::Client, Clock::now())) std::abort();
    auto p = SctpAssociation::create();
    if (!p) std::abort();
    peer = std::move(*p);
    if (!peer->connect()) std::abort();
    pump();
  }

  void pump() {
    const auto now = Clock::now();
    ours.handle_timeout(now);
    for (int round = 0; round < 16; ++round) {
      bool moved = false;
      while (auto packet = ours.poll_transmit()) {
        moved = true;
        peer->handle_packet(*packet);
      }
      while (auto packet = peer->poll_packet()) {
        moved = true;
        if (packet->size() >= 12) header.assign(packet->begin(), packet->begin() + 12);
        ours.handle_packet(now, *packet);
      }
      for (auto& in : peer->take_inbound())
        if (std::holds_alternative<SctpDown>(in)) peer_down = true;
      while (auto e = ours.poll_event()) {
        // Answer data on the channel it came on, so the write path runs on whatever the input opened.
        if (auto* d = std::get_if<sctp::ChannelData>(&*e)) (void)ours.write(d->id, d->binary, d->bytes);
        if (auto* o = std::get_if<sctp::ChannelOpen>(&*e)) (void)ours.buffered_amount(o->id);
      }
      if (!moved) break;
    }
  }

  bool alive() const { return !peer_down && ours.next_timeout().has_value() && !header.empty(); }
};

std::unique_ptr<Harness> harness;

constexpr std::uint32_t kPpids[] = {ppid::kDcep,        ppid::kString,        ppid::kBinary,        ppid::kStringEmpty,
                                    ppid::kBinaryEmpty, ppid::kStringPartial, ppid::kBinaryPartial, 0,
                                    0xffffffff};

}  // namespace

// The association lives across inputs: its state is what a run of inputs explores, and a fresh pair per input
// runs at a fifth of the rate. usrsctp also keeps memory of its own from one call to the next (its queues and
// timers, and an address-change iterator per association that the no-threads mode never runs), so an input's
// allocations rarely balance, and libFuzzer would then have LeakSanitizer scan the whole heap after almost every
// input: three quarters of this target's time. Leak detection is off for this target alone.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args(*argv, *argv + *argc);
  static char no_leak_detection[] = "-detect_leaks=0";
  args.push_back(no_leak_detection);  // last, so it holds over the command line's flags
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);

  // The DCEP codec on its own: what parses must encode back to the bytes it was read from.
  if (auto m = parse_dcep(input)) {
    const auto bytes = encode_dcep(*m);
    if (bytes.size() > size || !std::equal(bytes.begin(), bytes.end(), input.begin())) std::abort();
  }

  if (!harness || !harness->alive()) {
    harness.reset();
    harness = std::make_unique<Harness>();
    if (!harness->alive()) return 0;
  }
  if (size < 1) return 0;
  const std::uint8_t mode = input[0] % 3;
  const auto rest = input.subspan(1);
  if (mode == 0) {
    std::vector<std::uint8_t> packet = harness->header;
    packet.insert(packet.end(), rest.begin(), rest.end());
    harness->ours.handle_packet(Clock::now(), packet);
  } else if (mode == 1 && rest.size() >= 3) {
    const std::uint16_t stream = static_cast<std::uint16_t>(rest[0] % 8);
    const std::uint32_t ppid = kPpids[rest[1] % std::size(kPpids)];
    SctpSendOptions options;
    options.unordered = (rest[2] & 1) != 0;
    const auto payload = rest.subspan(3);
    if (!payload.empty()) (void)harness->peer->send(stream, ppid, payload, options);
  } else if (mode == 2 && !rest.empty()) {
    std::vector<std::uint16_t> streams;
    for (auto b : rest.first(std::min<std::size_t>(rest.size(), 4)))
      streams.push_back(b % 8);
    (void)harness->peer->reset_streams(streams);
  }
  harness->pump();
  return 0;
}
