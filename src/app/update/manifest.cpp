#include "app/update/manifest.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "app/cli/desktop_entry.hpp"
#include "app/cli/text.hpp"
#include "app/runtime/logging.hpp"
#include "app/runtime/private_files.hpp"
#include "protocol/ascii.hpp"
#include "protocol/utf8.hpp"

#ifndef ZORVANE_UPDATE_HOST
#define ZORVANE_UPDATE_HOST "releases.zorvane.invalid"
#endif

namespace zorvane::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "zorvane_app::update";

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Hands the text to the JSON reader one byte at a time and keeps the line and column of the last byte read, so
// that the checks made while reading can say where they failed.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, Position* position) : at_(at), position_(position) {}
  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    if (*at_ == '\n') {
      ++position_->line;
      position_->column = 0;
    } else {
      ++position_->column;
    }
    ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_ = nullptr;
  Position* position_ = nullptr;
};

using json = nlohmann::json;

class ManifestReader : public nlohmann::json_sax<json> {
 public:
  explicit ManifestReader(const Position& position) : position_(position) {}

  LinuxManifest manifest;
  std::string error;

  bool null() override { return scalar("nulo"); }
  bool boolean(bool) override { return scalar("booleano"); }
  bool number_integer(number_integer_t) override { return scalar("número negativo"); }
  bool number_unsigned(number_unsigned_t value) override {
    if (ignoring()) return true;
    if (at_value("appimage", "size")) {
      manifest.appimage.size = value;
      return true;
    }
    return scalar("número");
  }
  bool number_float(number_float_t, const string_t&) override { return scalar("número fracionário ou grande demais"); }
  bool string(string_t& value) override {
    if (ignoring()) return true;
    if (at_value("", "version")) {
      manifest.version = value;
    } else if (at_value("", "notes")) {
      manifest.notes = value;
    } else if (at_value("appimage", "url")) {
      manifest.appimage.url = value;
    } else if (at_value("appimage", "sha256")) {
      manifest.appimage.sha256 = value;
    } else {
      return scalar("texto");
    }
    return true;
  }
  bool binary(binary_t&) override { return scalar("binário"); }
  bool start_object(std::size_t) override {
    if (ignoring()) {
      ++ignored_depth_;
      return true;
    }
    if (frames_.empty()) {
      frames_.emplace_back("");
      return true;
    }
    if (at_value("", "appimage")) {
      frames_.emplace_back("appimage");
      return true;
    }
    return scalar("objeto");
  }
  bool end_object() override {
    if (ignoring()) {
      --ignored_depth_;
      return true;
    }
    Frame& frame = frames_.back();
    const std::vector<std::string_view> required = frame.name.empty()
                                                       ? std::vector<std::string_view>{"version", "appimage"}
                                                       : std::vector<std::string_view>{"url", "sha256", "size"};
    for (auto key : required) {
      if (!frame.seen.contains(std::string(key))) return fail(fmt::format("campo obrigatório \"{}\" ausente", key));
    }
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (ignoring()) {
      ++ignored_depth_;
      return true;
    }
    return scalar("lista");
  }
  bool end_array() override {
    --ignored_depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (ignoring()) return true;
    Frame& frame = frames_.back();
    if (!frame.seen.insert(name).second) return fail(fmt::format("campo \"{}\" repetido", name));
    frame.key = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string_view text = e.what();
    if (auto end = text.find("] "); text.starts_with("[json.exception.") && end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
    error = std::string(text);
    return false;
  }

 private:
  struct Frame {
    explicit Frame(std::string n) : name(std::move(n)) {}
    std::string name;  // "" for the manifest, "appimage" for the artifact
    std::string key;
    std::set<std::string> seen;
  };

  bool ignoring() const { return ignored_depth_ > 0; }

  // True when the value being read is `key` of the object `object`.
  bool at_value(std::string_view object, std::string_view key) const {
    return !frames_.empty() && frames_.back().name == object && frames_.back().key == key;
  }

  bool known(const Frame& f) const {
    static const std::set<std::string> manifest_keys = {"version", "appimage", "notes"};
    static const std::set<std::string> artifact_keys = {"url", "sha256", "size"};
    return (f.name.empty() ? manifest_keys : artifact_keys).contains(f.key);
  }

  // A value of the given kind where it was not expected: fine under a key nobody reads, else an error. An
  // unknown key's object or list is skipped whole.
  bool scalar(std::string_view kind) {
    if (ignoring()) return true;
    if (frames_.empty()) return fail(fmt::format("o manifesto precisa ser um objeto, não {}", kind));
    const Frame& f = frames_.back();
    if (!known(f)) {
      if (kind == "objeto" || kind == "lista") ++ignored_depth_;
      return true;
    }
    return fail(fmt::format("tipo errado em \"{}\": {}", f.key, kind));
  }

  bool fail(std::string text) {
    error = fmt::format("{} na linha {}, coluna {}", text, position_.line, position_.column);
    return false;
  }

  const Position& position_;
  std::vector<Frame> frames_;
  int ignored_depth_ = 0;
};

std::uint64_t version_piece(std::string_view piece) {
  return protocol::parse_decimal(cli::trim_white_space(piece), UINT64_MAX, protocol::LeadingPlus::Allowed).value_or(0);
}

}  // namespace

