// The terminal renderer, checked against a small model of a terminal that interprets
// the bytes written (cursor moves, SGR colours, clearing, cursor visibility, UTF-8),
// so that what the terminal would show is compared with the cell screen.
#include "screen/terminal_render.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "screen/screen_state.h"
#include "screen/terminal_charset.h"

namespace talloway {
namespace {

// A terminal of 25 x 80 with autowrap off, colours kept as the SGR parameters said.
struct FakeTerminal {
  // The kind is part of the comparison, so indexed black and rgb black, both with value 0, are
  // different colours. A renderer that used the wrong colour mode would thus be caught.
  struct Colour {
    int kind = 0;  // 0 default, 1 indexed (0..15), 2 rgb
    std::uint32_t value = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
  };
  // A fresh glyph has default colours, which expected() never returns. A cell that the renderer
  // forgot to write therefore fails the comparison, even if it should be blank.
  struct Glyph {
    char32_t cp = ' ';
    Colour fg, bg;
    bool blink = false;
  };
  // Indexed from 0, while row and col count from 1 as in the cursor sequences.
  Glyph grid[25][80];
  int row = 1, col = 1;
  Colour fg, bg;
  bool blink = false;
  bool cursor_visible = true;
  // Gathered here and not failed at once; expect_shows demands that it is empty, so a sequence
  // newly used by the renderer has to be added to this model first.
  std::string unknown;  // sequences this model does not know

  // Splits parameters at the semicolons, with an empty one counting as 0: "10;40" gives 10 and 40,
  // ";5" gives 0 and 5, and an empty string gives a single 0. It takes only digits and semicolons;
  // the '?' of a private sequence must not get here.
  static std::vector<int> numbers(const std::string& p) {
    std::vector<int> v;
    // -1 means that no digit has been seen since the last semicolon.
    int n = -1;
    for (char c : p) {
      if (c == ';') {
        v.push_back(n < 0 ? 0 : n);
        n = -1;
      } else {
        n = (n < 0 ? 0 : n) * 10 + (c - '0');
      }
    }
    v.push_back(n < 0 ? 0 : n);
    return v;
  }

  // Works from left to right on top of the state left by earlier sequences, as a terminal does.
  // "0;93;44" first resets, then sets foreground 11 and background 4. Codes that are not sent
  // leave their colour as it was.
  void sgr(const std::vector<int>& v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      int n = v[i];
      if (n == 0) { fg = bg = Colour{}; blink = false; }
      else if (n == 5) blink = true;
      else if (n == 25) blink = false;
      else if (n >= 30 && n <= 37) fg = {1, static_cast<std::uint32_t>(n - 30)};
      else if (n >= 90 && n <= 97) fg = {1, static_cast<std::uint32_t>(n - 90 + 8)};
      else if (n >= 40 && n <= 47) bg = {1, static_cast<std::uint32_t>(n - 40)};
      else if ((n == 38 || n == 48) && i + 4 < v.size() && v[i + 1] == 2) {
        // Packed as red, green, blue: 170, 85, 0 becomes 0xaa5500.
        Colour c{2, static_cast<std::uint32_t>(v[i + 2] << 16 | v[i + 3] << 8 | v[i + 4])};
        (n == 38 ? fg : bg) = c;
        // Skips the four numbers used up here, the loop itself adding the fifth step. Otherwise a
        // blue of 5 would be taken for blink.
        i += 4;
      } else unknown += "SGR" + std::to_string(n) + " ";
    }
  }

