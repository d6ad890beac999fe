#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rtc/base/error.hpp"
#include "rtc/ice/candidate.hpp"
#include "rtc/net/datagram.hpp"
#include "rtc/stun/stun.hpp"

namespace zorvane::rtc {

struct IceCredentials {
  std::string ufrag;
  std::string pwd;
};

enum class IceConnectionState : std::uint8_t { New, Checking, Connected, Completed, Disconnected, Failed };

std::string_view ice_state_name(IceConnectionState s);

struct SelectedPair {
  SocketAddr local;   // where our datagrams leave from (base, or the relayed address)
  SocketAddr remote;  // where they go
  CandidateKind local_kind;
  CandidateKind remote_kind;
};

struct IceStateChanged {
  IceConnectionState state;
};
struct IceSelectedPairChanged {
  SelectedPair pair;
};
using IceEvent = std::variant<IceStateChanged, IceSelectedPairChanged>;

// Timing knobs; the defaults follow RFC 8445 and RFC 7675 with loopback-friendly retransmission.
struct IceTiming {
  Duration pacing = std::chrono::milliseconds(50);  // Ta
  Duration initial_rto = std::chrono::milliseconds(250);
  Duration max_rto = std::chrono::milliseconds(1600);
  int max_sends = 7;                                          // Rc
  Duration nomination_wait = std::chrono::milliseconds(500);  // waiting for better pairs before nominating
  Duration consent_interval = std::chrono::seconds(2);
  Duration disconnected_after = std::chrono::seconds(5);
  Duration consent_expiry = std::chrono::seconds(30);  // RFC 7675 section 5.1
};

// A full ICE agent (RFC 8445) for one component: checklist, pacing, triggered checks, retransmissions,
// regular nomination when controlling, role conflicts, peer-reflexive candidates and consent freshness.
class IceAgent {
 public:
  IceAgent(IceCredentials local, bool controlling, std::uint64_t tie_breaker, IceTiming timing = {});

  const IceCredentials& local_credentials() const { return local_; }
  void set_remote_credentials(IceCredentials remote);
  bool has_remote_credentials() const { return remote_.has_value(); }
  bool controlling() const { return controlling_; }
  void set_controlling(bool controlling);

  // Returns false when the candidate is ignored (unusable or a duplicate).
  bool add_local_candidate(Candidate c);
  bool add_remote_candidate(Candidate c);
  const std::vector<Candidate>& local_candidates() const { return locals_; }
  const std::vector<Candidate>& remote_candidates() const { return remotes_; }

  // STUN for this agent: a request naming our ufrag, or the answer to one of our transactions.
  bool accepts_stun(const stun::Message& m) const;
  // Whether `addr` is the remote address of any candidate pair.
  bool is_pair_remote(const SocketAddr& addr) const;

  void handle_stun(Instant now, const SocketAddr& source, const SocketAddr& destination, const stun::Message& m);
  void handle_timeout(Instant now);

  std::optional<Transmit> poll_transmit();
  std::optional<IceEvent> poll_event();
  std::optional<Instant> next_timeout() const;

  IceConnectionState state() const { return state_; }
  // Asked for on every packet sent, so it is kept built rather than made on each call.
  const std::optional<SelectedPair>& selected() const { return selected_pair_; }
  // Round-trip time of the last answered check on the selected pair.
  std::optional<Duration> rtt() const { return rtt_; }
  // No consent for the expiry time after having been connected: the connection is over.
  bool consent_expired() const { return consent_expired_; }

 private:
  enum class PairState : std::uint8_t { Waiting, InProgress, Succeeded, Failed };
  struct Pair {
    std::size_t local;
    std::size_t remote;
    PairState state = PairState::Waiting;
    bool valid = false;
    bool nominated = false;
    bool nominate_on_success = false;  // the controlling side asked before our own check succeeded
    bool nomination_sent = false;
  };
  struct Transaction {
    std::size_t pair;
    std::vector<std::uint8_t> bytes;
    Instant sent;
    Instant next_send;
    Duration rto;
    int sends = 1;
    bool use_candidate = false;
    bool consent = false;
  };

  std::uint64_t pair_priority(const Pair& p) const;
  std::optional<std::size_t> find_local_by_source(const SocketAddr& addr) const;
  std::optional<std::size_t> find_remote(const SocketAddr& addr) const;
  std::size_t ensure_pair(std::size_t local, std::size_t remote);
  void form_pairs();
  void send_check(Instant now, std::size_t pair, bool use_candidate, bool consent);
  void handle_request(Instant now, const SocketAddr& source, const SocketAddr& destination, const stun::Message& m);
  void handle_response(Instant now, const SocketAddr& source, const SocketAddr& destination, const stun::Message& m);
  void respond(const SocketAddr& from, const SocketAddr& to, const stun::Message& req,
               std::optional<std::uint16_t> error);
  void on_pair_success(Instant now, std::size_t pair, bool use_candidate);
  void nominate(std::size_t pair);
  void maybe_nominate(Instant now);
  void update_state(Instant now);
  void set_state(IceConnectionState s);
  void select(std::size_t pair);
  void enqueue_triggered(std::size_t pair);

  IceCredentials local_;
  std::optional<IceCredentials> remote_;
  bool controlling_;
  std::uint64_t tie_breaker_;
  IceTiming timing_;

  std::vector<Candidate> locals_;
  std::vector<Candidate> remotes_;
  std::vector<Pair> pairs_;
  std::deque<std::size_t> triggered_;
  std::map<stun::TransactionId, Transaction> transactions_;

  std::optional<std::size_t> selected_;
  std::optional<SelectedPair> selected_pair_;  // none while nothing is selected or once consent expired
  std::optional<Instant> next_check_;
  std::optional<Instant> first_valid_at_;
  std::optional<Instant> last_consent_;
  std::optional<Instant> next_consent_;
  std::optional<Duration> rtt_;
  bool consent_expired_ = false;
  IceConnectionState state_ = IceConnectionState::New;

  std::deque<Transmit> transmits_;
  std::deque<IceEvent> events_;
};

}  // namespace zorvane::rtc
