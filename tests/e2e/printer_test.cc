// Reports printed from their menu items in build/talloway running in tmux, to a
// "|command" printer (each report piped through /bin/sh to cat, appending to a file),
// to one whose command fails, and to the default PRINTER.PRN in the data directory.
// The bytes that arrive are compared with the pages built here from the report
// layouts: carriage returns and line feeds as the report makes them, no form feed,
// 66 lines to a page.
#include <thread>

#include "e2e_fixture.h"

namespace talloway::e2e {
namespace {

#define SEE(text) ASSERT_TRUE(t.wait_for(text)) << "waiting for " << (text) << "\n" << t.plain()
#define GONE(text) ASSERT_TRUE(t.wait_gone(text)) << "waiting for " << (text) << " to go\n" << t.plain()

// The 7-line heading of the location and description listings: the title line, one
// column-heading line with the date at its right, the rule.
std::string heading7(const std::string& title, int title_col, const std::string& columns,
                     int date_col, sys_days today, int rule_col, int rule_len) {
  return "\n\n\n\r" + std::string(Line().at(title_col, title)) + "\n\n\r" +
         std::string(Line().at(1, columns).at(date_col, mdy(today))) + "\n\r" +
         std::string(Line().at(rule_col, std::string(rule_len, '='))) + "\r\n\r";
}

// A listing of one-line detail bands, 56 to a page, ending with a report total of
// 0 lines (a bare CR).
std::string one_line_listing(const std::string& heading, const std::vector<std::string>& details) {
  std::string out = "\r" + heading;
  int used = 0;
  for (const std::string& d : details) {
    if (used + 1 > 56) {
      out += footing(used, 56) + heading;
      used = 0;
    }
    out += d + "\r\n\r";
    ++used;
  }
  return out + "\r" + footing(used, 56);
}

std::string location_listing(sys_days today, int n) {
  std::vector<std::string> rows;
  for (int i = 1; i <= n; ++i) {
    char loc[16];
    std::snprintf(loc, sizeof loc, "LOC %02d", i);
    rows.push_back(Line().field(4, loc, 10));
  }
  return one_line_listing(heading7("* * *  LOCATION LISTING  * * *", 26, "   LOCATIONS", 69, today, 4, 73),
                          rows);
}

struct Desc {
  const char* no;
  const char* text;
};
const Desc kDescs[] = {{"010", "OIL CHANGE"}, {"020", "FILTERS"}, {"100", "OVERHAUL"}};

std::string description_list(sys_days today) {
  std::vector<std::string> rows;
  for (const Desc& d : kDescs) rows.push_back(Line().field(4, d.no, 3).field(16, d.text, 20));
  return one_line_listing(
      heading7("* * *  DESCRIPTION LIST  * * *", 26, "   NO.         DESCRIPTIONS", 72, today, 2, 78), rows);
}

// The schedule listing of one schedule: 8-line heading, a 3-line detail band (the
// third line blank), the total after a blank line, 55 body lines.
std::string schedule_listing(sys_days today, sys_days last, sys_days next) {
  std::string out = "\r\n\n\n\r" +
                    std::string(Line().at(22, "* * *  MAINTENANCE FILE LISTING  * * *").at(72, mdy(today))) +
                    "\n\n\rEQPT#    NAME                  NO.   DESCRIPTION\n\r" +
                    std::string(Line().at(25, "DAYS   LAST-DATE  NEXT-DATE   LAST-COST    COST-TO-DATE")) +
                    "\n\r" + std::string(79, '=') + "\r\n\r";
  out += std::string(Line()
                         .field(1, "PUMP01", 7)
                         .field(10, "WATER PUMP", 20)
                         .field(32, "010", 3)
                         .field(38, "OIL CHANGE", 20)
                         .at(65, money(1234.5, 15))) +
         "\n\r" + std::string(Line().at(25, "  90").at(32, mdy(last)).at(43, mdy(next)).at(55, money(-12.25, 10))) +
         "\r\n\n\r";
  out += "\n\r" + std::string(Line().at(38, "* * *  TOTAL COST").at(64, money(1234.5, 16))) + "\r\n\r";
  return out + footing(3 + 2, 55);
}

class PrinterTest : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    create_files();
    for (int i = 1; i <= kLocations; ++i) {
      char loc[16];
      std::snprintf(loc, sizeof loc, "LOC %02d", i);
      LOCATES.clear();
      LOC.LOCATE = loc;
      ASSERT_EQ(LOCATES.add(), 0);
    }
    for (const Desc& d : kDescs) {
      DESCFIL.clear();
      DSC.DESCNO = d.no;
      DSC.DSCDESC = d.text;
      ASSERT_EQ(DESCFIL.add(), 0);
    }
    PLXAINT.clear();
    MNT.MASTNO = "PUMP01";
    MNT.DESCNO = "010";
    MNT.NAME = "WATER PUMP";
    MNT.MDESC = "OIL CHANGE";
    MNT.DYINTERVL = 90;
    MNT.LAST = day_no(last_);
    MNT.NEXT = day_no(last_ + days{90});
    MNT.LASCOST = -12.25;
    MNT.COSTODAT = 1234.5;
    ASSERT_EQ(PLXAINT.add(), 0);
    close_all_files();
  }

