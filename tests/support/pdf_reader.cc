// Reading PDFs back with pdftotext (pdf_reader.h).
#include "support/pdf_reader.h"

#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>

namespace talloway::pdf {

std::string run_output(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  if (status) *status = st;
  return out;
}

std::string unescape_xml(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (auto [from, to] : entities)
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::string(to).size())
      s.replace(at, std::string(from).size(), to);
  return s;
}

std::vector<Word> words(const std::string& path, double left, double column_pitch,
                               double line_pitch, int* pages) {
  std::string html = run_output("pdftotext -bbox '" + path + "' - 2>&1");
  std::vector<Word> out;
  int page = 0;
  static const std::regex word_re(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">(.*)</word>)re");
  std::istringstream in(html);
  for (std::string line; std::getline(in, line);) {
    if (line.find("<page ") != std::string::npos) ++page;
    std::smatch m;
    if (!std::regex_search(line, m, word_re)) continue;
    double x = std::stod(m[1]), y0 = std::stod(m[2]), y1 = std::stod(m[4]);
    out.push_back({page, static_cast<int>(std::floor((y0 + y1) / 2 / line_pitch)),
                   static_cast<int>(std::lround((x - left) / column_pitch)), unescape_xml(m[5])});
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
    flush();
  }
  return out;
}

}  // namespace talloway::pdf
