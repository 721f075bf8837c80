// Code page 437 as the terminal draws it: each of the 256 characters maps to the
// one Unicode character it stands for (0 and 255 to blanks), written as UTF-8.
// The reverse map takes typed Unicode characters back to code page 437.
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

}  // namespace talloway
