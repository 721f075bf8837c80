// Field values as CSV text and back, for every field type of the declarations.
#include "shell/batch_fields.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/date.h"
#include "base/picture.h"
#include "domain/records.h"
#include "screen/cp437.h"

namespace talloway {

const BatchFile BATCH_FILES[6] = {
    {&PLXAST, &PLX, "PLXAST.csv"},   {&PLXAINT, &MNT, "PLXAINT.csv"},
    {&TRANS, &TRN, "TRANS.csv"},     {&DESCFIL, &DSC, "DESCFIL.csv"},
    {&LOCATES, &LOC, "LOCATES.csv"}, {&HISTORY, &HST, "HISTORY.csv"},
};

namespace {

const char* at(const FieldDecl& f, const void* buffer) {
  return static_cast<const char*>(buffer) + f.buffer_offset;
}
char* at(const FieldDecl& f, void* buffer) { return static_cast<char*>(buffer) + f.buffer_offset; }

std::string trimmed(const char* p, std::size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string(p, n);
}

// A decimal number: optional sign, digits with an optional point and decimals, an
// optional exponent. No thousands separators, currency signs or blanks.
bool number_syntax(std::string_view s, bool integer) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (integer) return digits > 0 && i == s.size();
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

bool parse_long(std::string_view s, long long& v) {
  if (!number_syntax(s, true)) return false;
  if (s[0] == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// UTF-8 text as code page 437 bytes; false when a character has none or the text is
// not UTF-8.
bool to_cp437(std::string_view utf8, std::string& out, std::string& why) {
  out.clear();
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto b = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    std::size_t len;
    if (b < 0x80) { cp = b; len = 1; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; }
    else { why = "not UTF-8 text"; return false; }
    if (i + len > utf8.size()) { why = "not UTF-8 text"; return false; }
    for (std::size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) { why = "not UTF-8 text"; return false; }
      cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    if (cp < 0x20 || cp == 0x7F) {
      why = "holds a control character (a line break, a tab)";
      return false;
    }
    std::uint8_t ch = unicode_to_cp437(cp);
    if (ch == '?' && cp != U'?') {
      char buf[64];
      std::snprintf(buf, sizeof buf, "character U+%04X is not in code page 437",
                    static_cast<unsigned>(cp));
      why = buf;
      return false;
    }
    out += static_cast<char>(ch);
  }
  return true;
}

}  // namespace

std::int32_t read_date_option(std::string_view s, std::string& why) {
  auto all_digits = [](std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) if (c < '0' || c > '9') return false;
    return true;
  };
  auto num = [](std::string_view t) {
    int v = 0;
    for (char c : t) v = v * 10 + (c - '0');
    return v;
  };
  if (s.size() == 10 && s[4] == '-' && s[7] == '-' && all_digits(s.substr(0, 4)) &&
      all_digits(s.substr(5, 2)) && all_digits(s.substr(8, 2))) {
    const std::int32_t day = parse_iso_date(s);
    if (day == 0) {
      const int y = num(s.substr(0, 4));
      why = (y < 1801 || y > 2099) ? "a date outside 1801-2099" : "not a calendar date";
    }
    return day;
  }
  // mm/dd/yy, the month and day with one or two digits; read as the date fields read it.
  std::string_view t = s;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  std::size_t a = t.find('/');
  std::size_t b = a == std::string_view::npos ? a : t.find('/', a + 1);
  if (a != std::string_view::npos && b != std::string_view::npos && all_digits(t.substr(0, a)) &&
      a <= 2 && all_digits(t.substr(a + 1, b - a - 1)) && b - a - 1 <= 2 &&
      t.size() - b - 1 == 2 && all_digits(t.substr(b + 1))) {
    std::int32_t day = parse_date(t);
    if (day == 0) why = "not a calendar date";
    return day;
  }
  why = "not a date (YYYY-MM-DD or MM/DD/YY)";
  return 0;
}

std::string field_to_text(const FieldDecl& f, const void* buffer, bool& quote) {
  const char* p = at(f, buffer);
  quote = false;
  switch (f.type) {
    case FieldType::String:
    case FieldType::DateText:
      quote = true;
      return cp437_to_utf8(trimmed(p, f.width));
    case FieldType::Short:
      return std::to_string(static_cast<int>(held_at(Stored::Short, p, 2).number));
    case FieldType::Long:
      return iso_date(static_cast<std::int32_t>(held_at(Stored::Long, p, 4).number));
    case FieldType::Real: return exact_money_text(held_at(Stored::Real, p, 8).number);
  }
  return "";
}

namespace {

// Writes the decimal digits of v, at least at_least of them, from at on: counted
// first, then laid from the last one back.
char* put_digits(char* at, unsigned long long v, int at_least) {
  int n = 1;
  for (unsigned long long t = v; t >= 10; t /= 10) ++n;
  if (n < at_least) n = at_least;
  char* e = at + n;
  for (char* d = e; d != at; v /= 10) *--d = static_cast<char>('0' + v % 10);
  return e;
}

char* put_text(char* at, std::string_view s) {
  std::memcpy(at, s.data(), s.size());
  return at + s.size();
}

// exact_money_text, the usual case (an amount of whole cents) without a conversion to and
// from decimal: cents / 100 rounds to the same double as the decimal text does, so
// the two decimals of the count of cents read back as the value itself.
char* put_money(char* at, double v) {
  if (v == 0) return put_text(at, "0.00");
  const double c = std::nearbyint(v * 100);
  if (std::fabs(c) < 9e15 && c / 100 == v) {
    long long cents = static_cast<long long>(c);
    if (cents < 0) *at++ = '-';
    unsigned long long a = static_cast<unsigned long long>(cents < 0 ? -cents : cents);
    at = put_digits(at, a / 100, 1);
    *at++ = '.';
    return put_digits(at, a % 100, 2);
  }
  return put_text(at, exact_money_text(v));
}

// A code page 437 character as UTF-8 (0x00 as a blank, as cp437_to_utf8 writes it).
char* put_cp437(char* at, std::uint8_t c) {
  const char32_t u = c == 0 ? U' ' : cp437_to_unicode(c);
  if (u < 0x80) {
    *at++ = static_cast<char>(u);
  } else if (u < 0x800) {
    *at++ = static_cast<char>(0xC0 | (u >> 6));
    *at++ = static_cast<char>(0x80 | (u & 0x3F));
  } else {
    *at++ = static_cast<char>(0xE0 | (u >> 12));
    *at++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (u & 0x3F));
  }
  return at;
}

// True when every byte of s is printable ASCII (0x20..0x7e), looked at eight at a time.
constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;

// The high bit of each byte of x outside 0x20..0x7e: one in x - 0x20, x + 1 or x.
std::uint64_t outside_printable(std::uint64_t x) { return ((x - kOnes * 0x20) | (x + kOnes) | x) & kHigh; }

bool printable_ascii(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    if (outside_printable(x)) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) < 0x20 || static_cast<unsigned char>(s[i]) > 0x7e) return false;
  return true;
}

