// The loops that every screen procedure runs around accept: the keys every screen
// answers (Ctrl+Esc leaves, Ctrl+Enter accepts the whole screen), and the prompt
// window, whose entries lie between two guard fields and whose last field completing
// calls what the prompt is for.
// Invariant of a prompt window: field 1 and its last field are entry fields without
// picture; Esc in field 1 backs out of the prompt.
#pragma once
#include "screen/screen_def.h"

namespace talloway {

// One accept of the open window with Ctrl+Esc and Ctrl+Enter alerted, and the key
// also_alerted when it is not 0; key_code() and completed_field() say how it ended.
void accept_screen(int also_alerted = 0);

// Ctrl+Enter on a screen: every field's contents into its variable, the field just
// completed selected again, and a completion pass from it.
void accept_whole_screen();

struct Prompt {
  const ScreenDef& screen;
  void (*done)();                       // the last field completed; the prompt then ends
  void (*before_display)() = nullptr;   // after the window opens, before it is shown
};

// Opens the prompt's window with the cursor hidden, shows its variables, and accepts
// until Ctrl+Esc, Esc in field 1, or the last field completing (which calls done).
void run_prompt(const Prompt& prompt);

}  // namespace talloway
