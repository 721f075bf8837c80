// The text carriage lays a job out line by line; over a whole job it must give out
// exactly what the page carriage's pages give as text, however the stream is cut.
// The page carriage (PrintCarriage with append_page_text, the text destination's own)
// is the oracle, on streams made to hit every turn the line-by-line one takes:
// overstruck lines, lines begun away from the first column, blank and unfinished
// pages, characters drawn as blanks and as box glyphs.
#include <random>

#include <gtest/gtest.h>

#include "reports/printed_page.h"

namespace talloway {
namespace {

std::string by_pages(const std::vector<std::string>& pieces) {
  std::string text;
  PrintCarriage pages([&](const PrintedPage& p) { append_page_text(text, p); });
  for (const std::string& piece : pieces) pages.feed(piece);
  pages.finish();
  return text;
}

// The text carriage's whole job, with at_page_start after each piece checked against
// the page carriage's.
std::string by_lines(const std::vector<std::string>& pieces) {
  std::string text;
  TextCarriage lines;
  PrintCarriage pages(nullptr);
  for (const std::string& piece : pieces) {
    lines.feed(piece, text);
    pages.feed(piece);
    EXPECT_EQ(lines.at_page_start(), pages.at_page_start());
  }
  lines.finish(text);
  return text;
}

std::string lines_of(int n, const std::string& line) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line + "\r\n";
  return s;
}

TEST(TextCarriage, GivesWhatThePagesGiveForEachKindOfJob) {
  const std::string box = "\xC4\xC4\xB3";  // box glyphs, more than a byte in UTF-8
  const struct {
    const char* what;
    std::string stream;
  } jobs[] = {
      {"nothing", ""},
      {"blank lines only, unfinished", "\n\n\r\n   \r\n"},
      {"one line, unfinished", "HELLO   "},
      {"a full page then a blank unfinished one", lines_of(66, "LINE  ") + "\n\n"},
      {"a full blank page", std::string(66, '\n')},
      {"overstruck", "ABC   \rx_ y\r\n" + lines_of(3, "D")},
      {"begun away from the first column", "AB\nCD\r\n\n  EF\n"},
      {"blanks that are not spaces", "A\xFF\xFF \xFF\r\n\xFF\xFF\r\n\x00Z\r\n"},
      {"box glyphs and trailing blanks", box + "  " + box + "        \r\n"},
      {"carriage returns before and after", "\r\r\rTEXT\r\r\n\rMORE\r\n"},
      {"a line struck after blank lines", "\n\n\n   \n\rX\n"},
      {"two pages and a half", lines_of(150, "E000001  Machine 1        845.50   ")},
      // A glyph or a blank that is not a space past the first sixteen bytes of a line,
      // and before and after a line break within sixteen bytes.
      {"long lines with glyphs anywhere",
       lines_of(3, "ABCDEFGHIJKLMNOPQRSTUVWXYZ" + box + "abcdefghijklmnopqrstuvwxyz") +
           lines_of(2, std::string(37, 'x') + "\xFF" + std::string(20, ' ')) + "short\xC4\r\nabc\r\n" +
           lines_of(1, std::string(15, 'y') + "\xB3")},
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.what);
    EXPECT_EQ(by_lines({job.stream}), by_pages({job.stream}));
    // Cut after every byte too.
    std::vector<std::string> bytes;
    for (char c : job.stream) bytes.emplace_back(1, c);
    EXPECT_EQ(by_lines(bytes), by_pages(bytes));
  }
}

TEST(TextCarriage, GivesWhatThePagesGiveOnRandomStreamsCutAnywhere) {
  // Bytes weighted toward what decides the carriage's turns.
  const std::string alphabet = std::string("aaaaZZ09..    \r\r\n\n\n\n\n\xFF\xC4\x00\x0C", 26);
  std::mt19937 rng(20261221);
  for (int round = 0; round < 400; ++round) {
    std::string stream;
    const int size = std::uniform_int_distribution<int>(0, 3000)(rng);
    while (static_cast<int>(stream.size()) < size) {
      const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
      if (kind == 0) stream.append(std::uniform_int_distribution<std::size_t>(1, 70)(rng), '\n');
      else if (kind < 4) stream += lines_of(1, "ITEM 42   12/21/26      ");
      else stream += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    }
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 200)(rng);
      pieces.push_back(stream.substr(at, n));
      at += n;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(by_lines(pieces), by_pages(pieces));
  }
}

// The two carriages cut a line's trailing blanks with the same code, so here the oracle
// is the rule itself: a line reads to its last character that strikes, every blank
// before it shown as a space. Lines of every length up to three words, their last
// character that strikes anywhere, followed by blanks of every kind.
TEST(TextCarriage, ALinesTrailingBlanksOfEveryKindAreCut) {
  std::string kinds;  // the bytes that strike nothing
  for (int c = 0; c < 256; ++c)
    if (c != '\n' && c != '\r' && strikes_nothing(static_cast<char>(c))) kinds += static_cast<char>(c);
  ASSERT_GT(kinds.size(), 1u) << "the space and at least one other blank";
  std::mt19937 rng(5);
  for (std::size_t length = 1; length <= 24; ++length)
    for (std::size_t last = 0; last <= length; ++last) {  // last == length: nothing strikes
      std::string line, want;
      for (std::size_t k = 0; k < length; ++k) {
        const bool strikes = k < last && (k + 1 == last || rng() % 3 == 0);
        const char c = strikes ? static_cast<char>('A' + k % 26) : kinds[rng() % kinds.size()];
        line += c;
        if (k < last) want += strikes ? c : ' ';
      }
      std::string text;
      TextCarriage lines;
      lines.feed("X\r\n" + line + "\r\n", text);  // a first line, so that a blank one shows
      EXPECT_EQ(text, "X\n" + want + "\n") << "length " << length << ", last striking " << last;
      std::string paged = by_pages({"X\r\n" + line + "\r\n"});
      EXPECT_EQ(paged.substr(0, 3 + want.size()), "X\n" + want + "\n") << "pages: length " << length;
    }
}

TEST(TextCarriage, ResetDropsThePageUnderWay) {
  std::string text;
  TextCarriage lines;
  lines.feed("\n\n\rSTRUCK  ", text);
  EXPECT_FALSE(lines.at_page_start());
  lines.reset();
  EXPECT_TRUE(lines.at_page_start());
  text.clear();  // the lines given out before stay given: only the carriage starts again
  lines.feed("NEW\r\n", text);
  lines.finish(text);
  EXPECT_EQ(text, by_pages({"NEW\r\n"}));
}

}  // namespace
}  // namespace talloway
