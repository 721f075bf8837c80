// What the printer makes of the reports' byte stream: pages of 66 lines, each line
// the text struck on it. The stream is read as the printer's carriage takes it: a
// line feed moves the paper on one line, a carriage return moves the head back to
// the first column without moving the paper, every other byte is a code page 437
// character struck at the head, which then moves one column right. A line struck
// twice (a carriage return without a line feed, then more text) keeps every pass:
// the printer overstrikes, so a blank of the second pass leaves the first pass's
// character as it was.
//
// Invariants: a page has exactly kPageLines lines; the 66th line feed of a page
// ends it; a page that the stream leaves unfinished is ended by finish() when
// anything was struck on it, so no text is lost.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace talloway {

constexpr int kPageLines = 66;

// One pass of the head over a line: the characters struck from a column on.
struct Strike {
  int column = 0;    // 0-based
  std::string text;  // code page 437 bytes, blanks included
};

// The passes over one line, in the order struck. The carriage reuses a line's
// passes (and their text's room) from page to page: a long job makes no new ones.
class PrintedLine {
 public:
  const Strike* begin() const { return passes_.data(); }
  const Strike* end() const { return passes_.data() + used_; }
  std::size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  const Strike& operator[](std::size_t i) const { return passes_[i]; }
  // A new pass from column on, its text empty.
  Strike& add(int column);
  void clear() { used_ = 0; }

 private:
  std::vector<Strike> passes_;
  std::size_t used_ = 0;
};

struct PrintedPage {
  int number = 0;  // 1-based, in the job
  std::array<PrintedLine, kPageLines> lines;
  // Line i as it reads on paper: every pass laid over the ones before, a blank
  // never hiding a character; code page 437, trailing blanks cut.
  std::string line_cells(int i) const;
};

// Reads a job's stream in pieces of any size and hands out each page once done.
class PrintCarriage {
 public:
  explicit PrintCarriage(std::function<void(const PrintedPage&)> on_page)
      : on_page_(std::move(on_page)) {}
  void feed(std::string_view bytes);
  // The job is over: a page with anything struck on it that the stream did not
  // finish is handed out, blank to its foot.
  void finish();
  int pages_done() const { return page_.number - 1; }
  // The head is at the first column of a page's first line and nothing is struck on
  // that page yet: what follows reads as it would from the start of a job.
  bool at_page_start() const { return line_ == 0 && column_ == 0 && page_.lines[0].empty(); }
  // Back to the start of a job, dropping the page under way.
  void reset();

 private:
  void next_page();
  void clear_page();
  std::function<void(const PrintedPage&)> on_page_;
  PrintedPage page_{1, {}};
  int line_ = 0, column_ = 0;
  bool started_ = false;       // a page is under way (the stream has reached it)
  bool struck_ = false;        // something was struck on the page under way
  Strike* strike_ = nullptr;   // the pass under way, or none after CR or LF
};

// The same carriage for a job that goes out as text: it reads the stream as
// PrintCarriage does and appends to the string given what append_page_text makes of
// the pages, a line at a time as each line is done, so a page is never held whole.
// A line struck once from the first column, nearly every line of a report, goes from
// the bytes given straight out; only the line under way when a piece ends is kept.
// Blank lines are held back while nothing is struck on the page, so that a page the
// stream leaves blank and unfinished gives out nothing, as with PrintCarriage.
// Invariant: feed and finish append, over a whole job, exactly the text of
// append_page_text over PrintCarriage's pages, however the stream is cut in pieces.
class TextCarriage {
 public:
  void feed(std::string_view bytes, std::string& out);
  // The job is over: the page under way, when anything is struck on it, is ended.
  void finish(std::string& out);
  bool at_page_start() const { return line_ == 0 && column_ == 0 && passes_.empty(); }
  // Back to the start of a job, dropping what of the page under way is not given
  // out yet.
  void reset();

 private:
  void end_line(std::string& out);
  void append_passes(std::string& out);
  void now_struck(std::string& out);
  PrintedLine passes_;  // the line under way, when it is not a single run given out
  std::string cells_;   // room for laying passes over each other
  int line_ = 0, column_ = 0;
  int held_ = 0;               // blank lines done on this page and not given out yet
  bool struck_ = false;        // something was struck on the page under way
  Strike* strike_ = nullptr;   // the pass under way, or none after CR or LF
};

// True for the characters that leave the paper as it was (the blank, and the code
// page's other characters drawn as blanks).
bool strikes_nothing(char c);

// A page as UTF-8 text: its 66 lines as on paper (line_cells), each ended by LF,
// appended to out.
void append_page_text(std::string& out, const PrintedPage& page);

}  // namespace talloway
