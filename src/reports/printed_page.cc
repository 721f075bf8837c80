// The printer's carriage over the reports' byte stream, as pages and as text
// (printed_page.h).
#include "reports/printed_page.h"

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "screen/terminal_charset.h"

namespace talloway {

namespace {
// strikes_nothing of every byte, worked out once.
struct BlankTable {
  bool blank[256];
  BlankTable() {
    for (int c = 0; c < 256; ++c) {
      char32_t glyph = terminal_glyph(static_cast<std::uint8_t>(c));
      blank[c] = glyph == 0x20 || glyph == 0xA0;
    }
  }
};
// Made when the program starts (the code page's glyphs are constants): looking the
// table up costs nothing on the carriage's paths, which look it up for every line.
const BlankTable g_blank_table;
inline const BlankTable& blanks() { return g_blank_table; }
}  // namespace

bool strikes_nothing(char c) { return blanks().blank[static_cast<std::uint8_t>(c)]; }

Strike& PrintedLine::add(int column) {
  if (used_ == passes_.size()) passes_.emplace_back();
  Strike& s = passes_[used_++];
  s.column = column;
  s.text.clear();
  return s;
}

namespace {
constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;

std::uint64_t word_at(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

// True when the eight bytes at p are all printable ASCII (0x20..0x7e): a high bit in a
// byte of x - 0x20, x + 1 or x itself marks one outside.
bool printable_word(const char* p) {
  const std::uint64_t x = word_at(p);
  return (((x - kOnes * 0x20) | (x + kOnes) | x) & kHigh) == 0;
}

// The first CR or LF in p[i .. size), or size; printable is set to whether every byte
// before it is printable ASCII (0x20..0x7e), which is then its own text. Sixteen bytes
// at a time where the processor has SSE2 (every x86-64 does), then eight at a time.
std::size_t line_break_at(const char* p, std::size_t i, std::size_t size, bool& printable) {
  printable = true;
#ifdef __SSE2__
  const __m128i lf16 = _mm_set1_epi8('\n'), cr16 = _mm_set1_epi8('\r');
  for (; i + 16 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned hit =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf16), _mm_cmpeq_epi8(v, cr16))));
    // Every byte above 0x1f and below 0x7f (a byte from 0x80 up is negative as a signed
    // one, and fails the first test).
    const unsigned ok = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1f)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7f)))));
    if (hit != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(hit));
      if ((~ok & ((1u << at) - 1)) != 0) printable = false;
      return i + at;
    }
    if (ok != 0xFFFF) printable = false;
  }
#endif
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t lf = word_at(p + i) ^ (kOnes * '\n'), cr = word_at(p + i) ^ (kOnes * '\r');
    if ((((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr)) & kHigh) break;  // a zero byte in either
    if (!printable_word(p + i)) printable = false;
  }
  for (; i < size && p[i] != '\n' && p[i] != '\r'; ++i)
    if (static_cast<std::uint8_t>(p[i]) < 32 || static_cast<std::uint8_t>(p[i]) >= 127) printable = false;
  return i;
}

// The length of t[0 .. n) without its trailing blanks (strikes_nothing). Eight bytes at
// a time: the last byte of a word that is not a space ends the text unless it is one
// of the other blanks (seldom), which then goes too.
std::size_t without_trailing_blanks(const char* t, std::size_t n) {
  const bool* blank = blanks().blank;
  while (n >= 8) {
    const std::uint64_t other = word_at(t + n - 8) ^ (kOnes * ' ');  // a space: a zero byte
    if (other == 0) {
      n -= 8;
      continue;
    }
    // The word's last byte that is not a space (the bytes run from low to high).
    const std::size_t last = n - 8 + (7 - static_cast<std::size_t>(__builtin_clzll(other)) / 8);
    if (!blank[static_cast<std::uint8_t>(t[last])]) return last + 1;
    n = last;
  }
  while (n > 0 && blank[static_cast<std::uint8_t>(t[n - 1])]) --n;
  return n;
}

