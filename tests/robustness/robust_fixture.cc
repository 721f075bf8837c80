// The robustness tests' common ground (robust_fixture.h): the watchdog, the fixtures
// of records and the file invariants.
#include "robust_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "base/clock.h"
#include "base/error.h"
#include "domain/records.h"
#include "files/data_file.h"
#include "files/file_engine.h"
#include "files/transaction.h"
#include "reports/printer.h"
#include "support/file_bytes.h"
#include "support/seed.h"

namespace talloway::testing {

// The thread starts from the initializer list, so watch() may already run before this constructor
// returns. The members it reads must therefore be initialised before thread_.
Watchdog::Watchdog() : thread_([this] { watch(); }) {}

// The flag is set under the lock, so watch() cannot miss it between its test and its wait. The
// lock is given up before the join, because watch() has to take m_ again to leave its wait;
// joining with it held would deadlock. A thread still joinable at destruction would end the
// program.
Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> l(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

// A second call simply replaces the seed and the deadline. The thread is not notified: it looks
// about every 200 ms, so a hang is reported at most about that much after the limit.
void Watchdog::arm(unsigned seed, std::chrono::seconds limit) {
  std::lock_guard<std::mutex> l(m_);
  seed_ = seed;
  deadline_ = std::chrono::steady_clock::now() + limit;
  armed_ = true;
}

void Watchdog::disarm() {
  std::lock_guard<std::mutex> l(m_);
  armed_ = false;
}

void Watchdog::watch() {
  std::unique_lock<std::mutex> l(m_);
  while (!stop_) {
    // The wait releases m_, which lets arm(), disarm() and the destructor in. A spurious wake-up
    // does no harm, since the flag and the deadline are tested afresh on each turn.
    cv_.wait_for(l, std::chrono::milliseconds(200));
    if (armed_ && std::chrono::steady_clock::now() > deadline_) {
      std::fprintf(stderr, "robustness: run %u hangs\n", seed_);
      // A thread stuck in a loop cannot be stopped from here, so the whole process ends; the
      // number printed before it tells which run to repeat.
      std::abort();
    }
  }
}

void RobustTest::SetUp() {
  Sandbox::SetUp();
  // A fixed day keeps dates counted from today_ the same on every run.
  today_ = day_number(2024, 3, 5);
  set_today(today_);
  set_printer_destination((dir_ / "PRINTER.OUT").string());
}

// Gives the names in the test directory, subdirectories included but not entered, that are neither
// data files, key files nor the printer's output. The order is whatever the directory iterator
// yields.
std::vector<std::string> RobustTest::strays() const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    std::string n = e.path().filename().string();
    std::string ext = n.size() > 4 ? n.substr(n.size() - 4) : "";
    if (ext == ".DAT" || ext == ".K01" || ext == ".K02" || ext == ".K03" || n == "PRINTER.OUT") continue;
    out.push_back(n);
  }
  return out;
}

namespace {

// The key value of a stored record: text components folded (a-z compare as A-Z), a
// LONG (a date) as its value plus 2^31, most significant byte first, so that the
// bytes' order is the number's order.
std::string stored_key(const FileDecl& d, const KeyDecl& k, const char* stored) {
  std::string v;
  for (int i = 0; i < k.component_count; ++i) {
    const FieldDecl& f = d.fields[k.components[i]];
    if (f.type == FieldType::Long) {
      std::int32_t n;
      // Copied rather than cast, since the field's offset need not be aligned for a 32-bit number.
      std::memcpy(&n, stored + f.offset, sizeof n);
      // The sum is made in 64 bits because it would overflow in 32. For example -1 becomes 7F FF
      // FF FF and 0 becomes 80 00 00 00, so -1 sorts before 0 when the strings are compared.
      auto u = static_cast<std::uint32_t>(static_cast<std::int64_t>(n) + 2147483648LL);
      for (int b = 3; b >= 0; --b) v += static_cast<char>((u >> (8 * b)) & 0xff);
      continue;
    }
    // The full field width is taken, padding included, so that each component starts at the same
    // place in every key.
    std::string t(stored + f.offset, f.width);
    for (char& c : t)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    v += t;
  }
  return v;
}

const Key key_of(ManagedFile& f, int number) { return Key{&f, number}; }

}  // namespace