  // Takes whole sequences only: one cut off at the end of the string fails an assertion, as
  // nothing is carried over to the next call. The ASSERT macros return from this function alone,
  // which is why it must return void.
  void feed(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      if (b == 0x1b) {
        ASSERT_LT(i + 1, s.size());
        ASSERT_EQ(s[i + 1], '[');
        std::size_t j = i + 2;
        std::string params;
        while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';' || s[j] == '?')) params += s[j++];
        ASSERT_LT(j, s.size());
        char f = s[j];
        if (f == 'H') {
          auto v = numbers(params);
          // A missing or zero coordinate means 1, so a bare H goes to the top left corner.
          row = v[0] ? v[0] : 1;
          col = v.size() > 1 && v[1] ? v[1] : 1;
        } else if (f == 'J' && params == "2") {
          // Clearing fills with the colours now in force, not with the defaults, and leaves the
          // cursor where it is.
          for (auto& r : grid) for (auto& g : r) g = Glyph{' ', fg, bg, blink};
        } else if (f == 'm') {
          sgr(numbers(params));
        } else if (params == "?25" && (f == 'h' || f == 'l')) {
          cursor_visible = f == 'h';
        } else {
          unknown += params + f + " ";
        }
        i = j + 1;
        continue;
      }
      char32_t cp = b;
      std::size_t len = 1;
      // Three bytes are enough, as the characters of code page 437 all lie below U+10000.
      if (b >= 0xE0) { cp = b & 0x0F; len = 3; }
      else if (b >= 0xC0) { cp = b & 0x1F; len = 2; }
      // Each further byte adds six bits: for ═, e2 95 90, cp goes from 0x2 to 0x95 to 0x2550.
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += len;
      ASSERT_TRUE(row >= 1 && row <= 25 && col >= 1 && col <= 80) << row << "," << col;
      grid[row - 1][col - 1] = Glyph{cp, fg, bg, blink};
      // In column 80 the cursor stays put, so a renderer that counted on wrapping would overwrite
      // the last cell and fail.
      if (col < 80) ++col;  // no autowrap
    }
  }
};

// PC and ANSI number the colours differently: brown is 6 in an attribute and 3 in ANSI, so an
// index has to be translated before it is compared. Made for the two colour modes only, not for
// Mono.
FakeTerminal::Colour expected(int pc, ColourMode mode) {
  if (mode == ColourMode::TrueColour) return {2, pc_rgb(pc)};
  return {1, static_cast<std::uint32_t>(pc_to_ansi(pc))};
}

void expect_shows(const FakeTerminal& t, const CellScreen& s, ColourMode mode) {
  // Comes first, because with an unknown sequence the grid below proves nothing.
  ASSERT_EQ(t.unknown, "");
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      const Cell& cell = s.at(r, c);
      const auto& g = t.grid[r - 1][c - 1];
      ASSERT_EQ(g.cp, terminal_glyph(cell.ch)) << r << "," << c;
      // An attribute holds the foreground in its low four bits, the background in the next three
      // and blink in the top one: 0x8c is foreground 12 on 0, blinking.
      ASSERT_EQ(g.fg, expected(cell.attr & 15, mode)) << r << "," << c;
      ASSERT_EQ(g.bg, expected((cell.attr >> 4) & 7, mode)) << r << "," << c;
      ASSERT_EQ(g.blink, (cell.attr & 0x80) != 0) << r << "," << c;
    }
  ASSERT_EQ(t.cursor_visible, s.cursor_visible);
  // A hidden cursor may be left anywhere, so its place is compared only while it shows.
  if (s.cursor_visible) {
    ASSERT_EQ(t.row, s.cursor_row);
    ASSERT_EQ(t.col, s.cursor_col);
  }
}

CellScreen menu_like_screen() {
  CellScreen s;
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) s.at(r, c) = Cell{' ', 0x07};
  for (int r = 2; r <= 22; ++r)
    for (int c = 18; c <= 62; ++c) s.at(r, c) = Cell{' ', 0x50};
  for (int c = 19; c <= 61; ++c) s.at(2, c).ch = 0xcd;  // ═
  s.at(2, 18).ch = 0xc9;
  s.at(2, 62).ch = 0xbb;
  const char* item = " A. Maintenance Transactions ";
  // The 29 cells of the item, columns 26 to 54, stand out from the 0x50 panel like a lit bar; the
  // highlight test moves this bar.
  for (int i = 0; item[i]; ++i) s.at(8, 26 + i) = Cell{static_cast<std::uint8_t>(item[i]), 0x07};
  // Being last in reading order, this cell also decides which colours are in force after a first
  // frame.
  s.at(25, 80) = Cell{'X', 0x1e};  // the last cell is writable
  return s;
}

TEST(TerminalRender, FirstFrameShowsEveryCellInBothColourModes) {
  for (ColourMode mode : {ColourMode::Ansi16, ColourMode::TrueColour}) {
    TerminalRenderer r(mode);
    FakeTerminal t;
    CellScreen s = menu_like_screen();
    s.at(3, 3) = Cell{0xb0, 0x8c};  // blinking light red on black, a shade glyph
    std::string out;
    r.render(s, out);
    t.feed(out);
    expect_shows(t, s, mode);
  }
}

