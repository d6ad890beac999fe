#include "app/ui/room/sidebar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/input/injector.hpp"
#include "app/session/address.hpp"
#include "app/session/member_texts.hpp"
#include "app/ui/app.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/framework/textures.hpp"
#include "app/ui/room/actions.hpp"
#include "app/ui/room/frames.hpp"
#include "app/ui/text_fit.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/icons.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui::room {

namespace {

using theme::Color32;
using theme::Family;
using theme::Palette;
namespace Fx = theme::fixed;

constexpr std::array<std::string_view, 10> kSidebarIcons = {
    "eye", "web", "whip", "guest", "people", "expand", "screen", "collapse", "screenWhip", "qualityBlue"};

ImFont* sidebar_font(std::string_view key, float size) {
  if (key == "eye") return theme::font(Family::Monospace, size);
  if (key == "live-dot") return theme::font(Family::SidebarInterBold, size);
  if (key.empty()) return theme::font(Family::SidebarMonoBold, size);
  return theme::font(Family::MonoMedium, size);
}

ImFont* label_font(float size, bool monospace) {
  if (monospace) return theme::font(Family::Monospace, size);
  return theme::font(size > 10 ? Family::SidebarInterBold : Family::Proportional, size);
}

void text_at(ImDrawList* dl, ImFont* f, float size, ImVec2 pos, ImU32 colour, std::string_view text) {
  if (f == nullptr) f = ImGui::GetFont();
  dl->AddText(f, size, ImVec2(std::round(pos.x), std::round(pos.y)), colour, text.data(), text.data() + text.size());
}

void text_centred(ImDrawList* dl, ImFont* f, float size, const ImRect& r, ImU32 colour, std::string_view text) {
  const float w = text_width(f, size, text);
  text_at(dl, f, size, ImVec2((r.Min.x + r.Max.x - w) / 2, (r.Min.y + r.Max.y - size) / 2), colour, text);
}

float pill_width(std::string_view text, float size, std::string_view icon, std::string_view key) {
  return text_width(sidebar_font(key, size), size, text) + 12 + (icon.empty() ? 0 : 16);
}

// A text centred in `r`, after an optional icon: the white live dot or a 12-point sidebar icon.
void pill(ImDrawList* dl, const ImRect& r, std::string_view text, float size, ImU32 colour, std::string_view icon,
          std::string_view key) {
  ImFont* f = sidebar_font(key, size);
  const float tw = text_width(f, size, text);
  const float block = tw + (icon.empty() ? 0 : 16);
  float x = (r.Min.x + r.Max.x - block) / 2;
  const float cy = (r.Min.y + r.Max.y) / 2;
  if (icon == "live-dot") {
    dl->AddCircleFilled(ImVec2(x + 5, cy), 3, IM_COL32_WHITE);
    x += 16;
  } else if (!icon.empty()) {
    paint_sidebar_icon(dl, icon, ImRect(ImVec2(x, cy - 6), ImVec2(x + 12, cy + 6)));
    x += 16;
  }
  text_at(dl, f, size, ImVec2(x, cy - size / 2), colour, text);
}

void separator(ImDrawList* dl, float x0, float x1, float y) {
  dl->AddLine(ImVec2(x0, y + 0.5f), ImVec2(x1, y + 0.5f), theme::packed(&Palette::border), 1);
}

// Allocates `size` at the cursor sensing clicks; `on_press`: the button acts when pressed, not on release.
Response sense(ImGuiID id, ImVec2 size, bool overlap = false, bool on_press = false) {
  Response r;
  r.id = id;
  r.enabled = layout_enabled();
  auto* window = ImGui::GetCurrentWindow();
  const ImRect bb(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
  ImGui::ItemSize(size);
  r.min = bb.Min;
  r.max = bb.Max;
  if (!ImGui::ItemAdd(bb, id)) return r;
  bool hovered = false;
  bool held = false;
  ImGuiButtonFlags flags = overlap ? ImGuiButtonFlags_AllowItemOverlap : 0;
  if (on_press) flags |= ImGuiButtonFlags_PressedOnClick;
  r.clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held, flags);
  if (overlap) ImGui::SetItemAllowOverlap();
  r.hovered = hovered;
  r.pressed = held;
  r.focused = ImGui::IsItemFocused();
  r.gained_focus = r.focused && GImGui->NavJustMovedToId == id;
  return r;
}

// A button at a fixed rectangle that acts when pressed, leaving the cursor where it was.
Response sense_at(ImGuiID id, const ImRect& rect) {
  const ImVec2 keep = ImGui::GetCursorScreenPos();
  auto* window = ImGui::GetCurrentWindow();
  const ImVec2 max_pos = window->DC.CursorMaxPos;
  ImGui::SetCursorScreenPos(rect.Min);
  auto r = sense(id, rect.GetSize(), false, true);
  ImGui::SetCursorScreenPos(keep);
  window->DC.CursorMaxPos = max_pos;
  return r;
}

// A row's hover texts go right of the panel, level with the control, so they cover neither row.
ImRect beside_panel(ImVec2 min, ImVec2 max) {
  // The panel itself, not the scrolled list inside it.
  const ImGuiWindow* window = ImGui::GetCurrentWindow()->RootWindow;
  return ImRect(min, ImVec2(std::max(max.x, window->Pos.x + window->Size.x), max.y));
}

void tooltip(const Response& r, std::string_view text) {
  if (!r.hovered || text.empty()) return;
  theme::tooltip_beside(beside_panel(r.min, r.max), theme::TooltipSide::Right, text);
}

void describe_button(const Response& r, std::string_view label, bool enabled = true,
                     std::optional<bool> selected = std::nullopt) {
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Button, enabled, selected, std::nullopt, std::string(label)};
  });
}

