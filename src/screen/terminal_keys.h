// The key viewer (talloway --keys): shows, for each key pressed, the bytes the
// terminal sent and the key code the program sees, so that a user can find out what
// their terminal delivers. Ctrl+C ends it.
#pragma once

namespace talloway {

// Returns the exit code: 0, or 1 when there is no terminal.
int run_key_viewer();

}  // namespace talloway
