// Power cuts in the middle of what a user does: a writer child process runs a fixed
// session (entries added, changed and deleted on the entry form, a schedule added on
// the schedule form, equipment deleted with its schedules and equipment added on the
// equipment form,
// `talloway import` of entries, Process Entries in steps of a few entries) and tells
// the parent after each operation that returned; at a chosen change or sync the power
// goes through the fault-injecting Env (every unsynced write lost, the last torn,
// extended files sometimes left with zeros). Then, as the next start finds them:
//   - `talloway check` finds every file and the log clean (keys agree with the data
//     both ways, unique keys unique, checksums, free chains);
//   - every file opens without a rebuild;
//   - the files are exactly as after the last acknowledged operation or as after the
//     one under way (compared record by record with a run without a cut), except
//     inside Process Entries, which commits a step at a time: there every entry is
//     either still waiting or gone and in the history once, the posted ones are the
//     first in posting order, and each schedule's cost to date counts exactly its
//     posted entries.
//
// TALLOWAY_POWER_CUTS=n runs n/2 cut points here (scripts/soak.sh), TALLOWAY_POWER_SEED
// chooses them.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/fatal.h"
#include "base/fault_env.h"
#include "domain/records.h"
#include "domain/shared_vars.h"
#include "files/file_engine.h"
#include "files/invariants.h"
#include "files/record_codec.h"
#include "forms/forms.h"
#include "process/procentry.h"
#include "screen/keys.h"
#include "shell/batch_commands.h"
#include "shell/batch_fields.h"
#include "support/calendar.h"
#include "support/power_cut.h"
#include "support/seed.h"
#include "support/session.h"

namespace talloway::testing {
namespace {

// The six files record by record: per file, record number -> the record's bytes.
using Dump = std::vector<std::map<std::int32_t, std::vector<std::uint8_t>>>;

Dump dump_files() {
  Dump d;
  for (ManagedFile* f : ALL_FILES) {
    std::map<std::int32_t, std::vector<std::uint8_t>> recs;
    std::int64_t count = f->record_count();
    for (std::int32_t n = 1; static_cast<std::int64_t>(recs.size()) < count && n < 1000000; ++n) {
      if (f->get(n) != 0) continue;
      std::vector<std::uint8_t> b(f->decl().record_width);
      encode_record(f->decl(), f->record_buffer(), b.data());
      recs[n] = std::move(b);
    }
    d.push_back(std::move(recs));
  }
  return d;
}

int file_index(const ManagedFile& f) {
  for (int i = 0; i < 6; ++i)
    if (ALL_FILES[i] == &f) return i;
  return -1;
}

// Fields of a dumped record, read through the file's record buffer.
TrnRecord trn_of(const std::vector<std::uint8_t>& b) {
  decode_record(TRANS.decl(), b.data(), TRANS.record_buffer());
  return TRN;
}
HstRecord hst_of(const std::vector<std::uint8_t>& b) {
  decode_record(HISTORY.decl(), b.data(), HISTORY.record_buffer());
  return HST;
}
MntRecord mnt_of(const std::vector<std::uint8_t>& b) {
  decode_record(PLXAINT.decl(), b.data(), PLXAINT.record_buffer());
  return MNT;
}

constexpr int kEntriesPerStep = 8;

// The session, one operation at a time; false when the program refused it or asked
// for keys the script does not have. Forms run on the session's scripted console.
class Session {
 public:
  Session(SessionConsole& con, std::string csv1, std::string csv2) : con_(con), csv_{csv1, csv2} {}
  static constexpr int kOps = 14;

  bool run(int i) {
    switch (i) {
      case 0: return add_entry("A1", "001", "F0", 3);
      case 1: return add_entry("A2", "001", "F1", 5);
      case 2: return change_entry_date("F0", "021590");
      case 3: return add_schedule("A3", "003", "7", "011090");
      case 4: return add_entry("A3", "003", "F4", 9);
      case 5: return delete_entry("F1");
      case 6: return import(csv_[0]);
      case 7: return post();
      case 8: return add_entry("A4", "002", "F8", 17);
      case 9: return delete_equipment("A2");
      case 10: return add_entry("A1", "001", "F10", 33);
      case 11: return import(csv_[1]);
      case 12: return post();
      case 13: return add_equipment("a5", "Pump");
    }
    return false;
  }