// True when the eight bytes at p are printable ASCII without a quote: they go into a
// quoted field as they are.
bool plain_word(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  const std::uint64_t q = x ^ (kOnes * '"');  // a zero byte where a quote is
  return (outside_printable(x) | ((q - kOnes) & ~q & kHigh)) == 0;
}

}  // namespace

std::size_t csv_field_room(const FieldDecl& f) {
  switch (f.type) {
    case FieldType::String:
    case FieldType::DateText: return 3u * f.width + 2;  // every character 3 bytes of UTF-8, the quotes
    default: return 80;  // a number, a date, money with all its digits
  }
}

std::size_t csv_record_room(std::span<const FieldDecl> fields) {
  std::size_t room = 2;  // CRLF
  for (const FieldDecl& f : fields) room += csv_field_room(f) + 1;
  return room;
}

char* put_csv_field(char* out, const FieldDecl& f, const void* buffer) {
  const char* p = at(f, buffer);
  switch (f.type) {
    case FieldType::String:
    case FieldType::DateText: {
      std::size_t n = f.width;
      for (std::uint64_t x; n >= 8 && (std::memcpy(&x, p + n - 8, 8), x == 0x2020202020202020ull);) n -= 8;
      while (n > 0 && p[n - 1] == ' ') --n;
      *out++ = '"';
      std::size_t i = 0;
      while (i < n) {
        if (i + 8 <= n && plain_word(p + i)) {
          std::memcpy(out, p + i, 8);
          out += 8;
          i += 8;
          continue;
        }
        if (i + 8 > n && n >= 8 && plain_word(p + n - 8)) {
          // The last bytes, as the eight that end the text: those before them in it
          // are plain too, so they went out as they are and are written again alike.
          std::memcpy(out - (8 - (n - i)), p + n - 8, 8);
          out += n - i;
          break;
        }
        const auto c = static_cast<unsigned char>(p[i++]);
        if (c >= 0x20 && c < 0x7f && c != '"') {
          *out++ = static_cast<char>(c);
        } else if (c == '"') {
          *out++ = '"';
          *out++ = '"';
        } else {
          out = put_cp437(out, c);
        }
      }
      *out++ = '"';
      return out;
    }
    case FieldType::Short: {
      const auto v = static_cast<long long>(held_at(Stored::Short, p, 2).number);
      if (v < 0) *out++ = '-';
      return put_digits(out, static_cast<unsigned long long>(v < 0 ? -v : v), 1);
    }
    case FieldType::Long:
      return out + iso_date_into(static_cast<std::int32_t>(held_at(Stored::Long, p, 4).number), out);
    case FieldType::Real: return put_money(out, held_at(Stored::Real, p, 8).number);
  }
  return out;
}