TEST(TerminalRender, ColourCodes) {
  struct Case { int attr; ColourMode mode; const char* sgr; };
  const Case cases[] = {
      {0x1e, ColourMode::Ansi16, "\x1b[0;93;44m"},    // yellow on blue
      {0x70, ColourMode::Ansi16, "\x1b[0;30;47m"},    // black on white
      {0x5b, ColourMode::Ansi16, "\x1b[0;96;45m"},    // light cyan on magenta
      {0x06, ColourMode::Ansi16, "\x1b[0;33;40m"},    // brown is ANSI yellow
      {0x9e, ColourMode::Ansi16, "\x1b[0;5;93;44m"},  // blink
      {0x06, ColourMode::TrueColour, "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},
      {0x78, ColourMode::TrueColour, "\x1b[0;38;2;85;85;85;48;2;170;170;170m"},
  };
  for (const Case& c : cases) {
    CellScreen s;
    // With one attribute on the whole screen, its colour code must occur in the first frame
    // whatever the order of drawing.
    for (auto& row : s.cells) for (auto& cell : row) cell = Cell{'x', static_cast<std::uint8_t>(c.attr)};
    TerminalRenderer r(c.mode);
    std::string out;
    r.render(s, out);
    EXPECT_NE(out.find(c.sgr), std::string::npos) << std::hex << c.attr << " in " << out.substr(0, 40);
  }
}

TEST(TerminalRender, UnchangedFrameWritesNothingAndOneCellWritesOneCell) {
  TerminalRenderer r;
  FakeTerminal t;
  CellScreen s = menu_like_screen();
  std::string out;
  r.render(s, out);
  t.feed(out);
  // Emptied so that the comparison sees only what the next render writes.
  out.clear();
  r.render(s, out);
  EXPECT_EQ(out, "");

  s.at(10, 40).ch = 'Q';  // the colours last written were those of cell 25,80
  r.render(s, out);
  // Both colours are sent because cell 25,80 left yellow on blue in force and this cell is 0x50,
  // black on magenta.
  EXPECT_EQ(out, "\x1b[10;40H\x1b[30;45mQ");
  t.feed(out);
  expect_shows(t, s, ColourMode::Ansi16);

  out.clear();
  s.at(10, 41).attr = 0x57;  // foreground changes only: no background code, no move
  r.render(s, out);
  // Writing column 40 has already put the cursor on 41, and the background is still magenta. Only
  // the foreground, 7, is sent, followed by the blank of the cell.
  EXPECT_EQ(out, "\x1b[37m ");
  t.feed(out);
  expect_shows(t, s, ColourMode::Ansi16);
}

TEST(TerminalRender, HighlightMoveRewritesOnlyTheTwoItems) {
  TerminalRenderer r;
  FakeTerminal t;
  CellScreen s = menu_like_screen();
  const char* next = " B. Equipment File           ";
  for (int i = 0; next[i]; ++i) s.at(10, 26 + i) = Cell{static_cast<std::uint8_t>(next[i]), 0x70};
  std::string out;
  r.render(s, out);
  t.feed(out);
  // Move the bar from row 8 to row 10: 2 x 29 cells change colour.
  for (int c = 26; c < 26 + 29; ++c) {
    s.at(8, c).attr = 0x70;
    s.at(10, c).attr = 0x07;
  }
  out.clear();
  r.render(s, out);
  t.feed(out);
  expect_shows(t, s, ColourMode::Ansi16);
  // 58 one-byte glyphs, two moves and two colour changes, no more.
  EXPECT_LT(out.size(), 58u + 40u) << out;
}

TEST(TerminalRender, CursorShownOnlyWherePlaced) {
  TerminalRenderer r;
  FakeTerminal t;
  CellScreen s = menu_like_screen();
  s.cursor_visible = true;
  s.cursor_row = 5;
  s.cursor_col = 33;
  std::string out;
  r.render(s, out);
  t.feed(out);
  expect_shows(t, s, ColourMode::Ansi16);
  // Writing this cell drags the terminal's cursor to the top row, so the frame must end with a
  // move back to 5,33.
  s.at(1, 1).ch = 'Z';  // drawing elsewhere puts the cursor back where placed
  out.clear();
  r.render(s, out);
  t.feed(out);
  expect_shows(t, s, ColourMode::Ansi16);
  s.cursor_visible = false;
  out.clear();
  r.render(s, out);
  EXPECT_EQ(out, "\x1b[?25l");
  t.feed(out);
  expect_shows(t, s, ColourMode::Ansi16);
}

TEST(TerminalRender, RandomChangesAlwaysLeaveTheTerminalShowingTheScreen) {
  std::mt19937 rng(7);
  for (ColourMode mode : {ColourMode::Ansi16, ColourMode::TrueColour}) {
    TerminalRenderer r(mode);
    FakeTerminal t;
    CellScreen s = menu_like_screen();
    // The renderer and the terminal live through all the frames, so a wrong idea of what is on
    // display would show up in a later one.
    for (int frame = 0; frame < 200; ++frame) {
      int changes = static_cast<int>(rng() % 40);
      for (int i = 0; i < changes; ++i) {
        int row = 1 + static_cast<int>(rng() % 25), col = 1 + static_cast<int>(rng() % 80);
        int len = 1 + static_cast<int>(rng() % 6);
        std::uint8_t attr = static_cast<std::uint8_t>(rng());
        // Runs are clipped at column 80 and do not go on in the next row.
        for (int k = 0; k < len && col + k <= 80; ++k)
          s.at(row, col + k) = Cell{static_cast<std::uint8_t>(rng()), attr};
      }
      s.cursor_visible = rng() % 3 == 0;
      s.cursor_row = 1 + static_cast<int>(rng() % 25);
      s.cursor_col = 1 + static_cast<int>(rng() % 80);
      // The renderer must forget what it believes is shown; the frame after it still has to match.
      if (frame == 100) r.invalidate();  // as after a resize or resume
      std::string out;
      r.render(s, out);
      t.feed(out);
      expect_shows(t, s, mode);
    }
  }
}

TEST(TerminalRender, CodePageGlyphs) {
  EXPECT_EQ(terminal_glyphs("\xc9\xcd\xbb\xba\xc8\xbc"), "╔═╗║╚╝");
  EXPECT_EQ(terminal_glyphs("\xc7\xd7\xb6"), "╟╫╢");
  EXPECT_EQ(terminal_glyphs("\xdb\xdf\xdc\xb0\xb1\xb2"), "█▀▄░▒▓");
  EXPECT_EQ(terminal_glyphs("\x01\x7f\x82\xe1\xff"), "☺⌂éß\u00a0");
  // NUL has no picture and must come out as a blank, not as a byte sent to the terminal.
  EXPECT_EQ(terminal_glyphs(std::string(1, '\0')), " ");
  // The way back must give the same code, which also proves that no two of the upper 128 codes
  // share a glyph.
  for (int c = 128; c < 256; ++c)
    EXPECT_EQ(typed_cp437(terminal_glyph(static_cast<std::uint8_t>(c))), c);
}

// Without colour, swapping an attribute's colours (how a bar or a field being edited
// is lit) always changes its style, unless both colours were already one; no
// colour parameter is ever sent, only bold, underline, blink and reverse.
TEST(TerminalRender, MonochromeKeepsEveryHighlightAndSendsNoColour) {
  for (int a = 0; a < 256; ++a) {
    const std::uint8_t lit = screen_detail::swap_colours(static_cast<std::uint8_t>(a));
    // Swapping changed nothing here, so there is no highlight that could get lost.
    if (lit == a) continue;
    EXPECT_NE(mono_style(a).reverse, mono_style(lit).reverse) << std::hex << a;
  }
  EXPECT_EQ(mono_style(0x07), (MonoStyle{false, false, false, false}));
  EXPECT_EQ(mono_style(0x70), (MonoStyle{true, false, false, false}));
  EXPECT_EQ(mono_style(0x1e), (MonoStyle{false, true, false, false}));
  EXPECT_EQ(mono_style(0xe1), (MonoStyle{true, false, true, true}));
  EXPECT_EQ(mono_style(0x4f), (MonoStyle{false, true, false, false}));

  TerminalRenderer r(ColourMode::Mono);
  CellScreen s{};
  // Puts each of the 256 attributes on the screen once, 80 to a row; attribute 255 lands at row 4,
  // column 16.
  for (int i = 0; i < 256; ++i) s.at(1 + i / 80, 1 + i % 80) = Cell{'x', static_cast<std::uint8_t>(i)};
  std::string out;
  r.render(s, out);
  for (std::size_t at = 0; (at = out.find("\x1b[", at)) != std::string::npos; ++at) {
    // The first of these letters ends the sequence; all between the bracket and it are parameters.
    std::size_t end = out.find_first_of("HJhlm", at + 2);
    if (out[end] != 'm') continue;
    std::string params = out.substr(at + 2, end - at - 2);
    std::size_t from = 0;
    for (;;) {
      std::size_t semi = params.find(';', from);
      // For the last parameter semi is npos, and substr then takes the rest. An empty parameter
      // would make stoi throw, so a reset has to be written out as 0.
      int p = std::stoi(params.substr(from, semi - from));
      EXPECT_TRUE(p == 0 || p == 1 || p == 4 || p == 5 || p == 7) << params;
      if (semi == std::string::npos) break;
      from = semi + 1;
    }
  }
}

TEST(TerminalRender, AsciiGlyphsForTerminalsThatAreNotUtf8) {
  std::string frame;
  for (char c : std::string("\xc9\xcd\xbb\xba\xc8\xbc\xc7\xc4\xb6\xb3\xdb\x82\x90\xe1"))
    append_glyph(frame, static_cast<std::uint8_t>(c), GlyphSet::Ascii);
  // Single and double corners and crossings all become '+', so a frame stays readable, and
  // accented letters lose their accent.
  EXPECT_EQ(frame, "+=+|+++-+|#eEB");
  for (int c = 0; c < 256; ++c) {
    unsigned char g = static_cast<unsigned char>(ascii_glyph(static_cast<std::uint8_t>(c)));
    // Holds for the control codes as well: a raw 0x1b or 0x0d from a cell would act on the
    // terminal instead of showing.
    EXPECT_TRUE(g >= 0x20 && g < 0x7f) << c;
    if (c >= 0x20 && c < 0x7f) {
      EXPECT_EQ(g, c);
    }
  }
  TerminalRenderer r(ColourMode::Ansi16, GlyphSet::Ascii);
  CellScreen s{};
  for (int i = 0; i < 256; ++i) s.at(1 + i / 80, 1 + i % 80) = Cell{static_cast<std::uint8_t>(i), 0x1e};
  std::string out;
  r.render(s, out);
  // Looks at the complete output, moves and colours included, as a single byte above 0x7f could
  // garble such a terminal.
  for (char c : out) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

// The locale is read as the C library reads it: LC_ALL, then LC_CTYPE, then LANG;
// a locale that is not installed by its name.
TEST(TerminalRender, TheGlyphSetFollowsTheLocale) {
  // Null means that the variable is unset, "" that it is set but empty. The last case shows that
  // an empty one is passed over like an unset one.
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    GlyphSet want;
  };
  const Case cases[] = {
      {nullptr, nullptr, "C.UTF-8", GlyphSet::Utf8},
      {nullptr, nullptr, "C", GlyphSet::Ascii},
      {nullptr, nullptr, nullptr, GlyphSet::Ascii},
      {nullptr, nullptr, "xx_YY.utf8", GlyphSet::Utf8},         // not installed
      {nullptr, nullptr, "xx_YY.ISO-8859-1", GlyphSet::Ascii},  // not installed
      {nullptr, "C", "C.UTF-8", GlyphSet::Ascii},
      {"C.UTF-8", "C", "C", GlyphSet::Utf8},
      {"", "", "C.UTF-8", GlyphSet::Utf8},
  };
  auto set = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  };
  std::string saved[3];
  // Keeps unset apart from empty, which saved alone could not tell, so that the environment is put
  // back exactly.
  bool had[3];
  const char* names[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (int i = 0; i < 3; ++i)
    if ((had[i] = std::getenv(names[i]) != nullptr)) saved[i] = std::getenv(names[i]);
  for (const Case& c : cases) {
    set("LC_ALL", c.lc_all);
    set("LC_CTYPE", c.lc_ctype);
    set("LANG", c.lang);
    // An ASSERT would return here on failure and skip the loop that restores the variables,
    // upsetting later tests in the same process.
    EXPECT_EQ(glyph_set_from_locale(), c.want)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " " << (c.lang ? c.lang : "-");
  }
  for (int i = 0; i < 3; ++i) set(names[i], had[i] ? saved[i].c_str() : nullptr);
  // With a null name setlocale only reports the locale. A program starts in "C", so any other
  // answer means that the check above had switched it.
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C") << "the program's own locale is left alone";
}

}  // namespace
}  // namespace talloway
