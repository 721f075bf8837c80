// The terminal input decoder: tables of what each terminal sends, then a small
// parser for the three sequence shapes (plain bytes, CSI, SS3).
#include "screen/key_decoder.h"

#include <array>
#include <cstdio>

#include "screen/keys.h"
#include "screen/terminal_charset.h"

namespace talloway {
namespace {

constexpr char kEscByte = 0x1b;

// A key with its codes plain, with Shift and with Ctrl. Alt (other than Alt+letter)
// and the super/hyper/meta modifiers give KEY_OTHER: no procedure tests them.
struct ModKey {
  int plain, shift, ctrl;
};

constexpr ModKey same(int code) { return {code, code, KEY_OTHER}; }
constexpr ModKey fkey(int n) { return {KEY_F1 + n - 1, KEY_OTHER, KEY_OTHER}; }

// Keys that a terminal or desktop often keeps for itself have alternatives that give
// the same code (listed in README.md under "Keys"):
//   Ctrl+Esc    F10, Ctrl+X
//   Ctrl+Enter  Ctrl+J (what several terminals send for it anyway), F9
//   Ctrl+PgUp   Alt+PgUp      Ctrl+PgDn   Alt+PgDn
constexpr ModKey kEsc{KEY_ESC, KEY_SHIFT_ESC, KEY_CTRL_ESC};
constexpr ModKey kEnter{KEY_ENTER, KEY_SHIFT_ENTER, KEY_CTRL_ENTER};
constexpr ModKey kBackspace{KEY_BACKSPACE, KEY_SHIFT_BACKSPACE, KEY_CTRL_BACKSPACE};
constexpr ModKey kTab{KEY_TAB, KEY_SHIFT_TAB, KEY_OTHER};
constexpr ModKey kShiftTab{KEY_SHIFT_TAB, KEY_SHIFT_TAB, KEY_SHIFT_TAB};
constexpr ModKey kSpace{' ', KEY_SHIFT_SPACE, KEY_CTRL_SPACE};
constexpr ModKey kHome{KEY_HOME, KEY_HOME, KEY_CTRL_HOME};
constexpr ModKey kEnd{KEY_END, KEY_END, KEY_CTRL_END};
constexpr ModKey kPgUp{KEY_PGUP, KEY_PGUP, KEY_CTRL_PGUP};
constexpr ModKey kPgDn{KEY_PGDN, KEY_PGDN, KEY_CTRL_PGDN};
constexpr ModKey kLeft{KEY_LEFT, KEY_LEFT, KEY_CTRL_LEFT};
constexpr ModKey kRight{KEY_RIGHT, KEY_RIGHT, KEY_CTRL_RIGHT};
constexpr ModKey kUp = same(KEY_UP);
constexpr ModKey kDown = same(KEY_DOWN);
constexpr ModKey kIns = same(KEY_INS);
constexpr ModKey kDel = same(KEY_DEL);
constexpr ModKey kPadStar = same(KEY_PAD_STAR);
constexpr ModKey kPadMinus{KEY_PAD_MINUS, KEY_SHIFT_PAD_MINUS, KEY_OTHER};
constexpr ModKey kPadPlus{KEY_PAD_PLUS, KEY_SHIFT_PAD_PLUS, KEY_OTHER};
constexpr ModKey kOther{KEY_OTHER, KEY_OTHER, KEY_OTHER};
constexpr ModKey kCtrlEscAlternative{KEY_CTRL_ESC, KEY_OTHER, KEY_OTHER};
constexpr ModKey kCtrlEnterAlternative{KEY_CTRL_ENTER, KEY_OTHER, KEY_OTHER};
constexpr ModKey chr(char c) { return {c, c, KEY_OTHER}; }

template <typename K>
struct Entry {
  K id;
  ModKey key;
};

// CSI n ~ (xterm, VTE, tmux, kitty, Linux console, rxvt).
constexpr Entry<int> kTildeKeys[] = {
    {1, kHome},   {2, kIns},    {3, kDel},    {4, kEnd},    {5, kPgUp},   {6, kPgDn},
    {7, kHome},   {8, kEnd},    {11, fkey(1)}, {12, fkey(2)}, {13, fkey(3)}, {14, fkey(4)},
    {15, fkey(5)}, {17, fkey(6)}, {18, fkey(7)}, {19, fkey(8)}, {20, kCtrlEnterAlternative},
    {21, kCtrlEscAlternative}, {23, fkey(11)}, {24, fkey(12)},
};

// CSI [1;m] x with a final letter.
constexpr Entry<char> kCsiLetterKeys[] = {
    {'A', kUp},     {'B', kDown},   {'C', kRight},  {'D', kLeft},   {'H', kHome},
    {'F', kEnd},    {'E', kOther},  {'P', fkey(1)}, {'Q', fkey(2)}, {'R', fkey(3)},
    {'S', fkey(4)}, {'Z', kShiftTab},
};

// SS3 x: xterm, VTE, tmux and kitty (application cursor keys and keypad).
constexpr Entry<char> kSs3Xterm[] = {
    {'A', kUp},      {'B', kDown},     {'C', kRight},     {'D', kLeft},     {'H', kHome},
    {'F', kEnd},     {'E', kOther},    {'P', fkey(1)},    {'Q', fkey(2)},   {'R', fkey(3)},
    {'S', fkey(4)},  {'M', kEnter},    {'j', kPadStar},   {'k', kPadPlus},  {'m', kPadMinus},
    {'l', chr(',')}, {'n', chr('.')},  {'o', chr('/')},   {'X', chr('=')},  {'p', chr('0')},
    {'q', chr('1')}, {'r', chr('2')},  {'s', chr('3')},   {'t', chr('4')},  {'u', chr('5')},
    {'v', chr('6')}, {'w', chr('7')},  {'x', chr('8')},   {'y', chr('9')},
};

// SS3 x: the Linux console's application keypad (its F1..F5 are CSI [A..E).
constexpr Entry<char> kSs3Linux[] = {
    {'A', kUp},      {'B', kDown},     {'C', kRight},     {'D', kLeft},     {'P', kOther},
    {'Q', chr('/')}, {'R', kPadStar},  {'S', kPadMinus},  {'l', kPadPlus},  {'M', kEnter},
    {'n', chr('.')}, {'p', chr('0')},  {'q', chr('1')},   {'r', chr('2')},  {'s', chr('3')},
    {'t', chr('4')}, {'u', chr('5')},  {'v', chr('6')},   {'w', chr('7')},  {'x', chr('8')},
    {'y', chr('9')},
};

// CSI [ x: the Linux console's F1..F5.
constexpr Entry<char> kLinuxFKeys[] = {
    {'A', fkey(1)}, {'B', fkey(2)}, {'C', fkey(3)}, {'D', fkey(4)}, {'E', fkey(5)},
};

// The kitty protocol's own numbers for keys without a character (the keypad).
constexpr Entry<int> kKittyFunctional[] = {
    {57399, chr('0')}, {57400, chr('1')}, {57401, chr('2')}, {57402, chr('3')},
    {57403, chr('4')}, {57404, chr('5')}, {57405, chr('6')}, {57406, chr('7')},
    {57407, chr('8')}, {57408, chr('9')}, {57409, chr('.')}, {57410, chr('/')},
    {57411, kPadStar}, {57412, kPadMinus}, {57413, kPadPlus}, {57414, kEnter},
    {57415, chr('=')}, {57416, chr(',')}, {57417, kLeft},    {57418, kRight},
    {57419, kUp},      {57420, kDown},    {57421, kPgUp},    {57422, kPgDn},
    {57423, kHome},    {57424, kEnd},     {57425, kIns},     {57426, kDel},
    {57427, kOther},
};

template <typename K, std::size_t N>
const ModKey* find(const Entry<K> (&table)[N], K id) {
  for (const auto& e : table)
    if (e.id == id) return &e.key;
  return nullptr;
}

// Applies modifier bits (KeyModifier) to a key.
int with_mods(const ModKey& k, int mods) {
  if (mods & ~(kModShift | kModCtrl)) {
    // Alt+PgUp and Alt+PgDn stand in for Ctrl+PgUp and Ctrl+PgDn.
    if (mods == kModAlt && k.plain == KEY_PGUP) return KEY_CTRL_PGUP;
    if (mods == kModAlt && k.plain == KEY_PGDN) return KEY_CTRL_PGDN;
    return KEY_OTHER;
  }
  if (mods & kModCtrl) return k.ctrl;
  if (mods & kModShift) return k.shift;
  return k.plain;
}

// The xterm modifier parameter (1 + bits) as bits; caps and num lock are dropped.
int param_mods(long m) {
  if (m < 1) return 0;
  return static_cast<int>((m - 1) & ~(64 | 128));
}

// A control character typed as itself (or Ctrl with a letter in the CSI forms).
int control_byte(unsigned char b, int mods) {
  switch (b) {
    case 0x00: return KEY_CTRL_SPACE;
    case 0x03: return kBreakEvent;
    case 0x08: return KEY_CTRL_BACKSPACE;
    case 0x09: return with_mods(kTab, mods);
    case 0x0a: return KEY_CTRL_ENTER;
    case 0x0d: return with_mods(kEnter, mods);
    case 0x18: return KEY_CTRL_ESC;
    case 0x1a: return kSuspendEvent;
    case 0x7f: return with_mods(kBackspace, mods);
    default: break;
  }
  if (b >= 1 && b <= 26) return KEY_CTRL_A + (b - 1);
  return KEY_OTHER;
}

// A character key with modifiers, as modifyOtherKeys and the kitty protocol report
// it (the character is a Unicode code point).
int char_with_mods(long cp, int mods) {
  switch (cp) {
    case 27: return with_mods(kEsc, mods);
    case 13: return with_mods(kEnter, mods);
    case 8:
    case 127: return with_mods(kBackspace, mods);
    case 9: return with_mods(kTab, mods);
    case 32: return with_mods(kSpace, mods);
    default: break;
  }
  bool letter = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  int lower = letter ? static_cast<int>(cp | 0x20) : 0;
  if (mods & ~(kModShift | kModAlt | kModCtrl)) return KEY_OTHER;
  if (mods & kModCtrl) {
    if (mods & kModAlt) return KEY_OTHER;
    if (letter) return control_byte(static_cast<unsigned char>(lower - 'a' + 1), 0);
    if (cp == '@' || cp == '2') return KEY_CTRL_SPACE;
    return KEY_OTHER;
  }
  if (mods & kModAlt) return letter ? KEY_ALT_A + (lower - 'a') : KEY_OTHER;
  if (letter && (mods & kModShift)) return lower - 0x20;
  if (cp >= 32 && cp < 127) return static_cast<int>(cp);
  if (cp >= 0 && cp <= 0x10FFFF) {
    int c = typed_cp437(static_cast<char32_t>(cp));
    if (c >= 0) return c;
  }
  return KEY_OTHER;
}

// Parameters of a CSI sequence: numbers separated by ';', each possibly with ':'
// sub-fields, of which the first counts. Missing numbers are -1.
struct Params {
  std::array<long, 4> v{-1, -1, -1, -1};
  int count = 0;
  bool private_marker = false;  // '<', '=', '>' or '?': a reply, not a key
  long at(int i, long dflt) const { return i < count && v[i] >= 0 ? v[i] : dflt; }
};

Params parse_params(std::string_view p) {
  Params out;
  if (!p.empty() && p[0] >= '<' && p[0] <= '?') {
    out.private_marker = true;
    return out;
  }
  int field = 0;
  bool in_sub = false;
  out.count = p.empty() ? 0 : 1;
  for (char c : p) {
    if (c == ';') {
      ++field;
      in_sub = false;
      if (field < 4) out.count = field + 1;
    } else if (c == ':') {
      in_sub = true;
    } else if (c >= '0' && c <= '9' && !in_sub && field < 4) {
      long& n = out.v[field];
      if (n < 0) n = 0;
      if (n < 100000000) n = n * 10 + (c - '0');
    }
  }
  return out;
}

constexpr std::size_t kMaxSequence = 64;

}  // namespace

KeyDecoder::Step KeyDecoder::decode_csi(std::string_view in, bool at_end, std::size_t& used,
                                        int& key) {
  // in starts with ESC [.
  if (in.size() >= 3 && in[2] == '[') {  // Linux console F1..F5: ESC [ [ x
    if (in.size() < 4) {
      if (!at_end) return Step::NeedMore;
      used = 3;
      key = KEY_OTHER;
      return Step::Done;
    }
    const ModKey* k = find(kLinuxFKeys, in[3]);
    key = k ? k->plain : KEY_OTHER;
    used = 4;
    return Step::Done;
  }
  std::size_t i = 2;
  while (i < in.size() && i < kMaxSequence && static_cast<unsigned char>(in[i]) >= 0x20 &&
         static_cast<unsigned char>(in[i]) <= 0x3f)
    ++i;
  if (i >= in.size() || i == kMaxSequence) {
    if (!at_end && i < kMaxSequence) return Step::NeedMore;
    used = i;
    key = KEY_OTHER;
    return Step::Done;
  }
  unsigned char final_byte = static_cast<unsigned char>(in[i]);
  if (final_byte < 0x40 || final_byte > 0x7e) {  // broken off by another byte
    used = i;
    key = KEY_OTHER;
    return Step::Done;
  }
  used = i + 1;
  Params p = parse_params(in.substr(2, i - 2));
  if (p.private_marker) {
    key = KEY_NONE;  // a terminal's reply to a query: no key
    return Step::Done;
  }
  if (final_byte == '~') {
    long n = p.at(0, 0);
    if (n == 27) {  // modifyOtherKeys: CSI 27 ; m ; k ~
      key = char_with_mods(p.at(2, -1), param_mods(p.at(1, 1)));
      return Step::Done;
    }
    if (n == 200 || n == 201) {  // paste brackets
      key = KEY_NONE;
      return Step::Done;
    }
    const ModKey* k = find(kTildeKeys, static_cast<int>(n));
    key = k ? with_mods(*k, param_mods(p.at(1, 1))) : KEY_OTHER;
    return Step::Done;
  }
  if (final_byte == 'u') {  // kitty: CSI k ; m u
    long cp = p.at(0, -1);
    int mods = param_mods(p.at(1, 1));
    if (const ModKey* k = find(kKittyFunctional, static_cast<int>(cp)))
      key = with_mods(*k, mods);
    else
      key = char_with_mods(cp, mods);
    return Step::Done;
  }
  const ModKey* k = find(kCsiLetterKeys, static_cast<char>(final_byte));
  key = k ? with_mods(*k, param_mods(p.at(1, 1))) : KEY_OTHER;
  return Step::Done;
}

KeyDecoder::Step KeyDecoder::decode_ss3(std::string_view in, bool at_end, std::size_t& used,
                                        int& key) {
  // in starts with ESC O; an optional modifier digit may precede the final byte.
  std::size_t i = 2;
  int mods = 0;
  while (i < in.size() && in[i] >= '0' && in[i] <= '9') {
    mods = param_mods(in[i] - '0');
    ++i;
  }
  if (i >= in.size()) {
    if (!at_end) return Step::NeedMore;
    if (i == 2) {  // ESC O with nothing after it: Alt+O
      used = 2;
      key = KEY_ALT_A + ('o' - 'a');
      return Step::Done;
    }
    used = i;
    key = KEY_OTHER;
    return Step::Done;
  }
  used = i + 1;
  const ModKey* k = kind_ == TerminalKind::LinuxConsole ? find(kSs3Linux, in[i])
                                                        : find(kSs3Xterm, in[i]);
  if (!k) {
    key = KEY_OTHER;
    return Step::Done;
  }
  if (mods == 0 && kind_ == TerminalKind::LinuxConsole) mods = plain_modifiers();
  key = with_mods(*k, mods);
  return Step::Done;
}

KeyDecoder::Step KeyDecoder::decode_one(std::string_view in, bool at_end, std::size_t& used,
                                        int& key) {
  unsigned char b = static_cast<unsigned char>(in[0]);
  if (b == static_cast<unsigned char>(kEscByte)) {
    if (in.size() == 1) {
      if (!at_end) return Step::NeedMore;
      used = 1;
      key = with_mods(kEsc, plain_modifiers());
      return Step::Done;
    }
    unsigned char n = static_cast<unsigned char>(in[1]);
    if (n == '[') return decode_csi(in, at_end, used, key);
    if (n == 'O') return decode_ss3(in, at_end, used, key);
    if (n == static_cast<unsigned char>(kEscByte) || n >= 0x80) {  // Esc, then more
      used = 1;
      key = with_mods(kEsc, plain_modifiers());
      return Step::Done;
    }
    used = 2;
    if (n == '\t') {  // the Linux console's Shift+Tab
      key = KEY_SHIFT_TAB;
    } else if ((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z')) {
      key = KEY_ALT_A + ((n | 0x20) - 'a');
    } else if (n == 0x18) {  // Alt+Ctrl+X
      key = KEY_OTHER;
    } else {
      key = KEY_OTHER;
    }
    return Step::Done;
  }
  if (b < 0x20 || b == 0x7f) {
    used = 1;
    int mods = 0;
    if (b == backspace_byte_) b = 0x7f;
    if (b == 0x0d || b == 0x09 || b == 0x7f) mods = plain_modifiers();
    key = control_byte(b, mods);
    return Step::Done;
  }
  if (b == ' ') {
    used = 1;
    key = with_mods(kSpace, plain_modifiers());
    return Step::Done;
  }
  if (b < 0x80) {
    used = 1;
    key = b;
    return Step::Done;
  }
  // UTF-8: the length from the lead byte, then the continuation bytes.
  std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (len == 0 || b >= 0xF8) {
    used = 1;
    key = KEY_OTHER;
    return Step::Done;
  }
  char32_t cp = b & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= in.size()) {
      if (!at_end) return Step::NeedMore;
      used = i;
      key = KEY_OTHER;
      return Step::Done;
    }
    unsigned char c = static_cast<unsigned char>(in[i]);
    if ((c & 0xC0) != 0x80) {
      used = i;
      key = KEY_OTHER;
      return Step::Done;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  used = len;
  int c = typed_cp437(cp);
  key = c >= 0 ? c : KEY_OTHER;
  return Step::Done;
}

std::vector<int> KeyDecoder::feed(std::string_view bytes) {
  buffer_.append(bytes);
  std::vector<int> out;
  std::size_t pos = 0;
  while (pos < buffer_.size()) {
    std::size_t used = 0;
    int key = KEY_NONE;
    if (decode_one(std::string_view(buffer_).substr(pos), false, used, key) == Step::NeedMore)
      break;
    pos += used;
    if (key != KEY_NONE) out.push_back(key);
  }
  buffer_.erase(0, pos);
  return out;
}

std::vector<int> KeyDecoder::flush() {
  std::vector<int> out;
  std::size_t pos = 0;
  while (pos < buffer_.size()) {
    std::size_t used = 0;
    int key = KEY_NONE;
    decode_one(std::string_view(buffer_).substr(pos), true, used, key);
    pos += used;
    if (key != KEY_NONE) out.push_back(key);
  }
  buffer_.clear();
  return out;
}

std::string key_name(int code) {
  static constexpr const char* kNames[] = {
      "Esc",          "Enter",       "Backspace",      "Tab",          "keypad *",
      "Home",         "Up",          "PgUp",           "keypad -",     "Left",
      "Right",        "keypad +",    "End",            "Down",         "PgDn",
      "Ins",          "Del",         "Shift+Esc",      "Shift+Enter",  "Shift+Backspace",
      "Shift+Tab",    "Shift+keypad -", "Shift+keypad +", "Ctrl+Esc",  "Ctrl+Enter",
      "Ctrl+Backspace", "Ctrl+PrtSc", "Ctrl+Home",     "Ctrl+PgUp",    "Ctrl+Left",
      "Ctrl+Right",   "Ctrl+End",    "Ctrl+PgDn",      "Shift+Space",  "Ctrl+Space",
  };
  char buf[32];
  if (code == kBreakEvent) return "Ctrl+C (Ctrl+Break)";
  if (code == kSuspendEvent) return "Ctrl+Z (suspend)";
  if (code >= KEY_ESC && code <= KEY_CTRL_SPACE) return kNames[code - KEY_ESC];
  if (code >= KEY_F1 && code < KEY_F1 + 12) {
    std::snprintf(buf, sizeof buf, "F%d", code - KEY_F1 + 1);
    return buf;
  }
  if (code >= KEY_ALT_A && code < KEY_ALT_A + 26) {
    std::snprintf(buf, sizeof buf, "Alt+%c", 'A' + (code - KEY_ALT_A));
    return buf;
  }
  if (code >= KEY_CTRL_A && code < KEY_CTRL_A + 26) {
    std::snprintf(buf, sizeof buf, "Ctrl+%c", 'A' + (code - KEY_CTRL_A));
    return buf;
  }
  if (code == KEY_OTHER) return "a key no screen uses";
  if (code == ' ') return "Space";
  if (code > 32 && code < 256) return "'" + terminal_glyphs(std::string(1, static_cast<char>(code))) + "'";
  std::snprintf(buf, sizeof buf, "key %d", code);
  return buf;
}

}  // namespace talloway
