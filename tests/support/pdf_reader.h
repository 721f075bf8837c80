// Reading a PDF back with poppler's pdftotext, for the tests of the PDF reports:
// the words of each page with the line and column they sit at (from their boxes,
// -bbox), the layout text (-layout), and the words of a text page laid out in
// fixed columns, to compare the two.
#pragma once
#include <string>
#include <tuple>
#include <vector>

namespace talloway::pdf {

// A word where it sits: page from 1, line and column from 0.
struct Word {
  int page = 0, line = 0, column = 0;
  std::string text;
  bool operator==(const Word&) const = default;
  bool operator<(const Word& o) const {
    return std::tie(page, line, column, text) < std::tie(o.page, o.line, o.column, o.text);
  }
};

std::string run_output(const std::string& command, int* status = nullptr);

std::string unescape_xml(std::string s);

// The words of the document at path; line and column from each word's box on a
// sheet of `line_pitch` point lines and `column_pitch` point columns starting at
// `left` points.
std::vector<Word> words(const std::string& path, double left, double column_pitch,
                        double line_pitch, int* pages = nullptr);

// The words of UTF-8 text pages of `lines_per_page` lines each, split at blanks,
// each at its column (counted in characters).
std::vector<Word> text_words(const std::string& text, int lines_per_page);

}  // namespace talloway::pdf
