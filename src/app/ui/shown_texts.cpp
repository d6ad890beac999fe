#include "app/ui/shown_texts.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/ui/app.hpp"
#include "app/ui/theme/fonts.hpp"
#include "base/overloaded.hpp"

namespace zorvane::ui {

namespace {

using theme::want_glyphs;

void want_source(const capture::CaptureSource& source) {
  std::visit(overloaded{
                 [](const capture::source::Monitor& m) { want_glyphs(m.name); },
                 [](const capture::source::Window& w) {
                   want_glyphs(w.title);
                   want_glyphs(w.app);
                 },
                 [](const capture::source::Camera& c) { want_glyphs(c.name); },
                 [](const capture::source::Portal&) {},
             },
             source);
}

// The field being edited draws its own wide copy of the text, typed or pasted.
void want_edited_text() {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  if (g == nullptr || g->InputTextState.ID == 0 || g->InputTextState.CurLenW <= 0) return;
  const auto& state = g->InputTextState;
  std::string utf8(static_cast<std::size_t>(state.CurLenW) * 3 + 1, '\0');
  const int n =
      ImTextStrToUtf8(utf8.data(), static_cast<int>(utf8.size()), state.TextW.Data, state.TextW.Data + state.CurLenW);
  utf8.resize(static_cast<std::size_t>(n));
  want_glyphs(utf8);
}

}  // namespace

void want_shown_glyphs(const App& app, const session::SharedSessionState& copy) {
  want_glyphs(copy.own_name);
  for (const auto& member : copy.members)
    want_glyphs(member.name);
  for (const auto& notice : copy.notices)
    want_glyphs(notice);
  if (copy.reconnect) want_glyphs(copy.reconnect->reason);
  for (const auto& [key, application] : copy.mixer_tables.applications)
    want_glyphs(application.name);
  if (copy.live_config) want_source(copy.live_config->source);
  for (const auto& source : app.capture_sources)
    want_source(source);
  for (const auto& toast : app.toasts)
    want_glyphs(toast.text);
  const auto& s = app.settings;
  for (const std::string* text : {&s.nickname, &s.room, &s.url, &s.clip_dir})
    want_glyphs(*text);
  if (s.source_label) want_glyphs(*s.source_label);
  want_edited_text();
}

}  // namespace zorvane::ui