  // Title screen, then the reports menu.
  void to_reports(tmux::TmuxSession& t) {
    SEE("Press ENTER to continue...");
    t.keys("Enter");
    SEE("MAIN MENU");
    t.keys("f Enter");
    SEE("* * *  REPORTS  * * *");
  }
  void leave(tmux::TmuxSession& t) {
    t.keys("Escape");
    GONE("* * *  REPORTS  * * *");
    t.keys("Escape");
    ASSERT_EQ(t.exit_status(), 0) << t.plain();
  }

  static constexpr int kLocations = 60;  // two pages: 56 and 4
  const sys_days today_ = year{1990} / June / 15;
  const sys_days last_ = year{1990} / January / 10;
};

TEST_F(PrinterTest, ReportsPipedToACommandArriveUnconvertedOneCommandPerReport) {
  const fs::path out = root_ / "piped.out";
  {
    tmux::TmuxSession t;
    start(t, "1990-06-15", "|cat >> " + out.string());
    to_reports(t);
    t.keys("l Enter");
    ASSERT_TRUE(wait_line_feeds(out, 2 * 66)) << file_bytes(out);
    t.keys("k Enter");
    ASSERT_TRUE(wait_line_feeds(out, 3 * 66)) << file_bytes(out);
    leave(t);
  }
  const std::string bytes = file_bytes(out);
  EXPECT_EQ(line_feeds(bytes), 3 * 66);
  EXPECT_EQ(bytes.find('\f'), std::string::npos);
  EXPECT_EQ(bytes.substr(0, 5), "\r\n\n\n\r");  // printer reset, then the heading's blank lines
  EXPECT_TRUE(same_bytes(bytes, location_listing(today_, kLocations) + description_list(today_)));
  EXPECT_FALSE(fs::exists(data_ / "PRINTER.PRN"));
}

TEST_F(PrinterTest, WithoutAPrinterSettingReportsAreAppendedToPrinterPrnInTheDataDirectory) {
  const fs::path prn = data_ / "PRINTER.PRN";
  {
    tmux::TmuxSession t;
    start(t, "1990-06-15", "");
    to_reports(t);
    t.keys("j Enter");
    ASSERT_TRUE(wait_line_feeds(prn, 66)) << file_bytes(prn);
    leave(t);
  }
  {
    tmux::TmuxSession t;  // a second run appends
    start(t, "1990-06-15", "");
    to_reports(t);
    t.keys("l Enter");
    ASSERT_TRUE(wait_line_feeds(prn, 3 * 66)) << file_bytes(prn);
    leave(t);
  }
  const std::string bytes = file_bytes(prn);
  EXPECT_EQ(line_feeds(bytes), 3 * 66);
  EXPECT_TRUE(same_bytes(bytes, schedule_listing(today_, last_, last_ + days{90}) + location_listing(today_, kLocations)));
}

