#pragma once
// The host's side of routes and negotiation: the media relay's leg, the direct viewer legs prepared for `route`
// p2p, their offers and answers, candidates, closings and layer caps.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>

#include "app/session/context.hpp"
#include "app/session/gathering.hpp"
#include "protocol/server_message.hpp"

namespace zorvane::session {

// `route` for the own stream.
asio::awaitable<std::expected<void, SessionError>> on_own_route(SessionContext& ctx, const protocol::server::Route& m);
// `answer` for the own publication.
asio::awaitable<std::expected<void, SessionError>> on_own_answer(SessionContext& ctx,
                                                                 const protocol::server::Answer& m);
// `p2p_answer` of a direct viewer of the own stream.
asio::awaitable<std::expected<void, SessionError>> on_own_p2p_answer(SessionContext& ctx,
                                                                     const protocol::server::P2pAnswer& m);
void on_own_p2p_candidate(SessionContext& ctx, const protocol::server::P2pIceCandidate& m);
void on_own_p2p_close(SessionContext& ctx, const protocol::server::P2pClose& m);
// `media_closed` for the own publication: the transmission stops, and starts again when the relay was lost.
asio::awaitable<std::expected<void, SessionError>> on_own_media_closed(SessionContext& ctx,
                                                                       const protocol::server::MediaClosed& m);

// A prepared direct viewer leg (or its failure) from the candidate-results queue.
asio::awaitable<std::expected<void, SessionError>> on_direct_leg_prepared(SessionContext& ctx,
                                                                          std::unique_ptr<GatheringResult> result);

// Hands a datagram of a publishing leg to its peer; false when it is not one of theirs.
bool feed_publish_datagram(SessionContext& ctx, ReceivedDatagram& datagram);

}  // namespace zorvane::session
