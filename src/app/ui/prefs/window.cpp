// The preferences window: the overlay, header, footer, navigation, the page of groups and each row's layout.
#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "app/ui/app.hpp"
#include "app/ui/framework/memory.hpp"
#include "app/ui/prefs/prefs.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/widgets.hpp"

namespace zorvane::ui::prefs {

namespace {

namespace w = theme::widgets;
using theme::Color32;
using theme::Family;
using theme::Palette;
using theme::Style;

constexpr std::string_view kVersion = "0.8.4";
constexpr float kNavWidth = 208;

// The page shown in the last frame.
struct ShownPage {
  std::uint8_t section = 0;
  bool no_search = true;
  bool operator==(const ShownPage&) const = default;
};

// A control's size as the previous frame measured it, so a control can be placed from the right edge.
struct ControlSize {
  ImVec2 size;
};

void space(float h) {
  ImGui::Dummy(ImVec2(0, h));
}

ImU32 col(Color32 c) {
  return c.packed();
}

ImFont* font_of(Family family, float size) {
  ImFont* f = theme::font(family, size);
  return f != nullptr ? f : ImGui::GetFont();
}

// A text in `family` at `size`, wrapped at the available width when asked, reported as a label.
Response text(std::string_view s, Family family, float size, Color32 colour, bool wrap = true) {
  return w::label(s, theme::TextStyle{size, family}, colour, wrap);
}

bool searching(const App& app) {
  return !trim(app.prefs_window.query).empty();
}

void search_field(App& app, float width) {
  const Palette p = Palette::current();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, p.inset.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, p.border_strong.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, p.text.vec4());
  ImGui::PushFont(font_of(Family::Proportional, 14));
  ImGui::SetNextItemWidth(width);
  Response r;
  r.changed = ImGui::InputTextWithHint("##prefs-search", "Buscar nas preferências", &app.prefs_window.query);
  r.id = ImGui::GetItemID();
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  r.enabled = layout_enabled();
  ImGui::PopFont();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
  describe_control(r, [&] {
    return ControlDescription{ControlRole::TextInput, r.enabled, std::nullopt, std::nullopt,
                              std::string("Buscar nas preferências")};
  });
}

// One section item; `width` 0 makes it as wide as its text needs. True when clicked.
bool nav_item(App& app, std::size_t index, float width) {
  const Palette p = Palette::current();
  const auto section = static_cast<PrefSection>(index);
  const bool search = searching(app);
  const bool current = !search && app.prefs_window.section == index;
  const std::string_view name = sections()[index].name;
  ImFont* name_font = font_of(current ? Family::InterSemiBold : Family::Proportional, 14);
  ImFont* count_font = font_of(Family::Proportional, 12);
  const std::size_t count = search ? matching_rows(section, app.prefs_window.query) : 0;
  const std::string count_text = fmt::format("{}", count);
  const float count_w = text_width(count_font, 12, count_text);
  if (width <= 0) width = text_width(name_font, 14, name) + 20 + (search ? count_w + 12 : 0);
  ImGui::PushID(static_cast<int>(index));
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + width, min.y + 32);
  const bool clicked = ImGui::InvisibleButton("nav-item", ImVec2(width, 32));
  Response r;
  r.id = ImGui::GetItemID();
  r.min = min;
  r.max = max;
  r.hovered = ImGui::IsItemHovered();
  r.clicked = clicked;
  auto* dl = ImGui::GetWindowDrawList();
  if (current) {
    dl->AddRectFilled(min, max, col(p.primary_tint), 8);
  } else if (r.hovered) {
    dl->AddRectFilled(min, max, col(p.surface_hover), 8);
  }
  dl->AddText(name_font, 14, ImVec2(min.x + 10, std::round(min.y + (32 - 14) / 2)),
              col(current ? p.text : p.text_muted), name.data(), name.data() + name.size());
  if (search) {
    dl->AddText(count_font, 12, ImVec2(max.x - 10 - count_w, std::round(min.y + (32 - 12) / 2)), col(p.text_faint),
                count_text.c_str());
  }
  describe_control(r, [&] {
    return ControlDescription{ControlRole::Selectable, true, current,
                              search ? std::optional<double>(static_cast<double>(count)) : std::nullopt,
                              std::string(name)};
  });
  ImGui::PopID();
  return clicked;
}

