// The headless session: the program's procedures run in-process in the sandbox
// (sandbox.h) on a console whose keys come from a script (SessionConsole). The console
// keeps what a user would have seen: the screen as it stood at each key read, and the
// status line (row 25, text and colour of its first cell) each time a refresh changed
// it. Type-ahead keys can be hidden from the first peeks (a key pressed while a report
// runs, seen only after some keyboard checks), and a script can end in an endless run
// of one key instead of failing the test.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "screen/cells.h"
#include "screen/headless_console.h"
#include "support/sandbox.h"

namespace talloway::testing {

class SessionConsole : public HeadlessConsole {
 public:
  struct StatusLine {
    std::string text;  // code page 437
    int attr;
  };

  int read_key() override;
  int peek_key() override;
  void present(const CellScreen& screen) override;

  std::vector<CellScreen> screens;  // the screen at each key read, in order
  std::vector<StatusLine> status;   // row 25 at each refresh that changed it
  int hold = 0;                     // peeks that see no type-ahead key
  int peeks = 0;                    // peeks so far
  std::function<void(int)> on_peek; // called with the number of each peek
  int when_exhausted = 0;           // the key read once the script is used up; 0: fail
};

// The characters of a screen row from col (1-based), len cells, as UTF-8 (code page
// 437 decoded), and as the code page 437 bytes they are.
std::string screen_text(const CellScreen& s, int row, int col, int len);
std::string screen_bytes(const CellScreen& s, int row, int col, int len);

class HeadlessSession : public Sandbox {
 public:
  void SetUp() override;

  // A new console in place of the old one: an empty script, nothing recorded.
  void fresh_console();
  // Runs a procedure on the scripted keys; a procedure that wants more keys than
  // scripted fails the test (false) instead of hanging.
  bool run(void (*procedure)());
  // The same, and the script must be used up when the procedure returns.
  void run_whole_script(void (*procedure)());

  SessionConsole con;
};

}  // namespace talloway::testing
