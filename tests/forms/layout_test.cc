// The five form windows as a user sees them when a new record is being added: frame,
// title, labels and message line to the column, and the colours of frame, labels,
// fields, display-only values and the field being edited.
#include <string>
#include <vector>

#include "form_session.h"
#include "forms/forms.h"

namespace talloway::testing {
namespace {

// Runs each form in add mode with no keys queued, stops it at its first wait for input and
// compares the last presented screen with a table entry. The test parameter is an index into the
// table returned by cases(), so a form added there also needs a wider Range at the end. The window
// is looked up by its size, and the table holds no screen positions. Rows and columns in the table
// count from 1 inside the window, which is why 1 is subtracted when they are added to the window's
// top and left.
struct CellColour {
  int row, col;  // window-relative
  int attr;
};

// One form and its expected window. The picture needs exactly rows strings, because the test
// indexes it up to rows - 1, and each string must decode to as many characters as the screen row
// has.
struct LayoutCase {
  // Also becomes the suffix of the generated test name, so it must be unique and made of letters,
  // digits or underscores.
  const char* name;
  void (*form)();
  int rows, cols;
  std::vector<std::string> picture;  // '_' entry fields, runs of '.' display-only values
  // Samples, not a full map: a cell not listed here is not checked for colour. Neighbouring
  // samples pin an edge, as in UPDMAST row 14, where column 16 is 0x4b and column 17 is 0x4e. The
  // row 5 sample in each case is 0x70, the field holding the cursor.
  std::vector<CellColour> colours;
};

// Compares a window row with its picture, skipping the field placeholders.
void expect_row_matches(const std::string& actual, const std::string& picture, int row) {
  // Both strings are UTF-8, and a box-drawing character takes three bytes, so byte offsets are not
  // columns: the 36-column top frame of UPDLOCS is 108 bytes long. Decoding to code points first
  // makes index i the column i + 1.
  std::u32string a, p;
  auto decode = [](const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
      unsigned char c = s[i];
      // The lead byte gives the sequence length. The input must be well-formed UTF-8, since the
      // continuation bytes are read without a check against the end of the string.
      int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      // Keeps only the payload bits of the lead byte; each continuation byte then adds six. For
      // '║', bytes E2 95 91, n is 3 and the mask 0x0F leaves 2, which grows to 0x95 and then to
      // 0x2551.
      char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
      for (int k = 1; k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
      out.push_back(cp);
      i += n;
    }
    return out;
  };
  a = decode(actual);
  p = decode(picture);
  // A fatal assertion leaves only this helper, so the caller still compares the remaining rows. It
  // also guards the loop below, which indexes both strings with one counter.
  ASSERT_EQ(a.size(), p.size()) << "row " << row;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == U'_') continue;
    if (p[i] == U'.') {
      // Widens from this dot to both ends of its run, so that b and e are the first and last dot.
      std::size_t b = i, e = i;
      while (b > 0 && p[b - 1] == U'.') --b;
      while (e + 1 < p.size() && p[e + 1] == U'.') ++e;
      // Three or more dots are a display-only value and are skipped; one or two are real text. The
      // dots in "Eqpt. No." are therefore compared, while the three after "Desc No." in
      // UPDENTRIES, where e - b is 2, are not.
      if (e - b >= 2) continue;
    }
    EXPECT_EQ(a[i], p[i]) << "row " << row << " column " << i + 1 << "\n  shown:    " << actual
                          << "\n  expected: " << picture;
  }
}

// Adds an index into cases() to the shared form fixture.
class FormLayout : public FormSession, public ::testing::WithParamInterface<int> {};