struct ClientPill {
  std::string_view text;
  std::string_view icon;
  ImU32 fill, outline, ink;
};

ClientPill client_pill(std::uint8_t kind) {
  switch (kind) {
    case 0:
      return {"APP", "screen", theme::packed(&Palette::primary_tint), theme::packed(&Palette::primary_tint),
              theme::packed(&Palette::accent_text)};
    case 1:
      return {"WEB", "web", theme::packed(&Palette::primary_tint), theme::packed(&Palette::primary_tint),
              theme::packed(&Palette::accent_text)};
    case 2:
      return {"WHIP", "whip", Fx::kWhipPillFill.packed(), Fx::kWhipOutline.packed(), Fx::kWhipPillInk.packed()};
    default:
      return {"—", "", theme::packed(&Palette::surface_raised), theme::packed(&Palette::primary_tint),
              theme::packed(&Palette::text_muted)};
  }
}

// Whether a row's part shows inside the list's clip: a part scrolled out gives no geometry, which the renderer
// would upload and set up only to clip it away. The margin keeps the outlines' anti-aliased fringe.
bool drawn(const ImRect& r, float margin = 2) {
  return ImGui::IsRectVisible(ImVec2(r.Min.x - margin, r.Min.y - margin), ImVec2(r.Max.x + margin, r.Max.y + margin));
}

// The row buttons' glyphs: an eye, a game pad, a mouse.
void paint_glyph(ImDrawList* dl, BadgeKind kind, ImVec2 c, ImU32 ink) {
  switch (kind) {
    case BadgeKind::Watch:
      dl->PathArcTo(ImVec2(c.x, c.y + 6), 8.5f, IM_PI * 1.22f, IM_PI * 1.78f, 10);
      dl->PathStroke(ink, 0, 1.5f);
      dl->PathArcTo(ImVec2(c.x, c.y - 6), 8.5f, IM_PI * 0.22f, IM_PI * 0.78f, 10);
      dl->PathStroke(ink, 0, 1.5f);
      dl->AddCircleFilled(c, 2.2f, ink);
      break;
    case BadgeKind::Play:
      dl->AddRect(ImVec2(c.x - 7, c.y - 4), ImVec2(c.x + 7, c.y + 4), ink, 4, 0, 1.5f);
      dl->AddLine(ImVec2(c.x - 5, c.y), ImVec2(c.x - 2, c.y), ink, 1.5f);
      dl->AddLine(ImVec2(c.x - 3.5f, c.y - 1.5f), ImVec2(c.x - 3.5f, c.y + 1.5f), ink, 1.5f);
      dl->AddCircleFilled(ImVec2(c.x + 3.5f, c.y), 1.2f, ink);
      break;
    case BadgeKind::Control:
      dl->AddRect(ImVec2(c.x - 4, c.y - 6), ImVec2(c.x + 4, c.y + 6), ink, 4, 0, 1.5f);
      dl->AddLine(ImVec2(c.x, c.y - 6), ImVec2(c.x, c.y - 2), ink, 1.5f);
      break;
  }
}