// A printer command that fails: the device-error box comes up over the reports menu
// when the report ends; Retry once the command works prints the report exactly once,
// Fail gives that report up and the program goes on. The spool place is empty after.
TEST_F(PrinterTest, AFailingPrinterCommandBringsUpTheBoxAndRetryPrintsTheReportOnce) {
  const fs::path out = root_ / "printed.out", works = root_ / "works", spool = root_ / "spool";
  fs::create_directories(spool);
  const std::string command = "|if [ -e " + works.string() + " ]; then cat >> " + out.string() +
                              "; else cat > /dev/null; exit 1; fi";
  tmux::TmuxSession t;
  t.start("env -u TALLOWAY_PRINTER TALLOWAY_TODAY=1990-06-15 TMPDIR=" + tmux::shell_quote(spool.string()) +
              " TALLOWAY_PRINTER=" + tmux::shell_quote(command) + " " + std::string(TALLOWAY_BINARY),
          data_);
  to_reports(t);
  t.keys("l Enter");
  SEE("Error on Printer");
  SEE("Printer off-line");
  SEE("(R)etry  - After correcting error");
  std::ofstream{works};
  t.keys("r");
  GONE("Error on Printer");
  ASSERT_TRUE(wait_line_feeds(out, 2 * 66)) << file_bytes(out);
  SEE("* * *  REPORTS  * * *");

  fs::remove(works);
  t.keys("k Enter");
  SEE("Error on Printer");
  t.keys("f");
  GONE("Error on Printer");
  SEE("* * *  REPORTS  * * *");
  leave(t);
  EXPECT_TRUE(same_bytes(file_bytes(out), location_listing(today_, kLocations)));
  EXPECT_TRUE(fs::is_empty(spool));
  EXPECT_FALSE(fs::exists(data_ / "PRINTER.PRN"));
}

// The schedule listing of schedules E00001... as the batch import below makes them,
// cut short after `printed` of them: the page is filled and the footing printed,
// and no total line follows.
std::string stopped_schedule_listing(sys_days today, sys_days last, sys_days next, int printed) {
  const std::string heading =
      "\n\n\n\r" + std::string(Line().at(22, "* * *  MAINTENANCE FILE LISTING  * * *").at(72, mdy(today))) +
      "\n\n\rEQPT#    NAME                  NO.   DESCRIPTION\n\r" +
      std::string(Line().at(25, "DAYS   LAST-DATE  NEXT-DATE   LAST-COST    COST-TO-DATE")) + "\n\r" +
      std::string(79, '=') + "\r\n\r";
  std::string out = "\r" + heading;
  int used = 0;
  for (int i = 1; i <= printed; ++i) {
    if (used + 3 > 55) {
      out += footing(used, 55) + heading;
      used = 0;
    }
    char no[16];
    std::snprintf(no, sizeof no, "E%05d", i);
    out += std::string(Line().field(1, no, 7).field(10, "NAME", 20).field(32, "010", 3).field(38, "DESC", 20).at(
               65, money(100.0, 15))) +
           "\n\r" + std::string(Line().at(25, "  30").at(32, mdy(last)).at(43, mdy(next)).at(55, money(10.0, 10))) +
           "\r\n\n\r";
    used += 3;
  }
  return out + footing(used, 55);
}