 private:
  bool form(void (*procedure)(), std::initializer_list<int> keys, std::string_view text_first = {}) {
    con_ = SessionConsole{};
    if (!text_first.empty()) con_.type_text(text_first);
    con_.type(keys);
    try {
      procedure();
    } catch (const ScriptExhausted&) {
      return false;
    }
    return ACTION == 0;
  }

  // A new entry on the entry form: the schedule's numbers, date and cost in the
  // buffer as the browse leaves them, the reference remembered; Ctrl+Enter runs the
  // completion pass (the schedule's look-up) and writes it.
  bool add_entry(const char* mastno, const char* descno, const char* ref, double cost) {
    TRANS.get(0);
    TRN = TrnRecord{};
    TRN.MASTNO = mastno;
    TRN.DESCNO = descno;
    TRN.DAT = chrono_day(1990, 1, 12);
    TRN.COST = cost;
    SAVEREF = ref;
    ACTION = 1;
    return form(UPDENTRIES, {KEY_CTRL_ENTER});
  }
  bool read_entry(const char* ref) {
    TRN = TrnRecord{};
    TRN.REF = ref;
    return TRANS.get(TRN_REFNDX) == 0;
  }
  // Through the equipment number to the date, a new one typed, then the pass to the end.
  bool change_entry_date(const char* ref, const char* mmddyy) {
    if (!read_entry(ref)) return false;
    ACTION = 2;
    con_ = SessionConsole{};
    con_.type(KEY_ENTER);
    con_.type_text(mmddyy);
    con_.type(KEY_CTRL_ENTER);
    try {
      UPDENTRIES();
    } catch (const ScriptExhausted&) {
      return false;
    }
    return ACTION == 0;
  }
  bool delete_entry(const char* ref) {
    if (!read_entry(ref)) return false;
    ACTION = 3;
    return form(UPDENTRIES, {KEY_ENTER});
  }
  // Every field typed on the schedule form: equipment, description, interval, last date.
  bool add_schedule(const char* mastno, const char* descno, const char* interval, const char* last) {
    PLXAST.get(0);
    DESCFIL.get(0);
    PLXAINT.get(0);
    MNT = MntRecord{};
    ACTION = 1;
    con_ = SessionConsole{};
    con_.type_text(mastno);
    con_.type(KEY_ENTER);
    con_.type_text(descno);
    con_.type(KEY_ENTER);
    con_.type_text(interval);
    con_.type(KEY_ENTER);
    con_.type_text(last);
    con_.type({KEY_ENTER, KEY_ENTER, KEY_ENTER});
    try {
      UPDMAINT();
    } catch (const ScriptExhausted&) {
      return false;
    }
    return ACTION == 0;
  }
  // Typed on the equipment form: number, name, then past serial number, purchase date
  // and from to the location table, where the second location is picked; the costs
  // left as they are.
  bool add_equipment(const char* mastno, const char* name) {
    PLXAST.get(0);
    PLX = PlxRecord{};
    ACTION = 1;
    con_ = SessionConsole{};
    con_.type_text(mastno);
    con_.type(KEY_ENTER);
    con_.type_text(name);
    con_.type({KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER});
    con_.type({KEY_DOWN, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER});
    try {
      UPDMAST();
    } catch (const ScriptExhausted&) {
      return false;
    }
    return ACTION == 0;
  }
  // The equipment and its schedules go in one step (the form's own delete).
  bool delete_equipment(const char* mastno) {
    PLX = PlxRecord{};
    PLX.MASTNO = mastno;
    if (PLXAST.get(PLX_MNTNDX) != 0) return false;
    ACTION = 3;
    return form(UPDMAST, {KEY_ENTER});
  }
  // `talloway import DIR` as its own run: the screen's files closed first and opened
  // again after it, as a second program would find and leave them.
  bool import(const std::string& dir) {
    close_all_files();
    int code = batch_import({dir});
    for (ManagedFile* f : ALL_FILES)
      if (f->open() != 0) return false;
    return code == 0;
  }
  // Process Entries, every question answered with Enter.
  bool post() {
    con_ = SessionConsole{};
    con_.when_exhausted = KEY_ENTER;
    PROCENTRY();
    return true;
  }

