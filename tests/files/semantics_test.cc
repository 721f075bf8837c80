// The operations' semantics on real files: sequences (the three SETs, NEXT,
// PREVIOUS, SKIP, EOF, BOF), both GETs, ADD/PUT/DELETE with unique and duplicate
// keys, case folding, DUPLICATE, EMPTY, slot reuse, sequences that survive writes,
// and the stored layout of a record.
#include <functional>
#include <sstream>

#include "files_fixture.h"
#include "domain/shared_vars.h"

namespace talloway::testing {
namespace {

// Each test starts from the same six TRANS records, added out of key order so that record number
// and key position differ. The sequence tests drive them through run(), which turns a short script
// into file operations and a line of results to compare. The other tests call the files directly
// and check return codes, pointer() and the record buffers.
class Semantics : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    ASSERT_EQ(TRANS.create(), 0);
    // Records 1..6 in TRN:TRNNDX order: 3(A01 001) 5(A01 001) 1(A01 002) 6(b02 001) 2(B02 003) 4(C03 001)
    ASSERT_EQ(add_trn("A01", "002", "R1"), 1);
    ASSERT_EQ(add_trn("B02", "003", "R2"), 2);
    // Lower case on purpose: it sorts with A01, so records 3 and 5 share a whole key and only
    // their numbers order them.
    ASSERT_EQ(add_trn("a01", "001", "R3"), 3);
    ASSERT_EQ(add_trn("C03", "001", "R1"), 4);
    ASSERT_EQ(add_trn("A01", "001", "R5"), 5);
    ASSERT_EQ(add_trn("b02", "001", "R6"), 6);
  }
  // Runs a script of operations and returns what they gave, one word each:
  // a record number for a successful read, "33" for a failed one, E/B for EOF/BOF true.
  std::string run(const std::string& script) {
    std::istringstream in(script);
    std::string op, out;
    while (in >> op) {
      std::string r;
      if (op == "set") {
        // Positioning operations add no word, so an expected string holds only the results of
        // reads, eof, bof and del.
        TRANS.set(TRN_TRNNDX);
        continue;
      } else if (op.rfind("set:", 0) == 0 || op.rfind("setp:", 0) == 0) {
        // set:MASTNO,DESCNO  or setp:MASTNO,DESCNO,N
        std::string args = op.substr(op.find(':') + 1);
        std::string m = args.substr(0, args.find(','));
        std::string rest = args.substr(args.find(',') + 1);
        TRN.MASTNO = m;
        // For setp:A01,001,5 rest is "001,5" and this keeps "001". Without a second comma find
        // gives npos and the whole rest is taken.
        TRN.DESCNO = rest.substr(0, rest.find(','));
        // The fourth character is ':' in "set:" and 'p' in "setp:", which alone carries a record
        // number.
        if (op[3] == 'p')
          TRANS.set_from_buffer(TRN_TRNNDX, std::stoi(rest.substr(rest.find(',') + 1)));
        else
          TRANS.set_from_buffer(TRN_TRNNDX);
        continue;
      } else if (op == "n" || op == "p") {
        int c = op == "n" ? TRANS.next() : TRANS.previous();
        // The record number is reported only after a 0 return; otherwise the code itself is the
        // word, which six records cannot be mistaken for.
        r = c == 0 ? std::to_string(TRANS.pointer()) : std::to_string(c);
      } else if (op.rfind("skip", 0) == 0) {
        TRANS.skip(std::stoi(op.substr(4)));
        continue;
      } else if (op == "eof") {
        r = TRANS.eof() ? "E" : "-";
      } else if (op == "bof") {
        r = TRANS.bof() ? "B" : "-";
      } else if (op == "del") {
        r = "d" + std::to_string(TRANS.del());
      } else {
        ADD_FAILURE() << "bad op " << op;
      }
      out += (out.empty() ? "" : " ") + r;
    }
    return out;
  }
};

