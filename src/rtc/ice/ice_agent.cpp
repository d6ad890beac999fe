#include "rtc/ice/ice_agent.hpp"

#include <algorithm>

#include "rtc/base/random.hpp"

namespace zorvane::rtc {

std::string_view ice_state_name(IceConnectionState s) {
  switch (s) {
    case IceConnectionState::New:
      return "new";
    case IceConnectionState::Checking:
      return "checking";
    case IceConnectionState::Connected:
      return "connected";
    case IceConnectionState::Completed:
      return "completed";
    case IceConnectionState::Disconnected:
      return "disconnected";
    case IceConnectionState::Failed:
      return "failed";
  }
  return "new";
}

IceAgent::IceAgent(IceCredentials local, bool controlling, std::uint64_t tie_breaker, IceTiming timing)
    : local_(std::move(local)), controlling_(controlling), tie_breaker_(tie_breaker), timing_(timing) {}

void IceAgent::set_remote_credentials(IceCredentials remote) {
  remote_ = std::move(remote);
  if (!triggered_.empty() || !pairs_.empty()) next_check_ = next_check_.value_or(Instant{});
}

void IceAgent::set_controlling(bool controlling) {
  controlling_ = controlling;
}

bool IceAgent::add_local_candidate(Candidate c) {
  if (!c.usable()) return false;
  for (const auto& l : locals_)
    if (l.kind() == c.kind() && l.addr() == c.addr()) return false;
  locals_.push_back(std::move(c));
  form_pairs();
  return true;
}

bool IceAgent::add_remote_candidate(Candidate c) {
  if (!c.usable()) return false;
  for (auto& r : remotes_) {
    if (r.addr() == c.addr()) {
      // A signalled candidate replaces what a check taught us about the same address.
      if (r.kind() == CandidateKind::PeerReflexive && c.kind() != CandidateKind::PeerReflexive) r = std::move(c);
      return false;
    }
  }
  remotes_.push_back(std::move(c));
  form_pairs();
  return true;
}

void IceAgent::form_pairs() {
  for (std::size_t l = 0; l < locals_.size(); ++l) {
    // A server-reflexive candidate checks from its base, which the host candidate already pairs.
    if (locals_[l].kind() == CandidateKind::ServerReflexive) continue;
    for (std::size_t r = 0; r < remotes_.size(); ++r) {
      if (locals_[l].addr().family() != remotes_[r].addr().family()) continue;
      ensure_pair(l, r);
    }
  }
}

std::size_t IceAgent::ensure_pair(std::size_t local, std::size_t remote) {
  for (std::size_t i = 0; i < pairs_.size(); ++i)
    if (pairs_[i].local == local && pairs_[i].remote == remote) return i;
  pairs_.push_back(Pair{local, remote});
  if (remote_) next_check_ = next_check_.value_or(Instant{});
  return pairs_.size() - 1;
}

std::uint64_t IceAgent::pair_priority(const Pair& p) const {
  const std::uint64_t l = locals_[p.local].priority();
  const std::uint64_t r = remotes_[p.remote].priority();
  const std::uint64_t g = controlling_ ? l : r;
  const std::uint64_t d = controlling_ ? r : l;
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

std::optional<std::size_t> IceAgent::find_local_by_source(const SocketAddr& addr) const {
  for (std::size_t i = 0; i < locals_.size(); ++i)
    if (locals_[i].kind() != CandidateKind::ServerReflexive && locals_[i].local_source() == addr) return i;
  const auto canon = addr.canonical();
  for (std::size_t i = 0; i < locals_.size(); ++i)
    if (locals_[i].kind() != CandidateKind::ServerReflexive && locals_[i].local_source().canonical() == canon) return i;
  return std::nullopt;
}

std::optional<std::size_t> IceAgent::find_remote(const SocketAddr& addr) const {
  for (std::size_t i = 0; i < remotes_.size(); ++i)
    if (remotes_[i].addr() == addr) return i;
  return std::nullopt;
}

bool IceAgent::accepts_stun(const stun::Message& m) const {
  if (m.message_class() == stun::Class::Request || m.message_class() == stun::Class::Indication) {
    auto user = m.username();
    return user && user->size() > local_.ufrag.size() && user->starts_with(local_.ufrag) &&
           (*user)[local_.ufrag.size()] == ':';
  }
  return transactions_.contains(m.transaction_id());
}

bool IceAgent::is_pair_remote(const SocketAddr& addr) const {
  for (const auto& p : pairs_)
    if (remotes_[p.remote].addr() == addr) return true;
  return false;
}

void IceAgent::select(std::size_t pair) {
  selected_ = pair;
  const auto& p = pairs_[pair];
  selected_pair_ = SelectedPair{locals_[p.local].local_source(), remotes_[p.remote].addr(), locals_[p.local].kind(),
                                remotes_[p.remote].kind()};
}

void IceAgent::send_check(Instant now, std::size_t pair, bool use_candidate, bool consent) {
  if (!remote_) return;
  auto& p = pairs_[pair];
  stun::TransactionId id{};
  random_bytes(id);
  stun::MessageBuilder b(stun::kBinding, stun::Class::Request, id);
  b.add_text(stun::attr::kUsername, remote_->ufrag + ":" + local_.ufrag);
  b.add_u32(stun::attr::kPriority, candidate_priority(CandidateKind::PeerReflexive));
  b.add_u64(controlling_ ? stun::attr::kIceControlling : stun::attr::kIceControlled, tie_breaker_);
  if (use_candidate) b.add_flag(stun::attr::kUseCandidate);
  auto bytes = b.finish(stun::as_bytes(remote_->pwd), true);
  transmits_.push_back(Transmit{locals_[p.local].local_source(), remotes_[p.remote].addr(), bytes});
  Transaction tx{pair, std::move(bytes), now, now + timing_.initial_rto, timing_.initial_rto};
  tx.use_candidate = use_candidate;
  tx.consent = consent;
  transactions_.emplace(id, std::move(tx));
  if (!consent && p.state != PairState::Succeeded) p.state = PairState::InProgress;
}

void IceAgent::respond(const SocketAddr& from, const SocketAddr& to, const stun::Message& req,
                       std::optional<std::uint16_t> error) {
  stun::MessageBuilder b(stun::kBinding, error ? stun::Class::Error : stun::Class::Success, req.transaction_id());
  if (error)
    b.add_error_code(*error, "Role Conflict");
  else
    b.add_xor_address(stun::attr::kXorMappedAddress, to);
  transmits_.push_back(Transmit{from, to, b.finish(stun::as_bytes(local_.pwd), true)});
}

void IceAgent::enqueue_triggered(std::size_t pair) {
  if (std::find(triggered_.begin(), triggered_.end(), pair) == triggered_.end()) triggered_.push_back(pair);
  next_check_ = next_check_.value_or(Instant{});
}

void IceAgent::handle_stun(Instant now, const SocketAddr& source, const SocketAddr& destination,
                           const stun::Message& m) {
  if (consent_expired_ || m.method() != stun::kBinding) return;
  if (m.has_fingerprint() && !m.check_fingerprint()) return;
  switch (m.message_class()) {
    case stun::Class::Request:
      handle_request(now, source, destination, m);
      break;
    case stun::Class::Success:
    case stun::Class::Error:
      handle_response(now, source, destination, m);
      break;
    case stun::Class::Indication:
      break;  // keepalives need no answer
  }
  maybe_nominate(now);
  update_state(now);
}

void IceAgent::handle_request(Instant now, const SocketAddr& source, const SocketAddr& destination,
                              const stun::Message& m) {
  if (!accepts_stun(m) || !m.check_integrity(stun::as_bytes(local_.pwd))) return;
  auto local = find_local_by_source(destination);
  if (!local) return;

  // Role conflict, RFC 8445 section 7.3.1.1.
  if (controlling_ && m.ice_controlling()) {
    if (tie_breaker_ >= *m.ice_controlling()) {
      respond(destination, source, m, 487);
      return;
    }
    set_controlling(false);
  } else if (!controlling_ && m.ice_controlled()) {
    if (tie_breaker_ >= *m.ice_controlled()) {
      set_controlling(true);
    } else {
      respond(destination, source, m, 487);
      return;
    }
  }

  auto remote = find_remote(source);
  if (!remote) {
    remotes_.push_back(Candidate::peer_reflexive(
        source, source, m.priority().value_or(candidate_priority(CandidateKind::PeerReflexive))));
    remote = remotes_.size() - 1;
  }
  respond(destination, source, m, std::nullopt);

  const auto pair = ensure_pair(*local, *remote);
  auto& p = pairs_[pair];
  if (m.use_candidate() && !controlling_) {
    if (p.valid) {
      p.nominated = true;
      if (!selected_ || *selected_ != pair) {
        if (!selected_ || !pairs_[*selected_].nominated || pair_priority(p) > pair_priority(pairs_[*selected_])) {
          select(pair);
          last_consent_ = now;
          next_consent_ = now + timing_.consent_interval;
          events_.push_back(IceSelectedPairChanged{*this->selected()});
        }
      }
    } else {
      p.nominate_on_success = true;
    }
  }
  if (p.state != PairState::Succeeded && p.state != PairState::InProgress) {
    p.state = PairState::Waiting;
    enqueue_triggered(pair);
  }
}

void IceAgent::handle_response(Instant now, const SocketAddr& source, const SocketAddr& destination,
                               const stun::Message& m) {
  auto it = transactions_.find(m.transaction_id());
  if (it == transactions_.end() || !remote_) return;
  if (!m.check_integrity(stun::as_bytes(remote_->pwd))) return;
  Transaction tx = std::move(it->second);
  transactions_.erase(it);
  auto& p = pairs_[tx.pair];

  // Checks must be symmetric (RFC 8445 section 7.2.5.2.1).
  if (source != remotes_[p.remote].addr() || destination != locals_[p.local].local_source()) {
    if (!tx.consent && p.state != PairState::Succeeded) p.state = PairState::Failed;
    return;
  }
  if (m.message_class() == stun::Class::Error) {
    auto e = m.error_code();
    if (e && e->code == 487) {
      const bool sent_controlling = stun::Message::parse(tx.bytes)->ice_controlling().has_value();
      if (sent_controlling == controlling_) set_controlling(!controlling_);
      p.state = PairState::Waiting;
      enqueue_triggered(tx.pair);
    } else if (!tx.consent && p.state != PairState::Succeeded) {
      p.state = PairState::Failed;
    }
    return;
  }
  if (selected_ && *selected_ == tx.pair) {
    rtt_ = now - tx.sent;
    last_consent_ = now;
  }
  on_pair_success(now, tx.pair, tx.use_candidate);
}

void IceAgent::on_pair_success(Instant now, std::size_t pair, bool use_candidate) {
  auto& p = pairs_[pair];
  p.state = PairState::Succeeded;
  p.valid = true;
  if (!first_valid_at_) first_valid_at_ = now;
  const bool nominate_now = controlling_ ? use_candidate : p.nominate_on_success;
  if (!nominate_now) return;
  p.nominated = true;
  if (selected_ && *selected_ == pair) return;
  if (selected_ && pairs_[*selected_].nominated && pair_priority(pairs_[*selected_]) > pair_priority(p)) return;
  select(pair);
  rtt_ = std::nullopt;
  last_consent_ = now;
  next_consent_ = now + timing_.consent_interval;
  events_.push_back(IceSelectedPairChanged{*selected()});
}

void IceAgent::maybe_nominate(Instant now) {
  if (!controlling_ || !remote_) return;
  for (const auto& p : pairs_)
    if (p.nominated || (p.nomination_sent && p.state != PairState::Failed)) return;
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < pairs_.size(); ++i)
    if (pairs_[i].valid && pairs_[i].state == PairState::Succeeded &&
        (!best || pair_priority(pairs_[i]) > pair_priority(pairs_[*best])))
      best = i;
  if (!best) return;
  bool better_pending = false;
  for (const auto& p : pairs_)
    if ((p.state == PairState::Waiting || p.state == PairState::InProgress) &&
        pair_priority(p) > pair_priority(pairs_[*best]))
      better_pending = true;
  if (better_pending && first_valid_at_ && now < *first_valid_at_ + timing_.nomination_wait) return;
  pairs_[*best].nomination_sent = true;
  send_check(now, *best, true, false);
}

void IceAgent::handle_timeout(Instant now) {
  if (consent_expired_) return;
  for (auto it = transactions_.begin(); it != transactions_.end();) {
    auto& tx = it->second;
    if (now < tx.next_send) {
      ++it;
      continue;
    }
    auto& p = pairs_[tx.pair];
    if (tx.sends >= timing_.max_sends) {
      if (!tx.consent && p.state != PairState::Succeeded) p.state = PairState::Failed;
      it = transactions_.erase(it);
      continue;
    }
    transmits_.push_back(Transmit{locals_[p.local].local_source(), remotes_[p.remote].addr(), tx.bytes});
    tx.sends++;
    tx.rto = std::min(tx.rto * 2, timing_.max_rto);
    tx.next_send = now + tx.rto;
    ++it;
  }

  if (remote_ && next_check_ && now >= *next_check_) {
    std::optional<std::size_t> pick;
    while (!triggered_.empty() && !pick) {
      auto i = triggered_.front();
      triggered_.pop_front();
      if (pairs_[i].state == PairState::Waiting) pick = i;
    }
    const bool nominated = std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& p) { return p.nominated; });
    if (!pick && !(controlling_ && nominated)) {
      for (std::size_t i = 0; i < pairs_.size(); ++i)
        if (pairs_[i].state == PairState::Waiting && (!pick || pair_priority(pairs_[i]) > pair_priority(pairs_[*pick])))
          pick = i;
    }
    if (pick) {
      send_check(now, *pick, false, false);
      next_check_ = now + timing_.pacing;
    } else {
      next_check_.reset();
    }
  }

  if (selected_ && next_consent_ && now >= *next_consent_) {
    send_check(now, *selected_, false, true);
    // RFC 7675 wants the interval randomised (0.8 to 1.2 of the base).
    const auto base = timing_.consent_interval;
    next_consent_ = now + base * 8 / 10 + base * static_cast<long>(random_u32() % 400) / 1000;
  }
  maybe_nominate(now);
  update_state(now);
}

