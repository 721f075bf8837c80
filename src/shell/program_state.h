// The program's whole in-memory state put back as it is when the program starts: the
// one place that knows every global of every layer. In-process sessions (the tests, a
// second run in the same process) call it between runs; a global added to any layer
// is reset here, or in the layer function this calls.
#pragma once

namespace talloway {

// Undoes an unfinished step and closes every file; the data directory back to ".";
// the record buffers blank and the shared variables at their start-up values; the
// error code cleared; today from the clock and TALLOWAY_TODAY again; the default
// fatal handler, no last fatal report; the screen blank with no window open, no
// console; the tables' bars on their first rows and the look-ups registered; the
// printer unset (chosen from its setting at the next report) and the device-error
// box as its prompt.
void reset_program_state();

}  // namespace talloway
