// `talloway export` and `talloway import`: the CSV form of every field type, the
// round trip of all five files, each kind of bad row refused with its file and
// line (and nothing imported), --dry-run, and the temporary names of export.
#include <chrono>

#include "batch_fixture.h"
#include "base/date.h"
#include "base/fault_env.h"
#include "shell/batch_csv.h"
#include "shell/batch_fields.h"
#include "support/seed.h"

namespace talloway::testing {
namespace {

// Records of all five files with the awkward values: quotes, commas, line breaks,
// letters outside ASCII (code page 437 0x82 is e acute), negative and inexact
// money, no dates, purchase dates as typed.
void fill_awkward_files(const std::filesystem::path& d) {
  open_files_in(d);
  // The members are given in order of declaration. In "Caf\x82 machine" the blank ends the hex
  // escape, which would otherwise take in any hex digits that followed.
  add_record(Equipment{"PX-1", "Shop, \"A\"", "Caf\x82 machine", "SN;42", " 3/15/89", "  leading blanks",
                       1234.5, -10.25, ""});
  // 0.1 + 0.2 is 0.30000000000000004 as a double, so writing 0.30 would read back as a different
  // number.
  add_record(Equipment{.mastno = "px-2", .purdat = "  /  /  ", .cost = 0.1 + 0.2});  // not two decimals exactly
  // Doubles near 1e15 lie 0.125 apart, so 1e15 + 0.125 is held exactly and two decimals are still
  // enough to find it again. LAST and NEXT are 9999 days apart, the longest interval import takes.
  add_record(Schedule{.mastno = "PX-1", .descno = "010", .name = "Caf\x82 machine", .interval = 9999,
                      .last = chrono_day(1999, 12, 31), .next = chrono_day(1999, 12, 31) + 9999,
                      .lascost = 45, .period = 3.75, .costodat = 1e15 + 0.125});
  for (int i = 0; i < 2; ++i)  // two equal entries: both kept
    add_record(Entry{.mastno = "PX-1", .descno = "010", .dat = kFirstDayNumber, .ref = "R,1", .cost = -0.01});
  add_record(Description{.descno = "010", .text = "Oil \"change\""});
  add_record(Location{.locate = "Shop, \"A\""});
  // Work done on the last day there is, processed on the first.
  add_record(History{.mastno = "PX-1", .mname = "Caf\x82 machine", .descno = "010",
                     .mdesc = "Oil \"change\"", .dat = kLastDayNumber, .ref = "R,1",
                     .cost = 0.1 + 0.2, .procdat = kFirstDayNumber});
  // Callers run the program on d next, so the files are not left open in this process.
  close_all_files();
}

// The tests write records or CSV text into directories of their own, run a command, and compare
// its status, its messages and either the CSV bytes or the records read back. To read records they
// open the data files in this process, and they close them again before another run on the same
// directory.
class CsvTest : public BatchTest {};

TEST_F(CsvTest, ExportWritesRfc4180WithTheFieldForms) {
  auto data = dir("data"), out = dir("csv");
  fill_awkward_files(data);
  auto r = run_talloway(data, {"export", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Text is quoted even when empty, with inner quotes doubled; numbers stand bare. Byte 0x82
  // becomes the two UTF-8 bytes C3 A9. Leading blanks stay and trailing ones go, so "  /  /  "
  // comes out as "  /  /". Money has two decimals, 1234.5 as 1234.50, unless that would lose
  // something, as with 0.1 + 0.2.
  EXPECT_EQ(file_text(out / "PLXAST.csv"),
            "MASTNO,LOCATION,NAME,SERNO,PURDAT,PURFM,COST,DEPR,OTHER\r\n"
            "\"PX-1\",\"Shop, \"\"A\"\"\",\"Caf\xC3\xA9 machine\",\"SN;42\",\" 3/15/89\","
            "\"  leading blanks\",1234.50,-10.25,\"\"\r\n"
            "\"px-2\",\"\",\"\",\"\",\"  /  /\",\"\",0.30000000000000004,0.00,\"\"\r\n");
  // COSTODAT was stored as 1000000000000000.125 and is written with two decimals: .12 lies nearer
  // to .125 than to 0, the neighbouring double, so it reads back as the same value. Dates stand
  // bare in ISO form, unlike PURDAT, which is text and quoted.
  EXPECT_EQ(file_text(out / "PLXAINT.csv"),
            "MASTNO,DESCNO,NAME,MDESC,DYINTERVL,LAST,NEXT,LASCOST,PERIOD,COSTODAT\r\n"
            "\"PX-1\",\"010\",\"Caf\xC3\xA9 machine\",\"\",9999,1999-12-31,2027-05-17,45.00,3.75,"
            "1000000000000000.12\r\n");
  EXPECT_EQ(file_text(out / "TRANS.csv"),
            "MASTNO,MNAME,DESCNO,MDESC,DAT,REF,COST\r\n"
            "\"PX-1\",\"\",\"010\",\"\",1801-01-01,\"R,1\",-0.01\r\n"
            "\"PX-1\",\"\",\"010\",\"\",1801-01-01,\"R,1\",-0.01\r\n");
  EXPECT_EQ(file_text(out / "LOCATES.csv"), "LOCATE\r\n\"Shop, \"\"A\"\"\"\r\n");
  // DAT and PROCDAT hold the two ends of the date range, 2099-12-31 and 1801-01-01. Processing
  // before the work was done makes no sense, but export writes what is stored without judging it.
  EXPECT_EQ(file_text(out / "HISTORY.csv"),
            "MASTNO,MNAME,DESCNO,MDESC,DAT,REF,COST,PROCDAT\r\n"
            "\"PX-1\",\"Caf\xC3\xA9 machine\",\"010\",\"Oil \"\"change\"\"\",2099-12-31,\"R,1\","
            "0.30000000000000004,1801-01-01\r\n");
  // No temporary file is left behind.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(out)) {
    ++files;
    EXPECT_EQ(e.path().extension(), ".csv") << e.path();
  }
  // The five files compared above and DESCFIL.csv, whose text is not compared here but is covered
  // by the round trip test.
  EXPECT_EQ(files, 6);
}

// Export into directories it makes: the directory and the parent of each one made are
// synced (three syncs for csv/a/b where csv was there), and a sync that fails fails
// the command, naming the directory, rather than a success being reported.
TEST_F(CsvTest, ExportSyncsTheDirectoriesItMadeAndFailsWhenASyncFails) {
  auto data = dir("data"), csv = dir("csv");
  open_files_in(data);
  add_record(Location{.locate = "Annex"});
  close_all_files();
  const std::filesystem::path made = csv / "a" / "b";
  // In the order the syncs are expected, deepest first: entry nth - 1 is the directory whose sync
  // fails in round nth.
  const std::filesystem::path synced[] = {made, csv / "a", csv};
  // Rounds 1 to 3 fail one of the three syncs. Round 4 would fail a fourth; the command must
  // succeed there, which shows that no more than three are made.
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE("sync " + std::to_string(nth) + " fails");
    // Every round has to make a and b anew. If they were left from the round before, there would
    // be no new directories to sync and the count would no longer fit.
    std::filesystem::remove_all(csv / "a");
    FaultEnv faults;
    faults.set_scope(csv.string());
    faults.fail_nth(FaultEnv::kDirSync, nth, EIO);
    ScopedEnv scoped(faults);
    ::testing::internal::CaptureStderr();
    // run_batch is called in this process, not through run_talloway, because the faults are set up
    // in this process and a separate program would not meet them.
    const int status = run_batch(data, {"export", made.string()});
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Holds in all four rounds: a failed sync is reported after the CSV has been written, so
    // status 2 does not mean that there are no files.
    EXPECT_EQ(file_text(made / "LOCATES.csv"), "LOCATE\r\n\"Annex\"\r\n");
    if (nth <= 3) {
      EXPECT_EQ(status, 2);
      EXPECT_NE(err.find(synced[nth - 1].string() + ": cannot sync the directory"), std::string::npos) << err;
    } else {
      EXPECT_EQ(status, 0) << err;
    }
  }
}

// Every text field of every file, a text of each length with one byte that needs more
// than itself (a quote, a letter outside ASCII, a NUL, a control byte) at each place,
// before trailing blanks or not: the line maker writes what the general writer writes
// of the field's text.
TEST(CsvFieldTest, EveryTextIsWrittenAsTheGeneralWriterWritesIt) {
  // Goes by the declarations of the files, so a text field added to one of them is covered without
  // a change here.
  for (const BatchFile& bf : BATCH_FILES) {
    for (const FieldDecl& f : bf.file->decl().fields) {
      if (f.type != FieldType::String && f.type != FieldType::DateText) continue;
      // The buffer ends with the field's last byte, and the bytes before it are 'x', so text taken
      // from too low an offset would show up as a difference.
      std::vector<char> buffer(f.buffer_offset + f.width, 'x');
      char* field = buffer.data() + f.buffer_offset;
      // Length 0 is an empty field and length f.width one without trailing blanks. For a field of
      // 7 bytes the lengths 0 to 7 give 1 + 2 + ... + 8 = 36 pairs of length and place, and 180
      // texts with the five odd bytes.
      for (std::size_t length = 0; length <= f.width; ++length) {
        for (std::size_t place = 0; place <= length; ++place) {
          for (char odd : {'"', '\x82', '\0', '\x1f', '\x7f'}) {
            // The field is filled anew each time, since the odd byte of the round before is still
            // in it. With length 3, place 1 and a quote it holds a"c and then blanks.
            for (std::size_t i = 0; i < f.width; ++i) field[i] = i < length ? char('a' + i % 26) : ' ';
            // A place equal to the length would fall behind the text, so nothing is changed there
            // and the plain letters are tried instead.
            if (place < length) field[place] = odd;
            bool quote = false;
            std::string want;
            CsvWriter w(want);
            // field_to_text also sets quote, which w.field needs, so the two calls cannot be
            // joined or swapped. The result in want is the measure for the faster path below.
            const std::string text = field_to_text(f, buffer.data(), quote);
            w.field(text, quote);
            std::string got(csv_field_room(f), '\0');
            // put_csv_field is given no size, so csv_field_room has to cover the longest form a
            // field can take. It returns the place just past its last byte, and got is cut to that
            // length before the comparison.
            got.resize(std::size_t(put_csv_field(got.data(), f, buffer.data()) - got.data()));
            // ASSERT stops at the first difference instead of printing thousands. The odd byte is
            // shown as a number, by way of unsigned char so that 0x82 is 130 and not negative.
            ASSERT_EQ(got, want) << bf.csv_name << " " << f.name << ": " << length << " bytes, byte "
                                 << int(static_cast<unsigned char>(odd)) << " at " << place;
          }
        }
      }
    }
  }
}

TEST_F(CsvTest, ExportThenImportGivesBackEveryRecordFieldForField) {
  auto data = dir("data"), out = dir("csv"), copy = dir("copy");
  fill_awkward_files(data);
  ASSERT_EQ(run_talloway(data, {"export", out.string()}).status, 0);
  // copy starts without data files, so the import needs --create.
  auto r = run_talloway(copy, {"import", out.string(), "--create"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto a = dump_files(data), b = dump_files(copy);
  // Two of equipment, one schedule, two equal entries, and one each of description, location and
  // history make eight. Without this check two empty dumps would count as equal.
  ASSERT_EQ(a.size(), 8u);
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
  // A lookup puts the key into the file's record buffer and calls get with the index; 0 means
  // found, and the buffer then holds the whole record.
  PLX.MASTNO = "P2";
  ASSERT_EQ(PLXAST.get(PLX_MNTNDX), 0);
  // 2001-07-04 is stored in the typed form, month padded with a blank and year in two digits. P1
  // below shows the same blank added to 1/02/99; trimmed() leaves it in place.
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
      {"duplicate key shown as typed", header + "\"É1\",\"L\",\"N\",\"S\",\"\",\"\",1,0,\"\"\r\n" +
                                          "\"É1\",\"M\",\"N\",\"S\",\"\",\"\",1,0,\"\"\r\n",
       "PLXAST.csv line 3: duplicate key PLX_MNTNDX \"É1\" (also on line 2)"},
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
    // The dry run comes first and has to refuse the file with the same message as the real import.
    for (const char* extra : {"--dry-run", ""}) {
      std::vector<std::string> args{"import", in.string(), "--create"};
      // The empty string stands for no option; passing it on would hand the program an empty
      // argument.
      if (*extra) args.push_back(extra);
      auto r = run_talloway(data, args);
      EXPECT_EQ(r.status, 2) << c.name;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ":\n" << r.err;
      EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << c.name;
    }
    open_files_in(data);
    // Several cases have a good row ahead of the bad one, so a count of 0 shows that good rows are
    // not kept either.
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
  // Main from the start and Annex from this run. The dry run before it left no Annex behind, or
  // this import would have met a duplicate.
  EXPECT_EQ(LOCATES.record_count(), 2);
  close_all_files();
}

// A schedule row: MASTNO,DESCNO,NAME,MDESC,DYINTERVL,LAST,NEXT,LASCOST,PERIOD,COSTODAT.
std::string schedule_row(const std::string& no, const std::string& desc, const std::string& interval,
                         const std::string& last, const std::string& next) {
  // no and desc are put between quotes as they are, so they must not hold a quote themselves. The
  // other three go in bare, and an empty one gives an empty field: E1, 001, 30, 2020-01-01 and no
  // next make "E1","001","N","D",30,2020-01-01,,0,0,0.
  return "\"" + no + "\",\"" + desc + "\",\"N\",\"D\"," + interval + "," + last + "," + next + ",0,0,0\r\n";
}
const std::string kScheduleHeader = "MASTNO,DESCNO,NAME,MDESC,DYINTERVL,LAST,NEXT,LASCOST,PERIOD,COSTODAT\r\n";

TEST_F(CsvTest, ImportedRowsHoldTheRulesOfTheFilesAndForms) {
  struct Case {
    const char* name;
    const char* file;
    std::string csv;
    const char* message;
  };
  // 0 and 10000 lie just outside the allowed intervals. 30 days after 2020-01-01 is 2020-01-31, so
  // a NEXT of 2020-02-01 is one day off. A key made up of blanks counts as blank, just like an
  // empty one.
  const Case cases[] = {
      {"interval 0", "PLXAINT.csv", kScheduleHeader + schedule_row("E1", "001", "0", "2020-01-01", ""),
       "PLXAINT.csv line 2: DYINTERVL: 0 is not an interval of 1 to 9999 days"},
      {"interval -5", "PLXAINT.csv", kScheduleHeader + schedule_row("E1", "001", "-5", "2020-01-01", ""),
       "PLXAINT.csv line 2: DYINTERVL: -5 is not an interval of 1 to 9999 days"},
      {"interval 10000", "PLXAINT.csv", kScheduleHeader + schedule_row("E1", "001", "10000", "2020-01-01", ""),
       "PLXAINT.csv line 2: DYINTERVL: 10000 is not an interval of 1 to 9999 days"},
      {"next disagrees", "PLXAINT.csv",
       kScheduleHeader + schedule_row("E1", "001", "30", "2020-01-01", "2020-02-01"),
       "PLXAINT.csv line 2: NEXT: 2020-02-01 is not LAST + DYINTERVL (2020-01-31); --keep-next takes it as given"},
      {"next without last", "PLXAINT.csv", kScheduleHeader + schedule_row("E1", "001", "30", "", "2020-02-01"),
       "PLXAINT.csv line 2: NEXT: 2020-02-01 without a LAST date"},
      {"next after 2099", "PLXAINT.csv", kScheduleHeader + schedule_row("E1", "001", "9999", "2099-01-01", ""),
       "PLXAINT.csv line 2: LAST + DYINTERVL falls after 2099-12-31"},
      {"blank schedule equipment", "PLXAINT.csv", kScheduleHeader + schedule_row("", "001", "30", "2020-01-01", ""),
       "PLXAINT.csv line 2: MASTNO: blank, but it is the record's key"},
      {"blank schedule description", "PLXAINT.csv",
       kScheduleHeader + schedule_row("E1", " ", "30", "2020-01-01", ""),
       "PLXAINT.csv line 2: DESCNO: blank, but it is the record's key"},
      {"blank equipment number", "PLXAST.csv",
       "MASTNO,LOCATION,NAME,SERNO,PURDAT,PURFM,COST,DEPR,OTHER\r\n\"\",\"L\",\"N\",\"\",\"\",\"\",1,0,\"\"\r\n",
       "PLXAST.csv line 2: MASTNO: blank, but it is the record's key"},
      {"blank description number", "DESCFIL.csv", "DSCDESC,DESCNO\r\n\"Oil\",\"\"\r\n",
       "DESCFIL.csv line 2: DESCNO: blank, but it is the record's key"},
      {"blank location", "LOCATES.csv", "LOCATE\r\n\"Shop\"\r\n\"  \"\r\n",
       "LOCATES.csv line 3: LOCATE: blank, but it is the record's key"},
  };
  for (const Case& c : cases) {
    auto data = dir("data"), in = dir("csv");
    put_text(in / c.file, c.csv);
    auto r = run_talloway(data, {"import", in.string(), "--create"});
    EXPECT_EQ(r.status, 2) << c.name << ":\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ":\n" << r.err;
    EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << c.name;
  }

  // An empty NEXT is the last date plus the interval; with no last date it stays
  // empty; a NEXT that disagrees goes in as given with --keep-next.
  auto data = dir("data"), in = dir("csv");
  // E1 and E2 have NEXT worked out, E3 has no LAST to start from, and E4 gives a NEXT that agrees,
  // 7 days after 1 January being the 8th.
  put_text(in / "PLXAINT.csv", kScheduleHeader + schedule_row("E1", "001", "30", "2020-01-01", "") +
                                   schedule_row("E2", "001", "9999", "1999-12-31", "") +
                                   schedule_row("E3", "001", "14", "", "") +
                                   schedule_row("E4", "001", "7", "2020-01-01", "2020-01-08"));
  auto r = run_talloway(data, {"import", in.string(), "--create"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Replaces the file with E5 alone, as E1 to E4 are in the data already. Its NEXT should be
  // 2020-01-31 by the interval; without --keep-next the row would be refused like "next disagrees"
  // above.
  put_text(in / "PLXAINT.csv", kScheduleHeader + schedule_row("E5", "001", "30", "2020-01-01", "2020-03-01"));
  r = run_talloway(data, {"import", in.string(), "--keep-next"});
  ASSERT_EQ(r.status, 0) << r.err;
  open_files_in(data);
  // The index needs both MASTNO and DESCNO. EXPECT is used because ASSERT cannot stand in a
  // function that returns a value; after a failed get the result means nothing.
  auto next_of = [](const char* no) {
    MNT.MASTNO = no;
    MNT.DESCNO = "001";
    EXPECT_EQ(PLXAINT.get(MNT_MASTNDX), 0) << no;
    return MNT.NEXT;
  };
  EXPECT_EQ(next_of("E1"), chrono_day(2020, 1, 31));
  EXPECT_EQ(next_of("E2"), chrono_day(2027, 5, 17));  // 9999 days after 31 December 1999
  // 0 is how a date that is not set is stored.
  EXPECT_EQ(next_of("E3"), 0);
  EXPECT_EQ(next_of("E4"), chrono_day(2020, 1, 8));
  EXPECT_EQ(next_of("E5"), chrono_day(2020, 3, 1));
  close_all_files();
}

TEST_F(CsvTest, ReferencesThatNameNoRecordAreWarnedAboutAfterTheImport) {
  auto data = dir("data"), in = dir("csv");
  open_files_in(data);
  // Empties the record buffer first, so that nothing from an earlier record is added along with
  // the two fields set here.
  PLXAST.clear();
  PLX.MASTNO = "OLD1";
  PLX.LOCATION = "Shop";
  ASSERT_EQ(PLXAST.add(), 0);
  LOCATES.clear();
  LOC.LOCATE = "Shop";
  ASSERT_EQ(LOCATES.add(), 0);
  close_all_files();
  // Equipment at a known location (in another case), at an unknown one and at none;
  // schedules for equipment already there, imported now, and unknown; descriptions
  // imported now and unknown.
  put_text(in / "PLXAST.csv",
           "MASTNO,LOCATION,NAME,SERNO,PURDAT,PURFM,COST,DEPR,OTHER\r\n"
           "\"NEW1\",\"shop\",\"N\",\"\",\"\",\"\",1,0,\"\"\r\n"
           "\"NEW2\",\"Attic\",\"N\",\"\",\"\",\"\",1,0,\"\"\r\n"
           "\"NEW3\",\"\",\"N\",\"\",\"\",\"\",1,0,\"\"\r\n");
  put_text(in / "DESCFIL.csv", "DSCDESC,DESCNO\r\n\"Oil\",\"001\"\r\n");
  put_text(in / "PLXAINT.csv", kScheduleHeader + schedule_row("old1", "001", "30", "2020-01-01", "") +
                                   schedule_row("NEW1", "001", "30", "2020-01-01", "") +
                                   schedule_row("GONE", "002", "30", "2020-01-01", ""));
  // The dry run has to come first: after the real import its rows would be duplicates. It must
  // also find NEW1 and 001 among the rows being read, since they are not in the data files yet.
  for (const char* extra : {"--dry-run", ""}) {
    std::vector<std::string> args{"import", in.string()};
    if (*extra) args.push_back(extra);
    auto r = run_talloway(data, args);
    ASSERT_EQ(r.status, 0) << extra << r.err;
    const char* expected[] = {
        "PLXAST.csv line 3: warning: LOCATION \"Attic\" names no location (not in LOCATES)",
        "PLXAST.csv line 4: warning: LOCATION blank: names no location (not in LOCATES)",
        "PLXAINT.csv line 4: warning: MASTNO \"GONE\" names no equipment (not in PLXAST)",
        "PLXAINT.csv line 4: warning: DESCNO \"002\" names no description (not in DESCFIL)",
        "talloway import: 4 warnings",
    };
    for (const char* w : expected) EXPECT_NE(r.err.find(w), std::string::npos) << extra << w << "\n" << r.err;
    EXPECT_EQ(r.err.find("line 2: warning"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("PLXAINT.csv line 3: warning"), std::string::npos) << r.err;
    // After what was done.
    EXPECT_NE(r.out.find(*extra ? "would be imported" : "records imported"), std::string::npos) << r.out;
  }
  open_files_in(data);
  EXPECT_EQ(PLXAINT.record_count(), 3);  // warnings import all the same
  close_all_files();
}

TEST_F(CsvTest, LineEndsOfCrAloneOverlongLinesAndBlankRowsAreReported) {
  auto data = dir("data"), in = dir("csv");
  put_text(in / "LOCATES.csv", "LOCATE\r\"Shop\"\r\"Yard\"\r");
  auto r = run_talloway(data, {"import", in.string(), "--create"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("LOCATES.csv line 1: its lines end with CR alone; save it with LF or CR LF line ends"),
            std::string::npos) << r.err;
  // The header cannot match either, but a second message about it would hide the real cause.
  EXPECT_EQ(r.err.find("wrong header"), std::string::npos) << r.err;

  // A file that never ends: refused at its first line, without reading on.
  std::filesystem::remove(in / "LOCATES.csv");
  // /dev/zero gives zero bytes without end and never a line break, so a reader that waits for the
  // end of the line would not come back.
  std::filesystem::create_symlink("/dev/zero", in / "PLXAST.csv");
  auto start = std::chrono::steady_clock::now();
  r = run_talloway(data, {"import", in.string(), "--create"});
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("PLXAST.csv line 1: a line longer than any row of the file can be"), std::string::npos)
      << r.err;
  // A loose limit, meant to tell stopping early from reading on, not to measure speed.
  EXPECT_LT(seconds, 10.0);
  // Removes the link only. Left in place, it would be read by the imports below and make them
  // fail.
  std::filesystem::remove(in / "PLXAST.csv");
  // A long line further down names its line.
  put_text(in / "LOCATES.csv", "LOCATE\r\n\"Shop\"\r\n\"" + std::string(5000, 'x') + "\"\r\n");
  // No --create from here on: the data files are there from the refused runs above.
  r = run_talloway(data, {"import", in.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("LOCATES.csv line 3: a line longer than any row"), std::string::npos) << r.err;

  // A blank row in the middle is skipped, and said so.
  put_text(in / "LOCATES.csv", "LOCATE\r\n\"Shop\"\r\n\r\n\"Yard\"\r\n");
  // A blank row is a warning and not an error, so the status stays 0 and both Shop and Yard go in.
  r = run_talloway(data, {"import", in.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("LOCATES.csv line 3: warning: a blank row, skipped"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("talloway import: 1 warning"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("LOCATES.csv: 2 records imported"), std::string::npos) << r.out;
}

TEST_F(CsvTest, ImportOfADirectoryWithoutCsvFilesIsAnError) {
  auto data = dir("data"), in = dir("csv");
  // data holds no data files either, but the message is about the CSV directory, so that is looked
  // at first.
  auto r = run_talloway(data, {"import", in.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("holds none of"), std::string::npos) << r.err;
  r = run_talloway(data, {"import", (in / "missing").string()});
  EXPECT_EQ(r.status, 2);
  // import and export without a DIR are refused; neither falls back on the current directory.
  r = run_talloway(data, {"import"});
  EXPECT_EQ(r.status, 2);
  r = run_talloway(data, {"export"});
  EXPECT_EQ(r.status, 2);
  // The directory is there and would do, which leaves --force as the only reason to refuse.
  r = run_talloway(data, {"export", in.string(), "--force"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown option '--force'"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace talloway::testing
