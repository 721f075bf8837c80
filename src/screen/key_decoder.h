// KeyDecoder: turns the bytes a Linux terminal sends into the key codes of keys.h.
//
// Understood forms (all may arrive split across reads):
//   legacy bytes        printable ASCII, UTF-8 (taken to code page 437), control
//                       characters, Esc as a prefix for Alt
//   CSI ... ~ / A-Z     cursor, editing and function keys, with an xterm modifier
//                       parameter (1 + Shift 1, Alt 2, Ctrl 4)
//   CSI 27;m;k ~        xterm modifyOtherKeys (level 2)
//   CSI k;m u           the kitty keyboard protocol (flag 1, disambiguate)
//   SS3 x               application cursor and keypad keys
//   Linux console       CSI [A..E for F1..F5, its own keypad SS3 forms, and the
//                       modifier state read from the kernel for plain bytes
// The decoding rules live in tables at the head of key_decoder.cc.
//
// Invariant: feed() consumes every complete sequence; what is left (at most one
// incomplete sequence) waits for more bytes or for flush(), which the terminal calls
// when nothing follows within a short time, so that a lone Esc is a key at once.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace talloway {

// Events the decoder yields besides key codes.
constexpr int kBreakEvent = -1;    // Ctrl+C: the Ctrl+Break press
constexpr int kSuspendEvent = -2;  // Ctrl+Z: stop the program for the shell

// Kitty sends what the xterm family sends; it differs only in the requests it takes.
enum class TerminalKind : std::uint8_t { Xterm, LinuxConsole, Kitty };

// Modifier bits as the decoder uses them (the xterm parameter minus 1).
enum KeyModifier : int { kModShift = 1, kModAlt = 2, kModCtrl = 4 };

class KeyDecoder {
 public:
  explicit KeyDecoder(TerminalKind kind = TerminalKind::Xterm) : kind_(kind) {}

  // For terminals whose bytes carry no modifiers (the Linux console): returns the
  // KeyModifier bits held now; asked when Enter, Esc, Backspace, Tab, Space or a
  // keypad key arrives as a plain byte.
  void set_modifier_probe(std::function<int()> probe) { probe_ = std::move(probe); }
  // The byte the terminal's Backspace sends when it is not 0x7f (the tty's erase
  // character, 0x08 on some set-ups): that byte is then Backspace, not Ctrl+Backspace.
  void set_backspace_byte(unsigned char b) { backspace_byte_ = b; }

  // Appends bytes and returns the keys and events of every complete sequence.
  std::vector<int> feed(std::string_view bytes);
  // True when bytes of an incomplete sequence are waiting.
  bool pending() const { return !buffer_.empty(); }
  // Nothing more came: takes the waiting bytes as what they are (a lone Esc).
  std::vector<int> flush();

 private:
  enum class Step : std::uint8_t { Done, NeedMore };
  Step decode_one(std::string_view in, bool at_end, std::size_t& used, int& key);
  Step decode_csi(std::string_view in, bool at_end, std::size_t& used, int& key);
  Step decode_ss3(std::string_view in, bool at_end, std::size_t& used, int& key);
  int plain_modifiers() const { return probe_ ? probe_() : 0; }

  TerminalKind kind_;
  std::function<int()> probe_;
  unsigned char backspace_byte_ = 0x7f;
  std::string buffer_;
};

// One key's name for people ("Ctrl+Enter", "F5", "a"), for the key viewer.
std::string key_name(int code);

}  // namespace talloway