void header(bool& open) {
  const Palette p = Palette::current();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  const ImVec2 close_size = w::button_size(true, "Fechar");
  const float line = std::max(close_size.y, 20.0f);
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + (line - 20) / 2));
  w::row_label("Preferências", theme::text_style(Style::Title), p.text, 20);
  ImGui::SameLine(0, 10);
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, start.y + (line - 20) / 2));
  w::row_label(fmt::format("zorvane-app {}", kVersion), theme::TextStyle{12, Family::Proportional}, p.text_muted, 20);
  ImGui::SetCursorScreenPos(ImVec2(start.x + avail - close_size.x, start.y + (line - close_size.y) / 2));
  if (w::button(w::ButtonVariant::Ghost, true, "Fechar").clicked) open = false;
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + line));
  ImGui::Dummy(ImVec2(avail, 0));
}

// A child area at `min` of `size` with the given inner margins.
bool begin_panel(const char* id, ImVec2 min, ImVec2 size, ImVec2 margins, ImGuiWindowFlags extra = 0) {
  ImGui::SetCursorScreenPos(min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margins);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, theme::fixed::kClear.vec4());
  const bool shown = ImGui::BeginChild(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)), false,
                                       ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                                           ImGuiWindowFlags_NoScrollWithMouse | extra);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  return shown;
}

void end_panel() {
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

void divider(ImDrawList* dl, ImVec2 a, ImVec2 b) {
  dl->AddLine(a, b, col(Palette::current().border), 1);
}

}  // namespace

void framed(const Margins& m, std::optional<Color32> fill, std::optional<Color32> stroke, float rounding,
            const std::function<void()>& body) {
  auto* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  splitter.Split(dl, 2);
  splitter.SetCurrentChannel(dl, 1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(start.x + m.left, start.y + m.top));
  {
    ColumnScope column(m.left, std::max(avail - m.left - m.right, 1.0f));
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
  }
  const float bottom = ImGui::GetItemRectMax().y + m.bottom;
  ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
  ImGui::Dummy(ImVec2(avail, 0));
  ImGui::EndGroup();
  splitter.SetCurrentChannel(dl, 0);
  const ImVec2 max(start.x + avail, bottom);
  if (fill) dl->AddRectFilled(start, max, col(*fill), rounding);
  if (stroke)
    dl->AddRect(ImVec2(start.x + 0.5f, start.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), col(*stroke), rounding, 0,
                1);
  splitter.Merge(dl);
}

void window(App& app, framework::Context& ctx) {
  const Palette p = Palette::for_dark(ctx.dark_theme());
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, Color32{13, 15, 18, 150}.vec4());
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(display);
  // Over the screens drawn before it, but under an open combo box or menu of its own.
  const bool popup_open = GImGui->OpenPopupStack.Size > 0;
  ImGui::Begin("scrim", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing);
  if (!popup_open) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);

  const ImVec2 size = window_size(display);
  bool open = app.prefs_window.open;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, p.background.vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, p.border.vec4());
  ImGui::Begin("prefs", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                   ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  if (!popup_open) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  Response whole;
  whole.id = ImGui::GetCurrentWindow()->ID;
  whole.min = ImGui::GetWindowPos();
  whole.max = ImVec2(whole.min.x + ImGui::GetWindowWidth(), whole.min.y + ImGui::GetWindowHeight());
  describe_control(whole, [] {
    return ControlDescription{ControlRole::Window, true, std::nullopt, std::nullopt, std::string("Preferências")};
  });
  window_content(app, ctx, open);
  ImGui::End();
  if (!open) {
    app.prefs_window.open = false;
    app.prefs_window.query.clear();
    app.prefs_window.hotkey_editing.reset();
  }
}