// Creates the files and fills them with a small, consistent set whose dates are counted back from
// today. The lower-case values (annex, belts, c22) bring case folding into the keys, and c22 has
// no schedule. A failed create() ends the function at once, with the test marked as failed.
void write_fixture(std::int32_t today) {
  for (ManagedFile* f : ALL_FILES) ASSERT_EQ(f->create(), 0) << f->decl().name;
  const char* locs[] = {"SHOP", "YARD", "OFFICE", "annex"};
  for (const char* l : locs) add_record(Location{.locate = l});
  const std::pair<const char*, const char*> descs[] = {
      {"001", "OIL CHANGE"}, {"002", "FILTERS"}, {"003", "INSPECTION"}, {"010", "belts"}};
  for (auto [no, text] : descs) add_record(Description{.descno = no, .text = text});
  struct Eq { const char* no; const char* loc; const char* name; double cost; };
  const Eq eqs[] = {{"A100", "SHOP", "LATHE", 1200.5},   {"A200", "YARD", "LOADER", 45000},
                    {"B7", "OFFICE", "COPIER", 800},      {"C1", "SHOP", "DRILL PRESS", 650.25},
                    {"c22", "annex", "generator", 3000},  {"Z9", "YARD", "TRUCK", 22000}};
  for (const Eq& e : eqs)
    add_record(Equipment{e.no, e.loc, e.name, "SN-" + std::string(e.no), "01/15/20", "SUPPLIER", e.cost, e.cost / 10});
  struct Sc { const char* no; const char* desc; const char* name; const char* text; int interval; int last_ago; };
  const Sc scs[] = {{"A100", "001", "LATHE", "OIL CHANGE", 30, 40},   {"A100", "002", "LATHE", "FILTERS", 90, 10},
                    {"A200", "001", "LOADER", "OIL CHANGE", 60, 70},  {"A200", "003", "LOADER", "INSPECTION", 365, 100},
                    {"B7", "003", "COPIER", "INSPECTION", 180, 0},    {"C1", "010", "DRILL PRESS", "belts", 45, 5},
                    {"Z9", "001", "TRUCK", "OIL CHANGE", 90, 200}};
  // The next date is the last one plus the interval: A100/001, done 40 days ago every 30 days, was
  // due 10 days ago, while A100/002, done 10 days ago every 90, is due in 80.
  for (const Sc& s : scs)
    add_record(Schedule{s.no, s.desc, s.name, s.text, s.interval, today - s.last_ago,
                        today - s.last_ago + s.interval, 25.5, 0, 100});
  struct Tr { const char* no; const char* name; const char* desc; const char* text; int ago; const char* ref; double cost; };
  // Each entry matches a schedule above, and R-1 stands twice, so the reference key has to cope
  // with equal values.
  const Tr trs[] = {{"A100", "LATHE", "001", "OIL CHANGE", 2, "R-1", 30},
                    {"A200", "LOADER", "003", "INSPECTION", 1, "R-2", 150.75},
                    {"A100", "LATHE", "001", "OIL CHANGE", 0, "R-1", 12},
                    {"Z9", "TRUCK", "001", "OIL CHANGE", 3, "W-9", 80}};
  for (const Tr& t : trs) add_record(Entry{t.no, t.name, t.desc, t.text, today - t.ago, t.ref, t.cost});
  close_all_files();
}