// Appends the cells c[0 .. n) as UTF-8, a blank as ' '; printable ASCII, nearly all
// of a report, is its own UTF-8 and is taken in runs.
void append_cells(std::string& out, const char* c, std::size_t n) {
  const bool* blank = blanks().blank;
  std::size_t start = 0, i = 0;
  while (i < n) {
#ifdef __SSE2__
    if (i + 16 <= n) {
      // Sixteen at once: every byte above 0x1f and below 0x7f (a byte from 0x80 up is
      // negative as a signed one, and fails the first test).
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
      const __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1f)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7f)));
      if (_mm_movemask_epi8(ok) == 0xFFFF) {
        i += 16;
        continue;
      }
    }
#endif
    if (i + 8 <= n && printable_word(c + i)) {
      i += 8;
      continue;
    }
    const auto ch = static_cast<std::uint8_t>(c[i]);
    if (ch >= 32 && ch < 127) {
      ++i;
      continue;
    }
    out.append(c + start, i - start);
    if (blank[ch]) out += ' ';
    else append_terminal_glyph(out, ch);
    start = ++i;
  }
  out.append(c + start, n - start);
}

// The cells of a line as on paper, into cells (reused): every pass laid over the ones
// before, a blank never hiding a character; the blanks as ' ', trailing blanks cut.
void lay_cells(const PrintedLine& passes, std::string& cells) {
  const bool* blank = blanks().blank;
  cells.clear();
  if (passes.size() == 1 && passes[0].column == 0) {
    const std::string& t = passes[0].text;  // one pass from the first column, the usual line
    const std::size_t n = without_trailing_blanks(t.data(), t.size());
    cells.assign(t, 0, n);
    for (char& c : cells)
      if (blank[static_cast<std::uint8_t>(c)]) c = ' ';
    return;
  }
  for (const Strike& s : passes) {
    const std::size_t at = static_cast<std::size_t>(s.column);
    if (cells.size() < at + s.text.size()) cells.resize(at + s.text.size(), ' ');
    for (std::size_t k = 0; k < s.text.size(); ++k)
      if (!blank[static_cast<std::uint8_t>(s.text[k])]) cells[at + k] = s.text[k];
  }
  while (!cells.empty() && cells.back() == ' ') cells.pop_back();
}
}  // namespace

std::string PrintedPage::line_cells(int i) const {
  std::string cells;
  lay_cells(lines[static_cast<std::size_t>(i)], cells);
  return cells;
}

void PrintCarriage::feed(std::string_view bytes) {
  const bool* blank = blanks().blank;
  const char* p = bytes.data();
  const std::size_t size = bytes.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char c = p[i];
    started_ = true;
    if (c != '\n' && c != '\r') {
      // A run of characters struck in one pass, up to the next CR or LF; whether it
      // strikes anything matters only until something on the page has.
      std::size_t end = i;
      if (struck_) {
        bool printable;
        end = line_break_at(p, i, size, printable);
      } else {
        bool struck = false;
        while (end < size && p[end] != '\n' && p[end] != '\r')
          struck |= !blank[static_cast<std::uint8_t>(p[end++])];
        if (struck) struck_ = true;
      }
      if (strike_ == nullptr) strike_ = &page_.lines[static_cast<std::size_t>(line_)].add(column_);
      strike_->text.append(p + i, end - i);
      column_ += static_cast<int>(end - i);
      i = end - 1;
      continue;
    }
    strike_ = nullptr;
    if (c == '\r') {
      column_ = 0;
    } else if (++line_ == kPageLines) {
      next_page();
    }
  }
}

void PrintCarriage::clear_page() {
  for (PrintedLine& l : page_.lines) l.clear();
}