bool in_list(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

bool injection_available(const runtime::DesktopEnv& desktop) {
  static const bool injectable = input::can_inject(desktop);
  return injectable;
}

bool is_sidebar_icon(std::string_view name) {
  return std::find(kSidebarIcons.begin(), kSidebarIcons.end(), name) != kSidebarIcons.end();
}

void paint_sidebar_icon(ImDrawList* list, std::string_view name, const ImRect& rect) {
  if (!is_sidebar_icon(name)) return;
  const auto stored = theme::icon_pixels(name);
  auto* ctx = framework::Context::current();
  if (stored.empty() || ctx == nullptr) return;
  const ImGuiID id = framework::Memory::id_of(fmt::format("sidebar-icon/{}", name));
  const auto* cached = ctx->memory.get_temp<framework::TextureHandle>(id);
  if (cached == nullptr) {
    std::vector<std::uint8_t> rgba(stored.begin(), stored.end());
    renderer::TextureOptions options;
    options.magnification = renderer::TextureFilter::Linear;
    options.minification = renderer::TextureFilter::Linear;
    options.wrap_mode = renderer::TextureWrapMode::ClampToEdge;
    auto handle =
        ctx->textures.load(fmt::format("sidebar-icon{}", name), framework::premultiplied_image(48, 48, rgba), options);
    ctx->memory.insert_temp(id, handle);
    cached = ctx->memory.get_temp<framework::TextureHandle>(id);
  }
  list->AddImage(cached->imgui_id(), rect.Min, rect.Max);
}

std::vector<const protocol::Member*> member_order(const session::SharedSessionState& copy) {
  std::vector<const protocol::Member*> out;
  for (const auto& m : copy.members)
    out.push_back(&m);
  std::stable_sort(out.begin(), out.end(), [&](const protocol::Member* a, const protocol::Member* b) {
    const bool la = member_is_transmitting(copy, *a);
    const bool lb = member_is_transmitting(copy, *b);
    if (la != lb) return la;
    const bool sa = copy.own_session == a->session;
    const bool sb = copy.own_session == b->session;
    if (sa != sb) return sa;
    return a->session < b->session;
  });
  return out;
}

std::string display_name(const session::SharedSessionState& copy, std::uint64_t member) {
  for (const auto& m : copy.members) {
    if (m.session == member) return m.name;
  }
  return fmt::format("membro {}", member);
}

std::optional<std::string> stream_text(const session::SharedSessionState& copy, const protocol::Member& member) {
  if (copy.own_session == member.session && copy.phase == session::SessionPhase::Live) {
    if (!copy.live) return std::string("Iniciando captura");
    const std::string encoder = copy.live_encoder_label.value_or(copy.live->codec);
    // The capture's rate: what is sent follows the viewers and is 0 while nobody watches.
    if (copy.live->height > 0) return fmt::format("{}p{} · {}", copy.live->height, copy.live->fps, encoder);
    return fmt::format("{} · Iniciando captura", encoder);
  }
  for (const auto& view : copy.member_views) {
    if (view.member == member.session && view.height > 0) {
      const float fps = std::isfinite(view.received_fps) ? view.received_fps : 0.0f;
      return fmt::format("{}p{:.0f} · {}", view.height, fps, view.codec.value_or("—"));
    }
  }
  return std::nullopt;
}

MemberRow member_row_for(const session::SharedSessionState& copy, const protocol::Member& member, bool transmitting,
                         bool can_inject) {
  MemberRow row;
  const bool in_room = copy.own_session.has_value();
  row.self = in_room && copy.own_session == member.session;
  if (row.self) {
    row.client_label = fmt::format("Linux {}", session::kVersion);
  } else {
    row.client_label = session::member_client_label(member);
  }
  const auto same_name = std::count_if(copy.members.begin(), copy.members.end(),
                                       [&](const protocol::Member& m) { return m.name == member.name; });
  if (same_name >= 2) row.device_tag = member.device_tag;
  row.display_name = member.name;
  row.details = stream_text(copy, member).value_or("");
  row.session = member.session;
  row.client_kind = member.client ? static_cast<std::uint8_t>(*member.client) : 255;
  for (const auto& ask : copy.control_asks) {
    if (ask.stream == member.session) row.my_pending_request = ask.kind == protocol::ControlKind::Play ? 1 : 0;
  }
  row.guest = member.guest;
  row.transmitting = transmitting;
  if (copy.own_session) {
    for (const auto& w : copy.watchers) {
      if (w.stream == *copy.own_session && in_list(w.sessions, member.session) && !row.self) row.watching_me = true;
    }
    for (const auto& cs : copy.control_players) {
      for (const auto& p : cs.players) {
        if (cs.stream == member.session && p.session == *copy.own_session) {
          row.controlled_by_me = true;
          row.full_control = p.keyboard || p.mouse;
        }
        if (cs.stream == *copy.own_session && p.session == member.session) row.controls_my_stream = true;
      }
    }
  }
  row.watched_by_me = std::any_of(copy.member_views.begin(), copy.member_views.end(),
                                  [&](const session::MemberView& v) { return v.member == member.session; });
  row.control_available = copy.remote_control && transmitting && !row.self && !copy.guest;
  row.request_to_me = row.watching_me && !member.guest && can_inject && copy.phase == session::SessionPhase::Live;
  return row;
}

std::string footer_round_trip(const session::SharedSessionState& copy) {
  std::optional<float> most;
  for (const auto& v : copy.member_views) {
    if (v.rtt_ms && std::isfinite(*v.rtt_ms)) most = std::max(most.value_or(*v.rtt_ms), *v.rtt_ms);
  }
  return most ? fmt::format("{:.0f}ms", *most) : std::string("—");
}

std::string footer_status(const session::SharedSessionState& copy) {
  if (copy.route_label) return *copy.route_label;
  const bool connected = copy.phase == session::SessionPhase::InRoom || copy.phase == session::SessionPhase::Live;
  return connected ? "SFU conectado" : "Conectando";
}

void avatar(ImDrawList* dl, const ImRect& sq, const MemberRow& row, bool presence) {
  ImU32 fill = theme::packed(&Palette::surface_hover), outline = theme::packed(&Palette::border),
        letter = theme::packed(&Palette::text);
  if (row.client_kind == 2) {
    fill = Fx::kWhipAvatarFill.packed(), outline = Fx::kWhipOutline.packed(), letter = Fx::kWhipAvatarLetter.packed();
  } else if (row.self) {
    fill = theme::packed(&Palette::primary_tint), outline = theme::packed(&Palette::primary_tint),
    letter = theme::packed(&Palette::accent_text);
  }
  const bool live_mark = presence && row.transmitting;
  const float radius = live_mark ? 8 : 6;
  dl->AddRectFilled(sq.Min, sq.Max, fill, radius);
  dl->AddRect(sq.Min, sq.Max, live_mark ? theme::packed(&Palette::danger) : outline, radius, 0, 1);
  const std::string initial = row.display_name.empty() ? "?" : theme::widgets::initial_upper(row.display_name);
  text_centred(dl, theme::font(Family::InterSemiBold, 12), 12, sq, letter, initial);
  if (!presence && row.transmitting) {
    const ImRect badge(ImVec2(sq.Max.x - 12, sq.Max.y - 12), ImVec2(sq.Max.x + 6, sq.Max.y + 6));
    dl->AddRectFilled(badge.Min, badge.Max, theme::packed(&Palette::inset), 4);
    dl->AddRect(badge.Min, badge.Max, theme::packed(&Palette::border), 4, 0, 1);
    const ImVec2 c = badge.GetCenter();
    paint_sidebar_icon(dl, row.client_kind == 2 ? "screenWhip" : "screen",
                       ImRect(ImVec2(c.x - 6, c.y - 6), ImVec2(c.x + 6, c.y + 6)));
  }
  if (!presence) return;
  if (row.transmitting) {
    dl->AddCircleFilled(sq.Min, 4.5f, theme::packed(&Palette::danger));
  } else {
    dl->AddCircleFilled(sq.Min, 5, theme::packed(&Palette::surface));
    dl->AddCircleFilled(sq.Min, 3,
                        row.watching_me ? theme::packed(&Palette::success_text) : theme::packed(&Palette::text_faint));
  }
  if (row.guest) {
    const ImRect badge(ImVec2(sq.Max.x - 8, sq.Min.y - 8), ImVec2(sq.Max.x + 8, sq.Min.y + 8));
    dl->AddRectFilled(badge.Min, badge.Max, theme::packed(&Palette::inset), 4);
    dl->AddRect(badge.Min, badge.Max, theme::fixed::kGuestBadgeOutline.packed(), 4, 0, 1);
    paint_sidebar_icon(dl, "guest",
                       ImRect(ImVec2(badge.Min.x + 2, badge.Min.y + 2), ImVec2(badge.Max.x - 2, badge.Max.y - 2)));
  }
}

RowResult participant_row_ui(const MemberRow& row, bool rail) {
  RowResult out;
  auto* dl = ImGui::GetWindowDrawList();
  const std::string shown = row.display_name + (row.self ? " (você)" : "");
  if (rail) {
    const float avail = ImGui::GetContentRegionAvail().x;
    const float height = row.transmitting ? 59.5f : 36;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x + std::max(0.0f, (avail - 40) / 2), start.y));
    out.response = sense(ImGui::GetID("row"), ImVec2(40, height));
    const ImRect item(out.response.min, out.response.max);
    const float a = row.transmitting ? 40 : 36;
    const ImRect sq(ImVec2(item.GetCenter().x - a / 2, item.Min.y), ImVec2(item.GetCenter().x + a / 2, item.Min.y + a));
    // The avatar's marks and badges reach 8 points past its square.
    if (drawn(sq, 10)) avatar(dl, sq, row, true);
    if (row.transmitting) {
      const auto cp = client_pill(row.client_kind);
      const float w = pill_width(cp.text, 8, "", "") + (row.watched_by_me ? 10 : 0);
      const ImRect pr(ImVec2(item.GetCenter().x - w / 2, item.Min.y + 44),
                      ImVec2(item.GetCenter().x + w / 2, item.Min.y + 59.5f));
      if (drawn(pr)) {
        dl->AddRectFilled(pr.Min, pr.Max, cp.fill, 4);
        dl->AddRect(pr.Min, pr.Max, cp.outline, 4, 0, 1);
        ImRect tr = pr;
        if (row.watched_by_me) {
          tr.Max.x -= 10;
          dl->AddCircleFilled(ImVec2(pr.Max.x - 8, pr.GetCenter().y), 2, theme::packed(&Palette::success_text));
        }
        pill(dl, tr, cp.text, 8, cp.ink, "", "");
      }
    }
  } else {
    const float width = ImGui::GetContentRegionAvail().x;
    const float height = row.self && !row.transmitting ? 50 : row.transmitting ? 92.5f : 58;
    out.response = sense(ImGui::GetID("row"), ImVec2(width, height), true);
    const ImRect card(out.response.min, out.response.max);
    if (ImGui::IsRectVisible(card.Min, card.Max)) {
      dl->AddRectFilled(card.Min, card.Max, theme::packed(&Palette::surface_raised), 8);
      if (row.watched_by_me) {
        dl->AddRect(card.Min, card.Max, theme::packed(&Palette::primary_tint), 8, 0, 1);
      } else if (row.transmitting) {
        dl->AddRect(card.Min, card.Max, theme::packed(&Palette::border), 8, 0, 1);
      }
      const float a = row.transmitting ? 36 : 32;
      const float top = row.transmitting ? card.Min.y + 11 : card.Min.y + (height - a) / 2;
      const ImRect sq(ImVec2(card.Min.x + 12, top), ImVec2(card.Min.x + 12 + a, top + a));
      avatar(dl, sq, row, false);
      const float text_x = sq.Max.x + 10;
      const float reserve = row.transmitting || row.watching_me ? 86 : 12;
      const float name_width = std::max(12.0f, card.Max.x - text_x - reserve);
      ImFont* name_font = theme::font(Family::InterSemiBold, 12);
      const std::string name = fit_text(name_font, 12, shown, name_width);
      const float name_y = row.transmitting ? card.Min.y + 12 : card.Min.y + height / 2 - 15;
      text_at(dl, name_font, 12, ImVec2(text_x, name_y), theme::packed(&Palette::text), name);
      if (row.guest) {
        const float gx = text_x + text_width(name_font, 12, name) + 4;
        paint_sidebar_icon(dl, "guest", ImRect(ImVec2(gx, name_y), ImVec2(gx + 14, name_y + 14)));
      }
      if (!row.transmitting) {
        text_at(dl, label_font(10, false), 10, ImVec2(text_x, name_y + 18), theme::packed(&Palette::text_muted),
                row.guest ? "Convidado" : "Membro autenticado");
      } else {
        const ImRect live(ImVec2(card.Max.x - 79, card.Min.y + 11), ImVec2(card.Max.x - 11, card.Min.y + 26));
        dl->AddRectFilled(live.Min, live.Max, theme::packed(&Palette::danger), 4);
        pill(dl, live, "AO VIVO", 9, IM_COL32_WHITE, "live-dot", "live-dot");
        const float line_y = card.Min.y + 31;
        if (!row.details.empty()) {
          paint_sidebar_icon(dl, "qualityBlue", ImRect(ImVec2(text_x, line_y + 1), ImVec2(text_x + 12, line_y + 13)));
          text_at(dl, label_font(11, false), 11, ImVec2(text_x + 16, line_y), theme::packed(&Palette::text),
                  fit_text(label_font(11, false), 11, row.details, card.Max.x - text_x - 28));
        } else {
          text_at(dl, label_font(11, false), 11, ImVec2(text_x, line_y), theme::packed(&Palette::text),
                  "Aguardando metadados");
        }
        separator(dl, card.Min.x, card.Max.x, card.Min.y + 51);
      }
    }
    if (row.transmitting) {
      const auto cp = client_pill(row.client_kind);
      const float y = card.Min.y + 61.5f;
      const float pw = pill_width(cp.text, 9, cp.icon, "");
      const ImRect pr(ImVec2(card.Min.x + 12, y), ImVec2(card.Min.x + 12 + pw, y + 21));
      if (drawn(pr)) {
        dl->AddRectFilled(pr.Min, pr.Max, cp.fill, 4);
        dl->AddRect(pr.Min, pr.Max, cp.outline, 4, 0, 1);
        pill(dl, pr, cp.text, 9, cp.ink, cp.icon, "");
      }
      float x = pr.Max.x + 6;
      for (const auto& item : member_badge_items(row)) {
        static constexpr std::string_view kIds[] = {"watch", "play", "control"};
        const auto kind = static_cast<std::size_t>(item.kind);
        const ImRect br(ImVec2(x, y), ImVec2(x + 26, y + 21));
        x += 30;
        auto r = sense_at(ImGui::GetID(kIds[kind].data(), kIds[kind].data() + kIds[kind].size()), br);
        const bool pressed = r.clicked;
        ImU32 fill = theme::packed(&Palette::surface_raised), outline = theme::packed(&Palette::border),
              ink = theme::packed(&Palette::text_muted);
        if (item.active) {
          fill = theme::packed(item.kind == BadgeKind::Watch ? &Palette::success_tint : &Palette::primary_tint);
          outline = ink = theme::packed(item.kind == BadgeKind::Watch ? &Palette::success_text : &Palette::accent_text);
        } else if (item.pending) {
          fill = Fx::kPendingBadgeFill.packed(), outline = Fx::kPendingBadgeOutline.packed(),
          ink = theme::packed(&Palette::warning);
        } else if (r.hovered) {
          fill = theme::packed(&Palette::surface_hover), outline = theme::packed(&Palette::border),
          ink = theme::packed(&Palette::text);
        }
        if (drawn(br)) {
          dl->AddRectFilled(br.Min, br.Max, fill, 5);
          dl->AddRect(br.Min, br.Max, outline, 5, 0, 1);
          paint_glyph(dl, item.kind, br.GetCenter(), ink);
          if (item.pending && !item.active) dl->AddCircleFilled(ImVec2(br.Max.x - 4, br.Min.y + 4), 2.5f, ink);
        }
        const auto label = badge_label(item);
        tooltip(r, label);
        describe_button(r, label, r.enabled, item.active);
        if (pressed && !out.action) {
          using C = MemberActionCode;
          C code = C::None;
          if (item.kind == BadgeKind::Watch) code = item.active ? C::StopWatching : C::Watch;
          if (item.kind == BadgeKind::Play) code = item.active ? C::ReleaseControl : C::RequestPlay;
          if (item.kind == BadgeKind::Control) code = item.active ? C::ReleaseControl : C::RequestControl;
          out.action = {code, row.session};
        }
      }
    }
    // Watching marks at the right of the name line.
    if (row.watching_me && !row.self) {
      const float right = row.transmitting ? card.Max.x - 85 : card.Max.x - 12;
      const ImRect eye(ImVec2(right - 22, card.Min.y + 10), ImVec2(right, card.Min.y + 28));
      auto r = sense_at(ImGui::GetID("watching-me"), eye);
      if (drawn(eye)) {
        dl->AddRectFilled(eye.Min, eye.Max, theme::packed(&Palette::success_tint), 4);
        paint_sidebar_icon(dl, "eye",
                           ImRect(ImVec2(eye.GetCenter().x - 7, eye.GetCenter().y - 7),
                                  ImVec2(eye.GetCenter().x + 7, eye.GetCenter().y + 7)));
      }
      tooltip(r, "Vendo você");
    } else if (row.watched_by_me && !row.transmitting) {
      const float w = pill_width("Vendo", 9, "eye", "eye");
      const ImRect pr(ImVec2(card.Max.x - 12 - w, card.Min.y + 10), ImVec2(card.Max.x - 12, card.Min.y + 26));
      if (drawn(pr)) pill(dl, pr, "Vendo", 9, theme::packed(&Palette::success_text), "eye", "eye");
    }
  }
  describe_button(out.response, shown);
  // The card only while the row itself, not one of its buttons, is under the pointer.
  if (out.response.hovered && GImGui->HoveredId == out.response.id && !ImGui::IsPopupOpen("member-menu")) {
    theme::tooltip_beside(beside_panel(out.response.min, out.response.max), theme::TooltipSide::Right,
                          [&] { theme::widgets::member_card(row); });
  }
  return out;
}