  SessionConsole& con_;
  std::string csv_[2];
};

class PowerCutSession : public HeadlessSession {
 protected:
  void SetUp() override {
    HeadlessSession::SetUp();
    set_today(chrono_day(1990, 1, 15));
    create_files();
    for (const char* no : {"A1", "A2", "A3", "A4"}) add_record(Equipment{.mastno = no, .name = std::string("EQ ") + no});
    for (const char* no : {"001", "002", "003"}) add_record(Description{.descno = no, .text = std::string("D ") + no});
    for (const char* loc : {"Attic", "Shop", "Yard"}) add_record(Location{.locate = loc});
    add_record(Schedule{.mastno = "A1", .descno = "001", .name = "EQ A1", .interval = 30});
    add_record(Schedule{.mastno = "A2", .descno = "001", .name = "EQ A2", .interval = 60});
    add_record(Schedule{.mastno = "A3", .descno = "001", .name = "EQ A3", .interval = 90});
    add_record(Schedule{.mastno = "A4", .descno = "002", .name = "EQ A4", .interval = 10});
    close_all_files();
    pristine_ = (dir_ / "pristine").string();
    run_ = (dir_ / "run").string();
    std::filesystem::create_directory(pristine_);
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.is_regular_file()) std::filesystem::rename(e.path(), pristine_ + "/" + e.path().filename().string());
    csv_[0] = make_import("I", 120);
    csv_[1] = make_import("J", 60);
  }

  // An export holding only entries: n of them, for the four schedules and one that does
  // not exist, each with its own cost.
  std::string make_import(const std::string& prefix, int n) {
    std::filesystem::path src = dir_ / ("src_" + prefix), out = dir_ / ("csv_" + prefix);
    std::filesystem::create_directories(src);
    set_data_directory(src.string());
    for (ManagedFile* f : ALL_FILES) EXPECT_EQ(f->create(), 0);
    const char* sched[][2] = {{"A1", "001"}, {"A2", "001"}, {"A3", "001"}, {"A4", "002"}, {"Z9", "001"}};
    for (int k = 0; k < n; ++k)
      add_record(Entry{.mastno = sched[k % 5][0], .descno = sched[k % 5][1], .dat = chrono_day(1990, 1, 1 + k % 28),
                       .ref = prefix + std::to_string(k), .cost = 1.0 + k});
    close_all_files();
    set_data_directory(src.string());
    EXPECT_EQ(batch_export({out.string()}), 0);
    close_all_files();
    set_read_only_files(false);  // as the export's own process ended
    for (const BatchFile& bf : BATCH_FILES)
      if (bf.file != &TRANS) std::filesystem::remove(out / bf.csv_name);
    set_data_directory(dir_.string());
    return out.string();
  }

  // The session in a child process, the power cut at change or sync `cut` (0: never).
  // Returns the operations acknowledged; with no cut, points receives the changes and
  // syncs of the whole run.
  int run_child(long cut, std::uint32_t seed, bool zero_tails, long* points = nullptr) {
    close_all_files();
    std::filesystem::remove_all(run_);
    std::filesystem::copy(pristine_, run_);
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::freopen("/dev/null", "w", stdout);  // the import's counts
      set_fatal_handler([](const FatalReport&) { _exit(3); });
      FaultEnv faults;
      ScopedEnv scoped(faults);
      faults.set_scope(run_);
      faults.skip_real_syncs(true);  // the power cut is simulated: real syncs only cost time
      faults.set_sizes({.entries_per_step = kEntriesPerStep});
      if (cut > 0) faults.power_cut_after(cut, seed, zero_tails);
      set_data_directory(run_);
      for (ManagedFile* f : ALL_FILES)
        if (f->open() != 0) _exit(2);
      clear_all_buffers();
      Session s(con, csv_[0], csv_[1]);
      for (int i = 0; i < Session::kOps; ++i) {
        if (!s.run(i)) _exit(4 + i);
        std::int32_t done = i + 1;
        if (::write(fds[1], &done, sizeof done) != sizeof done) _exit(1);
      }
      close_all_files();
      long total = faults.changes() + faults.syncs();
      if (::write(fds[1], &total, sizeof total) != sizeof total) _exit(1);
      _exit(0);
    }
    ::close(fds[1]);
    CutRun r = finish_cut_run(fds[0], pid, Session::kOps, cut > 0);
    if (cut == 0) {
      EXPECT_TRUE(r.whole);
      if (points) *points = r.points;
    }
    return r.acked;
  }