void IceAgent::set_state(IceConnectionState s) {
  if (s == state_) return;
  state_ = s;
  events_.push_back(IceStateChanged{s});
}

void IceAgent::update_state(Instant now) {
  if (consent_expired_) return set_state(IceConnectionState::Failed);
  if (selected_ && last_consent_) {
    const auto silence = now - *last_consent_;
    if (silence >= timing_.consent_expiry) {
      consent_expired_ = true;
      selected_pair_.reset();
      transactions_.clear();
      return set_state(IceConnectionState::Failed);
    }
    if (silence >= timing_.disconnected_after) return set_state(IceConnectionState::Disconnected);
    const bool checking = !triggered_.empty() || std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& p) {
      return p.state == PairState::Waiting || p.state == PairState::InProgress;
    });
    return set_state(checking && !controlling_ ? IceConnectionState::Connected : IceConnectionState::Completed);
  }
  if (pairs_.empty() || !remote_) return;
  const bool all_failed =
      std::all_of(pairs_.begin(), pairs_.end(), [](const Pair& p) { return p.state == PairState::Failed; });
  set_state(all_failed && triggered_.empty() ? IceConnectionState::Failed : IceConnectionState::Checking);
}

std::optional<Transmit> IceAgent::poll_transmit() {
  if (transmits_.empty()) return std::nullopt;
  auto t = std::move(transmits_.front());
  transmits_.pop_front();
  return t;
}

std::optional<IceEvent> IceAgent::poll_event() {
  if (events_.empty()) return std::nullopt;
  auto e = std::move(events_.front());
  events_.pop_front();
  return e;
}

std::optional<Instant> IceAgent::next_timeout() const {
  if (consent_expired_) return std::nullopt;
  std::optional<Instant> t;
  auto consider = [&t](std::optional<Instant> c) {
    if (c && (!t || *c < *t)) t = c;
  };
  if (remote_) consider(next_check_);
  for (const auto& [id, tx] : transactions_)
    consider(tx.next_send);
  if (selected_) {
    consider(next_consent_);
    if (last_consent_) {
      if (state_ != IceConnectionState::Disconnected) consider(*last_consent_ + timing_.disconnected_after);
      consider(*last_consent_ + timing_.consent_expiry);
    }
  }
  if (controlling_ && first_valid_at_ &&
      std::none_of(pairs_.begin(), pairs_.end(), [](const Pair& p) { return p.nominated || p.nomination_sent; }))
    consider(*first_valid_at_ + timing_.nomination_wait);
  return t;
}

}  // namespace zorvane::rtc
