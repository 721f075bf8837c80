// The PostgreSQL engine against a real server (a fresh database of the throw-away
// cluster that scripts/test.sh starts, support/postgres.h) and against the
// indexed files as the oracle: the same random operations on both, every answer
// compared (codes, record numbers, the record read, EOF and BOF, counts, steps).
// Then what only several users meet: a record changed by someone else, a unique key
// taken by a racing process, and the schema version guard.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fatal.h"
#include "domain/records.h"
#include "files/file_engine.h"
#include "files/indexed_file.h"
#include "files/record_codec.h"
#include "pg/pg_engine.h"
#include "process/procentry.h"
#include "screen/console.h"
#include "screen/headless_console.h"
#include "support/seed.h"
#include "support/postgres.h"

namespace talloway {
namespace {

// The first column of the first row of a statement on the test's database.
std::string sql_value(const std::string& conninfo, const std::string& sql) {
  testing::PgConnection c(conninfo);
  if (sql.rfind("SELECT", 0) != 0) {
    c.query(sql);
    return "";
  }
  return c.scalar(sql);
}

class PgEngineTest : public testing::PgDatabase {
 protected:
  std::string sql(const std::string& statement) { return sql_value(conninfo(), statement); }
  std::unique_ptr<FileEngine> pg_engine() {
    std::string message;
    auto e = make_pg_engine(conninfo(), message);
    EXPECT_TRUE(e) << message;
    return e;
  }
  // The random operations of run_twins on two files, one run per seed.
  void every_operation(unsigned first_seed, unsigned last_seed);
};

// One file kept by both engines, driven alike.
template <typename Rec>
struct Twin {
  Twin(const FileDecl& d, FileEngine& a, FileEngine& b) : decl(d), ours(a.make_file(d, &ra)), theirs(b.make_file(d, &rb)) {}
  const FileDecl& decl;
  Rec ra{}, rb{};
  std::unique_ptr<EngineFile> ours, theirs;

