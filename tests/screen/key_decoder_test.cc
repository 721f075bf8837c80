// The key decoder: tables of byte strings as terminals send them -> key codes.
#include "screen/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "screen/keys.h"

namespace talloway {
namespace {

// Checks KeyDecoder by table: each case pairs a byte string with the key codes it must give, and
// run_table decodes it twice, in one feed and then one byte per feed, each run ended by a flush.
// Tests after the tables work a decoder by hand for what a table cannot express: the modifier
// probe, the backspace byte and the pending state between reads. The last test cuts random streams
// at random points and demands the result of a single feed. Cases get a decoder of their own,
// because an unfinished sequence is kept from one feed to the next.
struct DecoderCase {
  const char* what;
  // A std::string and not a C string, so that the NUL byte of Ctrl+Space counts as input instead
  // of ending the text.
  std::string bytes;
  // Empty means that the bytes must be swallowed without giving a key, as for a reply of the
  // terminal.
  std::vector<int> keys;
};

std::string hex(const std::string& s) {
  std::string out;
  // Room for two digits, the space and the closing NUL; 0x1b gives "1b ".
  char b[4];
  // Unsigned, because a negative char would widen to a negative int and 0xc3 would print as
  // ffffffc3.
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x ", c);
    out += b;
  }
  return out;
}

// Decodes bytes fed at once, then (as the terminal does when nothing follows) flushed.
std::vector<int> decode(const std::string& bytes, TerminalKind kind = TerminalKind::Xterm) {
  KeyDecoder d(kind);
  std::vector<int> keys = d.feed(bytes);
  // Without the flush a lone Esc would never come out: feed holds it back, since it may begin a
  // sequence.
  for (int k : d.flush()) keys.push_back(k);
  return keys;
}

void run_table(const std::vector<DecoderCase>& table, TerminalKind kind = TerminalKind::Xterm) {
  for (const DecoderCase& c : table) {
    // EXPECT and not ASSERT, so that one wrong row does not hide the rows after it.
    EXPECT_EQ(decode(c.bytes, kind), c.keys) << c.what << " [" << hex(c.bytes) << "]";
    // The same bytes arriving one at a time (complete only at the end) decode alike.
    KeyDecoder d(kind);
    std::vector<int> keys;
    for (char b : c.bytes)
      for (int k : d.feed(std::string(1, b))) keys.push_back(k);
    // Flushed only after the last byte; a flush between bytes would turn the Esc that opens a
    // sequence into the Esc key.
    for (int k : d.flush()) keys.push_back(k);
    EXPECT_EQ(keys, c.keys) << c.what << " byte by byte [" << hex(c.bytes) << "]";
  }
}

// Kept apart from the text that follows, since a hex escape takes in every hex digit after it:
// "\x1b" written together with an A would be read as one number. Being a std::string it also lets
// + join it to a literal.
const std::string E = "\x1b";

// A sequence longer than any key's is cut off after 64 bytes; the rest is typed text.
std::vector<int> long_sequence_keys() {
  // The whole cut-off part gives a single KEY_OTHER.
  std::vector<int> keys{KEY_OTHER};
  // Esc, the bracket and 62 digits fill the 64 bytes, so 100 - 62 = 38 digits are left over as
  // typed text, followed by the tilde.
  keys.insert(keys.end(), 100 - 62, '1');
  keys.push_back('~');
  return keys;
}

// Control bytes map by letter, 0x11 being the 17th and so KEY_CTRL_A + 16, except for those with a
// meaning of their own, such as 0x03, 0x18 and 0x1a. A broken UTF-8 character costs one KEY_OTHER
// and must not swallow the letter behind it.
TEST(KeyDecoder, LegacyBytes) {
  run_table({
      {"letter", "a", {'a'}},
      {"digits and signs", "7+-.", {'7', '+', '-', '.'}},
      {"space", " ", {' '}},
      {"Enter", "\r", {KEY_ENTER}},
      {"Ctrl+J is Ctrl+Enter", "\n", {KEY_CTRL_ENTER}},
      {"Backspace", "\x7f", {KEY_BACKSPACE}},
      {"Ctrl+Backspace", "\x08", {KEY_CTRL_BACKSPACE}},
      {"Tab", "\t", {KEY_TAB}},
      {"Ctrl+Space", std::string(1, '\0'), {KEY_CTRL_SPACE}},
      {"Ctrl+C is Ctrl+Break", "\x03", {kBreakEvent}},
      {"Ctrl+Z suspends", "\x1a", {kSuspendEvent}},
      {"Ctrl+Q", "\x11", {KEY_CTRL_A + 16}},
      {"Ctrl+X is Ctrl+Esc", "\x18", {KEY_CTRL_ESC}},
      {"lone Esc", E, {KEY_ESC}},
      {"Esc Esc", E + E, {KEY_ESC, KEY_ESC}},
      {"Alt+x", E + "x", {KEY_ALT_A + ('x' - 'a')}},
      {"Alt+Shift+X", E + "X", {KEY_ALT_A + ('x' - 'a')}},
      {"Esc then UTF-8", E + "\xc3\xa9", {KEY_ESC, 0x82}},
      {"UTF-8 e acute is 0x82", "\xc3\xa9", {0x82}},
      {"UTF-8 box double horizontal", "\xe2\x95\x90", {0xcd}},
      {"UTF-8 with no code page character", "\xe2\x82\xac", {KEY_OTHER}},
      {"stray continuation byte", "\x80" "a", {KEY_OTHER, 'a'}},
      {"cut UTF-8 then a letter", "\xc3" "a", {KEY_OTHER, 'a'}},
  });
}

// The number after the semicolon is one plus a sum of bits: Shift 1, Alt 2, Ctrl 4. So 2 is Shift,
// 3 is Alt and 5 is Ctrl. Shift is dropped on Up, while Ctrl+Up and Alt+Left give KEY_OTHER, so
// that they are not taken for the plain arrow.
TEST(KeyDecoder, CursorAndEditingKeys) {
  run_table({
      {"Up", E + "[A", {KEY_UP}},
      {"Down", E + "[B", {KEY_DOWN}},
      {"Right", E + "[C", {KEY_RIGHT}},
      {"Left", E + "[D", {KEY_LEFT}},
      {"Home", E + "[H", {KEY_HOME}},
      {"End", E + "[F", {KEY_END}},
      {"Home (tilde)", E + "[1~", {KEY_HOME}},
      {"End (tilde)", E + "[4~", {KEY_END}},
      {"Home (rxvt)", E + "[7~", {KEY_HOME}},
      {"Ins", E + "[2~", {KEY_INS}},
      {"Del", E + "[3~", {KEY_DEL}},
      {"PgUp", E + "[5~", {KEY_PGUP}},
      {"PgDn", E + "[6~", {KEY_PGDN}},
      {"Ctrl+PgUp", E + "[5;5~", {KEY_CTRL_PGUP}},
      {"Ctrl+PgDn", E + "[6;5~", {KEY_CTRL_PGDN}},
      {"Alt+PgUp stands in for Ctrl+PgUp", E + "[5;3~", {KEY_CTRL_PGUP}},
      {"Alt+PgDn stands in for Ctrl+PgDn", E + "[6;3~", {KEY_CTRL_PGDN}},
      {"Ctrl+Home", E + "[1;5H", {KEY_CTRL_HOME}},
      {"Ctrl+End", E + "[1;5F", {KEY_CTRL_END}},
      {"Ctrl+Left", E + "[1;5D", {KEY_CTRL_LEFT}},
      {"Ctrl+Right", E + "[1;5C", {KEY_CTRL_RIGHT}},
      {"Ctrl+Up has no code of its own", E + "[1;5A", {KEY_OTHER}},
      {"Shift+Up is Up", E + "[1;2A", {KEY_UP}},
      {"Alt+Left", E + "[1;3D", {KEY_OTHER}},
      {"Shift+Tab", E + "[Z", {KEY_SHIFT_TAB}},
      {"SS3 Up (application cursor)", E + "OA", {KEY_UP}},
      {"SS3 Home", E + "OH", {KEY_HOME}},
      {"SS3 End", E + "OF", {KEY_END}},
      {"two keys in one read", E + "[A" + E + "[B", {KEY_UP, KEY_DOWN}},
      {"key then letter", E + "[3~x", {KEY_DEL, 'x'}},
  });
}

// The tilde numbers have gaps: 15 is F5 and 19 is F8, four numbers for three keys, so the code
// cannot be had by subtracting a constant. F9 and F10 give Ctrl+Enter and Ctrl+Esc instead of
// function key codes, and unlike Shift+Up, Shift+F1 does not fall back to the plain key.
TEST(KeyDecoder, FunctionKeysAndAlternatives) {
  run_table({
      {"F1 SS3", E + "OP", {KEY_F1}},
      {"F4 SS3", E + "OS", {KEY_F1 + 3}},
      {"F1 kitty", E + "[P", {KEY_F1}},
      {"F5", E + "[15~", {KEY_F1 + 4}},
      {"F8", E + "[19~", {KEY_F1 + 7}},
      {"F9 is Ctrl+Enter", E + "[20~", {KEY_CTRL_ENTER}},
      {"F10 is Ctrl+Esc", E + "[21~", {KEY_CTRL_ESC}},
      {"F12", E + "[24~", {KEY_F1 + 11}},
      {"Shift+F1", E + "[1;2P", {KEY_OTHER}},
      {"Ctrl+F5", E + "[15;5~", {KEY_OTHER}},
      {"unknown tilde key", E + "[99~", {KEY_OTHER}},
  });
}

// The last byte is the key's character plus 0x40: 'w' (0x77) is '7' (0x37), 'k' is '+', and 'M' is
// carriage return. A modifier stands between the O and that byte, as the 2 for Shift in "O2k".
TEST(KeyDecoder, KeypadInApplicationMode) {
  run_table({
      {"keypad +", E + "Ok", {KEY_PAD_PLUS}},
      {"keypad -", E + "Om", {KEY_PAD_MINUS}},
      {"keypad *", E + "Oj", {KEY_PAD_STAR}},
      {"keypad Enter", E + "OM", {KEY_ENTER}},
      {"keypad 7", E + "Ow", {'7'}},
      {"keypad point", E + "On", {'.'}},
      {"Shift+keypad +", E + "O2k", {KEY_SHIFT_PAD_PLUS}},
      {"Shift+keypad -", E + "O2m", {KEY_SHIFT_PAD_MINUS}},
  });
}

// The leading 27 only marks the form; the modifier comes second and the character code third. In
// "[27;5;27~" the last 27 is therefore Esc itself. Ctrl+Shift+Q arrives as 81, the capital, and
// must give the same code as 113.
TEST(KeyDecoder, ModifyOtherKeysLevel2) {
  run_table({
      {"Ctrl+Enter", E + "[27;5;13~", {KEY_CTRL_ENTER}},
      {"Shift+Enter", E + "[27;2;13~", {KEY_SHIFT_ENTER}},
      {"Ctrl+Esc", E + "[27;5;27~", {KEY_CTRL_ESC}},
      {"Shift+Esc", E + "[27;2;27~", {KEY_SHIFT_ESC}},
      {"Shift+Space", E + "[27;2;32~", {KEY_SHIFT_SPACE}},
      {"Ctrl+Space", E + "[27;5;32~", {KEY_CTRL_SPACE}},
      {"Shift+Backspace", E + "[27;2;127~", {KEY_SHIFT_BACKSPACE}},
      {"Ctrl+C is Ctrl+Break", E + "[27;5;99~", {kBreakEvent}},
      {"Ctrl+Q", E + "[27;5;113~", {KEY_CTRL_A + 16}},
      {"Ctrl+Shift+Q", E + "[27;6;81~", {KEY_CTRL_A + 16}},
      {"Alt+b", E + "[27;3;98~", {KEY_ALT_A + 1}},
      {"Shift+! is the character", E + "[27;2;33~", {'!'}},
      {"Ctrl+Alt+Enter", E + "[27;7;13~", {KEY_OTHER}},
      {"Ctrl+1", E + "[27;5;49~", {KEY_OTHER}},
  });
}

// Here the character code comes first and the modifier second. The lock bits, 64 for caps lock and
// 128 for num lock, must be ignored: 66 is 1 + 1 + 64, plain Shift, and 133 is 1 + 4 + 128, plain
// Ctrl. Super, 9 = 1 + 8, is no lock and gives KEY_OTHER. What follows a colon does not change the
// key.
TEST(KeyDecoder, KittyProtocolFlag1) {
  run_table({
      {"Esc", E + "[27u", {KEY_ESC}},
      {"Ctrl+Esc", E + "[27;5u", {KEY_CTRL_ESC}},
      {"Shift+Esc", E + "[27;2u", {KEY_SHIFT_ESC}},
      {"Ctrl+Enter", E + "[13;5u", {KEY_CTRL_ENTER}},
      {"Shift+Enter", E + "[13;2u", {KEY_SHIFT_ENTER}},
      {"Shift+Tab", E + "[9;2u", {KEY_SHIFT_TAB}},
      {"Ctrl+Backspace", E + "[127;5u", {KEY_CTRL_BACKSPACE}},
      {"Shift+Space (tmux)", E + "[32;2u", {KEY_SHIFT_SPACE}},
      {"Ctrl+Space", E + "[32;5u", {KEY_CTRL_SPACE}},
      {"Ctrl+C is Ctrl+Break", E + "[99;5u", {kBreakEvent}},
      {"Ctrl+Z suspends", E + "[122;5u", {kSuspendEvent}},
      {"Ctrl+X is Ctrl+Esc", E + "[120;5u", {KEY_CTRL_ESC}},
      {"Ctrl+J is Ctrl+Enter", E + "[106;5u", {KEY_CTRL_ENTER}},
      {"Shift+a with caps lock bit", E + "[97;66u", {'A'}},
      {"Ctrl+Enter with num lock bit", E + "[13;133u", {KEY_CTRL_ENTER}},
      {"Alt+a", E + "[97;3u", {KEY_ALT_A}},
      {"sub-fields (alternate keys, event type)", E + "[97:65;2:1u", {'A'}},
      {"keypad + (kitty number)", E + "[57413u", {KEY_PAD_PLUS}},
      {"Shift+keypad - (kitty number)", E + "[57412;2u", {KEY_SHIFT_PAD_MINUS}},
      {"keypad Enter with Ctrl", E + "[57414;5u", {KEY_CTRL_ENTER}},
      {"Super+a", E + "[97;9u", {KEY_OTHER}},
      {"Ctrl+PgUp", E + "[5;5~", {KEY_CTRL_PGUP}},
  });
}

// Replies and paste markers vanish, but a broken sequence gives exactly one KEY_OTHER. An Esc
// inside a sequence ends it and starts afresh. The huge number has 20 digits, more than 64 bits
// hold, and must not wrap round to the number of a real key.
TEST(KeyDecoder, RepliesAndBrokenSequences) {
  run_table({
      {"kitty flags reply is no key", E + "[?1u", {}},
      {"device attributes reply is no key", E + "[?62;22c" + "a", {'a'}},
      {"bracketed paste markers", E + "[200~x" + E + "[201~", {'x'}},
      {"CSI cut by Esc", E + "[1;5" + E, {KEY_OTHER, KEY_ESC}},
      {"CSI cut off at the end", E + "[1;", {KEY_OTHER}},
      {"Esc [ alone", E + "[", {KEY_OTHER}},
      {"Esc O alone is Alt+O", E + "O", {KEY_ALT_A + ('o' - 'a')}},
      {"unknown final byte", E + "[5q", {KEY_OTHER}},
      {"very long parameters", E + "[" + std::string(100, '1') + "~", long_sequence_keys()},
      {"huge number", E + "[99999999999999999999;5~", {KEY_OTHER}},
  });
}

// The reason why the decoder is told its terminal: Esc O S is F4 in the xterm table and keypad
// minus here. The function keys have a second bracket, which must not be taken for the final byte.
TEST(KeyDecoder, LinuxConsole) {
  run_table(
      {
          {"F1", E + "[[A", {KEY_F1}},
          {"F5", E + "[[E", {KEY_F1 + 4}},
          {"Home", E + "[1~", {KEY_HOME}},
          {"End", E + "[4~", {KEY_END}},
          {"Shift+Tab as Esc Tab", E + "\t", {KEY_SHIFT_TAB}},
          {"keypad +", E + "Ol", {KEY_PAD_PLUS}},
          {"keypad -", E + "OS", {KEY_PAD_MINUS}},
          {"keypad *", E + "OR", {KEY_PAD_STAR}},
          {"keypad /", E + "OQ", {'/'}},
          {"keypad Enter", E + "OM", {KEY_ENTER}},
      },
      TerminalKind::LinuxConsole);
}

// The console sends the same byte for Enter with and without Ctrl, so the decoder asks the probe
// which modifiers are down.
TEST(KeyDecoder, ModifiersFromTheConsoleState) {
  struct ProbeCase {
    std::string bytes;
    int mods;
    int key;
  };
  const ProbeCase cases[] = {
      {"\r", kModCtrl, KEY_CTRL_ENTER},     {"\r", kModShift, KEY_SHIFT_ENTER},
      {"\r", 0, KEY_ENTER},                 {E, kModCtrl, KEY_CTRL_ESC},
      {E, kModShift, KEY_SHIFT_ESC},        {"\x7f", kModShift, KEY_SHIFT_BACKSPACE},
      {"\x7f", kModCtrl, KEY_CTRL_BACKSPACE}, {" ", kModShift, KEY_SHIFT_SPACE},
      {" ", kModCtrl, KEY_CTRL_SPACE},      {"\t", kModShift, KEY_SHIFT_TAB},
      {E + "Ol", kModShift, KEY_SHIFT_PAD_PLUS}, {E + "OS", kModShift, KEY_SHIFT_PAD_MINUS},
      {"a", kModCtrl, 'a'},  // a letter byte already says what it is
  };
  for (const ProbeCase& c : cases) {
    KeyDecoder d(TerminalKind::LinuxConsole);
    int mods = c.mods;
    // The probe refers to the local, which must stay alive until the flush below, where a lone Esc
    // is settled.
    d.set_modifier_probe([&mods] { return mods; });
    std::vector<int> keys = d.feed(c.bytes);
    for (int k : d.flush()) keys.push_back(k);
    EXPECT_EQ(keys, std::vector<int>{c.key}) << hex(c.bytes) << " mods " << c.mods;
  }
}

TEST(KeyDecoder, BackspaceByteFromTheTty) {
  KeyDecoder d;
  // Without this call 0x08 is Ctrl+Backspace, as in LegacyBytes; 0x7f remains Backspace as well.
  d.set_backspace_byte(0x08);
  EXPECT_EQ(d.feed("\x08\x7f"), (std::vector<int>{KEY_BACKSPACE, KEY_BACKSPACE}));
}

TEST(KeyDecoder, LoneEscWaitsOnlyForFlush) {
  KeyDecoder d;
  EXPECT_TRUE(d.feed(E).empty());
  // Tells the caller that bytes are held back and a flush may be due.
  EXPECT_TRUE(d.pending());
  // More bytes before the flush make it a sequence ...
  EXPECT_EQ(d.feed("[A"), std::vector<int>{KEY_UP});
  EXPECT_FALSE(d.pending());
  // ... and a flush with nothing more makes it the Esc key.
  EXPECT_TRUE(d.feed(E).empty());
  EXPECT_EQ(d.flush(), std::vector<int>{KEY_ESC});
  EXPECT_FALSE(d.pending());
}

TEST(KeyDecoder, KeyNames) {
  EXPECT_EQ(key_name(KEY_CTRL_ENTER), "Ctrl+Enter");
  EXPECT_EQ(key_name(KEY_CTRL_SPACE), "Ctrl+Space");
  EXPECT_EQ(key_name(KEY_ESC), "Esc");
  EXPECT_EQ(key_name(KEY_F1 + 4), "F5");
  EXPECT_EQ(key_name('a'), "'a'");
  EXPECT_EQ(key_name(0x82), "'\xc3\xa9'");
}

}  // namespace
}  // namespace talloway

