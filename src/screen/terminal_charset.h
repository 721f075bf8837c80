// Code page 437 as the terminal draws it: each of the 256 characters maps to the
// one Unicode character it stands for (0 and 255 to blanks), written as UTF-8.
// The reverse map takes typed Unicode characters back to code page 437.
// A terminal whose locale's character set is not UTF-8 gets one ASCII character
// for each instead: frames of - = | +, shades and blocks of . : # _ | -, letters
// without their accents, and the nearest ASCII sign for the rest.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace talloway {

// The Unicode code point that code page 437 character c is drawn as.
char32_t terminal_glyph(std::uint8_t c);
// Appends the UTF-8 form of code page 437 character c.
void append_terminal_glyph(std::string& out, std::uint8_t c);
// The code page 437 character 128..255 for a typed code point, or -1 when none.
int typed_cp437(char32_t cp);
// A whole code page 437 text as UTF-8.
std::string terminal_glyphs(std::string_view text);

enum class GlyphSet : std::uint8_t { Utf8, Ascii };
// The ASCII character code page 437 character c is drawn as in the Ascii set.
char ascii_glyph(std::uint8_t c);
// Appends character c as the set draws it.
inline void append_glyph(std::string& out, std::uint8_t c, GlyphSet set);
// Utf8 when the locale named by LC_ALL, LC_CTYPE or LANG (the first set) has
// UTF-8 as its character set, Ascii otherwise (no locale set at all included).
GlyphSet glyph_set_from_locale();

inline void append_glyph(std::string& out, std::uint8_t c, GlyphSet set) {
  if (set == GlyphSet::Utf8) append_terminal_glyph(out, c);
  else out += ascii_glyph(c);
}

}  // namespace talloway