// Reads the data file's bytes directly and then holds what the engine returns against them, so an
// error in the engine cannot hide itself. The file should be closed and settled beforehand, as
// check_all_files does it. It returns the live records by number, also after a failure, and leaves
// the file open for the caller.
std::vector<std::pair<std::int32_t, std::string>> check_file(ManagedFile& f, const std::filesystem::path& dir,
                                                              bool duplicates_allowed) {
  const FileDecl& d = f.decl();
  std::vector<std::pair<std::int32_t, std::string>> live;
  std::vector<char> raw = file_bytes(dir / (std::string(d.name) + ".DAT"));
  const std::size_t slot = DataFile::slot_size_of(d);
  // Without this the unsigned subtraction below would wrap round to a huge slot count.
  if (raw.size() < DataFile::kHeaderSize) {
    ADD_FAILURE() << d.name << ".DAT is " << raw.size() << " bytes";
    return live;
  }
  std::size_t slots = (raw.size() - DataFile::kHeaderSize) / slot;
  for (std::size_t n = 1; n <= slots; ++n) {
    // Record numbers start at 1, so record 1 lies directly behind the header. The slot's first
    // byte is its state and the record follows it.
    const char* s = raw.data() + DataFile::kHeaderSize + (n - 1) * slot;
    if (static_cast<std::uint8_t>(s[0]) == DataFile::kLive) {
      live.emplace_back(static_cast<std::int32_t>(n), std::string(s + 1, d.record_width));
    } else {
      EXPECT_EQ(static_cast<std::uint8_t>(s[0]), DataFile::kDeleted) << d.name << " slot " << n;
    }
  }

  int code = f.open();
  if (code == kKeyFileMustBeRebuilt) {
    // A step that was undone at start-up leaves the key files to be rebuilt: the
    // program does the same at start-up.
    code = f.build();
  }
  // A refused duplicate is forgiven here, but the file may still be closed, which is tested
  // separately below.
  if (duplicates_allowed && code == kDuplicateKey) code = 0;
  EXPECT_EQ(code, 0) << d.name << ": " << error_text();
  if (!f.is_open()) return live;
  EXPECT_EQ(f.record_count(), static_cast<std::int64_t>(live.size())) << d.name;

  // Indexed by record number, so entry 0 stays unused and deleted slots stay empty.
  std::vector<std::string> stored_of(slots + 1);
  for (const auto& [n, rec] : live) stored_of[static_cast<std::size_t>(n)] = rec;
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    const KeyDecl& kd = d.keys[k];
    const Key key = key_of(f, static_cast<int>(k));
    // The key's order, computed from the raw records.
    std::vector<std::pair<std::string, std::int32_t>> want;
    // The number is the second part of the pair, so records with equal keys are expected in
    // ascending record order.
    for (const auto& [n, rec] : live) want.emplace_back(stored_key(d, kd, rec.data()), n);
    std::sort(want.begin(), want.end());
    // After sorting, equal values are neighbours, so comparing each with the one before finds
    // every duplicate.
    for (std::size_t i = 1; kd.unique && !duplicates_allowed && i < want.size(); ++i)
      EXPECT_NE(want[i - 1].first, want[i].first) << d.name << " key " << kd.name << " holds a value twice";
    // Read through the key, forwards and backwards.
    std::vector<std::pair<std::string, std::int32_t>> got, back;
    f.set(key);
    // The limit ends the loop if the key runs in a circle: with 3 records expected it stops after
    // 5, and the comparison below then fails instead of the test hanging.
    while (f.next() == 0 && got.size() <= want.size() + 1) {
      std::int32_t n = f.pointer();
      // A record number outside the file must not index stored_of; the "?" makes it show up as a
      // mismatch.
      got.emplace_back(n > 0 && static_cast<std::size_t>(n) <= slots
                           ? stored_key(d, kd, stored_of[static_cast<std::size_t>(n)].data())
                           : "?",
                       n);
    }
    f.set(key);
    while (f.previous() == 0 && back.size() <= want.size() + 1) back.emplace_back("", f.pointer());
    // Turned round, the backward pass must give the same record numbers as the forward order. Its
    // key values were left blank, so just the numbers are compared.
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(got, want) << d.name << " key " << kd.name;
    EXPECT_EQ(back.size(), want.size()) << d.name << " key " << kd.name << " backwards";
    for (std::size_t i = 0; i < back.size() && i < want.size(); ++i) EXPECT_EQ(back[i].second, want[i].second);
    // Each live record found by its key value and record number.
    for (const auto& [n, rec] : live) {
      // This also loads the record into the file's buffer, from which set_from_buffer takes the
      // key value.
      if (f.get(n) != 0) {
        ADD_FAILURE() << d.name << " record " << n << " cannot be read";
        continue;
      }
      f.set_from_buffer(key, n);
      EXPECT_TRUE(f.next() == 0 && f.pointer() == n) << d.name << " key " << kd.name << " record " << n;
      if (kd.unique && !duplicates_allowed) {
        // Loaded again because next() may have left another record in the buffer. A unique key
        // must lead to this record by value alone.
        f.get(n);
        EXPECT_TRUE(f.get(key) == 0 && f.pointer() == n) << d.name << " key " << kd.name << " record " << n;
      }
    }
  }
  return live;
}

