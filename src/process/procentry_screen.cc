// The constant screen definition of the "PROCESSING ENTRIES" window.
#include "process/procentry_screen.h"

#include <string_view>

#include "screen/window.h"
#include "screen/window_items.h"

namespace talloway {

using namespace std::string_view_literals;

namespace {

constexpr std::uint8_t kWindowColour = 0xcf;  // blinking bright white on red
constexpr std::uint8_t kFrameColour = 0x4f;   // white on red

using namespace window_items;
using R = Rows<38>;

// The 18-character title starts at column 11, which leaves 10 of the 38 columns free on either
// side.
constexpr Item kItems[] = {
    frame_item(1, text_of(R::top), kFrameColour),
    frame_item(2, text_of(R::inner), kFrameColour),
    frame_item(3, text_of(R::inner), kFrameColour),
    frame_item(4, text_of(R::inner), kFrameColour),
    frame_item(5, text_of(R::bottom), kFrameColour),
    text_item(3, 11, "PROCESSING ENTRIES"sv, kWindowColour),
};

// 38 columns less the frame's two; PROCENTRY centres its key line with a literal 36, which must
// change with this.
constexpr int kInnerWidth = 36;

}  // namespace

// The 5 and 38 must agree with the five frame rows and Rows<38>.
const ScreenDef PROCENTRY_SCREEN = {5, 38, kWindowColour, 0, kItems};

std::string procentry_kept_line(long kept) {
  // The plural wording takes 26 characters, so counts up to 10 digits fit the inner width.
  std::string text = std::to_string(kept) +
                     (kept == 1 ? " ENTRY KEPT: NO SCHEDULE" : " ENTRIES KEPT: NO SCHEDULE");
  return centre(text, kInnerWidth);
}

}  // namespace talloway
