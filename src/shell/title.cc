// TITLE: the title screen shown once over the main menu at start-up. It sets DUEDATE
// to today and waits in its one-character field (REPLY) after "Press ENTER to
// continue...".
#include "base/clock.h"
#include "domain/shared_vars.h"
#include "screen/accept_loop.h"
#include "screen/window_items.h"
#include "shell/shell.h"

namespace talloway {
namespace {

using namespace window_items;

constexpr FrameLine<78> kTop("╔", "═", "╗");
constexpr FrameLine<78> kBottom("╚", "═", "╝");

// The product title in block letters, three rows high (full and upper half blocks).
constexpr std::string_view kBanner[3] = {
    "▀█▀ █▀█ █   █   █▀█ █ █ █▀█ █ █",
    " █  █▀█ █   █   █ █ ███ █▀█ ▀█▀",
    " ▀  ▀ ▀ ▀▀▀ ▀▀▀ ▀▀▀ ▀ ▀ ▀ ▀  ▀ ",
};

constexpr auto kItems = [] {
  ItemList<20> l;
  l.text(1, 1, kTop.view(), 0x10);
  l.repeated_sides(2, 22, 78, 0x10);
  l.text(23, 1, kBottom.view(), 0x10);
  for (int r = 0; r < 3; ++r) l.text(3 + r, 25, kBanner[r]);
  l.text(6, 19, "                  TALLOWAY                  ");  // centred in 19..62
  l.text(8, 35, "Version  1.2");
  l.text(21, 27, "Press ENTER to continue...");
  l.no_picture(21, 53);  // field 1
  l.add(Item{.kind = ItemKind::Entry, .row = 21, .col = 53, .attr = 0x1e, .var = var(REPLY),
             .pic = pic_text(1)});  // field 2: drawn with its colours swapped while edited
  l.no_picture(21, 54);  // field 3
  return l;
}();

constexpr ScreenDef kScreen{23, 78, 0x1e, 0, kItems.span()};

}  // namespace

void TITLE() {
  run_prompt({kScreen, [] { ACTION = 0; }, [] { DUEDATE = today(); }});
}

}  // namespace talloway
