#include "app/desktop/presence.hpp"

#include <fmt/format.h>

#include <variant>

#include "app/runtime/logging.hpp"
#include "app/runtime/thread.hpp"
#include "protocol/utf8.hpp"

#ifndef ZORVANE_DISCORD_APP_ID
#define ZORVANE_DISCORD_APP_ID ""
#endif

namespace zorvane::presence {
namespace {

using namespace std::chrono_literals;
using runtime::MonoTime;
using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::warn;

constexpr std::string_view kTarget = "zorvane_app::presence";
constexpr auto kMinCommandGap = 15s;
constexpr auto kRefresh = 60s;
constexpr auto kConnectGap = 30s;
constexpr auto kIdle = 3600s;
constexpr std::size_t kMaxChars = 128;

// The text cut to its first 127 characters and "…" when it has more than 128; a byte that is not UTF-8 counts as
// one character.
std::string cut(std::string text) {
  std::size_t chars = 0;
  std::size_t at = 0;
  std::size_t end_of_127 = 0;
  while (at < text.size()) {
    auto d = protocol::utf8::decode_first(std::string_view(text).substr(at));
    at += d ? d->length : 1;
    ++chars;
    if (chars == kMaxChars - 1) end_of_127 = at;
  }
  if (chars <= kMaxChars) return text;
  text.resize(end_of_127);
  text += "…";
  return text;
}

struct NothingShown {};
struct Cleared {};
using Shown = std::variant<NothingShown, Cleared, PresenceState>;

class Worker {
 public:
  Worker(runtime::Receiver<PresenceUpdate> updates, const WorkerOptions& options)
      : updates_(std::move(updates)), options_(options), clock_(*options.clock) {}

  void run() {
    for (;;) {
      MonoTime now = clock_.now();
      std::optional<MonoTime> wait_until;
      enum class Step { Wait, Connect, Send } step = Step::Wait;
      auto rule = [&](const std::optional<MonoTime>& last, std::chrono::seconds gap, Step act) {
        if (!last || now - *last >= gap) {
          step = act;
        } else {
          step = Step::Wait;
          wait_until = *last + gap;
        }
      };
      const bool connected = client_.has_value();
      if (!latest_) {
        if (std::holds_alternative<Cleared>(shown_) || (std::holds_alternative<NothingShown>(shown_) && !connected)) {
          wait_until = now + kIdle;
        } else if (connected) {
          rule(last_update_, kMinCommandGap, Step::Send);
        } else {
          rule(last_connect_, kConnectGap, Step::Connect);
        }
      } else if (!connected) {
        rule(last_connect_, kConnectGap, Step::Connect);
      } else if (auto* state = std::get_if<PresenceState>(&shown_); state == nullptr) {
        rule(last_update_, kMinCommandGap, Step::Send);
      } else if (*state == *latest_) {
        rule(last_update_, kRefresh, Step::Send);
      } else {
        rule(last_update_, kMinCommandGap, Step::Send);
      }

      if (step == Step::Connect) {
        connect(now);
      } else if (step == Step::Send) {
        send(now);
      } else {
        auto message = updates_.receive_until(*wait_until, clock_);
        if (message) {
          latest_ = std::move(*message);
        } else if (message.error() == runtime::ReceiveFailure::Closed) {
          break;
        }
      }
    }
    if (client_) {
      (void)client_->set_activity(nullptr);
      client_->close();
    }
  }

 private:
  void connect(MonoTime now) {
    last_connect_ = now;
    auto client = discord::IpcClient::connect(options_.app_id, options_.runtime_dir, options_.ipc);
    if (client) {
      runtime::log_event(kTarget, info, "presença do Discord conectada");
      client_ = std::move(*client);
      shown_ = NothingShown{};
    } else if (client.error().kind == discord::IpcError::Kind::Unreachable) {
      runtime::log_event(kTarget, debug, "Discord não está aberto; presença adiada");
    } else {
      runtime::log_event(kTarget, warn, "presença do Discord", runtime::kv("err", fmt::format("{}", client.error())));
    }
  }

  void send(MonoTime now) {
    auto sent = client_->set_activity(latest_ ? activity_json(*latest_) : nlohmann::json());
    std::expected<discord::Reply, discord::IpcError> reply =
        sent ? client_->read_reply() : std::unexpected(sent.error());
    last_update_ = now;
    if (!reply) {
      runtime::log_event(kTarget, warn, "presença do Discord perdida; reconectando depois",
                         runtime::kv("err", fmt::format("{}", reply.error())));
      client_->close();
      client_.reset();
      shown_ = NothingShown{};
      return;
    }
    const auto& body = reply->body;
    if (body.is_object() && body.contains("evt") && body["evt"] == "ERROR") {
      runtime::log_event(kTarget, warn, "presença do Discord recusada", runtime::kv("reply", body.dump()));
    } else {
      runtime::log_event(kTarget, info, "presença do Discord aceita", runtime::kv("opcode", reply->opcode),
                         runtime::kv("reply", body.dump()));
    }
    if (latest_) {
      shown_ = *latest_;
    } else {
      shown_ = Cleared{};
    }
  }

  runtime::Receiver<PresenceUpdate> updates_;
  const WorkerOptions& options_;
  const runtime::Clock& clock_;
  PresenceUpdate latest_;
  std::optional<discord::IpcClient> client_;
  Shown shown_ = NothingShown{};
  std::optional<MonoTime> last_connect_;
  std::optional<MonoTime> last_update_;
};

}  // namespace

std::string_view discord_app_id() {
  return ZORVANE_DISCORD_APP_ID;
}

std::pair<std::string, std::string> activity_texts(const PresenceState& s) {
  std::string first;
  std::string second;
  if (s.transmitting) {
    first = "Transmitindo a tela";
    if (s.watchers == 0) {
      second = "ninguém assistindo ainda";
    } else if (s.watchers == 1) {
      second = "1 assistindo";
    } else {
      second = fmt::format("{} assistindo", s.watchers);
    }
  } else {
    if (s.watching) {
      first = fmt::format("Assistindo {}", *s.watching);
    } else if (!s.room_url) {
      first = "Aguardando uma sala";
    } else {
      first = "Na sala";
    }
    second = s.members < 2 ? std::string("sozinho na sala") : fmt::format("{} na sala", s.members);
  }
  return {cut(std::move(first)), cut(std::move(second))};
}

nlohmann::json activity_json(const PresenceState& s) {
  auto [details, state] = activity_texts(s);
  nlohmann::json activity = {
      {"details", details}, {"state", state}, {"assets", {{"large_image", "zorvane"}, {"large_text", "zorvane"}}}};
  if (s.since) activity["timestamps"] = {{"start", *s.since}};
  if (s.room_url) {
    activity["buttons"] = nlohmann::json::array({{{"label", "Assistir na página"}, {"url", *s.room_url}}});
  }
  return activity;
}

void run(runtime::Receiver<PresenceUpdate> updates, const WorkerOptions& options) {
  Worker(std::move(updates), options).run();
}

runtime::Sender<PresenceUpdate> spawn(WorkerOptions options) {
  auto [sender, receiver] = runtime::unbounded<PresenceUpdate>();
  (void)runtime::spawn_detached("presence", [receiver = std::move(receiver), options = std::move(options)]() mutable {
    run(std::move(receiver), options);
  });
  return sender;
}

}  // namespace zorvane::presence
