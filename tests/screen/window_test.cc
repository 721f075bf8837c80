// Windows: placement from the current position, exact restore on close, drawing of
// texts (transparent characters, cell colour), colour areas and repeat groups.
#include <array>

#include "base/text.h"
#include "screen/window_items.h"

#include "screen_fixture.h"

namespace talloway::testing {
namespace {

struct PlaceCase {
  Position from;
  int rows, cols;
  int top, left;
};

TEST(Placement, FollowsTheCurrentPosition) {
  const PlaceCase cases[] = {
      {{1, 1, 80}, 21, 45, 2, 18},   // the main menu at start-up
      {{1, 1, 80}, 23, 78, 2, 2},    // the title over it
      {{18, 9, 29}, 13, 50, 5, 16},  // fits above; not to the right, centred (9 < 50)
      {{10, 3, 66}, 23, 70, 2, 6},   // too tall either way: centred
      {{7, 9, 29}, 10, 30, 8, 38},   // fits below and to the right
      {{7, 60, 10}, 10, 30, 8, 31},  // not to the right: ends at the position's column
      {{24, 0, 0}, 5, 10, 19, 1},    // column limited to 1; fits above
      {{24, 95, 0}, 5, 10, 19, 71},  // column limited to 80
  };
  for (const auto& c : cases) {
    Placement p = place_window(c.from, c.rows, c.cols);
    EXPECT_EQ(p.top, c.top) << c.from.row << "," << c.from.col << "," << c.from.width << " " << c.rows << "x" << c.cols;
    EXPECT_EQ(p.left, c.left) << c.from.row << "," << c.from.col << "," << c.from.width << " " << c.rows << "x" << c.cols;
  }
}

using namespace std::string_view_literals;

constexpr auto kFramed = std::to_array<Item>({
    {.kind = ItemKind::ColourArea, .row = 2, .col = 2, .rows = 2, .cols = 3, .attr = 0x4e},
    {.kind = ItemKind::Text, .row = 1, .col = 1, .attr = 0x20, .text = "╔════╗"},
    {.kind = ItemKind::RepeatBegin, .row = 2, .col = 1, .rows = 2, .cols = 1, .step_down = 1},
    {.kind = ItemKind::Text, .row = 2, .col = 1, .attr = 0x20, .text = "║\0\0\0\0║"sv},
    {.kind = ItemKind::RepeatEnd},
    {.kind = ItemKind::Text, .row = 4, .col = 1, .attr = 0x20, .text = "╚════╝"},
    {.kind = ItemKind::Text, .row = 2, .col = 2, .text = "ab"},  // takes the area's colour
});
constexpr ScreenDef kFramedDef{4, 6, 0x17, 0, kFramed};

TEST_F(ScreenTest, DrawsFrameTextsAreasAndRepeatGroups) {
  Window w(kFramedDef);
  EXPECT_EQ(w.top(), 2);
  EXPECT_EQ(w.left(), 38);
  EXPECT_EQ(text_at(2, 38, 6), "╔════╗");
  EXPECT_EQ(text_at(3, 38, 6), "║ab  ║");
  EXPECT_EQ(text_at(4, 38, 6), "║    ║");
  EXPECT_EQ(text_at(5, 38, 6), "╚════╝");
  EXPECT_EQ(attr(3, 39), 0x4e);  // "a": cell colour from the area
  EXPECT_EQ(attr(3, 42), 0x17);  // transparent frame inside keeps the window colour
  EXPECT_EQ(attr(4, 41), 0x4e);
  EXPECT_EQ(attr(4, 43), 0x20);
}

// The window builder's frame rows, sides and labels draw the cells of the literal
// frame above, whichever way the sides are given.
template <int Sides>
constexpr auto built_frame() {
  using namespace window_items;
  ItemList<16> l;
  l.area(2, 2, 2, 3, 0x4e);
  l.add(frame_item(1, text_of(Rows<6>::top), 0x20));
  if constexpr (Sides == 0) {
    l.add(frame_item(2, text_of(Rows<6>::inner), 0x20));
    l.add(frame_item(3, text_of(Rows<6>::inner), 0x20));
  } else if constexpr (Sides == 1) {
    l.sides(2, 3, 6, 0x20);
  } else {
    l.repeated_sides(2, 3, 6, 0x20);
  }
  l.add(frame_item(4, text_of(Rows<6>::bottom), 0x20));
  l.add(label(2, 2, "ab"));
  return l;
}
constexpr auto kBuilt0 = built_frame<0>();
constexpr auto kBuilt1 = built_frame<1>();
constexpr auto kBuilt2 = built_frame<2>();

TEST_F(ScreenTest, TheWindowBuilderDrawsWhatLiteralFramesDraw) {
  auto cells = [&](const ScreenDef& def) {
    Window w(def);
    std::string out;
    for (int r = 0; r < 4; ++r) {
      out += text_at(w.top() + r, w.left(), 6) + "|";
      for (int c = 0; c < 6; ++c) out += std::to_string(attr(w.top() + r, w.left() + c)) + " ";
    }
    return out;
  };
  const std::string literal = cells(kFramedDef);
  for (const auto* built : {&kBuilt0, &kBuilt1, &kBuilt2})
    EXPECT_EQ(cells(ScreenDef{4, 6, 0x17, 0, built->span()}), literal);
}

TEST_F(ScreenTest, ClosingPutsBackExactlyWhatWasCovered) {
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c)
      the_screen().at(r, c) = Cell{static_cast<std::uint8_t>('A' + (r * c) % 26), static_cast<std::uint8_t>(r + c)};
  place_cursor(5, 7);
  const CellScreen before = the_screen();
  set_current_position(20, 70, 5);
  {
    Window w(kFramedDef);
    EXPECT_NE(the_screen().cells, before.cells);
    hide_cursor();
    {
      Window inner(kFramedDef);
    }
  }
  EXPECT_EQ(the_screen().cells, before.cells);
  EXPECT_TRUE(the_screen().cursor_visible);
  EXPECT_EQ(the_screen().cursor_row, 5);
  EXPECT_EQ(the_screen().cursor_col, 7);
}

TEST_F(ScreenTest, ShowBlankScrollAndForcedColours) {
  show(3, 5, "hello");
  EXPECT_EQ(text_at(3, 5, 5), "hello");
  EXPECT_EQ(attr(3, 5), 0x07);
  EXPECT_EQ(current_position().row, 3);
  EXPECT_EQ(current_position().width, 5);
  set_colours(14, 1);
  blank(3, 6, 1, 2);
  EXPECT_EQ(text_at(3, 5, 5), "h  lo");
  EXPECT_EQ(attr(3, 6), 0x1e);
  EXPECT_EQ(attr(3, 8), 0x07);
  unset_colours();
  show(4, 5, "world");
  scroll(3, 5, 2, 5, 1);  // up one row
  EXPECT_EQ(text_at(3, 5, 5), "world");
  EXPECT_EQ(text_at(4, 5, 5), "     ");
  scroll(3, 5, 2, 5, 0);  // 0 counts as 1
  EXPECT_EQ(text_at(3, 5, 5), "     ");
  show(3, 5, "abc");
  scroll(3, 5, 2, 5, -1);
  EXPECT_EQ(text_at(4, 5, 3), "abc");
  EXPECT_EQ(centre("  ab ", 5), "  ab ");
  EXPECT_EQ(centre("abc", 6), "  abc ");
  EXPECT_EQ(centre("abcdef", 4), "abcd");
}

TEST_F(ScreenTest, AWindowLargerThanTheScreenIsPlacedAnywayAndClipped) {
  static Str<0> empty;
  static double cost;
  static const auto items = std::to_array<Item>({
      {.kind = ItemKind::Text, .row = 40, .col = 120, .text = "off the screen"},
      {.kind = ItemKind::ColourArea, .row = 1, .col = 1, .rows = 200, .cols = 200, .attr = 0x4e},
      {.kind = ItemKind::Entry, .row = 30, .col = 90, .var = var(empty), .pic = pic_text(0)},
      {.kind = ItemKind::Entry, .row = 1, .col = 1, .var = var(cost), .pic = pic_money(3), .flags = F_INSERT},
      {.kind = ItemKind::RepeatBegin, .rows = 3},  // a group without its end
      {.kind = ItemKind::Text, .row = 2, .col = 1, .text = "x"},
  });
  static const ScreenDef def{30, 100, 0x17, 0, items};
  show(1, 1, "keep");
  const CellScreen before = the_screen();
  set_current_position(25, 80, 0);
  {
    Window w(def);
    EXPECT_EQ(w.top(), -1);  // (25 - 30) / 2 + 1: centred, never shrunk
    con.type({'x', KEY_ENTER, '1', '2', '3', '4', KEY_ENTER});
    accept();
    EXPECT_EQ(completed_field(), 1);
    accept();
    EXPECT_EQ(cost, 1.0);  // a money picture is never narrower than 5: one integer digit
  }
  EXPECT_EQ(the_screen().cells, before.cells);
}

}  // namespace
}  // namespace talloway::testing