// Brings the files to rest as a program start would: recovery comes before the first open, then
// key files reported as out of step are rebuilt. Other open errors are passed over here, since
// check_file opens each file again and reports them. The data directory stays set to dir
// afterwards.
void settle_files(const std::filesystem::path& dir) {
  close_all_files();
  set_data_directory(dir.string());
  recover_files();
  for (ManagedFile* f : ALL_FILES)
    if (f->open() == kKeyFileMustBeRebuilt) f->build();
  close_all_files();
}

// Settling comes first because check_file reads the raw bytes from disk. With schedule_rules, each
// schedule must also have a NEXT of 0 or LAST plus DYINTERVL, and no pair of equipment and
// description may occur twice. Fixtures that break these rules on purpose pass false.
void check_all_files(const std::filesystem::path& dir, bool schedule_rules, bool duplicates_allowed) {
  settle_files(dir);
  for (ManagedFile* f : ALL_FILES) {
    SCOPED_TRACE(f->decl().name);
    auto live = check_file(*f, dir, duplicates_allowed);
    if (f == &PLXAINT && PLXAINT.is_open() && schedule_rules) {
      std::set<std::pair<std::string, std::string>> seen;
      for (const auto& [n, rec] : live) {
        if (PLXAINT.get(n) != 0) continue;  // reported by check_file
        // Added in 64 bits, since LAST near the limit of its type would overflow a 32-bit sum.
        std::int32_t want = static_cast<std::int32_t>(std::int64_t{MNT.LAST} + MNT.DYINTERVL);
        EXPECT_TRUE(MNT.NEXT == 0 || MNT.NEXT == want)
            << "schedule " << MNT.MASTNO.trimmed() << "/" << MNT.DESCNO.trimmed() << " NEXT " << MNT.NEXT
            << " LAST " << MNT.LAST << " DYINTERVL " << MNT.DYINTERVL;
        // Compared trimmed and folded, so c22/001 and C22/001 count as the same schedule.
        std::string m = MNT.MASTNO.trimmed(), ds = MNT.DESCNO.trimmed();
        for (std::string* s : {&m, &ds})
          for (char& c : *s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        EXPECT_TRUE(seen.insert({m, ds}).second) << "two schedules for " << m << "/" << ds;
      }
    }
    f->close();
  }
}

// Ten rounds draw from four tables of ten values, each field with its own shift modulo 10, so that
// odd values meet in different combinations. Every table must keep ten entries. Records go in
// through the files' own add(), which leaves the structure sound.
void write_hostile_fixture() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double money[] = {nan, inf, -inf, 1e300, -1e300, std::numeric_limits<double>::max(),
                          -std::numeric_limits<double>::denorm_min(), 9.999999999e15, -0.005, 0};
  const std::int32_t days[] = {std::numeric_limits<std::int32_t>::min(), -1, 0, 3, 109211, 109212,
                               std::numeric_limits<std::int32_t>::max(), 65381, 2000000000, -2000000000};
  const std::int16_t intervals[] = {std::numeric_limits<std::int16_t>::min(), -1, 0, 1, 9999, 10000,
                                    std::numeric_limits<std::int16_t>::max(), 30, -30, 365};
  // The length is given for the first text because a string made from the bare literal would end
  // at its first NUL.
  const std::string texts[] = {std::string("\0\0\0", 3), "\x1b[2J\a", "\xff\xfe\xfd", "%s%n%d",
                               "\r\n\t\b", std::string(1, '\x7f'), "\xb0\xb1\xb2\xdb", "a", " lead", "~~~~~~~"};
  for (ManagedFile* f : ALL_FILES) ASSERT_EQ(f->create(), 0) << f->decl().name;
  for (int i = 0; i < 10; ++i) {
    const std::string& t = texts[i];
    LOCATES.clear();
    LOC.LOCATE = t;
    LOCATES.add();  // duplicates (folded) are refused: fine
    DESCFIL.clear();
    DSC.DESCNO = t;
    DSC.DSCDESC = texts[(i + 3) % 10];
    DESCFIL.add();
    PLXAST.clear();
    PLX.MASTNO = t;
    PLX.LOCATION = texts[(i + 1) % 10];
    PLX.NAME = texts[(i + 2) % 10];
    PLX.SERNO = texts[(i + 4) % 10];
    // Odd rounds get a text shaped like a date that no calendar has, even rounds one of the texts.
    PLX.PURDAT = i % 2 ? std::string("13/45/99") : texts[(i + 5) % 10];
    PLX.PURFM = texts[(i + 6) % 10];
    PLX.COST = money[i];
    PLX.DEPR = money[(i + 5) % 10];
    PLX.OTHER = texts[(i + 7) % 10];
    PLXAST.add();
    for (int j = 0; j < 2; ++j) {
      PLXAINT.clear();
      MNT.MASTNO = t;
      MNT.DESCNO = texts[(i + j) % 10];
      MNT.NAME = texts[(i + 2) % 10];
      MNT.MDESC = texts[(i + 3) % 10];
      MNT.DYINTERVL = intervals[(i + j) % 10];
      // LAST and NEXT are drawn independently: for i = 7 and j = 1 they are 2000000000 and -1 with
      // an interval of -30. The rule tying NEXT to LAST therefore does not hold here.
      MNT.LAST = days[(i + j) % 10];
      MNT.NEXT = days[(i + j + 3) % 10];
      MNT.LASCOST = money[(i + j) % 10];
      MNT.PERIOD = money[(i + 1) % 10];
      MNT.COSTODAT = money[(i + j + 2) % 10];
      PLXAINT.add();
      TRANS.clear();
      TRN.MASTNO = t;
      TRN.MNAME = texts[(i + 2) % 10];
      // Same index as the schedule's DESCNO above, so an entry has its schedule wherever that one
      // was accepted.
      TRN.DESCNO = texts[(i + j) % 10];
      TRN.MDESC = texts[(i + 3) % 10];
      TRN.DAT = days[(i + 2 * j + 1) % 10];
      TRN.REF = texts[(i + j + 5) % 10];
      TRN.COST = money[(i + 3 * j + 1) % 10];
      TRANS.add();
    }
  }
  close_all_files();
}

