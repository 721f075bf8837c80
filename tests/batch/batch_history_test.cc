// The maintenance history on the command line (`history`, `report history`), the
// schedules as iCalendar (`calendar`, read back by libical) and the due list's
// look-ahead (`due --days`, `--overdue`, `--json`, read back by nlohmann::json).
#include <libical/ical.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/date.h"
#include "base/picture.h"
#include "batch_fixture.h"
#include "shell/batch_csv.h"
#include "support/seed.h"

namespace talloway::testing {
namespace {

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

const std::int32_t kToday = chrono_day(1990, 3, 10);

// YYYY-MM-DD of a day number, by std::chrono.
std::string iso(std::int32_t day) {
  using namespace std::chrono;
  year_month_day ymd{sys_days{year{1800} / December / 28} + days{day}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}
const std::string kTodayEnv = "TALLOWAY_TODAY=1990-03-10";

struct Done {
  std::string mastno, descno;
  std::int32_t dat;
  std::string ref;
  double cost;
};

// Ten records over three pieces of equipment, added out of order; "a100" is A100 to
// the keys; two records share a date (the later posting lists first).
const Done kDone[] = {
    {"A100", "010", chrono_day(1990, 3, 1), "WO-1", 45.00},  {"B7", "010", chrono_day(1990, 3, 5), "WO-3", 5.00},
    {"A100", "020", chrono_day(1990, 3, 2), "WO-2", 12.50},  {"a100", "010", chrono_day(1990, 2, 1), "WO-0", 40.00},
    {"C3", "005", chrono_day(1989, 12, 31), "WO-X", 0.10},   {"A100", "020", chrono_day(1990, 3, 2), "WO-2B", 0.20},
    {"B7", "020", chrono_day(1990, 1, 15), "WO-4", 100.00},  {"A100", "010", chrono_day(1989, 11, 1), "WO-00", 39.99},
    {"C3", "005", chrono_day(1990, 3, 9), "WO-Y", 1.25},     {"B7", "010", chrono_day(1990, 2, 20), "WO-5", 7.75},
};

std::string upper(std::string s) {
  for (char& c : s) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

class HistoryTest : public BatchTest {
 protected:
  std::filesystem::path fill() {
    auto d = dir("data");
    open_files_in(d);
    for (const Done& h : kDone)
      add_record(History{.mastno = h.mastno, .mname = "Name " + upper(h.mastno), .descno = h.descno,
                         .mdesc = "Desc " + h.descno, .dat = h.dat, .ref = h.ref, .cost = h.cost,
                         .procdat = h.dat + 3});
    close_all_files();
    return d;
  }
  // The references the oracle expects, newest first (equal dates: added later first).
  static std::vector<std::string> expected(const std::string& eqpt, const std::string& desc,
                                           std::int32_t since, std::int32_t until) {
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(std::size(kDone)); ++i) {
      const Done& h = kDone[i];
      if (!eqpt.empty() && upper(h.mastno) != upper(eqpt)) continue;
      if (!desc.empty() && h.descno != desc) continue;
      if (h.dat < since || h.dat > until) continue;
      order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [](int a, int b) {
      return kDone[a].dat != kDone[b].dat ? kDone[a].dat > kDone[b].dat : a > b;
    });
    std::vector<std::string> refs;
    for (int i : order) refs.push_back(kDone[i].ref);
    return refs;
  }
};

// The references of a text listing (the sixth column), without the total line.
std::vector<std::string> listed_refs(const std::string& out) {
  std::vector<std::string> refs;
  for (const std::string& l : lines_of(out)) {
    if (l.rfind("TOTAL COST", 0) == 0) continue;
    refs.push_back(l.substr(10 + 7 + 2 + 20 + 2 + 3 + 2 + 20 + 2, 15));
    while (!refs.back().empty() && refs.back().back() == ' ') refs.back().pop_back();
  }
  return refs;
}

TEST_F(HistoryTest, NewestFirstByEquipmentDescriptionAndDatesWithATotal) {
  auto d = fill();
  const std::int32_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::vector<std::string> args;
    std::string eqpt, desc;
    std::int32_t since, until;
  };
  const Case cases[] = {
      {{}, "", "", lo, hi},
      {{"a100"}, "A100", "", lo, hi},
      {{"A100", "020"}, "A100", "020", lo, hi},
      {{"B7", "--since", "1990-02-01"}, "B7", "", chrono_day(1990, 2, 1), hi},
      {{"--since", "02/01/90", "--until", "1990-03-02"}, "", "", chrono_day(1990, 2, 1), chrono_day(1990, 3, 2)},
      {{"A1"}, "A1", "", lo, hi},  // a prefix is not the equipment
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"history"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_talloway(d, args, {kTodayEnv});
    SCOPED_TRACE(r.out + r.err);
    std::vector<std::string> want = expected(c.eqpt, c.desc, c.since, c.until);
    EXPECT_EQ(r.status, want.empty() ? 1 : 0);
    EXPECT_EQ(listed_refs(r.out), want);
    MoneyTotal total;
    for (const Done& h : kDone)
      if (std::find(want.begin(), want.end(), h.ref) != want.end()) total.add(h.cost);
    EXPECT_EQ(lines_of(r.out).back(), "TOTAL COST  " + format_money(total.value(), 15) + "  (" +
                                           std::to_string(want.size()) +
                                           (want.size() == 1 ? " record)" : " records)"));
  }
  // One line in full: every field where the listing puts it.
  auto r = run_talloway(d, {"history", "C3", "--since", "1990-01-01"}, {kTodayEnv});
  EXPECT_EQ(lines_of(r.out).front(),
            " 3/09/90  C3       Name C3               005  Desc 005              WO-Y                  1.25    3/12/90");
  // CSV: the export's columns, read back by the CSV reader.
  r = run_talloway(d, {"history", "B7", "--csv"}, {kTodayEnv});
  ASSERT_EQ(r.status, 0) << r.err;
  CsvReader csv(r.out);
  std::vector<std::string> row;
  ASSERT_TRUE(csv.next(row));
  EXPECT_EQ(row, (std::vector<std::string>{"MASTNO", "MNAME", "DESCNO", "MDESC", "DAT", "REF", "COST", "PROCDAT"}));
  std::vector<std::string> refs;
  while (csv.next(row)) {
    ASSERT_EQ(row.size(), 8u);
    refs.push_back(row[5]);
    if (row[5] == "WO-3") {
      EXPECT_EQ(row, (std::vector<std::string>{"B7", "Name B7", "010", "Desc 010", "1990-03-05", "WO-3", "5.00",
                                               "1990-03-08"}));
    }
  }
  EXPECT_EQ(refs, expected("B7", "", lo, hi));
}

TEST_F(HistoryTest, BadArgumentsEndWithStatusTwo) {
  auto d = fill();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"history", "TOOLONGNO"}, {"history", "A100", "0100"},
        {"history", "--since", "1990-02-30"}, {"history", "--until"}, {"history", "A", "B", "C"},
        {"history", "--json"}, {"calendar", "--until", "soon"}, {"calendar", "a.ics", "b.ics"},
        {"due", "--days", "-1"}, {"due", "--days", "3", "--overdue"}, {"due", "--csv", "--json"},
        {"due", "--days", "99999"}}) {
    auto r = run_talloway(d, args, {kTodayEnv});
    EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
}

