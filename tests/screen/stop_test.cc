// The program-stop box, Ctrl+Break and the fatal error report.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <stdlib.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/date.h"
#include "screen/fatal_report.h"
#include "screen_fixture.h"

namespace talloway::testing {
namespace {

// Drives the stop box, Ctrl+Break and the fatal report on the headless console. Keys are queued
// before the call, because the box reads them while it runs and returns only when one of them
// closes it. What was drawn is then read from con.last_presented(), since the screen itself is put
// back before program_stop returns. Ending the program arrives as a ProgramEnd exception with the
// exit code, which lets the test look at the state left behind.
TEST_F(ScreenTest, StopBoxLayoutAndEnterGoesOnWithTheKeyCodeUnchanged) {
  show(12, 20, "underneath");
  const CellScreen before = the_screen();
  con.type({'x', KEY_ENTER});
  program_stop("FILE NOT FOUND");
  EXPECT_EQ(the_screen().cells, before.cells);
  EXPECT_EQ(con.beeps(), std::vector<int>{160});  // the letter beeped
  // What the box showed.
  const CellScreen& shown = con.last_presented();
  // Columns 16 to 65 are the 50 cells of the box with its borders. The bytes are converted only
  // once the row is complete, as a frame character takes three bytes in UTF-8.
  auto row = [&](int r) {
    std::string s;
    for (int c = 16; c <= 65; ++c) s += static_cast<char>(shown.at(r, c).ch);
    return cp437_to_utf8(s);
  };
  EXPECT_EQ(row(10), "╔════════════════════════════════════════════════╗");
  EXPECT_EQ(row(11), "║           Program Stop  TALLOWAY 1.2           ║");
  EXPECT_EQ(row(13), "║                'FILE NOT FOUND'                ║");
  EXPECT_EQ(row(15), "║  Press Esc to quit program, Enter to continue  ║");
  EXPECT_EQ(row(16), "╚════════════════════════════════════════════════╝");
  EXPECT_FALSE(shown.cursor_visible);
}

TEST_F(ScreenTest, StopBoxCutsALongMessageTo46WithTheOpeningQuote) {
  const std::string msg(60, 'M');
  con.type(KEY_CTRL_ENTER);
  program_stop(msg);
  std::string s;
  // Columns 18 to 63 hold 46 characters: the opening quote and 45 of the 60 letters, with no room
  // for the closing quote.
  for (int c = 18; c <= 63; ++c) s += static_cast<char>(con.last_presented().at(13, c).ch);
  EXPECT_EQ(s, "'" + std::string(45, 'M'));
}

TEST_F(ScreenTest, StopBoxKeysThatEndTheProgram) {
  for (int key : {static_cast<int>(KEY_ESC), static_cast<int>(KEY_CTRL_ESC), KEY_CTRL_A + 16}) {
    // A new console, so that no key left from the round before can answer this box.
    con = SessionConsole();
    con.type(key);
    try {
      program_stop("X");
      ADD_FAILURE() << key << " did not end the program";
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.exit_code, 0) << key;
    }
  }
}

TEST_F(ScreenTest, CtrlBreakWhileWaitingShowsTheStopBoxAndGoesOn) {
  Str<3> t;
  const auto items = std::to_array<Item>({
      {.kind = ItemKind::Entry, .row = 1, .col = 1, .var = var(t), .pic = pic_text(3)},
  });
  const ScreenDef def{1, 3, 0x1e, 0, items};
  {
    Window w(def);
    con.type({'a'});
    con.type_break();
    // The script ends with the break, so the exception leaves the box standing on the screen for
    // the check below.
    EXPECT_THROW(accept(), ScriptExhausted);  // waiting in the box
    EXPECT_EQ(text_at(13, 18, 46), std::string(18, ' ').append("Ctrl-Break").append(18, ' '));
  }
  reset_screen();
  con = SessionConsole();
  Window w(def);
  con.type({'a'});
  con.type_break();
  // The first Enter closes the box, 'b' goes into the field behind the 'a' typed before the break,
  // and the second Enter completes the field.
  con.type({KEY_ENTER, 'b', KEY_ENTER});
  accept();
  EXPECT_EQ(t.view(), "ab ");
  EXPECT_EQ(text_at(13, 18, 10), std::string(10, ' '));
}

TEST_F(ScreenTest, FatalReportDrawsWritesTheDiagnosticFileAndEnds255) {
  set_today(day_number(2026, 12, 20));
  // A folder of this run's own, so that no other test run shares the file.
  std::string dir_template = ::testing::TempDir() + "/fatal_report_XXXXXX";
  // mkdtemp writes the real name over the X's in place, so the path can be built only afterwards.
  ASSERT_NE(::mkdtemp(dir_template.data()), nullptr);
  const std::string path = dir_template + "/TALLOWAY.ERR";
  FatalReportSetup setup{path, [] { return std::vector<std::string>{"PLXAST.DAT", "PLXAST.K01"}; }};
  FatalReport r{"ERROR IN BUILD", 47, "INVALID RECORD DECLARATION", 5, "Input/output error"};
  try {
    show_fatal_report(r, setup);
    ADD_FAILURE();
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.exit_code, 255);
  }
  set_today(std::nullopt);
  std::string screen;
  // The line breaks keep a search from matching text that runs from one row into the next.
  for (int row = 1; row <= 25; ++row) screen += text_at(row, 1, 80) + "\n";
  EXPECT_NE(screen.find("12/20/26"), std::string::npos);
  EXPECT_NE(screen.find("ERROR IN BUILD"), std::string::npos);
  EXPECT_NE(screen.find("ERROR CODE: 47 INVALID RECORD DECLARATION"), std::string::npos);
  EXPECT_NE(screen.find("DOS ERROR : 5 Input/output error"), std::string::npos);
  std::ifstream in(path);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_NE(file.str().find("ERROR CODE: 47"), std::string::npos);
  EXPECT_NE(file.str().find("PLXAST.K01"), std::string::npos);
  EXPECT_EQ(last_fatal_report().size(), 4u);
  // The file goes first, since rmdir removes only an empty folder.
  std::remove(path.c_str());
  ::rmdir(dir_template.c_str());
}

}  // namespace
}  // namespace talloway::testing
