// Code page 437: the character set of the text screen. Screen definitions are
// written in UTF-8 and drawn as the code page 437 characters they stand for; the
// terminal shows each code page 437 character as the Unicode character it stands
// for. The mapping is one to one over all 256 codes (0x01..0x1f and 0x7f are the
// PC's graphic characters, 0x00 is kept as the transparent character of texts).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace talloway {

// The Unicode code point that a code page 437 character stands for (0 for 0x00).
char32_t cp437_to_unicode(std::uint8_t ch);

// The code page 437 character for a Unicode code point; '?' when it has none.
std::uint8_t unicode_to_cp437(char32_t cp);

// A UTF-8 text as code page 437 bytes, one byte per character. '\0' stays '\0';
// ASCII stays as it is; a malformed UTF-8 sequence or an unmapped character becomes
// '?'.
std::string utf8_to_cp437(std::string_view utf8);

// Code page 437 bytes as UTF-8 (0x00 is written as a blank).
std::string cp437_to_utf8(std::string_view cp437);

}  // namespace talloway
