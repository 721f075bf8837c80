// The constant screen definition of the "PROCESSING ENTRIES" window.
#include "process/procentry_screen.h"

#include <string_view>

#include "screen/window.h"

namespace talloway {

using namespace std::string_view_literals;

namespace {

constexpr std::uint8_t kWindowColour = 0xcf;  // blinking bright white on red
constexpr std::uint8_t kFrameColour = 0x4f;   // white on red

// Frame rows; the inside of the side rows is transparent.
constexpr std::string_view kTop = "╔════════════════════════════════════╗"sv;
constexpr std::string_view kSide =
    "║\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0║"sv;
constexpr std::string_view kBottom = "╚════════════════════════════════════╝"sv;

constexpr Item kItems[] = {
    {.kind = ItemKind::Text, .row = 1, .col = 1, .attr = kFrameColour, .text = kTop},
    {.kind = ItemKind::Text, .row = 2, .col = 1, .attr = kFrameColour, .text = kSide},
    {.kind = ItemKind::Text, .row = 3, .col = 1, .attr = kFrameColour, .text = kSide},
    {.kind = ItemKind::Text, .row = 4, .col = 1, .attr = kFrameColour, .text = kSide},
    {.kind = ItemKind::Text, .row = 5, .col = 1, .attr = kFrameColour, .text = kBottom},
    {.kind = ItemKind::Text, .row = 3, .col = 11, .attr = kWindowColour,
     .text = "PROCESSING ENTRIES"sv},
};

constexpr int kInnerWidth = 36;

}  // namespace

const ScreenDef PROCENTRY_SCREEN = {5, 38, kWindowColour, 0, kItems};

std::string procentry_kept_line(long kept) {
  std::string text = std::to_string(kept) +
                     (kept == 1 ? " ENTRY KEPT: NO SCHEDULE" : " ENTRIES KEPT: NO SCHEDULE");
  return centre(text, kInnerWidth);
}

}  // namespace talloway
