#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/records.hpp"
#include "protocol/stream_records.hpp"

// What the room model asks of the media relay, and what the relay tells the room. Both run on the server's one
// thread; the relay never calls the room back from inside one of these calls.
namespace zorvane::roomserver {

using ConnectionId = std::uint64_t;
using protocol::SessionId;

// Why the relay did not answer an offer.
enum class OfferRefusal : std::uint8_t {
  Unreadable,        // not an SDP offer the engine can answer
  CodecUnsupported,  // a viewer's offer without the stream's video codec
};

// The relay's answer to a viewer's offer, with what the room tells the viewer about it.
struct ViewerAnswer {
  std::string sdp;
  std::size_t rung = 0;  // index into the stream's layers
};

class MediaRelay {
 public:
  virtual ~MediaRelay() = default;

  // The host's publishing leg for `stream`, whose rungs are `layers` by rid; `via` is the host's signalling
  // connection (its local address is the relay's candidate unless one is configured); `low_latency` as the
  // publication announced it (remote control).
  virtual std::expected<std::string, OfferRefusal> open_publishing(SessionId stream, ConnectionId via,
                                                                   std::string_view offer,
                                                                   const std::vector<protocol::Layer>& layers,
                                                                   bool low_latency) = 0;
  // A viewer's leg of `stream`; the stream's publishing leg is open.
  virtual std::expected<ViewerAnswer, OfferRefusal> open_viewer(SessionId stream, SessionId viewer, ConnectionId via,
                                                                std::string_view offer,
                                                                std::optional<std::uint32_t> max_height) = 0;
  // The publishing leg of `stream` and every viewer leg of it close at once.
  virtual void close_publishing(SessionId stream) = 0;
  virtual void close_viewer(SessionId stream, SessionId viewer) = 0;

  // The viewer's new cap; its new rung when that changed.
  virtual std::optional<std::size_t> set_max_height(SessionId stream, SessionId viewer,
                                                    std::optional<std::uint32_t> max_height) = 0;
  // The publication's new layers; every viewer leg's rung afterwards.
  virtual std::vector<std::pair<SessionId, std::size_t>> set_layers(SessionId stream,
                                                                    const std::vector<protocol::Layer>& layers) = 0;
  // Asks the host for a keyframe of the viewer's rung; false while the viewer's leg is not connected.
  virtual bool rekey(SessionId stream, SessionId viewer) = 0;
  // The host's negotiated video of `stream`, once its publishing leg is open.
  virtual std::optional<protocol::SafeCodecSpec> stream_codec(SessionId stream) const = 0;
};

// What the relay reports to the room later, from its own timers and sockets.
class RelayListener {
 public:
  virtual ~RelayListener() = default;
  // The relay moved the viewer to another rung (its estimate changed).
  virtual void rung_changed(SessionId stream, SessionId viewer, std::size_t rung) = 0;
  // A leg's ICE was lost, or never connected in time; `member` is the host for the publishing leg. The relay
  // has closed it already (and, for a publishing leg, the stream's viewer legs stay, waiting for none).
  virtual void leg_lost(SessionId stream, SessionId member) = 0;
  // Every relay leg was closed at once.
  virtual void relay_lost() = 0;
};

}  // namespace zorvane::roomserver