bool participants_header(const ImRect& area, std::size_t count, bool rail) {
  auto* dl = ImGui::GetWindowDrawList();
  const float h = rail ? 68 : 49;
  const ImRect header(area.Min, ImVec2(area.Max.x, area.Min.y + h));
  ImRect toggle;
  if (rail) {
    const float cx = header.GetCenter().x;
    toggle = ImRect(ImVec2(cx - 20, header.Min.y + 12), ImVec2(cx + 20, header.Min.y + 52));
  } else {
    dl->AddRectFilled(header.Min, header.Max, theme::packed(&Palette::surface_raised), 11, ImDrawFlags_RoundCornersTop);
    separator(dl, header.Min.x, header.Max.x, header.Max.y - 1);
    paint_sidebar_icon(
        dl, "people",
        ImRect(ImVec2(header.Min.x + 16, header.Min.y + 16), ImVec2(header.Min.x + 32, header.Min.y + 32)));
    text_at(dl, theme::font(Family::SidebarInterBold, 12), 12, ImVec2(header.Min.x + 40, header.Min.y + (h - 12) / 2),
            theme::packed(&Palette::text), "PARTICIPANTES");
    const std::string n = std::to_string(count);
    const float bw = text_width(sidebar_font("", 10), 10, n) + 12;
    const ImRect badge(ImVec2(header.Min.x + 151, header.Min.y + 16),
                       ImVec2(header.Min.x + 151 + bw, header.Min.y + 32.5f));
    dl->AddRectFilled(badge.Min, badge.Max, theme::packed(&Palette::primary_tint), 9);
    pill(dl, badge, n, 10, theme::packed(&Palette::accent_text), "", "");
    toggle = ImRect(ImVec2(header.Max.x - 40, header.Min.y + 12), ImVec2(header.Max.x - 16, header.Min.y + 36));
  }
  auto r = sense_at(ImGui::GetID("toggle"), toggle);
  if (rail) dl->AddRect(toggle.Min, toggle.Max, theme::packed(&Palette::border), 8, 0, 1);
  if (r.hovered) dl->AddRectFilled(toggle.Min, toggle.Max, theme::packed(&Palette::surface_hover), rail ? 8 : 5);
  const ImVec2 c = toggle.GetCenter();
  paint_sidebar_icon(dl, rail ? "expand" : "collapse", ImRect(ImVec2(c.x - 8, c.y - 8), ImVec2(c.x + 8, c.y + 8)));
  tooltip(r, rail ? "Expandir participantes (Ctrl+B)" : "Recolher participantes (Ctrl+B)");
  describe_button(r, rail ? "Expandir participantes" : "Recolher participantes");
  return r.clicked;
}