TEST_F(HistoryTest, ReportGroupsByEquipmentWithTotalsOnFullPages) {
  auto d = dir("data");
  open_files_in(d);
  // Sixty records over three pieces of equipment: enough for a second page.
  double want_total = 0, group[3] = {};
  for (int i = 0; i < 60; ++i) {
    double cost = 1.25 * (i + 1);
    add_record(History{.mastno = "EQ" + std::to_string(i % 3), .mname = "Machine", .descno = "001",
                       .mdesc = "Oil", .dat = kToday - i, .ref = "R" + std::to_string(i), .cost = cost,
                       .procdat = kToday});
    want_total += cost;
    group[i % 3] += cost;
  }
  close_all_files();
  auto r = run_talloway(d, {"report", "history", "--raw"}, {kTodayEnv});
  ASSERT_EQ(r.status, 0) << r.err;
  // Pages of 66 lines (line feeds), no form feed.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n') % 66, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\f'), 0);
  EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n'), 2 * 66);
  auto at = r.out.find("* * *  MAINTENANCE HISTORY  * * *");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(r.out.substr(at + 33 + 14, 8), " 3/10/90");  // the heading date at column 71
  // Each group: its heading, its twenty lines in date order, its total.
  for (int g = 0; g < 3; ++g) {
    std::string head = "\rEQ" + std::to_string(g) + "       Machine";
    EXPECT_NE(r.out.find(head), std::string::npos) << g;
    std::string total = "* * *  ITEM TOTAL" + std::string(8, ' ') + format_money(group[g], 15);
    EXPECT_NE(r.out.find(total), std::string::npos) << total;
  }
  EXPECT_NE(r.out.find("* * *  TOTAL COST" + std::string(7, ' ') + format_money(want_total, 16)),
            std::string::npos);
  EXPECT_NE(r.out.find("\r  001  Oil" + std::string(17, ' ') + "   3/10/90  R0" + std::string(13, ' ') + " " +
                       format_money(1.25, 12) + "   3/10/90  \r\n"),
            std::string::npos);
}

// --- calendar, read back by libical ---

