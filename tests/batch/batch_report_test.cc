// `talloway report NAME`: for every report, the bytes written with --raw to a file
// (and to standard output) are exactly the bytes the printer gets when the same
// report is chosen from the menus of the running program on the same files; the
// default text is those pages as they read on paper, in UTF-8; --pdf has every word
// of that text where the text has it, read back by poppler.
#include <iconv.h>

#include <algorithm>

#include "batch_fixture.h"
#include "support/pdf_reader.h"
#include "reports/printer.h"
#include "shell/batch_fields.h"
#include "shell/shell_fixture.h"
#include "support/seed.h"

namespace talloway::testing {
namespace {

void fill_files(const std::filesystem::path& d, std::int32_t today) {
  open_files_in(d);
  for (const char* loc : {"Annex", "Main", "Caf\x82 \x90tage"}) add_record(Location{.locate = loc});
  add_record(Description{.descno = "001", .text = "Oil change"});
  add_record(Description{.descno = "002", .text = "Belt check"});
  for (int i = 0; i < 40; ++i) {  // enough for a second page in the longer reports
    std::string m = "EQ" + std::to_string(100 + i), name = "Machine " + std::to_string(i);
    std::string descno = i % 2 ? "001" : "002", mdesc = i % 2 ? "Oil change" : "Belt check";
    add_record(Equipment{.mastno = m, .location = i % 3 ? "Main" : "Annex", .name = name, .purdat = " 1/02/99",
                         .cost = 1000 + i * 10.5, .depr = i * 3.25});
    add_record(Schedule{m, descno, name, mdesc, 10 + i, today - 20, today - 20 + 10 + i, 20.0 + i, 0,
                        100 + i * 7.75});
    if (i % 4 == 0)
      add_record(Entry{m, name, descno, mdesc, today - i, i % 8 ? "WO-1" : "WO-2", 12.5 + i});
  }
  close_all_files();
}

class ReportCommandTest : public ShellTest {};

TEST_F(ReportCommandTest, EveryReportIsByteForByteWhatTheMenuPrints) {
  struct Case { const char* name; std::vector<int> menu_keys; };
  // From the main menu: f opens the reports menu, a the entries menu; a letter
  // lights an item and Enter chooses it. The due report asks for its date first
  // (Enter takes today's); the entries reports are on the entries menu.
  const std::vector<int> reports = {'f', KEY_ENTER};
  const std::vector<int> entries = {'a', KEY_ENTER};
  auto via = [](std::vector<int> menu, std::vector<int> rest) {
    menu.insert(menu.end(), rest.begin(), rest.end());
    return menu;
  };
  const Case cases[] = {
      {"due", via(reports, {'a', KEY_ENTER, KEY_ENTER})},
      {"entries", via(entries, {'b', KEY_ENTER})},
      {"byref", via(entries, {'c', KEY_ENTER})},
      {"costs", via(reports, {'c', KEY_ENTER})},
      {"summary", via(reports, {'d', KEY_ENTER})},
      {"bytype", via(reports, {'e', KEY_ENTER})},
      {"summarybytype", via(reports, {'f', KEY_ENTER})},
      {"equipment", via(reports, {'g', KEY_ENTER})},
      {"bylocation", via(reports, {'h', KEY_ENTER})},
      {"values", via(reports, {'i', KEY_ENTER})},
      {"schedules", via(reports, {'j', KEY_ENTER})},
      {"descriptions", via(reports, {'k', KEY_ENTER})},
      {"locations", via(reports, {'l', KEY_ENTER})},
  };
  fill_files(dir_, today_);
  const std::string today_setting = "TALLOWAY_TODAY=" + iso_date(today_);
  for (const Case& c : cases) {
    next_run();
    auto owned = std::make_unique<MemorySink>();
    MemorySink* sink = owned.get();
    set_printer(std::move(owned));
    std::vector<int> keys{KEY_ENTER};  // the title screen
    keys.insert(keys.end(), c.menu_keys.begin(), c.menu_keys.end());
    keys.insert(keys.end(), {KEY_CTRL_ESC, KEY_CTRL_ESC});  // out of the menu, then the program
    EXPECT_EQ(run(keys), 0) << c.name;
    const std::string printed = sink->bytes;
    set_printer(std::make_unique<MemorySink>());
    next_run();
    ASSERT_GT(printed.size(), 66u) << c.name << ": the menu printed nothing";

    auto out = dir_ / (std::string(c.name) + ".prn");
    auto r = run_talloway(dir_, {"report", c.name, "--raw", "--output", out.string()}, {today_setting});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(file_text(out), printed) << c.name;
    std::filesystem::remove(out);
  }
  // Standard output carries the same bytes.
  auto r = run_talloway(dir_, {"report", "locations", "--raw"}, {today_setting});
  EXPECT_EQ(r.status, 0);
  next_run();
  auto owned = std::make_unique<MemorySink>();
  MemorySink* sink = owned.get();
  set_printer(std::move(owned));
  EXPECT_EQ(run({KEY_ENTER, 'f', KEY_ENTER, 'l', KEY_ENTER, KEY_CTRL_ESC, KEY_CTRL_ESC}), 0);
  EXPECT_EQ(r.out, sink->bytes);
  set_printer(std::make_unique<MemorySink>());
}

TEST_F(ReportCommandTest, DateOptionAndUnknownNames) {
  fill_files(dir_, today_);
  auto r = run_talloway(dir_, {"report", "due", "--date", "1999-01-01"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The heading shows the due date, and nothing is due by it.
  EXPECT_NE(r.out.find("SCHEDULED MAINTENANCE DUE THRU  1/01/99"), std::string::npos);
  EXPECT_EQ(r.out.find("EQ1"), std::string::npos);
  // For the other reports it is the date their headings print, as --help says.
  r = run_talloway(dir_, {"report", "equipment", "--date", "1999-01-01"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" 1/01/99"), std::string::npos) << r.out;
  r = run_talloway(dir_, {"--help"});
  EXPECT_NE(r.out.find("for every other report\n        the date its page headings print"), std::string::npos)
      << r.out;
  r = run_talloway(dir_, {"report", "nosuch"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the reports are: due entries"), std::string::npos) << r.err;
  r = run_talloway(dir_, {"report"});
  EXPECT_EQ(r.status, 2);
  r = run_talloway(dir_, {"report", "due", "--output", (dir_ / "no" / "such" / "dir").string()});
  EXPECT_EQ(r.status, 2);
}

const char* const kReportNames[] = {"due", "entries", "byref", "costs", "summary", "bytype",
                                    "summarybytype", "equipment", "bylocation", "values",
                                    "schedules", "descriptions", "locations"};

// Code page 437 to UTF-8 by the C library's converter.
std::string cp437_to_utf8(const std::string& in) {
  iconv_t cd = ::iconv_open("UTF-8", "CP437");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4, '\0');
  char* src = const_cast<char*>(in.data());
  char* dst = out.data();
  std::size_t left = in.size(), room = out.size();
  EXPECT_NE(::iconv(cd, &src, &left, &dst, &room), static_cast<std::size_t>(-1));
  ::iconv_close(cd);
  out.resize(out.size() - room);
  return out;
}

// The paper a printer makes of a raw stream: lines at line feeds; within a line each
// carriage return starts a pass at the first column, whose blanks leave what was
// struck before.
std::string paper(const std::string& raw) {
  std::vector<std::string> lines;
  std::string current;
  std::size_t column = 0;
  bool struck = false;
  for (char c : raw) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();  // the head stays where it is, on a fresh line
    } else if (c == '\r') {
      column = 0;
    } else {
      if (current.size() <= column) current.resize(column + 1, ' ');
      if (c != ' ') current[column] = c, struck = true;
      ++column;
    }
  }
  if (struck && !current.empty()) lines.push_back(current);
  while (lines.size() % 66 != 0) lines.push_back("");
  std::string text;
  for (std::string& l : lines) {
    l.erase(l.find_last_not_of(' ') + 1);
    text += cp437_to_utf8(l) + "\n";
  }
  return text;
}

TEST_F(ReportCommandTest, TextIsThePagesAsTheyReadOnPaper) {
  fill_files(dir_, today_);
  const std::string today_setting = "TALLOWAY_TODAY=" + iso_date(today_);
  for (const char* name : kReportNames) {
    auto raw = run_talloway(dir_, {"report", name, "--raw"}, {today_setting});
    auto text = run_talloway(dir_, {"report", name}, {today_setting});
    ASSERT_EQ(raw.status, 0) << name << raw.err;
    ASSERT_EQ(text.status, 0) << name << text.err;
    EXPECT_EQ(text.out, paper(raw.out)) << name;
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n') % 66, 0) << name;
  }
  // The summary lines are made of two passes, both on paper; the location with
  // accents reads in UTF-8.
  auto summary = run_talloway(dir_, {"report", "summary"}, {today_setting}).out;
  EXPECT_NE(summary.find("EQ100    Machine 0"), std::string::npos) << summary;
  auto locations = run_talloway(dir_, {"report", "locations"}, {today_setting}).out;
  EXPECT_NE(locations.find("Caf\u00e9 \u00c9tage"), std::string::npos) << locations;
}

TEST_F(ReportCommandTest, PdfHasEveryWordWhereTheTextHasIt) {
  fill_files(dir_, today_);
  const std::string today_setting = "TALLOWAY_TODAY=" + iso_date(today_);
  for (const char* name : kReportNames) {
    auto pdf_path = dir_ / (std::string(name) + ".pdf");
    auto r = run_talloway(dir_, {"report", name, "--pdf", pdf_path.string()}, {today_setting});
    ASSERT_EQ(r.status, 0) << name << r.err;
    EXPECT_TRUE(r.out.empty()) << name;
    std::string text = run_talloway(dir_, {"report", name}, {today_setting}).out;
    // US letter, a half-inch... the 80 columns of 1/10 inch centred, 66 lines of 1/6 inch.
    int pages = 0;
    auto got = pdf::words(pdf_path.string(), (612 - 80 * 7.2) / 2, 7.2, 12, &pages);
    auto want = pdf::text_words(text, 66);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(pages, static_cast<int>(std::count(text.begin(), text.end(), '\n') / 66)) << name;
    EXPECT_EQ(got, want) << name;
    // The layout text of each page has the text's lines, blanks aside.
    std::string layout = pdf::run_output("pdftotext -layout '" + pdf_path.string() + "' -");
    auto squeezed_lines = [](const std::string& t) {
      std::vector<std::string> out;
      std::istringstream in(t);
      for (std::string line; std::getline(in, line, '\n');) {
        std::string s;
        for (char c : line) {
          if (c == '\f') { out.push_back("<page>"); continue; }
          if (c == ' ' && (s.empty() || s.back() == ' ')) continue;
          s += c;
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        if (!s.empty()) out.push_back(s);
      }
      return out;
    };
    std::string paged;
    for (std::size_t at = 0, n = 0; at < text.size(); ++n) {
      std::size_t end = text.find('\n', at);
      paged += text.substr(at, end - at) + "\n";
      if (n % 66 == 65) paged += "\f";
      at = end + 1;
    }
    EXPECT_EQ(squeezed_lines(layout), squeezed_lines(paged)) << name;
  }
}

TEST_F(ReportCommandTest, PdfOptionsAreCheckedAndTheFileMustBeWritable) {
  fill_files(dir_, today_);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"report", "locations", "--pdf", "a.pdf", "--raw"},
        {"report", "locations", "--pdf", "a.pdf", "--output", "b"},
        {"report", "locations", "--pdf"}}) {
    auto r = run_talloway(dir_, args);
    EXPECT_EQ(r.status, 2) << args.back();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.pdf"));
  // - is standard output: the same document as a file gets.
  auto to_stdout = run_talloway(dir_, {"report", "locations", "--pdf", "-"});
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  ASSERT_EQ(run_talloway(dir_, {"report", "locations", "--pdf", "b.pdf"}).status, 0);
  EXPECT_EQ(to_stdout.out.substr(0, 5), "%PDF-");
  EXPECT_EQ(to_stdout.out.size(), file_text(dir_ / "b.pdf").size());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "-"));
  auto r = run_talloway(dir_, {"report", "locations", "--pdf", (dir_ / "no" / "x.pdf").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace talloway::testing