void PrintCarriage::next_page() {
  if (on_page_) on_page_(page_);
  ++page_.number;
  clear_page();
  line_ = 0;  // the head keeps its column: only the paper moved
  started_ = false;
  struck_ = false;
  strike_ = nullptr;
}

void PrintCarriage::finish() {
  if (started_ && struck_) next_page();
  reset();
}

void PrintCarriage::reset() {
  clear_page();
  line_ = column_ = 0;
  started_ = struck_ = false;
  strike_ = nullptr;
}

void append_page_text(std::string& out, const PrintedPage& page) {
  static thread_local std::string cells;
  for (const PrintedLine& line : page.lines) {
    if (line.size() == 1 && line[0].column == 0) {
      // One pass from the first column, the usual line: its bytes are its cells.
      const std::string& t = line[0].text;
      append_cells(out, t.data(), without_trailing_blanks(t.data(), t.size()));
    } else if (!line.empty()) {
      lay_cells(line, cells);
      append_cells(out, cells.data(), cells.size());
    }
    out += '\n';
  }
}

void TextCarriage::now_struck(std::string& out) {
  struck_ = true;
  out.append(static_cast<std::size_t>(held_), '\n');
  held_ = 0;
}

// The text of the line under way's passes, laid over each other.
void TextCarriage::append_passes(std::string& out) {
  if (passes_.empty()) return;
  lay_cells(passes_, cells_);
  append_cells(out, cells_.data(), cells_.size());
}

// The line under way is done (a line feed): its text goes out, or is held back as a
// blank line while nothing is struck on the page. Inline: every line of a job comes
// here.
[[gnu::always_inline]] inline void TextCarriage::end_line(std::string& out) {
  if (struck_) {
    append_passes(out);
    out += '\n';
  } else {
    ++held_;
  }
  passes_.clear();
  strike_ = nullptr;
  if (++line_ == kPageLines) {
    out.append(static_cast<std::size_t>(held_), '\n');
    held_ = 0;
    line_ = 0;  // the head keeps its column: only the paper moved
    struck_ = false;
  }
}

void TextCarriage::feed(std::string_view bytes, std::string& out) {
  const bool* blank = blanks().blank;
  const char* p = bytes.data();
  const std::size_t size = bytes.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char c = p[i];
    if (c == '\n') {
      end_line(out);
      continue;
    }
    if (c == '\r') {
      column_ = 0;
      strike_ = nullptr;
      continue;
    }
    bool printable;
    const std::size_t end = line_break_at(p, i, size, printable);
    if (passes_.empty() && column_ == 0) {
      // A run from the first column of an untouched line: when only carriage returns
      // stand between it and the line feed, it is the whole line and goes out as it is
      // (printable ASCII, nearly every line, as its own bytes).
      std::size_t j = end;
      while (j < size && p[j] == '\r') ++j;
      if (j < size && p[j] == '\n') {
        const std::size_t n = without_trailing_blanks(p + i, end - i);
        if (n > 0) {
          if (!struck_) now_struck(out);
          if (printable) out.append(p + i, n);
          else append_cells(out, p + i, n);
        }
        column_ = j > end ? 0 : static_cast<int>(end - i);
        i = j;  // the line feed
        end_line(out);
        continue;
      }
    }
    if (!struck_) {
      for (std::size_t k = i; k < end; ++k)
        if (!blank[static_cast<std::uint8_t>(p[k])]) {
          now_struck(out);
          break;
        }
    }
    if (strike_ == nullptr) strike_ = &passes_.add(column_);
    strike_->text.append(p + i, end - i);
    column_ += static_cast<int>(end - i);
    i = end - 1;
  }
}

void TextCarriage::finish(std::string& out) {
  if (struck_) {
    append_passes(out);
    out.append(static_cast<std::size_t>(kPageLines - line_), '\n');
  }
  reset();
}

void TextCarriage::reset() {
  passes_.clear();
  line_ = column_ = held_ = 0;
  struck_ = false;
  strike_ = nullptr;
}

}  // namespace talloway