struct ParsedEvent {
  std::string uid, summary, description, location;
  std::string start;   // YYYYMMDD
  bool all_day = false;
  int interval = 0;
  std::string until;   // YYYYMMDD, or empty
};

std::string ymd(icaltimetype t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
  return buf;
}

std::vector<ParsedEvent> parse_calendar(const std::string& text) {
  std::vector<ParsedEvent> out;
  icalcomponent* cal = icalparser_parse_string(text.c_str());
  EXPECT_NE(cal, nullptr);
  if (!cal) return out;
  EXPECT_EQ(icalcomponent_isa(cal), ICAL_VCALENDAR_COMPONENT);
  EXPECT_EQ(icalcomponent_count_errors(cal), 0);
  for (icalcomponent* ev = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); ev;
       ev = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
    ParsedEvent e;
    e.uid = icalcomponent_get_uid(ev) ? icalcomponent_get_uid(ev) : "";
    e.summary = icalcomponent_get_summary(ev) ? icalcomponent_get_summary(ev) : "";
    e.description = icalcomponent_get_description(ev) ? icalcomponent_get_description(ev) : "";
    e.location = icalcomponent_get_location(ev) ? icalcomponent_get_location(ev) : "";
    icaltimetype start = icalcomponent_get_dtstart(ev);
    e.start = ymd(start);
    e.all_day = start.is_date;
    icaltimetype end = icalcomponent_get_dtend(ev);
    EXPECT_TRUE(end.is_date);
    EXPECT_EQ(icaltime_compare(icaltime_add(start, icaldurationtype_from_int(24 * 3600)), end), 0);
    if (icalproperty* rr = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY)) {
      icalrecurrencetype rule = icalproperty_get_rrule(rr);
      EXPECT_EQ(rule.freq, ICAL_DAILY_RECURRENCE);
      e.interval = rule.interval;
      if (!icaltime_is_null_time(rule.until)) e.until = ymd(rule.until);
    }
    EXPECT_NE(icalcomponent_get_first_property(ev, ICAL_DTSTAMP_PROPERTY), nullptr);
    out.push_back(e);
  }
  icalcomponent_free(cal);
  return out;
}

TEST_F(HistoryTest, CalendarIsICalendarThatLibicalReadsBack) {
  auto d = dir("data");
  open_files_in(d);
  // A long name and description of box characters (three UTF-8 octets each), so the
  // SUMMARY needs folding; text that needs escaping; a schedule without a next date;
  // one whose equipment is not in PLXAST.
  add_record(Equipment{.mastno = "A100", .location = "Shop; A", .name = "Lathe"});
  add_record(Schedule{.mastno = "A100", .descno = "010", .name = "Lathe", .mdesc = "Oil change",
                      .interval = 90, .last = chrono_day(1990, 1, 1), .next = chrono_day(1990, 4, 1), .lascost = 45});
  add_record(Schedule{.mastno = "a-1 x", .descno = "2", .name = std::string(20, '\xCD'),
                      .mdesc = "Belts, \\check\\" + std::string(6, '\xBA'), .interval = 7,
                      .next = chrono_day(1990, 3, 12), .lascost = -0.5});
  add_record(Schedule{.mastno = "B7", .descno = "010", .name = "Pump", .mdesc = "Never", .interval = 30});
  close_all_files();

  auto r = run_talloway(d, {"calendar"}, {kTodayEnv});
  ASSERT_EQ(r.status, 0) << r.err;
  // Every line ends CRLF and holds at most 75 octets; a continuation line starts
  // with a blank and no UTF-8 character is cut by a fold.
  std::size_t pos = 0;
  bool folded = false;
  while (pos < r.out.size()) {
    std::size_t end = r.out.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "a line without CRLF";
    std::string line = r.out.substr(pos, end - pos);
    EXPECT_LE(line.size(), 75u) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    if (!line.empty() && line[0] == ' ') {
      folded = true;
      EXPECT_NE(static_cast<unsigned char>(line[1]) & 0xC0, 0x80) << "a fold inside a character";
    }
    pos = end + 2;
  }
  EXPECT_TRUE(folded);

  std::vector<ParsedEvent> ev = parse_calendar(r.out);
  ASSERT_EQ(ev.size(), 2u);  // B7 has no next date
  EXPECT_EQ(ev[0].uid, "A%2D1%20X-2@talloway.maintenance");
  auto times = [](const char* s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // U+2550 and U+2551 are code page 437's 0xCD and 0xBA.
  EXPECT_EQ(ev[0].summary, "a-1 x " + times("\u2550", 20) + ": Belts, \\check\\" + times("\u2551", 6));
  EXPECT_EQ(ev[0].start, "19900312");
  EXPECT_EQ(ev[0].interval, 7);
  EXPECT_EQ(ev[0].description, "Last date: never\nLast cost: -0.50\nLocation: none");
  EXPECT_EQ(ev[1].uid, "A100-010@talloway.maintenance");
  EXPECT_EQ(ev[1].summary, "A100 Lathe: Oil change");
  EXPECT_TRUE(ev[1].all_day);
  EXPECT_EQ(ev[1].start, "19900401");
  EXPECT_EQ(ev[1].interval, 90);
  EXPECT_EQ(ev[1].until, "");
  EXPECT_EQ(ev[1].description, "Last date: 1990-01-01\nLast cost: 45.00\nLocation: Shop; A");
  EXPECT_EQ(ev[1].location, "Shop; A");
  // libical expands the rule: every 90 days from the next date.
  {
    icalrecurrencetype rule = icalrecurrencetype_from_string("FREQ=DAILY;INTERVAL=90");
    icaltimetype start = icaltime_from_string("19900401");
    icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
    icalrecur_iterator_next(it);
    EXPECT_EQ(ymd(icalrecur_iterator_next(it)), "19900630");
    icalrecur_iterator_free(it);
  }

  // Into a file with --until: written whole under a temporary name and renamed; the
  // same UIDs, a schedule next due after DATE left out, the repetition ending there.
  auto out = d / "cal" / "shop.ics";
  std::filesystem::create_directories(out.parent_path());
  r = run_talloway(d, {"calendar", out.string(), "--until", "1990-03-31"}, {kTodayEnv});
  ASSERT_EQ(r.status, 0) << r.err;
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(out.parent_path())) ++files, (void)e;
  EXPECT_EQ(files, 1);
  std::vector<ParsedEvent> again = parse_calendar(file_text(out));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].uid, ev[0].uid);
  EXPECT_EQ(again[0].until, "19900331");
  // A file that cannot be written is an error, and nothing is left behind.
  r = run_talloway(d, {"calendar", (d / "no" / "such" / "dir.ics").string()}, {kTodayEnv});
  EXPECT_EQ(r.status, 2);
}