void section_header(std::string_view title, std::size_t count, bool transmitting) {
  const float width = ImGui::GetContentRegionAvail().x;
  const float h = transmitting ? 21 : 17;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, h));
  auto* dl = ImGui::GetWindowDrawList();
  const ImVec2 max(min.x + width, min.y + h);
  if (transmitting) {
    dl->AddCircleFilled(ImVec2(min.x + 12, min.y + 10.5f), 4, theme::fixed::kLiveDot.packed());
    text_at(dl, label_font(11, false), 11, ImVec2(min.x + 22, min.y + 2), theme::packed(&Palette::text), title);
    const std::string text = fmt::format("{} ATIVAS", count);
    const float pw = pill_width(text, 10, "", "");
    const ImRect pr(ImVec2(max.x - 8 - pw, min.y), ImVec2(max.x - 8, min.y + 21));
    dl->AddRectFilled(pr.Min, pr.Max, theme::packed(&Palette::danger_tint), 4);
    dl->AddRect(pr.Min, pr.Max, theme::packed(&Palette::danger_border), 4, 0, 1);
    pill(dl, pr, text, 10, theme::packed(&Palette::danger_text), "", "");
  } else {
    text_at(dl, label_font(11, false), 11, ImVec2(min.x + 8, min.y + 2), theme::packed(&Palette::text), title);
    const std::string text = fmt::format("{} na sala", count);
    ImFont* f = label_font(10, false);
    text_at(dl, f, 10, ImVec2(max.x - 8 - text_width(f, 10, text), min.y + 3), theme::packed(&Palette::text_muted),
            text);
  }
}