void append_csv_record(std::string& out, std::span<const FieldDecl> fields, const void* buffer,
                       std::span<const int> order) {
  // Laid out in one piece on the stack (every file's line fits), then appended once.
  constexpr std::size_t kRoom = 1024;
  char stack[kRoom];
  std::string heap;
  char* line = stack;
  if (csv_record_room(fields) > kRoom) {
    heap.resize(csv_record_room(fields));
    line = heap.data();
  }
  char* e = line;
  const std::size_t n = order.empty() ? fields.size() : order.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) *e++ = ',';
    e = put_csv_field(e, fields[order.empty() ? i : static_cast<std::size_t>(order[i])], buffer);
  }
  *e++ = '\r';
  *e++ = '\n';
  out.append(line, static_cast<std::size_t>(e - line));
}

bool field_from_text(const FieldDecl& f, std::string_view text, void* buffer, std::string& why) {
  char* p = at(f, buffer);
  switch (f.type) {
    case FieldType::String: {
      // Printable ASCII, nearly every text, is its own code page 437.
      std::size_t n = text.size();
      while (n > 0 && text[n - 1] == ' ') --n;
      if (n <= f.width && printable_ascii(text.substr(0, n))) {
        std::memset(p, ' ', f.width);
        if (n != 0) std::memcpy(p, text.data(), n);
        return true;
      }
      std::string bytes;
      if (!to_cp437(text, bytes, why)) return false;
      while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
      if (bytes.size() > f.width) {
        why = "too long (" + std::to_string(bytes.size()) + " characters, at most " +
              std::to_string(f.width) + ")";
        return false;
      }
      std::memset(p, ' ', f.width);
      std::memcpy(p, bytes.data(), bytes.size());
      return true;
    }
    case FieldType::DateText: {
      std::string bytes;
      if (!to_cp437(text, bytes, why)) return false;
      while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
      std::string stored;
      std::string_view core = bytes;
      while (!core.empty() && core.front() == ' ') core.remove_prefix(1);
      if (core.empty() || bytes == "  /  /") {
        stored = bytes;  // no date, kept as it was stored
      } else {
        std::string reason;
        std::int32_t day = read_date_option(core, reason);
        if (day == 0) { why = reason; return false; }
        stored = format_date(day);
      }
      std::memset(p, ' ', f.width);
      std::memcpy(p, stored.data(), stored.size() < f.width ? stored.size() : f.width);
      return true;
    }
    case FieldType::Short: {
      long long v;
      if (!parse_long(text, v) || v < INT16_MIN || v > INT16_MAX) {
        why = "not a whole number from -32768 to 32767";
        return false;
      }
      auto s = static_cast<std::int16_t>(v);
      std::memcpy(p, &s, sizeof s);
      return true;
    }
    case FieldType::Long: {
      std::int32_t day = 0;
      if (!text.empty()) {
        if (text.size() != 10 || text[4] != '-') {
          why = "not a date (YYYY-MM-DD)";
          return false;
        }
        day = read_date_option(text, why);
        if (day == 0) return false;
      }
      std::memcpy(p, &day, sizeof day);
      return true;
    }
    case FieldType::Real: {
      std::string_view s = text;
      if (!number_syntax(s, false)) { why = "not a number"; return false; }
      if (s[0] == '+') s.remove_prefix(1);
      double v = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) {
        why = "not a number";
        return false;
      }
      std::memcpy(p, &v, sizeof v);
      return true;
    }
  }
  why = "unknown field type";
  return false;
}

}  // namespace talloway
