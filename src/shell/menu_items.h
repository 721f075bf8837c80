// Items that the shell's windows add to the browse windows' item builder: the guard
// fields and menu of a menu window, its items, and side rows drawn as a repeat group.
#pragma once
#include "browse/window_items.h"
#include "base/text.h"

namespace talloway::shell_items {

using browse_items::FrameLine;
using browse_items::ItemList;

template <std::size_t N>
constexpr void guards_and_menu(ItemList<N>& l, int row, int col, Str<32>& choice) {
  l.no_picture(row, col);  // field 1
  l.no_picture(row, col);  // field 2
  l.add(Item{.kind = ItemKind::Menu, .row = static_cast<std::uint8_t>(row),
             .col = static_cast<std::uint8_t>(col), .var = var(choice), .flags = M_WRAP});
}

// A menu item: black on white, the bar white on black (its colours swapped).
template <std::size_t N>
constexpr void menu_item(ItemList<N>& l, int row, int col, std::string_view text) {
  l.add(Item{.kind = ItemKind::MenuItem, .row = static_cast<std::uint8_t>(row),
             .col = static_cast<std::uint8_t>(col),
             .cols = static_cast<std::uint8_t>(text.size()), .attr = 0x70, .text = text});
}

// The frame's sides ║ at columns 1 and width on rows first..last: one repeat group.
template <std::size_t N>
constexpr void sides(ItemList<N>& l, int first, int last, int width, int attr) {
  l.add(Item{.kind = ItemKind::RepeatBegin, .rows = static_cast<std::uint8_t>(last - first + 1),
             .cols = 2, .step_down = 1, .step_across = static_cast<std::uint8_t>(width - 1)});
  l.text(first, 1, browse_items::kSide, attr);
  l.add(Item{.kind = ItemKind::RepeatEnd});
}

}  // namespace talloway::shell_items
