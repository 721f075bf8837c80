// The key viewer: the terminal session in line mode and the key decoder.
#include "screen/terminal_keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "screen/key_decoder.h"
#include "screen/terminal.h"
#include "screen/terminal_session.h"

namespace talloway {

// Puts the terminal in line mode and prints each decoded key with its raw bytes until the break
// event, a terminating signal or a closed terminal ends the loop. Bytes read are added in hex to a
// shared buffer and then fed to the decoder; printing a key empties that buffer. Bytes that
// complete no key yet therefore stay and appear with the key they lead to.
int run_key_viewer() {
  TerminalSession session;
  std::string message;
  if (!session.open(TerminalSession::Use::Lines, message)) {
    std::fprintf(stderr, "talloway: %s\n", message.c_str());
    return 1;
  }
  KeyDecoder decoder(session.kind());
  decoder.set_backspace_byte(session.erase_byte());
  if (session.kind() == TerminalKind::LinuxConsole)
    decoder.set_modifier_probe([&session] { return session.modifiers_now(); });
  session.write_all("Press keys to see the codes TALLOWAY receives. Ctrl+C ends.\n");

  std::string bytes;  // what arrived for the keys not yet shown
  bool done = false;
  auto show = [&](const std::vector<int>& keys) {
    for (int k : keys) {
      // Every byte of the sequence, however long: Ctrl+Enter and its kin differ
      // only near their end.
      std::string line = bytes;
      if (line.size() < 34) line.resize(34, ' ');
      char code[64];
      // Events that are not positive show code 0, while key_name() still gets the real value.
      std::snprintf(code, sizeof code, " code %4d  ", k > 0 ? k : 0);
      line += code;
      line += key_name(k);
      line += '\n';
      session.write_all(line);
      // When one read yields several keys, the first line carries all its bytes and the others
      // none.
      bytes.clear();
      if (k == kBreakEvent) done = true;
    }
  };
  while (!done) {
    struct pollfd fds[2] = {{session.fd(), POLLIN, 0}, {session.wake_fd(), POLLIN, 0}};
    // The wait is limited only while the decoder holds an unfinished sequence; the timeout then
    // flushes it as keys.
    int n = ::poll(fds, 2, decoder.pending() ? kEscTimeoutMs : -1);
    if (n < 0 && errno != EINTR) break;
    if (fds[1].revents && session.take_signals().terminate) break;
    if (n == 0 && decoder.pending()) {
      show(decoder.flush());
      continue;
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) break;
    if (fds[0].revents & POLLIN) {
      char buf[256];
      ssize_t got = ::read(session.fd(), buf, sizeof buf);
      if (got <= 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        // Two digits, a space and the NUL fill the four bytes exactly.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", static_cast<unsigned char>(buf[i]));
        bytes += hex;
      }
      show(decoder.feed(std::string_view(buf, static_cast<std::size_t>(got))));
    }
  }
  session.leave();
  return 0;
}

}  // namespace talloway
