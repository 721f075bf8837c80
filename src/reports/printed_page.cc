// The printer's carriage over the reports' byte stream (printed_page.h).
#include "reports/printed_page.h"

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
const BlankTable& blanks() {
  static const BlankTable t;
  return t;
}
}  // namespace

bool strikes_nothing(char c) { return blanks().blank[static_cast<std::uint8_t>(c)]; }

std::string PrintedPage::line_cells(int i) const {
  const auto& passes = lines[static_cast<std::size_t>(i)];
  const bool* blank = blanks().blank;
  std::string cells;
  if (passes.size() == 1 && passes[0].column == 0) {
    cells = passes[0].text;  // one pass from the first column, the usual line
    for (char& c : cells)
      if (blank[static_cast<std::uint8_t>(c)]) c = ' ';
  } else {
    for (const Strike& s : passes) {
      const std::size_t at = static_cast<std::size_t>(s.column);
      if (cells.size() < at + s.text.size()) cells.resize(at + s.text.size(), ' ');
      for (std::size_t k = 0; k < s.text.size(); ++k)
        if (!blank[static_cast<std::uint8_t>(s.text[k])]) cells[at + k] = s.text[k];
    }
  }
  while (!cells.empty() && cells.back() == ' ') cells.pop_back();
  return cells;
}

void PrintCarriage::feed(std::string_view bytes) {
  const bool* blank = blanks().blank;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    started_ = true;
    if (c != '\n' && c != '\r') {
      // A run of characters struck in one pass, up to the next CR or LF.
      std::size_t end = i;
      bool struck = false;
      while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r')
        struck |= !blank[static_cast<std::uint8_t>(bytes[end++])];
      if (strike_ == nullptr) {
        auto& passes = page_.lines[static_cast<std::size_t>(line_)];
        passes.push_back({column_, {}});
        strike_ = &passes.back();
      }
      strike_->text.append(bytes.data() + i, end - i);
      column_ += static_cast<int>(end - i);
      if (struck) struck_ = true;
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

void PrintCarriage::next_page() {
  if (on_page_) on_page_(page_);
  page_ = PrintedPage{page_.number + 1, {}};
  line_ = 0;  // the head keeps its column: only the paper moved
  started_ = false;
  struck_ = false;
  strike_ = nullptr;
}

void PrintCarriage::finish() {
  if (started_ && struck_) next_page();
  page_ = PrintedPage{page_.number, {}};
  line_ = column_ = 0;
  started_ = struck_ = false;
  strike_ = nullptr;
}

std::string page_text(const PrintedPage& page) {
  std::string out;
  for (int i = 0; i < kPageLines; ++i) {
    out += terminal_glyphs(page.line_cells(i));
    out += '\n';
  }
  return out;
}

}  // namespace talloway
