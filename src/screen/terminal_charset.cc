// The code page 437 to Unicode table and its UTF-8 encoder.
#include "screen/terminal_charset.h"

#include <langinfo.h>

#include <array>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace talloway {
namespace {

// Characters 0..31 and 127..255; 32..126 are ASCII.
constexpr char32_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};
// There are 129 entries because character 127 is drawn too: the index is c - 127, so 0x80 finds
// U+00C7 at index 1. Every value here and in kLow is below U+10000, which lets Utf8Table stop at
// three-byte forms.
constexpr char32_t kHigh[129] = {
    0x2302,                                                          // 7F
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The ASCII stand-in of every character.
constexpr char kAscii[] =
    " oo******o******><|!PS_|^v><L-^v"  // 00
    " !\"#$%&'()*+,-./0123456789:;<=>?"  // 20
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"  // 40
    "`abcdefghijklmnopqrstuvwxyz{|}~^"  // 60
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"  // 80
    "aiounNao?--%%!<>.:#|++++++|+++++"  // A0
    "++++-++++++++=+++++++++++++#_||-"  // C0
    "aBGpSsutFOOd8fen=+><()/~o..vn2# ";  // E0
static_assert(sizeof kAscii == 257);

// UTF-8 of every character, built once.
struct Utf8Table {
  // The bytes are not NUL-terminated, so they may only be read together with length, which is 1 to
  // 3.
  std::array<std::array<char, 4>, 256> bytes{};
  std::array<std::uint8_t, 256> length{};
  Utf8Table() {
    for (int c = 0; c < 256; ++c) {
      char32_t u = terminal_glyph(static_cast<std::uint8_t>(c));
      auto& b = bytes[c];
      if (u < 0x80) {
        b[0] = static_cast<char>(u);
        length[c] = 1;
      } else if (u < 0x800) {
        // Two bytes: 0x82 is U+00E9 and becomes C3 A9.
        b[0] = static_cast<char>(0xC0 | (u >> 6));
        b[1] = static_cast<char>(0x80 | (u & 0x3F));
        length[c] = 2;
      } else {
        // Three bytes: 0xC4 is U+2500 and becomes E2 94 80.
        b[0] = static_cast<char>(0xE0 | (u >> 12));
        b[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 | (u & 0x3F));
        length[c] = 3;
      }
    }
  }
};

// The table is built at the first call, so it does not depend on the order in which static objects
// of other files are initialised.
const Utf8Table& utf8_table() {
  static const Utf8Table table;
  return table;
}

}  // namespace

// 127 is not taken as ASCII, where it is a control character, but as kHigh[0], U+2302.
char32_t terminal_glyph(std::uint8_t c) {
  if (c < 32) return kLow[c];
  if (c < 127) return c;
  return kHigh[c - 127];
}

void append_terminal_glyph(std::string& out, std::uint8_t c) {
  const Utf8Table& t = utf8_table();
  out.append(t.bytes[c].data(), t.length[c]);
}

// Searches from 128 upwards, so U+00E9 gives 130. ASCII, U+2302 (character 127) and the signs in
// kLow give -1, so a caller has to deal with ASCII itself.
int typed_cp437(char32_t cp) {
  for (int c = 128; c < 256; ++c)
    if (kHigh[c - 127] == cp) return c;
  return -1;
}

std::string terminal_glyphs(std::string_view text) {
  std::string out;
  // Three bytes is the longest form of a character, so the string never has to grow in the loop.
  out.reserve(text.size() * 3);
  // Printable ASCII, nearly all of a report, is its own UTF-8: taken in runs.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    // Control characters do not pass through: a line feed comes out as the glyph U+25D9, not as a
    // line break, so text has to be split into lines beforehand.
    if (c >= 32 && c < 127) continue;
    // The run before this character goes out first to keep the order; it is empty when two such
    // characters are adjacent.
    out.append(text.data() + start, i - start);
    append_terminal_glyph(out, c);
    start = i + 1;
  }
  // The loop writes a run only when a special character ends it, so the last run is still due
  // here.
  out.append(text.data() + start, text.size() - start);
  return out;
}

char ascii_glyph(std::uint8_t c) { return kAscii[c]; }

GlyphSet glyph_set_from_locale() {
  const char* name = nullptr;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    // A variable that is set but empty counts as not set, and the next one is tried.
    if (v != nullptr && *v != '\0') {
      name = v;
      break;
    }
  }
  if (name == nullptr) return GlyphSet::Ascii;
  // The locale's own character set when it is installed; the program keeps the
  // C locale it runs in.
  std::string codeset;
  // Copied, because a later setlocale() call may overwrite the string it returned.
  std::string saved = std::setlocale(LC_CTYPE, nullptr);
  // The codeset has to be read before the old locale is put back. The locale belongs to the whole
  // process, so no other thread should depend on it meanwhile.
  if (std::setlocale(LC_CTYPE, "") != nullptr) codeset = nl_langinfo(CODESET);
  std::setlocale(LC_CTYPE, saved.c_str());
  if (codeset.empty()) {
    // Not installed: its name tells ("en_US.UTF-8", "C.utf8").
    const char* dot = std::strchr(name, '.');
    // Takes what lies between the dot and an "@" modifier: "de_DE.UTF-8@euro" gives "UTF-8". A
    // name without a dot leaves codeset empty, which ends as Ascii.
    if (dot != nullptr) codeset.assign(dot + 1, std::strcspn(dot + 1, "@"));
  }
  // Case and hyphens are dropped so that "UTF-8" and "utf8" compare equal.
  std::string folded;
  for (char ch : codeset)
    if (ch != '-') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return folded == "utf8" ? GlyphSet::Utf8 : GlyphSet::Ascii;
}

}  // namespace talloway