// Ctrl+Esc while a long report waits on a printer that does not take its output yet:
// the report stops after the band being printed, fills its page, prints the footing,
// and the reports menu is back; the next report starts on a fresh page.
TEST_F(EndToEnd, CtrlEscStopsAReportThatWaitsOnThePrinter) {
  const int kSchedules = std::getenv("TALLOWAY_SANITIZED") ? 12000 : 20000;  // far more than a pipe holds
  const sys_days today = year{1990} / June / 15, last = year{1990} / January / 1, next = last + days{30};
  const fs::path csv = root_ / "csv";
  fs::create_directories(csv);
  {
    std::ofstream f(csv / "PLXAINT.csv");
    f << "MASTNO,DESCNO,NAME,MDESC,DYINTERVL,LAST,NEXT,LASCOST,PERIOD,COSTODAT\n";
    for (int i = 1; i <= kSchedules; ++i) {
      char row[128];
      std::snprintf(row, sizeof row, "E%05d,010,NAME,DESC,30,1990-01-01,1990-01-31,10.00,0.00,100.00\n", i);
      f << row;
    }
  }
  ASSERT_EQ(std::system(("cd " + tmux::shell_quote(data_.string()) + " && " + TALLOWAY_BINARY + " import --create " +
                         tmux::shell_quote(csv.string()) + " >/dev/null")
                            .c_str()),
            0);

  // The printer command reads nothing until the test lets it.
  const fs::path out = root_ / "stopped.out", go = root_ / "go";
  tmux::TmuxSession t;
  start(t, "1990-06-15",
        "|while [ ! -e " + go.string() + " ]; do sleep 0.02; done; cat >> " + out.string());
  SEE("Press ENTER to continue...");
  t.keys("Enter");
  SEE("MAIN MENU");
  t.keys("f Enter");
  SEE("* * *  REPORTS  * * *");
  t.keys("j Enter");
  // The report fills the pipe and waits; Ctrl+Esc typed then reaches the terminal,
  // unread while the program waits on the printer.
  int program = 0;
  ASSERT_TRUE(tmux::eventually([&] {
    program = program ? program : t.pid_of(TALLOWAY_BINARY);
    return program && tmux::kernel_wait(program).find("pipe_write") != std::string::npos;
  }, 30)) << "the report does not wait on the printer: " << program << " " << tmux::kernel_wait(program);
  t.keys("C-Escape");
  ASSERT_TRUE(tmux::eventually([&] { return t.unread_input() > 0; })) << t.unread_input();
  std::ofstream{go};
  ASSERT_TRUE(tmux::eventually([&] {
    std::string b = file_bytes(out);
    return line_feeds(b) > 0 && line_feeds(b) % 66 == 0 && b.size() >= 5 &&
           b.compare(b.size() - 5, 5, "\r\n\n\n\r") == 0;
  })) << line_feeds(file_bytes(out));
  // The menu takes keys again; the location listing (no locations) is one fresh page.
  const long stopped_at = line_feeds(file_bytes(out));
  t.keys("l Enter");
  ASSERT_TRUE(wait_line_feeds(out, stopped_at + 66)) << line_feeds(file_bytes(out));

  t.keys("Escape");
  GONE("* * *  REPORTS  * * *");
  t.keys("Escape");
  ASSERT_EQ(t.exit_status(), 0) << t.plain();

  std::string bytes = file_bytes(out);
  const std::string empty_listing = location_listing(today, 0);
  ASSERT_GT(bytes.size(), empty_listing.size());
  EXPECT_TRUE(same_bytes(bytes.substr(bytes.size() - empty_listing.size()), empty_listing));
  bytes.resize(bytes.size() - empty_listing.size());
  int printed = 0;
  for (std::size_t at = 0; (at = bytes.find("   DESC ", at)) != std::string::npos; ++at) ++printed;
  EXPECT_GT(printed, 0);
  EXPECT_LT(printed, kSchedules);
  EXPECT_EQ(bytes.find("TOTAL COST"), std::string::npos);
  EXPECT_TRUE(same_bytes(bytes, stopped_schedule_listing(today, last, next, printed)));
}

}  // namespace
}  // namespace talloway::e2e
