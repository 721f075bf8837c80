// TerminalSession: the program's hold on its terminal (/dev/tty). It puts the tty in
// raw mode, asks for the modes the program needs (alternate screen, autowrap off,
// an underline cursor, hidden until placed, kitty keyboard flag 1, modifyOtherKeys
// level 2 and Alt as Esc prefix where the terminal is not kitty, application keypad,
// bracketed paste off) and undoes every one of them on every way
// out: leave(), the destructor, exit(), SIGTERM, SIGHUP, SIGINT, SIGQUIT, the crash
// signals, and Ctrl+Z or SIGTSTP (set up again on resume).
//
// Signals only note what happened (and wake the wait through a pipe); the console
// acts on them in take_signals(), outside the handler. The exception is what must
// happen at once: the emergency restore before a crash or a stop, which uses only
// write(2) and tcsetattr(3) on strings prepared in advance.
// Invariant: at most one session is active at a time.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "screen/key_decoder.h"

namespace talloway {

class TerminalSession {
 public:
  enum class Use : std::uint8_t {
    FullScreen,  // the program's screen: alternate screen, no autowrap, no cursor
    Lines,       // the key viewer: the normal screen, lines of text
  };
  // What take_signals() reports.
  struct Signals {
    int terminate = 0;     // SIGTERM, SIGHUP, SIGINT or SIGQUIT: the signal number
    bool resized = false;  // SIGWINCH
    bool resumed = false;  // continued after a stop: the screen must be redrawn
  };

  TerminalSession() = default;
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Opens the terminal and enters the modes; false with a message when there is no
  // terminal to use.
  bool open(Use use, std::string& message);
  // Leaves every mode and puts the tty back as it was found (may be called again).
  void leave();
  bool active() const;

  int fd() const { return fd_; }
  int wake_fd() const;  // readable when a signal was noted
  TerminalKind kind() const { return kind_; }
  unsigned char erase_byte() const { return erase_; }
  // The terminal's size; 25 x 80 when it cannot be asked.
  void size(int& rows, int& cols) const;
  // The modifier keys held now (KeyModifier bits), from the Linux console; 0 elsewhere.
  int modifiers_now() const;

  // Writes all bytes (retrying short writes and interruptions).
  void write_all(std::string_view bytes);
  // Ctrl+Z: leaves the terminal, stops the program, and on resume enters again (the
  // next take_signals() says resumed). Only where a shell can resume the program:
  // returns false (and does nothing) when the program leads its own session.
  bool suspend();
  Signals take_signals();

 private:
  int fd_ = -1;
  TerminalKind kind_ = TerminalKind::Xterm;
  unsigned char erase_ = 0x7f;
};

}  // namespace talloway