void member_entry(App& app, const session::SharedSessionState& copy, const protocol::Member& member, bool rail,
                  bool transmitting) {
  const MemberRow row = member_row_for(copy, member, transmitting, app.can_inject && app.can_inject());
  ImGui::PushID(fmt::format("member-{}", member.session).c_str());
  auto result = participant_row_ui(row, rail);
  // The row's menu: the share link in the full form, every action in the rail.
  ImGui::SetCursorScreenPos(ImGui::GetCursorScreenPos());
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) && result.response.hovered) ImGui::OpenPopup("member-menu");
  if (ImGui::BeginPopup("member-menu")) {
    theme::widgets::member_card(row);
    ImGui::Separator();
    const auto chosen = theme::widgets::member_menu(row, rail);
    if (chosen) {
      result.action = chosen;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::PopID();
  if (result.action) dispatch_member_action(app, member.session, copy.own_session, result.action);
}

void room_summary(App& app, const session::SharedSessionState& copy, bool rail) {
  std::vector<const protocol::Member*> live;
  std::vector<const protocol::Member*> others;
  for (const auto* m : member_order(copy))
    (member_is_transmitting(copy, *m) ? live : others).push_back(m);
  auto* dl = ImGui::GetWindowDrawList();
  auto line = [&] {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    separator(dl, p.x, p.x + ImGui::GetContentRegionAvail().x, p.y);
    ImGui::Dummy(ImVec2(0, 1));
  };
  auto space = [](float h) { ImGui::Dummy(ImVec2(0, h)); };
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  if (rail) {
    line();
    space(16);
    for (std::size_t i = 0; i < live.size(); ++i) {
      if (i > 0) space(12);
      member_entry(app, copy, *live[i], true, true);
    }
    space(16);
    line();
    space(16);
    for (std::size_t i = 0; i < others.size(); ++i) {
      if (i > 0) space(10);
      member_entry(app, copy, *others[i], true, false);
    }
  } else {
    section_header("TRANSMITINDO", live.size(), true);
    space(8);
    if (live.empty()) {
      theme::widgets::muted_label("Ninguém transmitindo ainda");
    } else {
      for (std::size_t i = 0; i < live.size(); ++i) {
        if (i > 0) space(8);
        member_entry(app, copy, *live[i], false, true);
      }
    }
    space(20);
    line();
    space(12);
    section_header("NA SALA", others.size(), false);
    space(8);
    for (std::size_t i = 0; i < others.size(); ++i) {
      if (i > 0) space(6);
      member_entry(app, copy, *others[i], false, false);
    }
  }
  ImGui::PopStyleVar();
}

void participants_sidebar(App& app, framework::Context& ctx, const session::SharedSessionState& copy, bool rail) {
  (void)ctx;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImRect card(min, ImVec2(min.x + avail.x, min.y + std::max(avail.y, 100.0f)));
  auto* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(card.Min, card.Max, theme::packed(&Palette::surface), 12);
  dl->AddRect(card.Min, card.Max, theme::packed(&Palette::border), 12, 0, 1);
  if (participants_header(card, copy.members.size(), rail)) app.settings.show_sidebar = rail;
  const float header = rail ? 68 : 49;
  const float footer = rail ? 62 : 42;
  const float allowance = rail ? 70 : 51;
  const float list_height = std::max(card.GetHeight() - allowance - footer, 36.0f);
  ImGui::SetCursorScreenPos(ImVec2(card.Min.x, card.Min.y + header + 2));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, theme::fixed::kClear.vec4());
  ImGui::BeginChild("sidebar-members", ImVec2(std::max(card.GetWidth(), 64.0f), std::max(list_height, 64.0f)), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding);
  summary_frame(rail, [&] { room_summary(app, copy, rail); });
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  // Footer.
  const ImRect foot(ImVec2(card.Min.x, card.Max.y - footer), card.Max);
  const bool connected = copy.phase == session::SessionPhase::InRoom || copy.phase == session::SessionPhase::Live;
  const ImU32 dot = theme::packed(connected ? &Palette::success_text : &Palette::text_faint);
  const std::string rtt = footer_round_trip(copy);
  if (rail) {
    const float cx = foot.GetCenter().x;
    dl->AddCircleFilled(ImVec2(cx, foot.Min.y + 29), 4, dot);
    ImFont* f = label_font(8, false);
    text_at(dl, f, 8, ImVec2(cx - text_width(f, 8, rtt) / 2, foot.Min.y + 41), theme::packed(&Palette::text_muted),
            rtt);
  } else {
    dl->AddRectFilled(foot.Min, foot.Max, theme::packed(&Palette::surface_raised), 11, ImDrawFlags_RoundCornersBottom);
    dl->AddLine(ImVec2(foot.Min.x, foot.Min.y + 0.5f), ImVec2(foot.Max.x, foot.Min.y + 0.5f),
                theme::packed(&Palette::border), 1);
    dl->AddCircleFilled(ImVec2(foot.Min.x + 16, foot.Min.y + 21), 4, dot);
    ImFont* f = label_font(11, false);
    text_at(dl, f, 11, ImVec2(foot.Min.x + 26, foot.Min.y + 13), theme::packed(&Palette::text_muted),
            footer_status(copy));
    text_at(dl, f, 11, ImVec2(foot.Max.x - 12 - text_width(f, 11, rtt), foot.Min.y + 13),
            theme::packed(&Palette::text_muted), rtt);
  }
  ImGui::SetCursorScreenPos(card.Max);
}

}  // namespace zorvane::ui::room
