#include "app/audio_mixer/mixer_link.hpp"

#include <atomic>
#include <utility>

namespace zorvane::audio_mixer::runtime {

std::uint64_t next_instance() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1) + 1;
}

MixerLink make_link(MixerRequest request) {
  const std::uint64_t revision = request.revision;
  auto [stop_tx, stop_rx] = zorvane::runtime::unbounded<Stop>();
  auto [packets_tx, packets_rx] = zorvane::runtime::bounded<capture::CapturedPacket>(kPacketQueueCapacity);
  auto [status_tx, status_rx] = zorvane::runtime::make_broadcast(MixerStatus{});
  auto [request_tx, request_rx] = zorvane::runtime::make_broadcast(std::move(request));
  auto request_writer = request_tx.clone();
  return MixerLink{
      MixerHandle{next_instance(), std::move(stop_tx), std::move(packets_rx), std::move(status_rx),
                  std::move(request_tx), revision},
      MixerThreadEnds{std::move(stop_rx), std::move(packets_tx), std::move(status_tx), std::move(request_rx),
                      std::move(request_writer)},
  };
}

}  // namespace zorvane::audio_mixer::runtime