  std::vector<std::uint8_t> bytes(const Rec& r) const {
    std::vector<std::uint8_t> s(decl.record_width);
    encode_record(decl, &r, s.data());
    return s;
  }
  void same_buffers(const std::string& what) const {
    ASSERT_EQ(bytes(ra), bytes(rb)) << what;
  }
};

void fill_schedule(MntRecord& m, std::mt19937& rng) {
  const char* masts[] = {"A1", "a1", "B2", "C3", "\x82t\xe9", "Z9"};
  const char* descs[] = {"001", "002", "003"};
  m.MASTNO = masts[rng() % 6];
  m.DESCNO = descs[rng() % 3];
  m.NAME = std::string("name ") + std::to_string(rng() % 100);
  m.MDESC = "";
  m.DYINTERVL = static_cast<std::int16_t>(rng() % 400) - 10;
  m.LAST = rng() % 4 == 0 ? 0 : static_cast<std::int32_t>(rng() % 110000);
  m.NEXT = rng() % 5 == 0 ? 0 : static_cast<std::int32_t>(rng() % 110000);
  m.LASCOST = (rng() % 100000) / 100.0 + 0.1;
  m.PERIOD = 1.0 / 3.0 * (rng() % 7);
  m.COSTODAT = -0.0;
}

void fill_entry(TrnRecord& t, std::mt19937& rng) {
  const char* masts[] = {"A1", "a1", "B2"};
  t.MASTNO = masts[rng() % 3];
  t.DESCNO = rng() % 2 ? "001" : "002";
  t.MNAME = "m";
  t.MDESC = "d";
  t.DAT = static_cast<std::int32_t>(rng() % 1000);
  t.REF = rng() % 2 ? "R1" : "r1";
  t.COST = (rng() % 1000) / 7.0;
}

// Random operations on both engines; every answer must agree.
template <typename Rec, typename Fill>
void run_twins(const FileDecl& decl, FileEngine& a, FileEngine& b, Fill fill, unsigned seed, int ops) {
  Twin<Rec> t(decl, a, b);
  ASSERT_EQ(t.ours->create(), 0);
  ASSERT_EQ(t.theirs->create(), 0);
  std::mt19937 rng(seed);
  int nkeys = static_cast<int>(decl.keys.size());
  bool in_step = false;
  // New random values, the same in both buffers.
  auto fresh = [&] {
    Rec r{};
    fill(r, rng);
    t.ra = r;
    t.rb = r;
  };
  for (int i = 0; i < ops; ++i) {
    int op = static_cast<int>(rng() % 20);
    std::string what = "op " + std::to_string(i) + " kind " + std::to_string(op) + " seed " + std::to_string(seed);
    int key = static_cast<int>(rng() % unsigned(nkeys));
    switch (op) {
      case 0: case 1: case 2: {  // ADD
        fresh();
        ASSERT_EQ(t.ours->add(), t.theirs->add()) << what;
        break;
      }
      case 3: {  // PUT of the current record with new values
        fresh();
        ASSERT_EQ(t.ours->put(), t.theirs->put()) << what;
        break;
      }
      case 4: ASSERT_EQ(t.ours->del(), t.theirs->del()) << what; break;
      case 5: case 6: case 7: case 8:
        ASSERT_EQ(t.ours->next(), t.theirs->next()) << what;
        break;
      case 9: case 10: ASSERT_EQ(t.ours->previous(), t.theirs->previous()) << what; break;
      case 11: t.ours->set(key); t.theirs->set(key); break;
      case 12: {  // SET from a value, with or without a record number
        fresh();
        if (rng() % 2) {
          t.ours->set_from_buffer(key);
          t.theirs->set_from_buffer(key);
        } else {
          std::int32_t n = static_cast<std::int32_t>(rng() % 12);
          t.ours->set_from_buffer(key, n);
          t.theirs->set_from_buffer(key, n);
        }
        break;
      }
      case 13: {
        std::int32_t n = static_cast<std::int32_t>(rng() % 7) - 3;
        t.ours->skip(n);
        t.theirs->skip(n);
        break;
      }
      case 14:
        ASSERT_EQ(t.ours->eof(), t.theirs->eof()) << what;
        ASSERT_EQ(t.ours->bof(), t.theirs->bof()) << what;
        break;
      case 15: {
        fresh();
        ASSERT_EQ(t.ours->get_by_key(key), t.theirs->get_by_key(key)) << what;
        ASSERT_EQ(t.ours->duplicate_any(), t.theirs->duplicate_any()) << what;
        break;
      }
      case 16: {
        std::int32_t n = static_cast<std::int32_t>(rng() % 14);
        ASSERT_EQ(t.ours->get_by_number(n), t.theirs->get_by_number(n)) << what;
        break;
      }
      case 17: ASSERT_EQ(t.ours->duplicate(key), t.theirs->duplicate(key)) << what; break;
      case 18:  // steps
        if (!in_step) {
          a.begin_step();
          b.begin_step();
          in_step = true;
        } else if (rng() % 3 == 0) {
          a.abandon_step();
          b.abandon_step();
          in_step = false;
        } else {
          ASSERT_EQ(a.commit_step(), b.commit_step());
          in_step = false;
        }
        break;
      case 19:
        if (rng() % 8 == 0 && !in_step) {
          t.ours->empty();
          t.theirs->empty();
        }
        break;
    }
    ASSERT_EQ(t.ours->pointer(), t.theirs->pointer()) << what;
    t.same_buffers(what);
    ASSERT_EQ(t.ours->record_count(), t.theirs->record_count()) << what;
  }
  if (in_step) {
    ASSERT_EQ(a.commit_step(), b.commit_step());
  }
  // Both hold the same records, in the same order of every key.
  for (int k = 0; k < nkeys; ++k) {
    t.ours->set(k);
    t.theirs->set(k);
    for (;;) {
      int x = t.ours->next(), y = t.theirs->next();
      ASSERT_EQ(x, y);
      if (x != 0) break;
      ASSERT_EQ(t.ours->pointer(), t.theirs->pointer());
      t.same_buffers("final walk");
    }
  }
}

void PgEngineTest::every_operation(unsigned first_seed, unsigned last_seed) {
  auto ours = make_indexed_engine();
  auto theirs = pg_engine();
  ASSERT_TRUE(theirs);
  for (unsigned seed = first_seed; seed <= last_seed; ++seed) {
    run_twins<MntRecord>(PLXAINT_DECL, *ours, *theirs, fill_schedule, seed, 700);
    run_twins<TrnRecord>(TRANS_DECL, *ours, *theirs, fill_entry, seed + 100, 500);
  }
}

TEST_F(PgEngineTest, EveryOperationAnswersAsTheIndexedFilesDo) { every_operation(1, 6); }

// Where a retry can be offered (the screen), each write outside a step is a
// transaction of its own and a step's statements are kept: the answers stay the same.
TEST_F(PgEngineTest, EveryOperationAnswersAsTheIndexedFilesDoWhereARetryCanBeOffered) {
  set_retry_handler([](const FatalReport&) { return false; });
  every_operation(11, 13);
}

TEST_F(PgEngineTest, TablesAreReadableByOtherTools) {
  auto e = pg_engine();
  ASSERT_TRUE(e);
  MntRecord m{};
  auto f = e->make_file(PLXAINT_DECL, &m);
  ASSERT_EQ(f->create(), 0);
  m.MASTNO = "\x82t\x82";  // code page 437: "été"
  m.DESCNO = "001";
  m.NAME = "pump";
  m.LAST = 4;  // 1 January 1801
  m.NEXT = 0;  // no date
  m.LASCOST = 12.34;
  ASSERT_EQ(f->add(), 0);
  EXPECT_EQ(sql("SELECT mastno || '|' || name || '|' || last::text || '|' || (next IS NULL)::text || '|' || "
                      "lascost::text FROM plxaint"),
            "été|pump|1801-01-01|true|12.34");
  // The key column orders as the file manager does: letters folded, then the number.
  EXPECT_EQ(sql("SELECT encode(key_mastndx, 'escape') FROM plxaint"), "\\202T\\202    001");
  EXPECT_EQ(sql("SELECT version FROM talloway_schema"), "2");
}

TEST_F(PgEngineTest, DeletedRecordNumbersAreReusedLastDeletedFirst) {
  auto e = pg_engine();
  ASSERT_TRUE(e);
  LocRecord l{};
  auto f = e->make_file(LOCATES_DECL, &l);
  ASSERT_EQ(f->create(), 0);
  for (const char* name : {"A", "B", "C", "D"}) {
    l.LOCATE = name;
    ASSERT_EQ(f->add(), 0);
  }
  for (std::int32_t n : {2, 3}) {
    ASSERT_EQ(f->get_by_number(n), 0);
    ASSERT_EQ(f->del(), 0);
  }
  l.LOCATE = "E";
  ASSERT_EQ(f->add(), 0);
  EXPECT_EQ(f->pointer(), 3);
  l.LOCATE = "F";
  ASSERT_EQ(f->add(), 0);
  EXPECT_EQ(f->pointer(), 2);
  l.LOCATE = "G";
  ASSERT_EQ(f->add(), 0);
  EXPECT_EQ(f->pointer(), 5);
}

TEST_F(PgEngineTest, ARecordChangedByAnotherUserIsNotOverwritten) {
  auto first = pg_engine(), second = pg_engine();
  ASSERT_TRUE(first && second);
  DscRecord a{}, b{};
  auto fa = first->make_file(DESCFIL_DECL, &a);
  auto fb = second->make_file(DESCFIL_DECL, &b);
  ASSERT_EQ(fa->create(), 0);
  ASSERT_EQ(fb->open(), 0);
  a.DESCNO = "001";
  a.DSCDESC = "oil";
  ASSERT_EQ(fa->add(), 0);
  ASSERT_EQ(fb->get_by_number(1), 0);
  b.DSCDESC = "grease";
  ASSERT_EQ(fb->put(), 0);
  a.DSCDESC = "filter";
  EXPECT_EQ(fa->put(), kChangedByAnotherUser);
  EXPECT_EQ(fa->del(), kChangedByAnotherUser);
  ASSERT_EQ(fa->get_by_number(1), 0);
  EXPECT_EQ(a.DSCDESC.trimmed(), "grease");
  a.DSCDESC = "filter";
  EXPECT_EQ(fa->put(), 0);  // read again, written
  ASSERT_EQ(fb->del(), kChangedByAnotherUser);
  EXPECT_EQ(fa->del(), 0);
  ASSERT_EQ(fb->get_by_number(1), kRecordNotFound);
}

// The number of a record another user deleted, given to the record they added next:
// a reader still holding the deleted one (its number and version) neither deletes
// nor rewrites the new one, inside a step or not.
TEST_F(PgEngineTest, ARecordDeletedAndItsNumberReusedIsNotTakenForTheOldOne) {
  auto first = pg_engine(), second = pg_engine();
  ASSERT_TRUE(first && second);
  TrnRecord a{}, b{};
  auto fa = first->make_file(TRANS_DECL, &a);
  auto fb = second->make_file(TRANS_DECL, &b);
  ASSERT_EQ(fa->create(), 0);
  ASSERT_EQ(fb->open(), 0);
  for (bool in_step : {false, true}) {
    a.REF = "X";
    ASSERT_EQ(fa->add(), 0);
    const std::int32_t n = fa->pointer();
    ASSERT_EQ(fb->get_by_number(n), 0);
    ASSERT_EQ(fb->del(), 0);
    if (in_step) second->begin_step();
    b.REF = "Y";
    ASSERT_EQ(fb->add(), 0);
    if (in_step) {
      ASSERT_EQ(second->commit_step(), 0);
    }
    ASSERT_EQ(fb->pointer(), n) << "the deleted number is reused";
    a.REF = "X2";
    EXPECT_EQ(fa->put(), kChangedByAnotherUser);
    EXPECT_EQ(fa->del(), kChangedByAnotherUser);
    ASSERT_EQ(fa->get_by_number(n), 0);
    EXPECT_EQ(a.REF.trimmed(), "Y");
    ASSERT_EQ(fa->del(), 0);
  }
}

// Another user empties the file (or makes it anew) and adds records: the numbers
// start again at 1. A reader still holding a record read before (its number and
// version) neither rewrites nor deletes the new record of that number, whether the
// file reuses deleted numbers or not, has a unique key or not, and the new records
// are added inside a step or not.
template <typename Rec, auto Field>
void reader_of_an_emptied_file(FileEngine& first, FileEngine& second, const FileDecl& base) {
  for (bool reclaim : {true, false})
    for (bool remake : {false, true})
      for (bool in_step : {false, true}) {
        SCOPED_TRACE(std::string(base.name) + (reclaim ? " reusing numbers" : " not reusing numbers") +
                     (remake ? ", made anew" : ", emptied") + (in_step ? ", in a step" : ", outside a step"));
        FileDecl decl = base;
        decl.reclaim_attribute = reclaim;
        Rec a{}, b{};
        auto fa = first.make_file(decl, &a);
        auto fb = second.make_file(decl, &b);
        ASSERT_EQ(fa->create(), 0);
        ASSERT_EQ(fb->open(), 0);
        for (const char* value : {"OLD1", "OLD2"}) {
          a.*Field = value;
          ASSERT_EQ(fa->add(), 0);
        }
        ASSERT_EQ(fa->get_by_number(2), 0);  // the reader's record: number 2, as first written
        if (in_step) {  // a record added in the step before: the counter is the step's
          second.begin_step();
          b.*Field = "GONE";
          ASSERT_EQ(fb->add(), 0);
        }
        if (remake) {
          ASSERT_EQ(fb->create(), 0);
        } else {
          fb->empty();
        }
        for (const char* value : {"NEW1", "NEW2"}) {
          b.*Field = value;
          ASSERT_EQ(fb->add(), 0);
        }
        if (in_step) {
          ASSERT_EQ(second.commit_step(), 0);
        }
        ASSERT_EQ(fb->pointer(), 2) << "the numbers start again at 1";
        a.*Field = "LOST";
        EXPECT_EQ(fa->put(), kChangedByAnotherUser);
        EXPECT_EQ(fa->del(), kChangedByAnotherUser);
        ASSERT_EQ(fa->get_by_number(2), 0);
        EXPECT_EQ((a.*Field).trimmed(), "NEW2");
        a.*Field = "READ";
        EXPECT_EQ(fa->put(), 0);  // read again, written
        ASSERT_EQ(fb->get_by_number(1), 0);
        EXPECT_EQ((b.*Field).trimmed(), "NEW1");
      }
}

TEST_F(PgEngineTest, ARecordOfAFileEmptiedOrMadeAnewIsNotTakenForTheOldOne) {
  auto first = pg_engine(), second = pg_engine();
  ASSERT_TRUE(first && second);
  reader_of_an_emptied_file<LocRecord, &LocRecord::LOCATE>(*first, *second, LOCATES_DECL);  // a unique key
  reader_of_an_emptied_file<TrnRecord, &TrnRecord::REF>(*first, *second, TRANS_DECL);       // none
}

TEST_F(PgEngineTest, AUniqueKeyTakenByARacingProcessIsRefusedWithCode40) {
  auto e = pg_engine();
  ASSERT_TRUE(e);
  LocRecord l{};
  auto f = e->make_file(LOCATES_DECL, &l);
  ASSERT_EQ(f->create(), 0);
  e->begin_step();
  l.LOCATE = "SHOP";
  ASSERT_EQ(f->add(), 0);
  pid_t child = fork();
  if (child == 0) {
    std::string message;
    auto other = make_pg_engine(conninfo(), message);
    LocRecord m{};
    auto g = other->make_file(LOCATES_DECL, &m);
    m.LOCATE = "shop";  // the same value, folded
    _exit(g->add());
  }
  // The child waits on the uncommitted value; committing it makes the child's ADD fail.
  EXPECT_TRUE(testing::wait_for_lock_waiters(conninfo(), 1)) << "the racing ADD did not wait for the step";
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the racing ADD did not wait for the step";
  ASSERT_EQ(e->commit_step(), 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kDuplicateKey);
  EXPECT_EQ(f->record_count(), 1);
}

TEST_F(PgEngineTest, AnAbandonedStepLeavesNothingAndARefusedAddDoesNotEndTheStep) {
  auto e = pg_engine();
  ASSERT_TRUE(e);
  LocRecord l{};
  auto f = e->make_file(LOCATES_DECL, &l);
  ASSERT_EQ(f->create(), 0);
  l.LOCATE = "KEEP";
  ASSERT_EQ(f->add(), 0);
  e->begin_step();
  l.LOCATE = "NEW";
  ASSERT_EQ(f->add(), 0);
  l.LOCATE = "keep";
  EXPECT_EQ(f->add(), kDuplicateKey);
  l.LOCATE = "NEWER";
  ASSERT_EQ(f->add(), 0);
  EXPECT_EQ(f->record_count(), 3);
  e->abandon_step();
  EXPECT_EQ(f->record_count(), 1);
  EXPECT_EQ(f->pointer(), 0);
  // A step left open by a program that goes away is undone by the server.
  e->begin_step();
  l.LOCATE = "LOST";
  ASSERT_EQ(f->add(), 0);
  e.reset();
  auto again = pg_engine();
  auto g = again->make_file(LOCATES_DECL, &l);
  ASSERT_EQ(g->open(), 0);
  EXPECT_EQ(g->record_count(), 1);
}

// A database made before files had a generation: the next start brings it to the
// layout of now, and its records are read, rewritten and emptied as before.
TEST_F(PgEngineTest, ADatabaseOfTheFirstLayoutIsBroughtUpToDateAndKeepsItsRecords) {
  {
    auto e = pg_engine();
    ASSERT_TRUE(e);
    LocRecord l{};
    auto f = e->make_file(LOCATES_DECL, &l);
    ASSERT_EQ(f->create(), 0);
    l.LOCATE = "SHOP A";
    ASSERT_EQ(f->add(), 0);
  }
  sql("ALTER TABLE talloway_files DROP COLUMN generation");
  sql("UPDATE talloway_schema SET version = 1");
  auto e = pg_engine();
  ASSERT_TRUE(e);
  EXPECT_EQ(sql("SELECT version FROM talloway_schema"), "2");
  EXPECT_EQ(sql("SELECT generation FROM talloway_files WHERE name = 'LOCATES'"), "0");
  LocRecord l{};
  auto f = e->make_file(LOCATES_DECL, &l);
  ASSERT_EQ(f->open(), 0);
  ASSERT_EQ(f->get_by_number(1), 0);
  EXPECT_EQ(l.LOCATE.trimmed(), "SHOP A");
  l.LOCATE = "SHOP B";
  EXPECT_EQ(f->put(), 0);
  EXPECT_EQ(sql("SELECT locate || ' ' || version FROM locates"), "SHOP B 2");
  f->empty();
  l.LOCATE = "SHOP C";
  ASSERT_EQ(f->add(), 0);
  EXPECT_EQ(f->pointer(), 1);
  EXPECT_EQ(sql("SELECT generation FROM talloway_files WHERE name = 'LOCATES'"), "1");
}

TEST_F(PgEngineTest, ADatabaseOfAnotherSchemaVersionIsRefused) {
  ASSERT_TRUE(pg_engine());
  EXPECT_EQ(sql("UPDATE talloway_schema SET version = 3"), "");
  std::string message;
  EXPECT_FALSE(make_pg_engine(conninfo(), message));
  EXPECT_NE(message.find("newer"), std::string::npos) << message;
  std::string bad;
  EXPECT_FALSE(make_pg_engine("host=/nonexistent-dir dbname=x password=secret-word", bad));
  EXPECT_FALSE(bad.empty());
  EXPECT_EQ(bad.find("secret-word"), std::string::npos) << bad;
}

}  // namespace
}  // namespace talloway