// The cases share one set of records, which is sound because the scripts only read and each begins
// with a set of its own, leaving nothing over from the case before.
TEST_F(Semantics, SequencesFollowTheKeyThenTheRecordNumber) {
  struct {
    const char* script;
    const char* expect;
  } cases[] = {
      {"set n n n n n n n", "3 5 1 6 2 4 33"},
      {"set p p p p p p p", "4 2 6 1 5 3 33"},
      {"set eof bof", "- -"},
      {"set n bof eof", "3 B -"},
      {"set n n n n n n eof", "3 5 1 6 2 4 E"},
      {"set n n p", "3 5 3"},
      {"set n n n p n", "3 5 1 5 1"},
      {"set n n n skip-1 n", "3 5 1 1"},
      {"set skip2 n", "1"},
      {"set skip-2 n", "4"},  // backwards from the end, as PREVIOUS after SET
      {"set skip99 eof p", "E 4"},
      {"set n n n n n n n p", "3 5 1 6 2 4 33 4"},
      {"set p p p p p p p n", "4 2 6 1 5 3 33 3"},
      {"set:B02,001 n n", "6 2"},
      {"set:b02,002 n", "2"},
      {"set:B02,002 p", "6"},
      {"set:A01,001 p bof", "33 B"},
      {"set:ZZZ,999 eof n p", "E 33 4"},
      {"set:B02,003 eof bof n", "- - 2"},
      // The pair form: NEXT reads the first pair not less, PREVIOUS the last not greater.
      {"setp:A01,001,5 n", "5"},
      {"setp:A01,001,5 p", "5"},
      {"setp:A01,001,4 n", "5"},
      {"setp:A01,001,4 p", "3"},
      {"setp:A01,001,6 n", "1"},
      {"setp:A01,001,6 p", "5"},
      {"setp:B02,001,7 n p", "2 6"},
  };
  for (auto& c : cases) EXPECT_EQ(run(c.script), c.expect) << c.script;
}