void window_content(App& app, framework::Context& ctx, bool& open) {
  const Palette p = Palette::current();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float window_width = ImGui::GetWindowWidth();
  auto* dl = ImGui::GetWindowDrawList();

  // Header.
  const float header_h = 14 + std::max(w::button_size(true, "Fechar").y, 20.0f) + 14;
  if (begin_panel("prefs-header", origin, ImVec2(avail.x, header_h), ImVec2(20, 14))) header(open);
  end_panel();
  divider(dl, ImVec2(origin.x, origin.y + header_h), ImVec2(origin.x + avail.x, origin.y + header_h));

  // Footer.
  const float footer_h = 12 + 16 + 12;
  const ImVec2 footer_min(origin.x, origin.y + avail.y - footer_h);
  divider(dl, footer_min, ImVec2(footer_min.x + avail.x, footer_min.y));
  if (begin_panel("prefs-footer", footer_min, ImVec2(avail.x, footer_h), ImVec2(20, 12))) {
    text("As mudanças valem na hora e ficam salvas.", Family::Proportional, 12, p.text_muted, false);
  }
  end_panel();

  // Navigation, then the page in what is left.
  const float body_top = origin.y + header_h + 1;
  const float body_h = footer_min.y - body_top - 1;
  const bool strip = window_width < kNavColumnMinWidth;
  ImVec2 page_min(origin.x, body_top);
  ImVec2 page_size(avail.x, body_h);
  if (strip) {
    const float strip_h = std::max(10 + 28 + 12 + 32 + 10.0f, 20.0f);
    if (begin_panel("prefs-nav-strip", page_min, ImVec2(avail.x, strip_h), ImVec2(12, 10))) nav(app, ctx, true);
    end_panel();
    divider(dl, ImVec2(origin.x, body_top + strip_h), ImVec2(origin.x + avail.x, body_top + strip_h));
    page_min.y += strip_h + 1;
    page_size.y -= strip_h + 1;
  } else {
    if (begin_panel("prefs-nav", page_min, ImVec2(kNavWidth, body_h), ImVec2(12, 16))) nav(app, ctx, false);
    end_panel();
    divider(dl, ImVec2(origin.x + kNavWidth, body_top), ImVec2(origin.x + kNavWidth, body_top + body_h));
    page_min.x += kNavWidth + 1;
    page_size.x -= kNavWidth + 1;
  }
  ImGui::SetCursorScreenPos(ImVec2(page_min.x + 24, page_min.y));
  {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, theme::fixed::kClear.vec4());
    ImGui::BeginChild("prefs-central", ImVec2(std::max(page_size.x - 48, 1.0f), std::max(page_size.y, 1.0f)), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    page(app, ctx);
    ImGui::EndChild();
  }
}

void nav(App& app, framework::Context& ctx, bool strip) {
  (void)ctx;
  const float width = ImGui::GetContentRegionAvail().x;
  search_field(app, width);
  space(12);
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < kSections; ++i) {
    const auto section = static_cast<PrefSection>(i);
    const bool any =
        std::any_of(rows().begin(), rows().end(), [&](const PrefRow& r) { return r.section == section && !r.hidden; });
    if (!any) continue;
    if (strip) {
      if (i > 0) ImGui::SameLine(0, 4);
      if (nav_item(app, i, 0)) chosen = i;
    } else {
      if (i > 0) space(2);
      if (nav_item(app, i, width)) chosen = i;
    }
  }
  if (chosen) {
    app.prefs_window.section = static_cast<std::uint8_t>(*chosen);
    app.prefs_window.query.clear();
  }
}

