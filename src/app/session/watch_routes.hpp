#pragma once
// Routes and negotiation of the own watches: direct routes answered to the host's offer, SFU routes offered to
// the media server, candidates, answers and the server's closing of a watch's media.
#include <boost/asio/awaitable.hpp>
#include <expected>

#include "app/session/context.hpp"
#include "protocol/server_message.hpp"

namespace zorvane::session {

asio::awaitable<std::expected<void, SessionError>> on_watch_route(SessionContext& ctx,
                                                                  const protocol::server::Route& m);
asio::awaitable<std::expected<void, SessionError>> on_watch_answer(SessionContext& ctx,
                                                                   const protocol::server::Answer& m);
asio::awaitable<std::expected<void, SessionError>> on_watch_p2p_offer(SessionContext& ctx,
                                                                      const protocol::server::P2pOffer& m);
void on_watch_p2p_candidate(SessionContext& ctx, const protocol::server::P2pIceCandidate& m);
asio::awaitable<std::expected<void, SessionError>> on_watch_media_closed(SessionContext& ctx,
                                                                         const protocol::server::MediaClosed& m);

}  // namespace zorvane::session