  // The files after each operation of a run without a cut: the same session replayed
  // here, one more operation each time (operation i's result is snapshot i + 1).
  void take_snapshots() {
    snapshots_.clear();
    std::fflush(stdout);
    int saved_out = ::dup(1), null_out = ::open("/dev/null", O_WRONLY);  // the import's counts
    ::dup2(null_out, 1);
    for (int upto = 0; upto <= Session::kOps; ++upto) {
      close_all_files();
      std::filesystem::remove_all(run_);
      std::filesystem::copy(pristine_, run_);
      set_data_directory(run_);
      FaultEnv sized;
      sized.set_sizes({.entries_per_step = kEntriesPerStep});
      ScopedEnv scoped(sized);
      for (ManagedFile* f : ALL_FILES) ASSERT_EQ(f->open(), 0);
      clear_all_buffers();
      Session s(con, csv_[0], csv_[1]);
      for (int i = 0; i < upto; ++i) ASSERT_TRUE(s.run(i)) << "operation " << i;
      snapshots_.push_back(dump_files());
      close_all_files();
    }
    std::fflush(stdout);
    ::dup2(saved_out, 1);
    ::close(saved_out);
    ::close(null_out);
    set_console(&con);
  }

  // Process Entries cut short: from `before` towards `after`, a step at a time.
  void expect_partly_posted(const Dump& got, const Dump& before, const Dump& after) {
    const int trans = file_index(TRANS), history = file_index(HISTORY), sched = file_index(PLXAINT);
    for (int i = 0; i < 6; ++i)
      if (i != trans && i != history && i != sched) {
        EXPECT_EQ(got[i], before[i]) << ALL_FILES[i]->decl().name;
      }
    // Entries still waiting are as they were; the others are posted.
    std::set<std::string> posted;
    std::map<std::string, double> posted_cost;  // by schedule
    for (auto& [n, b] : before[trans]) {
      auto it = got[trans].find(n);
      if (it != got[trans].end()) {
        EXPECT_EQ(it->second, b) << "entry " << n << " changed";
        continue;
      }
      TrnRecord t = trn_of(b);
      posted.insert(t.REF.trimmed());
      posted_cost[t.MASTNO.trimmed() + "/" + t.DESCNO.trimmed()] += t.COST;
    }
    for (auto& [n, b] : got[trans]) EXPECT_TRUE(before[trans].count(n)) << "entry " << n << " made by posting";
    // The posted ones first in posting order (equipment and description number, then
    // as added), whole steps of them.
    std::vector<std::pair<std::string, std::int32_t>> order;
    std::set<std::string> with_schedule;
    for (auto& [n, b] : before[sched]) {
      MntRecord m = mnt_of(b);
      with_schedule.insert(m.MASTNO.trimmed() + "/" + m.DESCNO.trimmed());
    }
    for (auto& [n, b] : before[trans]) {
      TrnRecord t = trn_of(b);
      std::string s = t.MASTNO.trimmed() + "/" + t.DESCNO.trimmed();
      if (with_schedule.count(s)) order.emplace_back(std::string(t.MASTNO.view()) + std::string(t.DESCNO.view()), n);
    }
    std::sort(order.begin(), order.end());
    std::size_t prefix = 0;
    while (prefix < order.size() && !got[trans].count(order[prefix].second)) ++prefix;
    EXPECT_EQ(prefix, posted.size()) << "the posted entries are not the first ones";
    // The history: what it held, and the posted entries each once, as the whole run
    // writes them.
    std::multiset<std::string> in_history;
    for (auto& [n, b] : got[history]) {
      auto was = before[history].find(n);
      if (was != before[history].end()) {
        EXPECT_EQ(b, was->second) << "history record " << n;
        continue;
      }
      auto whole = after[history].find(n);
      EXPECT_TRUE(whole != after[history].end() && whole->second == b) << "history record " << n;
      in_history.insert(hst_of(b).REF.trimmed());
    }
    EXPECT_EQ(in_history, std::multiset<std::string>(posted.begin(), posted.end()));
    // Each schedule counts exactly its posted entries.
    for (auto& [n, b] : got[sched]) {
      ASSERT_TRUE(before[sched].count(n));
      MntRecord was = mnt_of(before[sched].at(n)), now = mnt_of(b);
      std::string s = was.MASTNO.trimmed() + "/" + was.DESCNO.trimmed();
      EXPECT_EQ(now.COSTODAT, was.COSTODAT + posted_cost[s]) << s;
      if (!posted_cost.count(s)) {
        EXPECT_EQ(b, before[sched].at(n)) << s;
      }
    }
    EXPECT_EQ(got[sched].size(), before[sched].size());
  }