void page(App& app, framework::Context& ctx) {
  const Palette p = Palette::current();
  const bool search = searching(app);
  const auto section = static_cast<PrefSection>(std::min<std::size_t>(app.prefs_window.section, kSections - 1));
  const auto groups = visible_groups(section, app.prefs_window.query);

  const ImGuiID shown_id = framework::Memory::id_of("prefs-shown");
  const ShownPage now{app.prefs_window.section, !search};
  const auto* before = ctx.memory.get_temp<ShownPage>(shown_id);
  const bool jump = before == nullptr || !(*before == now);
  ctx.memory.insert_temp(shown_id, now);

  const std::uint8_t number = app.prefs_window.section;
  const ImGuiID scroll_id = ImHashData(&number, sizeof number, ImHashStr("prefs"));
  if (jump) ImGui::SetNextWindowScroll(ImVec2(-1.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, theme::fixed::kClear.vec4());
  ImGui::BeginChild(scroll_id, ImGui::GetContentRegionAvail(), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  {
    // Room for the scroll bar so the cards never sit under it.
    ColumnScope column(0, std::max(ImGui::GetContentRegionAvail().x - 8, 1.0f));
    space(20);
    std::size_t count = 0;
    for (const auto& g : groups)
      count += g.rows.size();
    if (search) {
      text(results_heading(app.prefs_window.query), Family::InterSemiBold, 16, p.text);
      text(results_count(count), Family::Proportional, 13, p.text_muted);
    } else {
      const auto& info = sections()[static_cast<std::size_t>(section)];
      text(info.name, Family::InterSemiBold, 16, p.text);
      text(info.description, Family::Proportional, 13, p.text_muted);
    }
    space(16);
    if (groups.empty()) {
      framed(Margins{24, 24, 24, 24}, p.surface, p.border, 8,
             [&] { text("Nada encontrado. Tente outra palavra.", Family::Proportional, 14, p.text_muted); });
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (i > 0) space(16);
      ImGui::PushID(groups[i].heading.c_str());
      group_card(app, ctx, groups[i]);
      ImGui::PopID();
    }
    space(12);
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

void group_card(App& app, framework::Context& ctx, const Group& group) {
  const Palette p = Palette::current();
  framed(Margins{16, 16, 12, 4}, p.surface, p.border, 12, [&] {
    w::caption_strong(group.heading);
    space(4);
    for (std::size_t i = 0; i < group.rows.size(); ++i) {
      if (i > 0) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        divider(ImGui::GetWindowDrawList(), at, ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y));
        space(1);
      }
      row(app, ctx, *group.rows[i]);
    }
  });
}

void row_caption(const PrefRow& r) {
  const Palette p = Palette::current();
  ImGui::BeginGroup();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  w::row_label(r.label, theme::text_style(Style::Body), p.text, 20);
  if (r.badge) {
    static constexpr std::string_view kBadges[] = {"Experimental", "Reabrir o app", "Diagnóstico"};
    static_assert(std::size(kBadges) == std::size_t(PrefBadge::Count));
    const auto tone = static_cast<w::BadgeTone>(*r.badge == PrefBadge::Experimental ? 6 : 7);
    ImGui::SameLine(0, 8);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top.y + 1));
    ImGui::PushID("badge");
    w::badge(tone, kBadges[static_cast<std::size_t>(*r.badge)], 14);
    ImGui::PopID();
  }
  if (r.details) {
    ImGui::SameLine(0, 6);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top.y + 1));
    w::info_badge(*r.details);
  }
  if (r.description) {
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 22));
    text(*r.description, Family::Proportional, 12, p.text_muted);
  }
  ImGui::EndGroup();
}

void row(App& app, framework::Context& ctx, const PrefRow& r) {
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::PushID(r.kind);
  const ImGuiID size_id = ImGui::GetID("control-size");
  const auto* known = ctx.memory.get_temp<ControlSize>(size_id);
  const ImVec2 control = known != nullptr ? known->size : ImVec2(0, 0);
  ImVec2 measured;
  auto draw_control = [&] {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
    ImGui::BeginGroup();
    row_control(app, ctx, r);
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    measured = ImGui::GetItemRectSize();
  };
  if (avail >= kRowInlineMinWidth) {
    const float caption_w = std::max(avail - control.x - 16, 1.0f);
    float caption_h = 20;
    if (r.description) {
      ImFont* f = font_of(Family::Proportional, 12);
      caption_h =
          f->CalcTextSizeA(12, FLT_MAX, caption_w, r.description->data(), r.description->data() + r.description->size())
              .y +
          22;
    }
    const float row_h = std::max({44.0f, caption_h, control.y});
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + std::round((row_h - caption_h) / 2)));
    {
      ColumnScope column(0, caption_w);
      row_caption(r);
    }
    ImGui::SetCursorScreenPos(
        ImVec2(top.x + avail - control.x, top.y + std::round((row_h - std::max(control.y, 1.0f)) / 2)));
    draw_control();
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + row_h));
    ImGui::Dummy(ImVec2(avail, 0));
  } else {
    space(12);
    row_caption(r);
    space(8);
    draw_control();
    space(12);
  }
  if (known == nullptr || std::fabs(measured.x - control.x) > 0.5f || std::fabs(measured.y - control.y) > 0.5f) {
    ctx.memory.insert_temp(size_id, ControlSize{measured});
    ctx.repaint->request();
  }
  if (auto slot = hotkey_slot_of_row(r)) hotkey_message_line(app, *slot);
  ImGui::PopID();
}

}  // namespace zorvane::ui::prefs
