// The terminal console: the wait loop, the type-ahead queue and the drawing.
#include "screen/terminal.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/fatal.h"
#include "screen/keys.h"

namespace talloway {
namespace {
constexpr int kRedrawKey = KEY_CTRL_A + ('l' - 'a');  // Ctrl+L
}  // namespace

std::unique_ptr<TerminalConsole> TerminalConsole::open(std::string& message, bool monochrome) {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) {
    message = "TALLOWAY needs a terminal that can place the cursor, and TERM=dumb cannot "
              "(run it in xterm, a VTE terminal, kitty, tmux or the Linux console; the batch "
              "commands work anywhere)";
    return nullptr;
  }
  std::unique_ptr<TerminalConsole> c(new TerminalConsole());
  if (!c->session_.open(TerminalSession::Use::FullScreen, message)) return nullptr;
  c->decoder_ = KeyDecoder(c->session_.kind());
  c->decoder_.set_backspace_byte(c->session_.erase_byte());
  if (c->session_.kind() == TerminalKind::LinuxConsole) {
    TerminalSession* s = &c->session_;
    c->decoder_.set_modifier_probe([s] { return s->modifiers_now(); });
  }
  c->renderer_ = TerminalRenderer(
      monochrome ? ColourMode::Mono : colour_mode_from_env(std::getenv("COLORTERM")),
      glyph_set_from_locale());
  c->check_size();
  return c;
}

TerminalConsole::~TerminalConsole() { restore(); }

void TerminalConsole::restore() { session_.leave(); }

void TerminalConsole::write(const std::string& bytes) {
  if (bytes.empty()) return;
  session_.write_all(bytes);
  bytes_written_ += bytes.size();
}

std::string too_small_message(int rows, int cols) {
  std::string text = "TALLOWAY needs a terminal of at least 80 columns and 25 rows. This one has " +
                     std::to_string(cols) + " columns and " + std::to_string(rows) +
                     " rows. Please make it larger; the program goes on by itself. Keys typed meanwhile are ignored.";
  // Folded at blanks to the terminal's width, one line per row.
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  int width = cols < 10 ? 10 : cols;
  std::size_t pos = 0;
  int row = 1;
  while (pos < text.size() && row <= rows) {
    std::size_t len = text.size() - pos;
    if (len > static_cast<std::size_t>(width)) {
      len = static_cast<std::size_t>(width);
      std::size_t blank = text.rfind(' ', pos + len);
      if (blank != std::string::npos && blank > pos) len = blank - pos;
    }
    out += "\x1b[" + std::to_string(row) + "H";
    out.append(text, pos, len);
    pos += len;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    ++row;
  }
  return out;
}

void TerminalConsole::check_size() {
  session_.size(rows_, cols_);
  bool small = rows_ < kScreenRows || cols_ < kScreenCols;
  if (small || small != too_small_) renderer_.invalidate();
  too_small_ = small;
}

void TerminalConsole::redraw() {
  out_.clear();
  message_shown_ = false;
  if (too_small_) {
    out_ = too_small_message(rows_, cols_);
    renderer_.invalidate();
    message_shown_ = true;
  } else if (have_screen_) {
    renderer_.render(last_, out_);
  }
  write(out_);
}

void TerminalConsole::present(const CellScreen& screen) {
  last_ = screen;
  have_screen_ = true;
  if (too_small_) {  // the message stays until the terminal is larger
    if (!message_shown_) redraw();
    return;
  }
  out_.clear();
  renderer_.render(last_, out_);
  write(out_);
}

void TerminalConsole::handle_signals() {
  TerminalSession::Signals s = session_.take_signals();
  if (s.terminate) end_program(128 + s.terminate);
  if (s.resumed) {
    renderer_.invalidate();
    check_size();
    redraw();
  } else if (s.resized) {
    // Keys typed before the new size was noticed were typed at the screen the user
    // saw then: taken under it (dropped while the too-small message showed).
    take_typed_ahead();
    check_size();
    redraw();
  }
}

void TerminalConsole::read_typed() {
  char buf[512];
  ssize_t got = ::read(session_.fd(), buf, sizeof buf);
  if (got > 0) {
    bool was_pending = decoder_.pending();
    take(decoder_.feed(std::string_view(buf, static_cast<std::size_t>(got))));
    if (decoder_.pending() && !was_pending) pending_since_ = std::chrono::steady_clock::now();
  } else if (got == 0) {
    end_program(128 + SIGHUP);
  }
}

void TerminalConsole::take_typed_ahead() {
  // Bounded: a terminal that never stops sending cannot hold the resize up.
  for (int i = 0; i < 64; ++i) {
    struct pollfd fd = {session_.fd(), POLLIN, 0};
    if (::poll(&fd, 1, 0) != 1 || !(fd.revents & POLLIN)) return;
    read_typed();
  }
}

void TerminalConsole::take(const std::vector<int>& events) {
  for (int e : events) {
    if (e == kBreakEvent) {
      break_pending_ = true;
      break_wakeup_ = true;
    } else if (e == kSuspendEvent) {
      if (!session_.suspend()) beep(0);
      // Back from the stop: the SIGCONT handler entered the modes again; draw all.
      handle_signals();
      renderer_.invalidate();
      check_size();
      redraw();
    } else if (e == kRedrawKey) {
      // Ctrl+L: the terminal may show anything by now; draw every cell again.
      renderer_.invalidate();
      redraw();
    } else if (e != KEY_NONE && !too_small_) {
      // While the too-small message shows, keys are dropped: the user sees no screen
      // they could be meant for.
      queue_.push_back(e);
    }
  }
}

void TerminalConsole::wait_for_input(int timeout_ms) {
  struct pollfd fds[2] = {{session_.fd(), POLLIN, 0}, {session_.wake_fd(), POLLIN, 0}};
  int n = ::poll(fds, 2, timeout_ms);
  if (n < 0) {
    if (errno != EINTR) end_program(128 + SIGHUP);  // the terminal is gone
    n = 0;
  }
  if (fds[1].revents) handle_signals();
  if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    // The terminal went away: nobody can answer any more.
    end_program(128 + SIGHUP);
  }
  if (fds[0].revents & POLLIN) read_typed();
  if (decoder_.pending()) {
    auto waited = std::chrono::steady_clock::now() - pending_since_;
    if (waited >= std::chrono::milliseconds(kEscTimeoutMs)) take(decoder_.flush());
  }
}

int TerminalConsole::read_key() {
  for (;;) {
    handle_signals();
    if (!too_small_) {
      if (!queue_.empty()) {
        int k = queue_.front();
        queue_.pop_front();
        return k;
      }
      if (std::exchange(break_wakeup_, false)) return KEY_NONE;
    }
    int timeout = -1;
    if (decoder_.pending()) {
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - pending_since_);
      timeout = kEscTimeoutMs - static_cast<int>(waited.count());
      if (timeout < 0) timeout = 0;
    }
    wait_for_input(timeout);
  }
}

int TerminalConsole::peek_key() {
  handle_signals();
  wait_for_input(0);
  if (too_small_ || queue_.empty()) return KEY_NONE;
  return queue_.front();
}

void TerminalConsole::beep(int) { write("\a"); }

bool TerminalConsole::take_break() {
  handle_signals();
  wait_for_input(0);
  break_wakeup_ = false;
  return std::exchange(break_pending_, false);
}

}  // namespace talloway
