// The "PROCESSING ENTRIES" window of PROCENTRY: 5 rows by 38 columns, filled with
// 0xcf (blinking bright white on red), a double-line frame in 0x4f (white on red)
// and the title on row 3 at column 11. No fields: it asks nothing.
// When entries had to be kept because their schedule is gone, rows 2 and 4 carry
// the notice (how many, why, and that a key goes on); the texts are below.
#pragma once
#include <string>
#include <string_view>

#include "screen/screen_def.h"

namespace talloway {

extern const ScreenDef PROCENTRY_SCREEN;

// The notice lines for `kept` entries left unposted (kept > 0), each centred in the
// window's 36 inner columns.
std::string procentry_kept_line(long kept);
inline constexpr std::string_view kProcentryKeyLine = "PRESS ANY KEY";

}  // namespace talloway
