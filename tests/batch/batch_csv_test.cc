// `talloway export` and `talloway import`: the CSV form of every field type, the
// round trip of all five files, each kind of bad row refused with its file and
// line (and nothing imported), --dry-run, and the temporary names of export.
#include "batch_fixture.h"
#include "base/date.h"
#include "support/seed.h"

namespace talloway::testing {
namespace {

// Records of all five files with the awkward values: quotes, commas, line breaks,
// letters outside ASCII (code page 437 0x82 is e acute), negative and inexact
// money, no dates, purchase dates as typed.
void fill_awkward_files(const std::filesystem::path& d) {
  open_files_in(d);
  add_record(Equipment{"PX-1", "Shop, \"A\"", "Caf\x82 machine", "SN;42", " 3/15/89", "  leading blanks",
                       1234.5, -10.25, ""});
  add_record(Equipment{.mastno = "px-2", .purdat = "  /  /  ", .cost = 0.1 + 0.2});  // not two decimals exactly
  add_record(Schedule{.mastno = "PX-1", .descno = "010", .name = "Caf\x82 machine", .interval = 9999,
                      .last = chrono_day(1999, 12, 31), .next = chrono_day(1999, 12, 31) + 9999,
                      .lascost = 45, .period = 3.75, .costodat = 1e15 + 0.125});
  for (int i = 0; i < 2; ++i)  // two equal entries: both kept
    add_record(Entry{.mastno = "PX-1", .descno = "010", .dat = kFirstDayNumber, .ref = "R,1", .cost = -0.01});
  add_record(Description{.descno = "010", .text = "Oil \"change\""});
  add_record(Location{.locate = "Shop, \"A\""});
  close_all_files();
}

class CsvTest : public BatchTest {};

TEST_F(CsvTest, ExportWritesRfc4180WithTheFieldForms) {
  auto data = dir("data"), out = dir("csv");
  fill_awkward_files(data);
  auto r = run_talloway(data, {"export", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(file_text(out / "PLXAST.csv"),
            "MASTNO,LOCATION,NAME,SERNO,PURDAT,PURFM,COST,DEPR,OTHER\r\n"
            "\"PX-1\",\"Shop, \"\"A\"\"\",\"Caf\xC3\xA9 machine\",\"SN;42\",\" 3/15/89\","
            "\"  leading blanks\",1234.50,-10.25,\"\"\r\n"
            "\"px-2\",\"\",\"\",\"\",\"  /  /\",\"\",0.30000000000000004,0.00,\"\"\r\n");
  EXPECT_EQ(file_text(out / "PLXAINT.csv"),
            "MASTNO,DESCNO,NAME,MDESC,DYINTERVL,LAST,NEXT,LASCOST,PERIOD,COSTODAT\r\n"
            "\"PX-1\",\"010\",\"Caf\xC3\xA9 machine\",\"\",9999,1999-12-31,2027-05-17,45.00,3.75,"
            "1000000000000000.12\r\n");
  EXPECT_EQ(file_text(out / "TRANS.csv"),
            "MASTNO,MNAME,DESCNO,MDESC,DAT,REF,COST\r\n"
            "\"PX-1\",\"\",\"010\",\"\",1801-01-01,\"R,1\",-0.01\r\n"
            "\"PX-1\",\"\",\"010\",\"\",1801-01-01,\"R,1\",-0.01\r\n");
  EXPECT_EQ(file_text(out / "LOCATES.csv"), "LOCATE\r\n\"Shop, \"\"A\"\"\"\r\n");
  // No temporary file is left behind.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(out)) {
    ++files;
    EXPECT_EQ(e.path().extension(), ".csv") << e.path();
  }
  EXPECT_EQ(files, 5);
}

TEST_F(CsvTest, ExportThenImportGivesBackEveryRecordFieldForField) {
  auto data = dir("data"), out = dir("csv"), copy = dir("copy");
  fill_awkward_files(data);
  ASSERT_EQ(run_talloway(data, {"export", out.string()}).status, 0);
  auto r = run_talloway(copy, {"import", out.string(), "--create"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto a = dump_files(data), b = dump_files(copy);
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a, b);
  // The copy exports to the same bytes.
  auto out2 = dir("csv2");
  ASSERT_EQ(run_talloway(copy, {"export", out2.string()}).status, 0);
  for (const char* f : {"PLXAST.csv", "PLXAINT.csv", "TRANS.csv", "DESCFIL.csv", "LOCATES.csv"})
    EXPECT_EQ(file_text(out / f), file_text(out2 / f)) << f;
}

TEST_F(CsvTest, ImportTakesASpreadsheetsEquipmentList) {
  auto data = dir("data"), in = dir("csv");
  // A byte order mark, LF line ends, headers in lower case, unquoted text, a
  // purchase date without its leading blank or in ISO form, a blank last line.
  put_text(in / "PLXAST.csv",
             "\xEF\xBB\xBFmastno,location,name,serno,purdat,purfm,cost,depr,other\n"
             "P1,Main,Lathe,S1,1/02/99,Acme,100,0,\n"
             "P2,Main,Drill,S2,2001-07-04,Acme,25.5,1.25,ok\n"
             "\n");
  auto r = run_talloway(data, {"import", in.string(), "--create"});
  ASSERT_EQ(r.status, 0) << r.err;
  open_files_in(data);
  EXPECT_EQ(PLXAST.record_count(), 2);
  PLX.MASTNO = "P2";
  ASSERT_EQ(PLXAST.get(PLX_MNTNDX), 0);
  EXPECT_EQ(PLX.PURDAT.trimmed(), " 7/04/01");
  EXPECT_EQ(PLX.COST, 25.5);
  EXPECT_EQ(PLX.OTHER.trimmed(), "ok");
  PLX.MASTNO = "P1";
  ASSERT_EQ(PLXAST.get(PLX_MNTNDX), 0);
  EXPECT_EQ(PLX.PURDAT.trimmed(), " 1/02/99");
  close_all_files();
}

TEST_F(CsvTest, EveryKindOfBadRowIsRefusedWithItsLineAndNothingIsImported) {
  const std::string header = "MASTNO,LOCATION,NAME,SERNO,PURDAT,PURFM,COST,DEPR,OTHER\r\n";
  const std::string good = "\"OK1\",\"L\",\"N\",\"S\",\"\",\"\",1.00,0.00,\"\"\r\n";
  struct Case { std::string name, csv, message; };
  const Case cases[] = {
      {"too long", header + good + "\"TOOLONG1\",\"L\",\"N\",\"S\",\"\",\"\",1,0,\"\"\r\n",
       "PLXAST.csv line 3: MASTNO: too long (8 characters, at most 7)"},
      {"bad date", header + good + "\"B\",\"L\",\"N\",\"S\",\"13/01/89\",\"\",1,0,\"\"\r\n",
       "PLXAST.csv line 3: PURDAT: not a calendar date"},
      {"date outside", header + "\"B\",\"L\",\"N\",\"S\",\"1799-12-31\",\"\",1,0,\"\"\r\n",
       "PLXAST.csv line 2: PURDAT: a date outside 1801-2099"},
      {"bad number", header + good + good.substr(0, 0) + "\"C\",\"L\",\"N\",\"S\",\"\",\"\",1.234,5,\"\"\r\n" +
                         "\"D\",\"L\",\"N\",\"S\",\"\",\"\",\"1,234\",0,\"\"\r\n",
       "PLXAST.csv line 4: COST: not a number"},
      {"duplicate key", header + good + "\"x\",\"L\",\"N\",\"S\",\"\",\"\",1,0,\"\"\r\n" +
                            "\"ok1\",\"M\",\"N\",\"S\",\"\",\"\",1,0,\"\"\r\n",
       "PLXAST.csv line 4: duplicate key PLX_MNTNDX \"OK1\" (also on line 2)"},
      {"wrong header", "MASTNO,LOCATION,NAME\r\n" + good,
       "PLXAST.csv line 1: wrong header: expected MASTNO,LOCATION,NAME,SERNO,PURDAT,PURFM,COST,DEPR,OTHER"},
      {"field count", header + "\"E\",\"L\",\"N\"\r\n", "PLXAST.csv line 2: expected 9 fields, found 3"},
      {"line break", header + "\"A\",\"L\",\"N\",\"S\r\nX\",\"\",\"\",1,0,\"\"\r\n" +
                         "\"TOOLONG12\",\"L\",\"N\",\"S\",\"\",\"\",1,0,\"\"\r\n",
       "PLXAST.csv line 2: SERNO: holds a control character"},
      {"line after a line break", header + "\"A\",\"L\",\"N\",\"S\r\nX\",\"\",\"\",1,0,\"\"\r\n" +
                         "\"TOOLONG12\",\"L\",\"N\",\"S\",\"\",\"\",1,0,\"\"\r\n",
       "PLXAST.csv line 4: MASTNO: too long (9 characters, at most 7)"},
      {"bad quote", header + "\"F\"x,\"L\",\"N\",\"S\",\"\",\"\",1,0,\"\"\r\n",
       "PLXAST.csv line 2: text after the closing quote of a field"},
  };
  for (const Case& c : cases) {
    auto data = dir("data"), in = dir("csv");
    put_text(in / "PLXAST.csv", c.csv);
    for (const char* extra : {"--dry-run", ""}) {
      std::vector<std::string> args{"import", in.string(), "--create"};
      if (*extra) args.push_back(extra);
      auto r = run_talloway(data, args);
      EXPECT_EQ(r.status, 2) << c.name;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ":\n" << r.err;
      EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << c.name;
    }
    open_files_in(data);
    EXPECT_EQ(PLXAST.record_count(), 0) << c.name;
    close_all_files();
  }
}

TEST_F(CsvTest, KeysAreCheckedAgainstTheRecordsAlreadyThere) {
  auto data = dir("data"), in = dir("csv");
  open_files_in(data);
  add_record(Location{.locate = "Main"});
  close_all_files();
  put_text(in / "LOCATES.csv", "LOCATE\r\n\"Annex\"\r\n\"MAIN\"\r\n");
  auto r = run_talloway(data, {"import", in.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("LOCATES.csv line 3: duplicate key LOC_LOCNDX \"MAIN\": already in LOCATES"),
            std::string::npos)
      << r.err;
  put_text(in / "LOCATES.csv", "LOCATE\r\n\"Annex\"\r\n");
  r = run_talloway(data, {"import", in.string(), "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  open_files_in(data);
  EXPECT_EQ(LOCATES.record_count(), 1) << "--dry-run writes nothing";
  close_all_files();
  r = run_talloway(data, {"import", in.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  open_files_in(data);
  EXPECT_EQ(LOCATES.record_count(), 2);
  close_all_files();
}

TEST_F(CsvTest, ImportOfADirectoryWithoutCsvFilesIsAnError) {
  auto data = dir("data"), in = dir("csv");
  auto r = run_talloway(data, {"import", in.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("holds none of"), std::string::npos) << r.err;
  r = run_talloway(data, {"import", (in / "missing").string()});
  EXPECT_EQ(r.status, 2);
  r = run_talloway(data, {"import"});
  EXPECT_EQ(r.status, 2);
  r = run_talloway(data, {"export"});
  EXPECT_EQ(r.status, 2);
  r = run_talloway(data, {"export", in.string(), "--force"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown option '--force'"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace talloway::testing