TEST_F(Semantics, SequencesSurviveWrites) {
  struct {
    const char* what;
    std::function<void()> between;  // runs after reading 3 and 5
    // Has no set, so it carries on from the position the first two reads left at record 5.
    const char* then;
    const char* expect;
  } cases[] = {
      {"delete the current record", [] { ASSERT_EQ(TRANS.del(), 0); }, "n n", "1 6"},
      {"delete the current record, read back", [] { ASSERT_EQ(TRANS.del(), 0); }, "p p", "3 33"},
      {"delete the next record", [] { ASSERT_EQ(TRANS.get(1), 0); ASSERT_EQ(TRANS.del(), 0); }, "n", "6"},
      {"move the current record's key past the rest",
       [] { TRN.MASTNO = "ZZZ"; ASSERT_EQ(TRANS.put(), 0); }, "n n n n n", "1 6 2 4 5"},
      {"move the current record's key before the position",
       [] { TRN.MASTNO = "000"; ASSERT_EQ(TRANS.put(), 0); }, "n p p p", "1 3 5 33"},
      {"add a record just after", [] { add_trn("A01", "001", "NEW"); }, "n n", "7 1"},
      {"add a record just before", [] { add_trn("A01", "000", "NEW"); }, "n p p p p", "1 5 3 7 33"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework has already run SetUp once, and the cases change the records, so the fixture
    // is rebuilt by hand before each one.
    TearDown();
    SetUp();
    ASSERT_EQ(run("set n n"), "3 5");
    c.between();
    // The position is the place where record 5 was read, not the record itself. Moved to ZZZ,
    // record 5 comes up again at the end: 1 6 2 4 5. Moved to 000, it is met going back, after 3.
    EXPECT_EQ(run(c.then), c.expect);
  }
}

TEST_F(Semantics, GetByKeyAndByNumber) {
  TRN.MASTNO = "b02";
  TRN.DESCNO = "003";
  EXPECT_EQ(TRANS.get(TRN_TRNNDX), 0);
  EXPECT_EQ(TRANS.pointer(), 2);
  EXPECT_EQ(TRN.REF.trimmed(), "R2");
  // Folds to R1, which records 1 and 4 both hold.
  TRN.REF = "r1";  // duplicates allowed: the first in record-number order
  EXPECT_EQ(TRANS.get(TRN_REFNDX), 0);
  EXPECT_EQ(TRANS.pointer(), 1);
  TRN.MASTNO = "B02";
  TRN.DESCNO = "002";
  // B02 002 would fall between records 6 and 2; GET wants an equal key and does not settle for the
  // nearest, as a set followed by NEXT does.
  EXPECT_EQ(TRANS.get(TRN_TRNNDX), 35);
  EXPECT_EQ(error_text(), "RECORD NOT FOUND");
  EXPECT_EQ(TRANS.pointer(), 0);
  EXPECT_EQ(TRANS.put(), 33);  // no current record after a failed GET
  // Zero, a negative, one past the last record and a number far beyond the file all fail alike and
  // leave no current record.
  for (std::int32_t n : {0, -1, 7, 1000000}) {
    EXPECT_EQ(TRANS.get(n), 35) << n;
    EXPECT_EQ(TRANS.pointer(), 0);
  }
  EXPECT_EQ(TRANS.get(4), 0);
  EXPECT_EQ(TRN.MASTNO.trimmed(), "C03");
  EXPECT_EQ(TRANS.pointer(), 4);
  EXPECT_EQ(TRANS.del(), 0);
  EXPECT_EQ(TRANS.pointer(), 0);
  EXPECT_EQ(TRANS.del(), 33);
  EXPECT_EQ(TRANS.get(4), 35);  // a deleted record is not there
  EXPECT_EQ(TRANS.record_count(), 5);
  EXPECT_EQ(add_trn("D04", "001", "X"), 4);  // its number is given to the next ADD
  // Number 4 has been used again, so this ADD extends the file past record 6.
  EXPECT_EQ(add_trn("D05", "001", "X"), 7);
}

TEST_F(Semantics, UniqueKeysFoldCaseAndRefuseTakenValues) {
  ASSERT_EQ(PLXAINT.create(), 0);
  auto add = [](const char* m, const char* d) {
    PLXAINT.clear();
    MNT.MASTNO = m;
    MNT.DESCNO = d;
    MNT.DYINTERVL = 30;
    return PLXAINT.add();
  };
  EXPECT_EQ(add("PUMP1", "OIL"), 0);
  EXPECT_EQ(add("PUMP1", "AIR"), 0);
  EXPECT_EQ(add("pump1", "oil"), 40);
  EXPECT_EQ(error_text(), "CREATES DUPLICATE KEY");
  EXPECT_EQ(PLXAINT.record_count(), 2);
  EXPECT_EQ(PLXAINT.pointer(), 2);  // a refused ADD leaves the current record
  // DUPLICATE: the current record does not count against itself.
  MNT.MASTNO = "PUMP1";
  MNT.DESCNO = "oil";
  EXPECT_EQ(PLXAINT.get(MNT_TYPNDX), 0);
  EXPECT_EQ(PLXAINT.pointer(), 1);
  EXPECT_FALSE(PLXAINT.duplicate(MNT_MASTNDX));
  EXPECT_FALSE(PLXAINT.duplicate());
  // Folds to the key of record 2, while record 1 is current, so this time the value belongs to
  // another record.
  MNT.DESCNO = "Air";
  EXPECT_TRUE(PLXAINT.duplicate(MNT_MASTNDX));
  EXPECT_TRUE(PLXAINT.duplicate());
  EXPECT_EQ(PLXAINT.put(), 40);  // and the record stays as it was
  // Reads the record again because the buffer still holds the refused "Air"; only a fresh GET
  // shows what the file kept.
  EXPECT_EQ(PLXAINT.get(1), 0);
  EXPECT_EQ(MNT.DESCNO.trimmed(), "OIL");
  MNT.DESCNO = "GRS";
  MNT.DYINTERVL = 90;
  EXPECT_EQ(PLXAINT.put(), 0);
  MNT.MASTNO = "PUMP1";
  MNT.DESCNO = "oil";
  EXPECT_EQ(PLXAINT.get(MNT_MASTNDX), 35);
  MNT.DESCNO = "grs";
  EXPECT_EQ(PLXAINT.get(MNT_MASTNDX), 0);
  // An interval of 90 shows that the new key leads to the changed record.
  EXPECT_EQ(MNT.DYINTERVL, 90);
  EXPECT_EQ(add("PUMP1", "OIL"), 0);  // the old value is free again
  // Keys allowing duplicates are never duplicate.
  TRN.MASTNO = "A01";
  TRN.DESCNO = "001";
  // Records 3 and 5 both hold A01 001, and the answer is still false.
  EXPECT_FALSE(TRANS.duplicate(TRN_TRNNDX));
  EXPECT_FALSE(TRANS.duplicate());
  // Only a-z fold: other bytes are compared as they are.
  LOCATES.create();
  // The literal is split because a hex escape takes every hex digit after it: unsplit, the b and e
  // of "ber" would join the escape.
  EXPECT_NE(add_loc("\x81" "ber"), 0);
  EXPECT_NE(add_loc("\x9a" "BER"), 0);
  // Refused because only the letters differ in case from the first name; the second was accepted
  // because its leading byte differs.
  EXPECT_EQ(add_loc("\x81" "BER"), 0);
}

TEST_F(Semantics, EmptyClearAndCache) {
  TRANS.cache(TRN_TRNNDX, 0.25);
  EXPECT_EQ(error_code(), 0);
  EXPECT_EQ(run("set n n"), "3 5");
  TRANS.empty();
  EXPECT_EQ(TRANS.record_count(), 0);
  EXPECT_EQ(TRANS.pointer(), 0);
  EXPECT_EQ(run("set eof bof n p"), "E B 33 33");
  EXPECT_EQ(add_trn("A", "1", "x"), 1);  // numbering starts again
  // Closing and reopening makes the count come from the file as stored.
  close_all_files();
  EXPECT_EQ(TRANS.open(), 0);
  EXPECT_EQ(TRANS.record_count(), 1);
  TRN.COST = 12.5;
  TRN.DAT = 70000;
  TRN.REF = "zz";
  TRANS.clear();
  EXPECT_EQ(TRN.COST, 0.0);
  EXPECT_EQ(TRN.DAT, 0);
  EXPECT_TRUE(TRN.REF.blank());
  // A cleared text field is its full width in spaces, not a string of no length.
  EXPECT_EQ(TRN.REF.view(), std::string(15, ' '));
}

TEST_F(Semantics, RecordsAreStoredInTheDeclaredLayout) {
  ASSERT_EQ(PLXAINT.create(), 0);
  PLXAINT.clear();
  MNT.MASTNO = "M1";
  MNT.DESCNO = "D2";
  MNT.NAME = "NAME";
  MNT.MDESC = "DESC";
  MNT.DYINTERVL = -2;
  MNT.LAST = 0x01020304;
  MNT.NEXT = 65381;
  MNT.LASCOST = 1.5;
  MNT.PERIOD = -0.25;
  MNT.COSTODAT = 1e6;
  ASSERT_EQ(PLXAINT.add(), 0);
  // The files must be closed before the raw bytes are read, so that the added record is in them.
  close_all_files();
  auto b = read_bytes("PLXAINT.DAT");
  ASSERT_GE(b.size(), 4096u + 85u);
  // The record's 84 bytes start one byte after offset 4096, hence the size check of 4096 + 85
  // above.
  std::string rec(b.begin() + 4097, b.begin() + 4097 + 84);
  EXPECT_EQ(rec.substr(0, 7), "M1     ");
  EXPECT_EQ(rec.substr(7, 3), "D2 ");
  EXPECT_EQ(rec.substr(10, 20), "NAME" + std::string(16, ' '));
  EXPECT_EQ(rec.substr(30, 20), "DESC" + std::string(16, ' '));
  // -2 in 16 bits is FFFE, stored low byte first.
  EXPECT_EQ(rec.substr(50, 2), std::string("\xfe\xff", 2));
  EXPECT_EQ(rec.substr(52, 4), std::string("\x04\x03\x02\x01", 4));
  // 65381 is hex FF65, filled out to four bytes. The lengths are passed because a string built
  // from a bare literal would stop at its first zero byte.
  EXPECT_EQ(rec.substr(56, 4), std::string("\x65\xff\x00\x00", 4));
  EXPECT_EQ(rec.substr(60, 8), std::string("\x00\x00\x00\x00\x00\x00\xf8\x3f", 8));
  EXPECT_EQ(rec.substr(68, 8), std::string("\x00\x00\x00\x00\x00\x00\xd0\xbf", 8));
  EXPECT_EQ(rec.substr(76, 8), std::string("\x00\x00\x00\x00\x80\x84\x2e\x41", 8));
  // The declarations themselves.
  const FileDecl* decls[] = {&PLXAST_DECL, &PLXAINT_DECL, &TRANS_DECL, &DESCFIL_DECL, &LOCATES_DECL,
                             &HISTORY_DECL};
  // Both arrays go by position with decls, so a file added there needs its entry in each and a
  // higher loop bound.
  int widths[] = {126, 84, 77, 23, 10, 81}, nkeys[] = {2, 2, 2, 1, 1, 3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(decls[i]->record_width, widths[i]);
    EXPECT_EQ(static_cast<int>(decls[i]->keys.size()), nkeys[i]);
    EXPECT_TRUE(decls[i]->create_attribute);
    EXPECT_TRUE(decls[i]->reclaim_attribute);
    // Running offset: each field must begin where the one before it ended, and the last must end
    // at the record width, so no gap or overlap can pass.
    int at = 0;
    for (const FieldDecl& f : decls[i]->fields) {
      EXPECT_EQ(f.offset, at) << decls[i]->name << "." << f.name;
      at += f.width;
    }
    EXPECT_EQ(at, widths[i]);
  }
  EXPECT_EQ(std::string(PLXAST_DECL.fields[4].name), "PURDAT");
  EXPECT_EQ(PLXAST_DECL.fields[4].type, FieldType::DateText);
  EXPECT_EQ(std::string(DESCFIL_DECL.fields[0].name), "DSCDESC");
  EXPECT_FALSE(TRANS_DECL.keys[0].unique);
  EXPECT_TRUE(PLXAST_DECL.keys[1].unique);
}

TEST(SharedVariables, StartUpValues) {
  ACTION = 3;
  LOWDATE = 1;
  MESSAGE = "X";
  // Three variables were given other values first, so the checks on them prove that the reset
  // wrote them.
  reset_shared_variables();
  EXPECT_EQ(ACTION, 0);
  EXPECT_EQ(LOWDATE, 65381);
  EXPECT_TRUE(MESSAGE.blank());
  EXPECT_EQ(PAGENO, 0);
  EXPECT_EQ(LINENO, 0);
  EXPECT_EQ(DUEDATE, 0);
  EXPECT_TRUE(REPLY.blank());
  EXPECT_TRUE(SAVEREF.blank());
}

}  // namespace
}  // namespace talloway::testing