namespace talloway {
namespace {

// The program itself on both engines: an export of the data files imported into the
// database exports the same bytes again, and the due listing and a report print the
// same from either.
class PgRoundTrip : public testing::PgDatabase {};

std::string run_program(const std::string& args) {
  std::string out;
  std::string command = std::string(TALLOWAY_BINARY) + " " + args + " 2>/dev/null";
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(PgRoundTrip, ExportImportBetweenEnginesIsExactAndTheOutputsAgree) {
  namespace fs = std::filesystem;
  fs::create_directories(path("csv"));
  fs::create_directories(path("files"));
  {
    std::ofstream plx(path("csv/PLXAST.csv"), std::ios::binary), mnt(path("csv/PLXAINT.csv"), std::ios::binary),
        loc(path("csv/LOCATES.csv"), std::ios::binary);
    plx << "MASTNO,LOCATION,NAME,SERNO,PURDAT,PURFM,COST,DEPR,OTHER\r\n";
    mnt << "MASTNO,DESCNO,NAME,MDESC,DYINTERVL,LAST,NEXT,LASCOST,PERIOD,COSTODAT\r\n";
    loc << "LOCATE\r\n\"BAY\"\r\n\"Été\"\r\n";
    for (int i = 0; i < 40; ++i) {
      plx << "\"E" << 100 + i << "\",\"" << (i % 2 ? "BAY" : "Été") << "\",\"Pump \"\"" << i << "\"\", été\",\"SN"
          << i << "\",\"10/0" << 1 + i % 9 << "/99\",\"Sup\"," << i << "." << i % 10 << "3,1.00,\"\"\r\n";
      for (int d = 0; d < 3; ++d)
        mnt << "\"E" << 100 + i << "\",\"00" << d << "\",\"Pump\",\"Service, " << d << "\"," << 10 + i
            << ",2021-0" << 1 + i % 9 << "-1" << d << ",," << i << ".10,0.00," << d << ".50\r\n";
    }
  }
  const std::string db = "--db '" + conninfo() + "'";
  const std::string dir = "--data-dir '" + path("files").string() + "'";
  run_program(dir + " import '" + path("csv").string() + "' --create");
  run_program(dir + " export '" + path("out1").string() + "'");
  run_program(db + " import '" + path("out1").string() + "' --create");
  run_program(db + " export '" + path("out2").string() + "'");
  int files = 0;
  for (const auto& e : fs::directory_iterator(path("out1"))) {
    ++files;
    EXPECT_EQ(file_text(e.path()), file_text(path("out2") / e.path().filename())) << e.path().filename();
  }
  EXPECT_EQ(files, static_cast<int>(std::size(ALL_FILES)));
  EXPECT_NE(file_text(path("out1/PLXAINT.csv")).find("Service, 2"), std::string::npos);
  for (const char* command : {"due --date 2021-12-31", "report schedules --date 2021-12-31", "report equipment"}) {
    std::string a = run_program(dir + " " + command), b = run_program(db + " " + command);
    EXPECT_FALSE(a.empty()) << command;
    EXPECT_EQ(a, b) << command;
  }
}

}  // namespace
}  // namespace talloway

namespace talloway {
namespace {

// Two copies of the program processing the same entries at one moment: every entry is
// posted by exactly one of them (its schedule counts it once, the history holds it
// once) and none is left.
class PgPosting : public testing::PgDatabase {};

TEST_F(PgPosting, TwoProcessesPostingAtOnceEachEntryExactlyOnce) {
  std::string message;
  auto engine = make_pg_engine(conninfo(), message);
  ASSERT_TRUE(engine) << message;
  select_file_engine(std::move(engine));
  for (ManagedFile* f : ALL_FILES) ASSERT_EQ(f->create(), 0) << f->decl().name;
  constexpr int kSchedules = 20, kEntriesEach = 15;
  begin_step();
  for (int s = 0; s < kSchedules; ++s) {
    std::string mast = "E" + std::to_string(100 + s);
    testing::add_record(testing::Schedule{mast, "001", "n", "d", 30, 40000, 40030, 0, 0, 0});
    for (int e = 0; e < kEntriesEach; ++e)
      testing::add_record(testing::Entry{mast, "m", "001", "d", 40000 + e, "R", 1.0});
  }
  ASSERT_EQ(commit_step(), 0);
  // The children make their own connections: none is shared across the fork.
  select_file_engine(make_indexed_engine());
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    pid_t pid = fork();
    if (pid == 0) {
      std::string why;
      auto own = make_pg_engine(conninfo(), why);
      if (!own) _exit(3);
      select_file_engine(std::move(own));
      HeadlessConsole console;
      set_console(&console);
      PROCENTRY();
      close_all_files();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_EQ(sql_value(conninfo(), "SELECT count(*) FROM trans"), "0");
  EXPECT_EQ(sql_value(conninfo(), "SELECT count(*) FROM history"), std::to_string(kSchedules * kEntriesEach));
  EXPECT_EQ(sql_value(conninfo(), "SELECT count(*) FROM (SELECT mastno, dat FROM history GROUP BY mastno, dat HAVING count(*) > 1) d"),
            "0");
  // Each schedule took each of its entries' cost once.
  EXPECT_EQ(sql_value(conninfo(), "SELECT count(*) FROM plxaint WHERE costodat <> " + std::to_string(kEntriesEach)), "0");
}

// Two posting steps in each other's way: one holds the history's record counter and
// waits for a schedule, the other holds that schedule and waits for the counter. The
// server breaks the deadlock by refusing one; when that is the counter's lock, the
// ADD answers 90 (the step given up and made again by the poster), not the end of
// the program; the other step goes through.
TEST_F(PgPosting, ADeadlockOverTheHistoryCounterGivesTheStepUp) {
  std::string message;
  auto engine = make_pg_engine(conninfo(), message);
  ASSERT_TRUE(engine) << message;
  select_file_engine(std::move(engine));
  for (ManagedFile* f : ALL_FILES) ASSERT_EQ(f->create(), 0) << f->decl().name;
  testing::add_record(testing::Schedule{"E1", "001", "n", "d", 30, 40000, 40030, 0, 0, 0});
  close_all_files();
  select_file_engine(make_indexed_engine());
  int counter_held[2], schedule_held[2];
  ASSERT_EQ(pipe(counter_held), 0);
  ASSERT_EQ(pipe(schedule_held), 0);
  auto child = [&](bool counter_first) {
    try {
    std::string why;
    auto own = make_pg_engine(conninfo(), why);
    if (!own) _exit(3);
    select_file_engine(std::move(own));
    for (ManagedFile* f : ALL_FILES)
      if (f->open() != 0) _exit(4);
    char c = 1;
    begin_step();
    auto add_history = [] {
      HISTORY.clear();
      HST.MASTNO = "E1";
      return HISTORY.add();
    };
    auto put_schedule = [] {
      MNT.MASTNO = "E1";
      MNT.DESCNO = "001";
      if (PLXAINT.get(MNT_MASTNDX) != 0) return 100;
      MNT.COSTODAT = MNT.COSTODAT + 1;
      return PLXAINT.put();
    };
    int code = 0;
    if (counter_first) {  // the counter, then (once the other holds the schedule) the schedule
      if (add_history() != 0) _exit(5);
      if (write(counter_held[1], &c, 1) != 1 || read(schedule_held[0], &c, 1) != 1) _exit(6);
      // The other waits for the counter first, so it is the one refused.
      if (!testing::wait_for_lock_waiters(conninfo(), 1)) _exit(10);
      code = put_schedule();
    } else {
      if (read(counter_held[0], &c, 1) != 1) _exit(6);
      if (put_schedule() != 0) _exit(7);
      if (write(schedule_held[1], &c, 1) != 1) _exit(6);
      code = add_history();
    }
    if (code == 0 && commit_step() != 0) _exit(8);
    if (code != 0) abandon_step();
    close_all_files();
    _exit(code);
    } catch (...) {  // the fatal path (which throws in the tests): the program would end
      _exit(9);
    }
  };
  pid_t first = fork();
  if (first == 0) child(true);
  pid_t second = fork();
  if (second == 0) child(false);
  int s1 = 0, s2 = 0;
  ASSERT_EQ(waitpid(first, &s1, 0), first);
  ASSERT_EQ(waitpid(second, &s2, 0), second);
  ASSERT_TRUE(WIFEXITED(s1) && WIFEXITED(s2)) << s1 << " " << s2;
  EXPECT_EQ(WEXITSTATUS(s1), 0);
  EXPECT_EQ(WEXITSTATUS(s2), kChangedByAnotherUser);
  EXPECT_EQ(sql_value(conninfo(), "SELECT count(*) FROM history"), "1");
  EXPECT_EQ(sql_value(conninfo(), "SELECT costodat FROM plxaint"), "1");
}

}  // namespace
}  // namespace talloway
