#pragma once
// What the UI asks of the update worker and what the worker publishes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "app/runtime/clock.hpp"
#include "app/update/manifest.hpp"

namespace zorvane::update {

enum class UpdateCommand : std::uint8_t { Check = 0, Install = 1, Stage = 2, Restart = 3 };

// "Check", "Install", "Stage", "Restart".
std::string_view command_name(UpdateCommand command);

namespace status {
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Checking {
  friend bool operator==(const Checking&, const Checking&) = default;
};
struct UpToDate {
  runtime::MonoTime checked_at;
  friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
struct Available {
  UpdateOffer offer;
  friend bool operator==(const Available&, const Available&) = default;
};
struct Downloading {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const Downloading&, const Downloading&) = default;
};
// The new AppImage is in place and the relaunch helper runs: the UI ends the process.
struct Installing {
  friend bool operator==(const Installing&, const Installing&) = default;
};
// Verified but not put in place: the user starts it by hand.
struct Downloaded {
  std::string version;
  std::filesystem::path path;
  friend bool operator==(const Downloaded&, const Downloaded&) = default;
};
// The running AppImage file already holds this version, in effect at the next start.
struct Staged {
  std::string version;
  std::filesystem::path path;
  friend bool operator==(const Staged&, const Staged&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace status

using UpdateStatus =
    std::variant<status::Idle, status::Checking, status::UpToDate, status::Available, status::Downloading,
                 status::Installing, status::Downloaded, status::Staged, status::Failed>;

}  // namespace zorvane::update