// Makes 40 locations, 40 descriptions, 120 pieces of equipment, 360 schedules and 90 entries,
// computed from the loop counters and today alone, so each run gives the same files.
void write_big_fixture(std::int32_t today) {
  for (ManagedFile* f : ALL_FILES) ASSERT_EQ(f->create(), 0) << f->decl().name;
  auto text = [](const char* format, auto... values) {
    // snprintf cuts anything beyond 31 characters, so longer formats need a larger buffer.
    char buf[32];
    std::snprintf(buf, sizeof buf, format, values...);
    return std::string(buf);
  };
  for (int i = 0; i < 40; ++i) {
    add_record(Location{.locate = text("LOC%02d", i)});
    add_record(Description{.descno = text("%03d", i * 3), .text = text("TASK %d", i)});
  }
  for (int i = 0; i < 120; ++i) {
    const std::string mastno = text("%c%d", 'A' + i % 7, i), name = text("MACHINE %d", i);
    add_record(Equipment{.mastno = mastno, .location = text("LOC%02d", i % 40), .name = name,
                         .purdat = "06/30/19", .cost = 100.0 * i + 0.25, .depr = 10.0 * i});
    for (int j = 0; j < 3; ++j) {
      // The numbers are multiples of 3 below 120, so each one names a description made above: i =
      // 39 and j = 1 give 46 % 40 = 6, hence 018. The steps of 7 keep the three schedules of one
      // machine distinct.
      const std::string descno = text("%03d", ((i + j * 7) % 40) * 3);
      // Intervals run from 7 to 406 days and last dates reach back up to 499, which mixes overdue
      // and future schedules. With j = 0, i = 100 gives 107 days from 200 days ago, 93 overdue; i
      // = 10 gives 137 from 70 days ago, due in 67.
      const int interval = 7 + (i * 13 + j) % 400;
      const std::int32_t last = today - (i * 7 + j) % 500;
      add_record(Schedule{mastno, descno, name, "TASK", interval, last, last + interval, j * 1.5, 0, i * 2.0});
      // Three machines in four get one entry, and the nine references R0 to R8 repeat among them.
      if ((i + j) % 4 == 0)
        add_record(Entry{mastno, name, descno, "TASK", today - (i % 30), text("R%d", i % 9), 12.5 + i});
    }
  }
  close_all_files();
}

}  // namespace talloway::testing