std::string_view kind_name(UpdateKind kind) {
  switch (kind) {
    case UpdateKind::Setup:
      return "Setup";
    case UpdateKind::AppOnly:
      return "AppOnly";
    case UpdateKind::AppImage:
      return "AppImage";
  }
  return "AppImage";
}

std::string manifest_url() {
  if (const char* env = std::getenv("ZORVANE_UPDATE_URL"); env != nullptr && protocol::utf8::is_valid(env)) {
    return env;
  }
  return fmt::format("https://{}/zorvane-releases-prod/latest-linux.json", ZORVANE_UPDATE_HOST);
}

std::expected<fs::path, std::error_code> updates_dir(const runtime::DesktopEnv& desktop) {
  if (auto data = cli::xdg_data_dir(desktop)) return *data / "zorvane-app" / "updates";
  // Never a predictable folder shared with other users.
  auto temp = runtime::make_private_temp_dir("zorvane-app-");
  if (!temp) return std::unexpected(temp.error());
  return *temp / "zorvane-app" / "updates";
}

std::expected<UpdateConfig, std::error_code> update_manifest_url(const runtime::DesktopEnv& desktop) {
  const auto& appimage = desktop.appimage;
  UpdateConfig config;
  config.manifest_url = manifest_url();
  auto dir = updates_dir(desktop);
  if (!dir) return std::unexpected(dir.error());
  config.updates_dir = *dir;
  if (appimage) {
    std::error_code ec;
    if (fs::exists(*appimage, ec)) config.running_appimage = fs::path(*appimage);
  }
  return config;
}

std::expected<LinuxManifest, UpdateError> parse_manifest(std::string_view text) {
  Position position;
  ManifestReader reader(position);
  TrackingIterator first(text.data(), &position);
  TrackingIterator last(text.data() + text.size(), &position);
  bool ok = false;
  try {
    ok = json::sax_parse(first, last, &reader);
  } catch (const std::exception& e) {
    return std::unexpected(UpdateError::manifest(e.what()));
  }
  if (!ok) return std::unexpected(UpdateError::manifest(reader.error));
  return reader.manifest;
}

VersionTriple parse_version(std::string_view text) {
  text = text.substr(0, text.find('-'));
  VersionTriple out;
  std::uint64_t* pieces[] = {&out.major, &out.minor, &out.patch};
  for (auto* piece : pieces) {
    std::size_t dot = text.find('.');
    *piece = version_piece(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

std::optional<UpdateOffer> update_check(const LinuxManifest& manifest) {
  if (!(parse_version(manifest.version) > parse_version(kCurrentVersion))) return std::nullopt;
  std::string_view url = manifest.appimage.url;
  std::string_view last = url.substr(url.rfind('/') == std::string_view::npos ? 0 : url.rfind('/') + 1);
  if (!last.ends_with(".AppImage")) {
    runtime::log_event(kTarget, spdlog::level::warn, "manifesto Linux sem AppImage: ignorado",
                       runtime::kv("url", runtime::loggable_url(manifest.appimage.url)));
    return std::nullopt;
  }
  return UpdateOffer{manifest.version, manifest.appimage, manifest.notes, UpdateKind::AppImage};
}

}  // namespace zorvane::update
