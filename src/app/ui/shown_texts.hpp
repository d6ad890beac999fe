#pragma once
// The texts from outside the program that the window shows (names, titles, notices, typed text), handed to the
// fonts each frame so that a character no bake holds yet is baked for the next frame.
#include "app/session/shared_state.hpp"

namespace zorvane::ui {

class App;

// The room's names and notices, the reconnection's reason, the mixer's applications, the own and the listed
// capture sources, the toasts, the typed settings and the text of the field being edited.
void want_shown_glyphs(const App& app, const session::SharedSessionState& copy);

}  // namespace zorvane::ui