namespace talloway {
namespace {

// Random streams built from pieces of sequences decode the same however the bytes
// are split across reads, and every key is a code the program knows.
TEST(KeyDecoder, RandomStreamsDecodeAlikeWhateverTheReads) {
  // Mostly fragments, so that joining them gives whole keys, such as Esc, "[" and "A" for Up, as
  // well as cut and senseless sequences.
  const std::string pieces[] = {"\x1b", "[", "O", "1", "2", "5", "27", "13", ";", ":", "~", "u",
                                "A", "Z", "P", "a", " ", "\r", "\x7f", "\xc3", "\xa9", "\xe2",
                                "\x95", "\x03", "?", ">", "[[", "\t", "\x80", "\xff"};
  // A fixed seed, so that a failing stream comes up again in the next run.
  std::mt19937 rng(11);
  // Only the presence of the variable counts, not its value.
  const int streams = std::getenv("TALLOWAY_SANITIZED") ? 500 : 3000;
  for (int s = 0; s < streams; ++s) {
    std::string bytes;
    int n = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) bytes += pieces[rng() % std::size(pieces)];
    std::vector<int> whole = decode(bytes);
    KeyDecoder d;
    std::vector<int> split;
    for (std::size_t at = 0; at < bytes.size();) {
      std::size_t len = 1 + rng() % 5;
      for (int k : d.feed(bytes.substr(at, len))) split.push_back(k);
      // May step past the end: substr cuts the last piece to the bytes left, and the loop then
      // stops.
      at += len;
    }
    for (int k : d.flush()) split.push_back(k);
    ASSERT_EQ(split, whole) << hex(bytes);
    // Checking one of the two lists is enough, as they have just been found equal.
    for (int k : whole)
      ASSERT_TRUE((k > 0 && k <= KEY_OTHER) || k == kBreakEvent || k == kSuspendEvent) << k << " " << hex(bytes);
  }
}

}  // namespace
}  // namespace talloway