// --- due --days, --overdue, --json ---

TEST_F(HistoryTest, DueLooksAheadListsOverdueAndWritesJson) {
  auto d = dir("data");
  open_files_in(d);
  struct S { const char* no; int next_in; };  // next date, days from today
  for (S s : {S{"LATE", -3}, S{"TODAY", 0}, S{"SOON", 7}, S{"LATER", 8}}) {
    add_record(Schedule{.mastno = s.no, .descno = "001", .name = "Name \"q\"", .mdesc = "D\\1",
                        .interval = 10, .last = kToday + s.next_in - 10, .next = kToday + s.next_in,
                        .lascost = 2.5});
  }
  close_all_files();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;  // equipment numbers, in equipment order
  };
  const Case cases[] = {
      {{"--days", "7"}, {"LATE", "SOON", "TODAY"}},
      {{"--days", "0"}, {"LATE", "TODAY"}},
      {{"--days", "8"}, {"LATE", "LATER", "SOON", "TODAY"}},
      {{"--overdue"}, {"LATE"}},
      {{}, {"LATE", "TODAY"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"due", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_talloway(d, args, {kTodayEnv});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_TRUE(j.is_array());
    std::vector<std::string> got;
    for (const auto& o : j) {
      got.push_back(o.at("mastno").get<std::string>());
      EXPECT_EQ(o.at("descno"), "001");
      EXPECT_EQ(o.at("name"), "Name \"q\"");
      EXPECT_EQ(o.at("description"), "D\\1");
      EXPECT_EQ(o.at("interval"), 10);
      EXPECT_EQ(o.at("last_cost"), 2.5);
      const std::int64_t left = o.at("days_left");
      EXPECT_EQ(o.at("next"), iso(static_cast<std::int32_t>(kToday + left)));
      EXPECT_EQ(o.at("last"), iso(static_cast<std::int32_t>(kToday + left - 10)));
      if (got.back() == "LATE") {
        EXPECT_EQ(left, -3);
      }
    }
    EXPECT_EQ(got, c.want);
    // The same selection in the other forms, and the exit status from -q.
    args.erase(args.begin() + 1);
    auto text = run_talloway(d, args, {kTodayEnv});
    EXPECT_EQ(lines_of(text.out).size(), c.want.size() + 1);
    args.push_back("-q");
    auto quiet = run_talloway(d, args, {kTodayEnv});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
  }
  // Four days earlier nothing is overdue yet: status 1, an empty array.
  auto r = run_talloway(d, {"due", "--overdue", "--json"}, {"TALLOWAY_TODAY=1990-03-06"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::array());
  EXPECT_EQ(run_talloway(d, {"due", "--overdue", "-q"}, {"TALLOWAY_TODAY=1990-03-06"}).status, 1);
}

}  // namespace
}  // namespace talloway::testing