const std::vector<LayoutCase>& cases() {
  // Built on the first call, so the name generator and the test body get a complete table
  // whichever asks first. References into it stay valid between calls.
  static const std::vector<LayoutCase> all = {
      {"UPDMAST", UPDMAST, 16, 51,
       {"╔═════════════════════════════════════════════════╗",
        "║                 EQUIPMENT RECORD                ║",
        "║               Record will be Added              ║",
        "╠═════════════════════════════════════════════════╣",
        "║  Number         _______                         ║",
        "║  Name           ____________________            ║",
        "║  Serial No.     _______________                 ║",
        "║  Purchase Date  ________                        ║",
        "║  From           ____________________            ║",
        "╟─────────────────────────────────────────────────╢",
        "║  Location       ..........                      ║",
        "║  Cost           ____________                    ║",
        "║  Depreciation   ____________                    ║",
        "║  Value          ............                    ║",
        "║  Other          ______________________________  ║",
        "╚═════════════════════════════════════════════════╝"},
       {{1, 1, 0x40}, {10, 1, 0x40}, {10, 51, 0x40}, {2, 19, 0x4e}, {6, 4, 0x4e},
        {14, 4, 0x4b}, {14, 16, 0x4b}, {14, 17, 0x4e}, {3, 12, 0x4b}, {14, 19, 0x4b},
        {11, 19, 0x4f}, {6, 19, 0x4f}, {12, 19, 0x4f}, {5, 19, 0x70}}},
      {"UPDMAINT", UPDMAINT, 15, 42,
       {"╔════════════════════════════════════════╗",
        "║           MAINTENANCE RECORD           ║",
        "║          Record will be Added          ║",
        "╠════════════════════════════════════════╣",
        "║  Eqpt. No.       _______               ║",
        "║  Name            ....................  ║",
        "║  Desc. No.       ___                   ║",
        "║  Description     ....................  ║",
        "╟────────────────────────────────────────╢",
        "║  Day Intervals   ____                  ║",
        "║  Last Date       ________              ║",
        "║  Next Date       ........              ║",
        "║  Last Cost       __________            ║",
        "║  Cost To Date    _______________       ║",
        "╚════════════════════════════════════════╝"},
       {{1, 1, 0x57}, {9, 42, 0x57}, {2, 13, 0x5e}, {10, 4, 0x5e}, {3, 7, 0x5f},
        {6, 20, 0x5b}, {8, 20, 0x5b}, {12, 20, 0x5b}, {7, 20, 0x5f}, {14, 20, 0x5f},
        {5, 20, 0x70}}},
      {"UPDENTRIES", UPDENTRIES, 12, 38,
       {"╔════════════════════════════════════╗",
        "║          MAINTENANCE ENTRY         ║",
        "║        Record will be Added        ║",
        "╠════════════════════════════════════╣",
        "║  Eqpt No.    _______               ║",
        "║  Name        ....................  ║",
        "║  Desc No.    ...                   ║",
        "║  Description ....................  ║",
        "║  Date        ________              ║",
        "║  Reference   _______________       ║",
        "║  Cost        __________            ║",
        "╚════════════════════════════════════╝"},
       {{1, 1, 0x30}, {12, 38, 0x30}, {2, 12, 0x3e}, {9, 4, 0x3e}, {3, 5, 0x3f},
        {6, 16, 0x39}, {7, 16, 0x39}, {8, 16, 0x39}, {9, 16, 0x3f}, {5, 16, 0x70}}},
      {"UPDDESC", UPDDESC, 7, 38,
       {"╔════════════════════════════════════╗",
        "║         DESCRIPTION RECORD         ║",
        "║        Record will be Added        ║",
        "╠════════════════════════════════════╣",
        "║ Number:       ___                  ║",
        "║ Description:  ____________________ ║",
        "╚════════════════════════════════════╝"},
       {{1, 1, 0x40}, {4, 38, 0x40}, {2, 11, 0x4b}, {6, 3, 0x4b}, {3, 5, 0x4a},
        {6, 17, 0x4f}, {5, 17, 0x70}}},
      {"UPDLOCS", UPDLOCS, 7, 36,
       {"╔══════════════════════════════════╗",
        "║             LOCATIONS            ║",
        "║       Record will be Added       ║",
        "╠══════════════════════════════════╣",
        "║     Description:  __________     ║",
        "║                                  ║",
        "╚══════════════════════════════════╝"},
       {{1, 1, 0x40}, {7, 36, 0x40}, {2, 15, 0x4e}, {5, 7, 0x4e}, {3, 4, 0x4b},
        {5, 21, 0x70}}},
  };
  return all;
}

TEST_P(FormLayout, NewRecordWindowAsDrawn) {
  const LayoutCase& c = cases()[GetParam()];
  SCOPED_TRACE(c.name);
  // 1 asks the form to add a record, which is what puts "Record will be Added" on the message
  // line.
  ACTION = 1;
  ASSERT_TRUE(run_until_waiting(c.form));
  const CellScreen& s = keys().last_presented();
  // Everything below is relative to w, so the test stops if no window of this size is on the
  // screen.
  WindowAt w = find_window(s, c.rows, c.cols);
  ASSERT_TRUE(w.found());
  std::vector<std::string> lines = window_lines(s, w, c.rows, c.cols);
  for (int r = 0; r < c.rows; ++r) expect_row_matches(lines[r], c.picture[r], r + 1);
  for (const CellColour& cs : c.colours)
    EXPECT_EQ(static_cast<int>(s.at(w.top + cs.row - 1, w.left + cs.col - 1).attr), cs.attr)
        << "row " << cs.row << " column " << cs.col;
  // The cursor waits in the first entry field, on row 5.
  EXPECT_TRUE(s.cursor_visible);
  // w.top is the window's row 1, so row 5 is w.top + 4.
  EXPECT_EQ(s.cursor_row, w.top + 4);
  // Nothing was written, and the form was not ended.
  EXPECT_EQ(ACTION, 1);
  // The count must be zero, not merely unchanged, so this relies on the files being empty when the
  // test starts.
  for (ManagedFile* f : ALL_FILES) EXPECT_EQ(f->record_count(), 0);
}

// The range excludes 5 and so covers indexes 0 to 4, one for each entry in cases().
INSTANTIATE_TEST_SUITE_P(AllForms, FormLayout, ::testing::Range(0, 5),
                         [](const auto& param_info) { return std::string(cases()[param_info.param].name); });

}  // namespace
}  // namespace talloway::testing
