#include "app/ui/mixer/list.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <tuple>

#include "app/ui/mixer/pieces.hpp"

namespace zorvane::ui::mixer {
namespace {

std::string lower(std::string_view text) {
  gchar* folded = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  if (folded == nullptr) return std::string(text);
  std::string out(folded);
  g_free(folded);
  return out;
}

}  // namespace

void refresh_order(ListState& list, const std::map<std::string, audio_mixer::Application>& stored,
                   const std::vector<audio_mixer::AudioApp>& scan, const std::map<std::string, float>& levels,
                   Instant now, bool busy) {
  std::erase_if(list.sounding, [&](const auto& entry) {
    const auto heard_ago = std::chrono::duration_cast<std::chrono::seconds>(now - entry.second).count();
    return !stored.contains(entry.first) || heard_ago > 1;
  });
  std::erase_if(list.hidden, [&](const std::string& key) { return !stored.contains(key); });
  for (const auto& app : scan) {
    std::optional<float> level;
    if (app.level && std::isfinite(*app.level)) {
      level = app.level;
    } else if (auto it = levels.find(app.key); it != levels.end() && std::isfinite(it->second)) {
      level = it->second;
    }
    const bool heard = level ? *level > -60.0f : app.active;
    if (heard) {
      list.sounding[app.key] = now;
      list.hidden.erase(app.key);
    }
  }

  struct Candidate {
    int group;
    std::string name;
    std::string key;
  };
  std::vector<Candidate> candidates;
  for (const auto& [key, app] : stored) {
    if (list.hidden.contains(key)) continue;
    const int group = list.sounding.empty() ? 2 : list.sounding.contains(key) ? 0 : 1;
    candidates.push_back({group, lower(app.name), key});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.group, a.name, a.key) < std::tie(b.group, b.name, b.key);
  });
  if (!busy) {
    list.order.clear();
    for (auto& c : candidates) list.order.push_back(std::move(c.key));
    return;
  }
  std::erase_if(list.order, [&](const std::string& key) { return !stored.contains(key); });
  const std::set<std::string> present(list.order.begin(), list.order.end());
  for (auto& c : candidates)
    if (!present.contains(c.key)) list.order.push_back(std::move(c.key));
}

void clear_list(ListState& list) {
  std::set<std::string> heard;
  for (const auto& [key, at] : list.sounding) heard.insert(key);
  clear_app_list(list.order, heard, list.hidden);
}

bool can_clear(const ListState& list) {
  return std::any_of(list.order.begin(), list.order.end(),
                     [&](const std::string& key) { return !list.sounding.contains(key); });
}

bool filter_matches(std::string_view filter, const audio_mixer::Application& app,
                    const audio_mixer::AudioApp* scanned) {
  if (filter.empty()) return true;
  const std::string wanted = lower(filter);
  if (lower(app.name).find(wanted) != std::string::npos) return true;
  if (scanned == nullptr) return false;
  return std::any_of(scanned->nodes.begin(), scanned->nodes.end(), [&](const audio_mixer::AudioNode& node) {
    return std::to_string(node.pid).find(wanted) != std::string::npos;
  });
}

std::string state_label(bool has_ended, bool selected, bool muted, bool master_muted, bool found, bool live) {
  if (has_ended) return "Erro";
  if (!selected) return "Fora do Stream";
  if (muted || master_muted) return "Silenciado";
  if (!found) return "Aguardando";
  if (live) return "Transmitindo";
  return "Selecionado";
}

std::string meter_text(std::optional<float> level) {
  if (!level || !std::isfinite(*level) || !(*level > -60.0f)) return "—";
  return fmt::format("{:.0f} dB", *level);
}

std::optional<float> meter_fraction(std::optional<float> level) {
  if (!level || !std::isfinite(*level)) return std::nullopt;
  return std::clamp((*level + 60.0f) / 60.0f, 0.0f, 1.0f);
}

RowLayout row_layout(float w) {
  const bool narrow = w < 700;
  const float pill = w < 430 ? 100 : 112;
  return RowLayout{narrow ? 84.0f : 48.0f,
                   narrow ? 52.0f : 10.0f,
                   pill,
                   w - 12 - pill - 190,
                   narrow ? w - 76 : std::max(w - 464, 100.0f) + 32,
                   w >= 430};
}

float requested_height(float screen_h) {
  return std::clamp(screen_h - 48, 260.0f, 741.0f);
}

PanelLayout panel_layout(float screen_w, float screen_h, float requested_h) {
  PanelLayout p{};
  const float W = std::clamp(screen_w - 48, 260.0f, 896.0f);
  const bool narrow = W < 560;
  const bool wide = W >= 800;
  p.width = W;
  p.header = narrow ? 88 : 72;
  p.strip = wide ? 117 : 192;
  p.footer = narrow ? 100 : 80;
  p.height = std::min(std::max(requested_h, p.header + p.strip + p.footer + 60), screen_h - 16);
  p.badge = wide;
  const float Hh = p.header;
  const float S = p.strip;
  const float H = p.height;
  const float Hf = p.footer;
  const float C = narrow ? W - 48 : 383;
  p.source_track = {24, Hh + 12, C, 32};
  const float half = (C - 12) / 2;
  p.apps_button = {28, Hh + 16, half, 24};
  p.source_button = {half + 32, Hh + 16, half, 24};
  p.master_card = {wide ? W - 416 : 24, wide ? Hh + 12 : Hh + 52, wide ? 392 : W - 48, 49};
  const Box& card = p.master_card;
  p.master_mute = {card.x + 6, card.y + 8, 28, 32};
  p.master_label = {card.x + 38, card.y + 8, 85, 32};
  p.master_slider = {card.x + 130, card.y + 9, std::max(24.0f, card.w - 150 - (narrow ? 0 : 88)), 30};
  if (!narrow) p.master_meter = Box{card.x + card.w - 76, card.y + 9, 64, 27};
  p.filter = wide ? Box{24, Hh + S - 40, W - 426, 28} : Box{24, Hh + S - 74, W - 48, 28};
  const float B = wide ? 118 : (W - 64) / 3;
  const float first = wide ? W - 394 : 24;
  for (int i = 0; i < 3; ++i) p.list_buttons[i] = {first + i * (B + 8), Hh + S - 40, B, 28};
  p.list = {24, Hh + S + 24, W - 48, std::max(20.0f, H - Hh - S - Hf - 48)};
  p.footer_note = {44, H - Hf + 12, narrow ? W - 68 : W - 382, 24};
  p.footer_status = {24, H - Hf + 38, narrow ? W - 48 : W - 360, 20};
  const float buttons_y = H - Hf + (narrow ? 64 : 24);
  p.restore = {W - 330, buttons_y, 142, 32};
  p.done = {W - 180, buttons_y, 156, 32};
  p.close = {W - 56, 20, 32, 32};
  return p;
}

}  // namespace zorvane::ui::mixer
