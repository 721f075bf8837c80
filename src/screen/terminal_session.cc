// The tty modes, the restore strings and the signal handlers.
#include "screen/terminal_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <linux/tiocl.h>
#endif

namespace talloway {
namespace {

// Modes asked for, and their undoing in reverse order. The kitty flag is pushed
// after entering the alternate screen and popped before leaving it, since kitty
// keeps one flag stack per screen. The cursor is an underline, as on the PC, so that
// the colours of the cell it stands on stay visible (a block cursor swaps them); the
// terminal's own shape is put back on the way out.
#define TALLOWAY_ENTER_SCREEN "\x1b[?1049h"  // alternate screen
#define TALLOWAY_KITTY_KEYS "\x1b[>1u"       // kitty keyboard protocol: disambiguate
#define TALLOWAY_XTERM_KEYS                                                        \
  "\x1b[>4;2m"              /* xterm modifyOtherKeys level 2 */                    \
  "\x1b[?1036s\x1b[?1036h"  /* Alt sends an Esc prefix (xterm), old value saved */
#define TALLOWAY_COMMON_KEYS                                                       \
  "\x1b[?2004l" /* no bracketed paste */                                          \
  "\x1b="       /* application keypad: keypad + - * apart from the main keys */
#define TALLOWAY_SCREEN_MODES                                                      \
  "\x1b[?7l"  /* no autowrap: cell 25,80 can be written */                        \
  "\x1b[3 q"  /* a blinking underline cursor */                                    \
  "\x1b[?25l" /* no cursor until one is placed */
#define TALLOWAY_LEAVE_KITTY_KEYS "\x1b[<u"
#define TALLOWAY_LEAVE_XTERM_KEYS "\x1b[>4m\x1b[?1036r"
#define TALLOWAY_LEAVE_COMMON_KEYS "\x1b>\x1b[0m"
#define TALLOWAY_LEAVE_SCREEN "\x1b[?7h\x1b[0 q\x1b[?25h\x1b[?1049l"

// Terminals of the xterm family (xterm, VTE, tmux and the others) are asked for both
// key reports, each taking the one it knows. kitty is asked only for its own
// protocol: it reports every request it does not know.
constexpr std::string_view kEnterXterm = TALLOWAY_ENTER_SCREEN TALLOWAY_KITTY_KEYS
    TALLOWAY_XTERM_KEYS TALLOWAY_COMMON_KEYS TALLOWAY_SCREEN_MODES;
constexpr std::string_view kLeaveXterm = TALLOWAY_LEAVE_KITTY_KEYS TALLOWAY_LEAVE_XTERM_KEYS
    TALLOWAY_LEAVE_COMMON_KEYS TALLOWAY_LEAVE_SCREEN;
constexpr std::string_view kEnterKitty =
    TALLOWAY_ENTER_SCREEN TALLOWAY_KITTY_KEYS TALLOWAY_COMMON_KEYS TALLOWAY_SCREEN_MODES;
constexpr std::string_view kLeaveKitty =
    TALLOWAY_LEAVE_KITTY_KEYS TALLOWAY_LEAVE_COMMON_KEYS TALLOWAY_LEAVE_SCREEN;
// The key viewer keeps the normal screen.
constexpr std::string_view kEnterLinesXterm = TALLOWAY_KITTY_KEYS TALLOWAY_XTERM_KEYS TALLOWAY_COMMON_KEYS;
constexpr std::string_view kLeaveLinesXterm =
    TALLOWAY_LEAVE_KITTY_KEYS TALLOWAY_LEAVE_XTERM_KEYS TALLOWAY_LEAVE_COMMON_KEYS;
constexpr std::string_view kEnterLinesKitty = TALLOWAY_KITTY_KEYS TALLOWAY_COMMON_KEYS;
constexpr std::string_view kLeaveLinesKitty = TALLOWAY_LEAVE_KITTY_KEYS TALLOWAY_LEAVE_COMMON_KEYS;
#undef TALLOWAY_ENTER_SCREEN
#undef TALLOWAY_KITTY_KEYS
#undef TALLOWAY_XTERM_KEYS
#undef TALLOWAY_COMMON_KEYS
#undef TALLOWAY_SCREEN_MODES
#undef TALLOWAY_LEAVE_KITTY_KEYS
#undef TALLOWAY_LEAVE_XTERM_KEYS
#undef TALLOWAY_LEAVE_COMMON_KEYS
#undef TALLOWAY_LEAVE_SCREEN
// The Linux console has no alternate screen and misreads the xterm and kitty
// requests; its screen is cleared instead.
constexpr std::string_view kEnterLinux = "\x1b=\x1b[?7l\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view kLeaveLinux = "\x1b>\x1b[0m\x1b[?7h\x1b[?25h\x1b[H\x1b[2J";
constexpr std::string_view kEnterLinesLinux = "\x1b=";
constexpr std::string_view kLeaveLinesLinux = "\x1b>\x1b[0m";

// State shared with the signal handlers: plain data only.
volatile sig_atomic_t g_active = 0;
int g_fd = -1;
struct termios g_saved;
struct termios g_raw;
const char* g_enter = nullptr;
std::size_t g_enter_len = 0;
const char* g_leave = nullptr;
std::size_t g_leave_len = 0;
int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_terminate = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;
bool g_atexit_registered = false;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
struct sigaction g_old_crash[sizeof kCrashSignals / sizeof kCrashSignals[0]];
struct sigaction g_old_end[sizeof kEndSignals / sizeof kEndSignals[0]];
struct sigaction g_old_tstp, g_old_cont, g_old_winch, g_old_alrm;

void raw_write(const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(g_fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Async-signal-safe: the prepared strings and the saved termios.
void emergency_leave() {
  if (!g_active) return;
  g_active = 0;
  raw_write(g_leave, g_leave_len);
  ::tcsetattr(g_fd, TCSADRAIN, &g_saved);
}

void emergency_enter() {
  if (g_active || g_fd < 0) return;
  // Marked first: a stop and resume in the middle (tcsetattr from the background
  // stops the program) must not enter the modes twice (kitty stacks its flags).
  g_active = 1;
  ::tcsetattr(g_fd, TCSANOW, &g_raw);
  raw_write(g_enter, g_enter_len);
}

void wake() {
  if (g_wake[1] >= 0) {
    char b = 1;
    int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(g_wake[1], &b, 1);
    errno = saved;
  }
}

void on_crash(int sig) {
  emergency_leave();
  // The handler was installed with SA_RESETHAND: raising again ends the program
  // the default way (core dump and the shell's report).
  ::raise(sig);
}

void on_alarm(int) {
  // A terminate request was not acted on in time: leave the terminal and go.
  emergency_leave();
  ::_exit(128 + (g_terminate ? g_terminate : SIGTERM));
}

void on_end(int sig) {
  if (g_terminate) {  // a second request: at once
    emergency_leave();
    ::_exit(128 + sig);
  }
  g_terminate = sig;
  ::alarm(3);
  wake();
}

void on_winch(int) {
  g_resized = 1;
  wake();
}

void on_cont(int) {
  if (g_fd >= 0 && !g_active && g_enter) {
    emergency_enter();
    g_resumed = 1;
    wake();
  }
}

void stop_now() {
  // SIGSTOP cannot be caught; SIGCONT brings the program back through on_cont.
  emergency_leave();
  ::raise(SIGSTOP);
}

void on_tstp(int) {
  if (::getpgrp() == ::getsid(0)) return;  // nobody could resume us
  stop_now();
}

void install(int sig, void (*handler)(int), int flags, struct sigaction* old) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  ::sigaction(sig, &sa, old);
}

void restore_at_exit() { emergency_leave(); }

}  // namespace

TerminalSession::~TerminalSession() {
  leave();
  if (fd_ >= 0) {
    if (g_terminate) ::alarm(0);
    // Handlers back as they were.
    for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
      ::sigaction(kCrashSignals[i], &g_old_crash[i], nullptr);
    for (std::size_t i = 0; i < sizeof kEndSignals / sizeof kEndSignals[0]; ++i)
      ::sigaction(kEndSignals[i], &g_old_end[i], nullptr);
    ::sigaction(SIGTSTP, &g_old_tstp, nullptr);
    ::sigaction(SIGCONT, &g_old_cont, nullptr);
    ::sigaction(SIGWINCH, &g_old_winch, nullptr);
    ::sigaction(SIGALRM, &g_old_alrm, nullptr);
    g_enter = nullptr;
    g_fd = -1;
    ::close(fd_);
    fd_ = -1;
    for (int& w : g_wake) {
      if (w >= 0) ::close(w);
      w = -1;
    }
  }
}

bool TerminalSession::open(Use use, std::string& message) {
  if (g_fd >= 0) {
    message = "the terminal is already in use";
    return false;
  }
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    message = "TALLOWAY must be started in a terminal (/dev/tty: " + std::string(std::strerror(errno)) + ")";
    return false;
  }
  struct termios t;
  if (::tcgetattr(fd, &t) != 0) {
    message = "TALLOWAY must be started in a terminal (" + std::string(std::strerror(errno)) + ")";
    ::close(fd);
    return false;
  }
  if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    message = std::string("cannot set up the terminal: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  const char* term = std::getenv("TERM");
  kind_ = TerminalKind::Xterm;
  if (term && std::strcmp(term, "linux") == 0) kind_ = TerminalKind::LinuxConsole;
  if (term && std::strncmp(term, "xterm-kitty", 11) == 0) kind_ = TerminalKind::Kitty;
  if (t.c_cc[VERASE] == 0x08) erase_ = 0x08;

  g_saved = t;
  g_raw = t;
  g_raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  g_raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  g_raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  g_raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  g_raw.c_cflag |= CS8;
  g_raw.c_cc[VMIN] = 1;
  g_raw.c_cc[VTIME] = 0;
  std::string_view enter, leave_s;
  const bool full = use == Use::FullScreen;
  switch (kind_) {
    case TerminalKind::LinuxConsole:
      enter = full ? kEnterLinux : kEnterLinesLinux;
      leave_s = full ? kLeaveLinux : kLeaveLinesLinux;
      break;
    case TerminalKind::Kitty:
      enter = full ? kEnterKitty : kEnterLinesKitty;
      leave_s = full ? kLeaveKitty : kLeaveLinesKitty;
      break;
    case TerminalKind::Xterm:
      enter = full ? kEnterXterm : kEnterLinesXterm;
      leave_s = full ? kLeaveXterm : kLeaveLinesXterm;
      break;
  }
  if (!full) g_raw.c_oflag |= OPOST;  // the viewer writes lines
  g_enter = enter.data();
  g_enter_len = enter.size();
  g_leave = leave_s.data();
  g_leave_len = leave_s.size();
  g_fd = fd_;
  g_terminate = 0;
  g_resized = 0;
  g_resumed = 0;

  for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
    install(kCrashSignals[i], on_crash, SA_RESETHAND | SA_NODEFER, &g_old_crash[i]);
  for (std::size_t i = 0; i < sizeof kEndSignals / sizeof kEndSignals[0]; ++i)
    install(kEndSignals[i], on_end, 0, &g_old_end[i]);
  install(SIGTSTP, on_tstp, SA_RESTART, &g_old_tstp);
  install(SIGCONT, on_cont, SA_RESTART, &g_old_cont);
  install(SIGWINCH, on_winch, SA_RESTART, &g_old_winch);
  install(SIGALRM, on_alarm, 0, &g_old_alrm);
  if (!g_atexit_registered) {
    std::atexit(restore_at_exit);
    g_atexit_registered = true;
  }
  emergency_enter();
  return true;
}

void TerminalSession::leave() {
  if (fd_ >= 0) emergency_leave();
}

bool TerminalSession::active() const { return fd_ >= 0 && g_active; }

int TerminalSession::wake_fd() const { return g_wake[0]; }

void TerminalSession::size(int& rows, int& cols) const {
  struct winsize ws;
  if (fd_ >= 0 && ::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  } else {
    rows = 25;
    cols = 80;
  }
}

int TerminalSession::modifiers_now() const {
#if defined(__linux__)
  if (kind_ != TerminalKind::LinuxConsole || fd_ < 0) return 0;
  char arg = TIOCL_GETSHIFTSTATE;
  if (::ioctl(fd_, TIOCLINUX, &arg) != 0) return 0;
  int state = static_cast<unsigned char>(arg);
  int mods = 0;
  if (state & 1) mods |= kModShift;
  if (state & 4) mods |= kModCtrl;
  if (state & 8) mods |= kModAlt;
  return mods;
#else
  return 0;
#endif
}

void TerminalSession::write_all(std::string_view bytes) {
  if (fd_ < 0) return;
  raw_write(bytes.data(), bytes.size());
}

bool TerminalSession::suspend() {
  if (fd_ < 0 || ::getpgrp() == ::getsid(0)) return false;
  stop_now();
  return true;
}

TerminalSession::Signals TerminalSession::take_signals() {
  char buf[64];
  while (g_wake[0] >= 0 && ::read(g_wake[0], buf, sizeof buf) > 0) {
  }
  Signals s;
  s.terminate = g_terminate;
  if (g_resized) {
    g_resized = 0;
    s.resized = true;
  }
  if (g_resumed) {
    g_resumed = 0;
    s.resumed = true;
  }
  return s;
}

}  // namespace talloway
