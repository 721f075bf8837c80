// Reading PDFs back with pdftotext (pdf_reader.h).
#include "support/pdf_reader.h"

#include <cmath>
#include <cstdio>
#include <cctype>
#include <sstream>

namespace talloway::pdf {

std::string run_output(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  // When popen fails the result is empty and *status keeps whatever value the caller gave it.
  if (p == nullptr) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // This is the wait status, not the bare exit code; WIFEXITED and WEXITSTATUS take it apart.
  int st = ::pclose(p);
  if (status) *status = st;
  return out;
}

std::string unescape_xml(std::string s) {
  // "&amp;" has to stay last. "&amp;lt;" stands for the text "&lt;" and comes out so; with "&amp;"
  // replaced first, the "&lt;" it leaves would be turned into "<" as well.
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
  // The search resumes after the replacement, so "&amp;amp;" becomes "&amp;" and is not reduced
  // again to "&".
  for (auto [from, to] : entities)
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::string(to).size())
      s.replace(at, std::string(from).size(), to);
  return s;
}

namespace {

// Reads name="number" at `at` (advancing past it); false when the line has something else there.
bool number_attribute(const std::string& line, std::size_t& at, const std::string& name, double& value) {
  const std::string key = name + "=\"";
  // compare throws when `at` lies past the end of the line; word_line keeps it within, as blank()
  // advances only over a character that exists.
  if (line.compare(at, key.size(), key) != 0) return false;
  std::size_t from = at + key.size(), end = from;
  while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '.')) ++end;
  // Only digits and dots are read, so a negative number fails here. On failure `at` and value stay
  // as they were.
  if (end == from || end >= line.size() || line[end] != '"') return false;
  value = std::stod(line.substr(from, end - from));
  at = end + 1;
  return true;
}

// One line of pdftotext -bbox: <word xMin=".." yMin=".." xMax=".." yMax="..">text</word>.
bool word_line(const std::string& line, double& x, double& y0, double& y1, std::string& text) {
  std::size_t at = line.find("<word ");
  if (at == std::string::npos) return false;
  at += 6;
  double x1 = 0;
  // Consumes a character even when it is not a blank, which does no harm because a false result
  // ends the parse.
  auto blank = [&] { return at < line.size() && line[at++] == ' '; };
  if (!number_attribute(line, at, "xMin", x) || !blank() || !number_attribute(line, at, "yMin", y0) || !blank() ||
      !number_attribute(line, at, "xMax", x1) || !blank() || !number_attribute(line, at, "yMax", y1))
    return false;
  if (at >= line.size() || line[at] != '>') return false;
  std::size_t end = line.rfind("</word>");
  if (end == std::string::npos || end <= at) return false;
  text = line.substr(at + 1, end - at - 1);
  return true;
}

}  // namespace

std::vector<Word> words(const std::string& path, double left, double column_pitch, double line_pitch, int* pages) {
  // Error output is mixed in, and lines that do not parse as a word are passed over below, so a
  // failed run gives no words from its messages.
  std::string html = run_output("pdftotext -bbox '" + path + "' - 2>&1");
  std::vector<Word> out;
  int page = 0;
  std::istringstream in(html);
  for (std::string line; std::getline(in, line);) {
    if (line.find("<page ") != std::string::npos) ++page;
    double x = 0, y0 = 0, y1 = 0;
    std::string text;
    if (!word_line(line, x, y0, y1, text)) continue;
    out.push_back({page, static_cast<int>(std::floor((y0 + y1) / 2 / line_pitch)),
                   static_cast<int>(std::lround((x - left) / column_pitch)), unescape_xml(text)});
  }
  if (pages) *pages = page;
  return out;
}

std::vector<Word> text_words(const std::string& text, int lines_per_page) {
  std::vector<Word> out;
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    int column = 0;
    std::string word;
    int start = 0;
    auto flush = [&] {
      if (!word.empty()) out.push_back({n / lines_per_page + 1, n % lines_per_page, start, word});
      word.clear();
    };
    for (std::size_t i = 0; i < line.size();) {
      // The lead byte tells the length of a UTF-8 character, so column counts characters while i
      // counts bytes: in "é x" the x is at byte 3 but column 2.
      std::size_t len = 1;
      unsigned char c = static_cast<unsigned char>(line[i]);
      if (c >= 0xF0) len = 4;
      else if (c >= 0xE0) len = 3;
      else if (c >= 0xC0) len = 2;
      std::string ch = line.substr(i, len);
      if (ch == " ") flush();
      else {
        if (word.empty()) start = column;
        word += ch;
      }
      ++column;
      i += len;
    }
    // A word that runs to the end of the line has no blank after it to flush it.
    flush();
  }
  return out;
}

}  // namespace talloway::pdf
