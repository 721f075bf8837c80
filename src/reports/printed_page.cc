// The printer's carriage over the reports' byte stream (printed_page.h).
#include "reports/printed_page.h"

#include "screen/terminal_charset.h"

namespace talloway {

bool strikes_nothing(char c) {
  char32_t glyph = terminal_glyph(static_cast<std::uint8_t>(c));
  return glyph == 0x20 || glyph == 0xA0;
}

std::string PrintedPage::line_cells(int i) const {
  std::string cells;
  for (const Strike& s : lines[static_cast<std::size_t>(i)]) {
    const std::size_t at = static_cast<std::size_t>(s.column);
    if (cells.size() < at + s.text.size()) cells.resize(at + s.text.size(), ' ');
    for (std::size_t k = 0; k < s.text.size(); ++k)
      if (!strikes_nothing(s.text[k])) cells[at + k] = s.text[k];
  }
  while (!cells.empty() && cells.back() == ' ') cells.pop_back();
  return cells;
}

void PrintCarriage::feed(std::string_view bytes) {
  for (char c : bytes) {
    started_ = true;
    if (c == '\n') {
      strike_ = nullptr;
      if (++line_ == kPageLines) next_page();
    } else if (c == '\r') {
      strike_ = nullptr;
      column_ = 0;
    } else {
      if (strike_ == nullptr) {
        auto& passes = page_.lines[static_cast<std::size_t>(line_)];
        passes.push_back({column_, {}});
        strike_ = &passes.back();
      }
      strike_->text.push_back(c);
      ++column_;
      if (!strikes_nothing(c)) struck_ = true;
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