  // As the next start finds the files after a cut with `acked` operations acknowledged.
  void check_after_cut(int acked, const std::string& what) {
    SCOPED_TRACE(what);
    set_data_directory(run_);
    expect_check_clean(what);
    for (ManagedFile* f : ALL_FILES) EXPECT_EQ(f->open(), 0) << f->decl().name << ": no rebuild after a power cut";
    Dump got = dump_files();
    close_all_files();
    set_data_directory(dir_.string());
    const Dump& before = snapshots_[static_cast<std::size_t>(acked)];
    if (got == before || acked == Session::kOps) {
      EXPECT_EQ(got, before);
      return;
    }
    const Dump& after = snapshots_[static_cast<std::size_t>(acked + 1)];
    if (got == after) return;
    if (acked == 7 || acked == 12) {  // inside Process Entries
      expect_partly_posted(got, before, after);
      ++partial_posts_;
      return;
    }
    ADD_FAILURE() << "after " << acked << " acknowledged operations the files are neither as after them nor as "
                  << "after the next";
  }

  std::string pristine_, run_, csv_[2];
  std::vector<Dump> snapshots_;
  int partial_posts_ = 0;
};

TEST_F(PowerCutSession, FormsImportAndPostingSurviveACutAtAnyPoint) {
  take_snapshots();
  ASSERT_EQ(snapshots_.size(), static_cast<std::size_t>(Session::kOps + 1));
  // The session does what it says: a run without a cut ends as the replay does.
  long points = 0;
  ASSERT_EQ(run_child(0, 0, false, &points), Session::kOps);
  check_after_cut(Session::kOps, "no cut");
  ASSERT_GT(points, Session::kOps);
  EXPECT_EQ(snapshots_[7][file_index(TRANS)].size(), 122u) << "two form entries and the import's 120";
  EXPECT_LT(snapshots_[8][file_index(TRANS)].size(), 40u) << "posting took the entries with schedules";
  EXPECT_EQ(snapshots_[Session::kOps][file_index(PLXAST)].size(), 4u) << "A2 deleted, A5 added";

  long cuts = sanitized() ? 10 : 40;
  if (const char* s = std::getenv("TALLOWAY_POWER_CUTS")) cuts = std::strtol(s, nullptr, 10) / 2;
  std::uint32_t seed = 3;
  if (const char* s = std::getenv("TALLOWAY_POWER_SEED")) seed = static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
  std::mt19937 rng(seed);
  std::vector<int> cut_in(Session::kOps + 1, 0);
  const long even = std::min(cuts, points);
  for (long c = 0; c < cuts; ++c) {
    // Points spread evenly over the whole session first, then drawn at random.
    long cut = c < even ? 1 + c * points / even : 1 + static_cast<long>(rng() % static_cast<unsigned long>(points));
    std::uint32_t s = rng();
    bool zeros = s % 3 == 0;
    int acked = run_child(cut, s, zeros);
    ++cut_in[static_cast<std::size_t>(acked)];
    check_after_cut(acked, "cut at " + std::to_string(cut) + " of " + std::to_string(points) + ", seed " +
                               std::to_string(s) + (zeros ? ", zero tails" : ""));
    if (HasFailure()) break;
  }
  std::string spread;
  for (int i = 0; i <= Session::kOps; ++i) spread += " " + std::to_string(cut_in[static_cast<std::size_t>(i)]);
  std::printf("%ld power cuts over %ld cut points of a session of forms, imports and posting; cuts after each "
              "number of acknowledged operations:%s; %d inside posting between two of its steps\n",
              cuts, points, spread.c_str(), partial_posts_);
}

}  // namespace
}  // namespace talloway::testing
