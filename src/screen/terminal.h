// TerminalConsole: the Console (console.h) on a Linux terminal: xterm, VTE
// terminals, kitty, tmux and the Linux console. The screen is drawn as a diff against
// what the terminal shows, in one write per refresh; keys come through KeyDecoder
// into a type-ahead queue; Ctrl+C is Ctrl+Break; the beep is the terminal's bell.
// A terminal smaller than 80 x 25 shows a plain message until it is made larger;
// keys typed meanwhile are dropped (at a resize, the keys typed before it are taken
// first, under the screen the user saw when typing them). Ctrl+L draws the whole screen again and never
// reaches the program.
//
// Waiting for a key, a lone Esc counts as the Esc key once nothing has followed it
// for kEscTimeoutMs. read_key() returns KEY_NONE once when Ctrl+C is pressed while
// it waits, so that the caller can act on take_break() and wait again.
// SIGTERM, SIGHUP, SIGINT and SIGQUIT end the program (end_program(128 + signal))
// at the next wait or keyboard check.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "screen/console.h"
#include "screen/key_decoder.h"
#include "screen/terminal_render.h"
#include "screen/terminal_session.h"

namespace talloway {

constexpr int kEscTimeoutMs = 25;

class TerminalConsole final : public Console {
 public:
  // Takes over the terminal; nullptr with a message when there is none, or when
  // it is TERM=dumb (which cannot place the cursor). monochrome: draw without
  // colour (ColourMode::Mono). The frames are drawn in ASCII when the locale's
  // character set is not UTF-8 (glyph_set_from_locale).
  static std::unique_ptr<TerminalConsole> open(std::string& message, bool monochrome = false);
  ~TerminalConsole() override;

  void present(const CellScreen& screen) override;
  int read_key() override;
  int peek_key() override;
  void beep(int milliseconds) override;
  bool take_break() override;

  // Gives the terminal back now (before a report is printed to it, say).
  void restore();
  std::uint64_t bytes_written() const { return bytes_written_; }

 private:
  TerminalConsole() = default;
  void handle_signals();
  void wait_for_input(int timeout_ms);  // -1: until something happens
  void read_typed();        // one read of the terminal, its keys taken
  void take_typed_ahead();  // what the terminal holds now, without waiting
  void take(const std::vector<int>& events);
  void check_size();
  void redraw();
  void write(const std::string& bytes);

  TerminalSession session_;
  KeyDecoder decoder_;
  TerminalRenderer renderer_;
  std::deque<int> queue_;
  CellScreen last_{};
  bool have_screen_ = false;
  bool too_small_ = false;
  bool message_shown_ = false;  // the too-small message is on the terminal
  int rows_ = 25, cols_ = 80;
  bool break_pending_ = false;
  bool break_wakeup_ = false;
  std::chrono::steady_clock::time_point pending_since_{};
  std::string out_;
  std::uint64_t bytes_written_ = 0;
};

// The message shown on a terminal smaller than the screen, folded to its width.
std::string too_small_message(int rows, int cols);

}  // namespace talloway
