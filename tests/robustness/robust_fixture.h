// The robustness tests' common ground: a sandbox data directory (the working
// directory too, so nothing is written elsewhere) with the printer pointed into it,
// a small fixture of records in all five files, and the file invariants checked
// after every hostile run:
//   - every key file agrees with its data file: each live slot of the data file
//     (read from its raw bytes, an oracle independent of the file manager) is found
//     through every key by its key value and record number, every key reads exactly
//     the live records in (folded value, record number) order, and the live count
//     equals the number of live slots;
//   - every schedule's next date is 0 or its last date plus its interval;
//   - no two schedules share an equipment and description number.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/clock.h"
#include "files/data_file.h"
#include "files/date.h"
#include "files/error.h"
#include "files/fatal.h"
#include "files/indexed_file.h"
#include "files/records.h"
#include "files/shared_vars.h"
#include "files/transaction.h"
#include "reports/printer.h"
#include "screen/console.h"
#include "screen/window.h"

namespace talloway::testing {

inline bool sanitized() { return std::getenv("TALLOWAY_SANITIZED") != nullptr; }

inline std::vector<char> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline void put_bytes(const std::filesystem::path& p, const std::vector<char>& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
}

// A fresh temporary data directory, which is also the working directory while the
// test runs; today is fixed; the printer writes PRINTER.OUT inside it.
class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    start_dir_ = std::filesystem::current_path();
    char tmpl[] = "/tmp/talloway_robust_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
    close_all_files();
    set_data_directory(dir_.string());
    today_ = day_number(2024, 3, 5);
    set_today(today_);
    reset_shared_variables();
    clear_all_buffers();
    install_throwing_fatal_handler();
    set_printer_destination((dir_ / "PRINTER.OUT").string());
  }
  void TearDown() override {
    if (in_transaction()) abandon_transaction();
    close_all_files();
    set_console(nullptr);
    set_printer(nullptr);
    set_today(std::nullopt);
    set_data_directory(".");
    std::filesystem::current_path(start_dir_);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove_all(dir_);
  }

  // Files and folders in the sandbox other than the data and key files and the
  // printer's output: nothing else should be left behind by a run.
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      std::string n = e.path().filename().string();
      std::string ext = n.size() > 4 ? n.substr(n.size() - 4) : "";
      if (ext == ".DAT" || ext == ".K01" || ext == ".K02" || n == "PRINTER.OUT") continue;
      out.push_back(n);
    }
    return out;
  }

  std::filesystem::path dir_, start_dir_;
  std::int32_t today_ = 0;
};

// Creates the five files with a few records in each, all mutually consistent
// (schedules name existing equipment and descriptions, entries name schedules), and
// closes them.
inline void write_fixture(std::int32_t today) {
  for (IndexedFile* f : ALL_FILES) ASSERT_EQ(f->create(), 0) << f->decl().name;
  const char* locs[] = {"SHOP", "YARD", "OFFICE", "annex"};
  for (const char* l : locs) {
    LOCATES.clear();
    LOC.LOCATE = l;
    ASSERT_EQ(LOCATES.add(), 0);
  }
  const std::pair<const char*, const char*> descs[] = {
      {"001", "OIL CHANGE"}, {"002", "FILTERS"}, {"003", "INSPECTION"}, {"010", "belts"}};
  for (auto [no, text] : descs) {
    DESCFIL.clear();
    DSC.DESCNO = no;
    DSC.DSCDESC = text;
    ASSERT_EQ(DESCFIL.add(), 0);
  }
  struct Eq { const char* no; const char* loc; const char* name; double cost; };
  const Eq eqs[] = {{"A100", "SHOP", "LATHE", 1200.5},   {"A200", "YARD", "LOADER", 45000},
                    {"B7", "OFFICE", "COPIER", 800},      {"C1", "SHOP", "DRILL PRESS", 650.25},
                    {"c22", "annex", "generator", 3000},  {"Z9", "YARD", "TRUCK", 22000}};
  for (const Eq& e : eqs) {
    PLXAST.clear();
    PLX.MASTNO = e.no;
    PLX.LOCATION = e.loc;
    PLX.NAME = e.name;
    PLX.SERNO = "SN-" + std::string(e.no);
    PLX.PURDAT = "01/15/20";
    PLX.PURFM = "SUPPLIER";
    PLX.COST = e.cost;
    PLX.DEPR = e.cost / 10;
    ASSERT_EQ(PLXAST.add(), 0);
  }
  struct Sc { const char* no; const char* desc; const char* name; const char* text; int interval; int last_ago; };
  const Sc scs[] = {{"A100", "001", "LATHE", "OIL CHANGE", 30, 40},   {"A100", "002", "LATHE", "FILTERS", 90, 10},
                    {"A200", "001", "LOADER", "OIL CHANGE", 60, 70},  {"A200", "003", "LOADER", "INSPECTION", 365, 100},
                    {"B7", "003", "COPIER", "INSPECTION", 180, 0},    {"C1", "010", "DRILL PRESS", "belts", 45, 5},
                    {"Z9", "001", "TRUCK", "OIL CHANGE", 90, 200}};
  for (const Sc& s : scs) {
    PLXAINT.clear();
    MNT.MASTNO = s.no;
    MNT.DESCNO = s.desc;
    MNT.NAME = s.name;
    MNT.MDESC = s.text;
    MNT.DYINTERVL = static_cast<std::int16_t>(s.interval);
    MNT.LAST = today - s.last_ago;
    MNT.NEXT = MNT.LAST + MNT.DYINTERVL;
    MNT.LASCOST = 25.5;
    MNT.COSTODAT = 100;
    ASSERT_EQ(PLXAINT.add(), 0);
  }
  struct Tr { const char* no; const char* name; const char* desc; const char* text; int ago; const char* ref; double cost; };
  const Tr trs[] = {{"A100", "LATHE", "001", "OIL CHANGE", 2, "R-1", 30},
                    {"A200", "LOADER", "003", "INSPECTION", 1, "R-2", 150.75},
                    {"A100", "LATHE", "001", "OIL CHANGE", 0, "R-1", 12},
                    {"Z9", "TRUCK", "001", "OIL CHANGE", 3, "W-9", 80}};
  for (const Tr& t : trs) {
    TRANS.clear();
    TRN.MASTNO = t.no;
    TRN.MNAME = t.name;
    TRN.DESCNO = t.desc;
    TRN.MDESC = t.text;
    TRN.DAT = today - t.ago;
    TRN.REF = t.ref;
    TRN.COST = t.cost;
    ASSERT_EQ(TRANS.add(), 0);
  }
  close_all_files();
}

// The folded key value of a stored record (a-z compare as A-Z).
inline std::string stored_key(const FileDecl& d, const KeyDecl& k, const char* stored) {
  std::string v;
  for (int i = 0; i < k.component_count; ++i) {
    const FieldDecl& f = d.fields[k.components[i]];
    v.append(stored + f.offset, f.width);
  }
  for (char& c : v)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return v;
}

inline const Key key_of(IndexedFile& f, int number) { return Key{&f, number}; }

// Checks one file, which must be closed: its live slots from the raw data file, then
// opened through the file manager, every key against them. Returns the live stored
// records by number.
inline std::vector<std::pair<std::int32_t, std::string>> check_file(IndexedFile& f,
                                                                     const std::filesystem::path& dir) {
  const FileDecl& d = f.decl();
  std::vector<std::pair<std::int32_t, std::string>> live;
  std::vector<char> raw = file_bytes(dir / (std::string(d.name) + ".DAT"));
  const std::size_t slot = d.record_width + 1u;
  if (raw.size() < DataFile::kHeaderSize) {
    ADD_FAILURE() << d.name << ".DAT is " << raw.size() << " bytes";
    return live;
  }
  std::size_t slots = (raw.size() - DataFile::kHeaderSize) / slot;
  for (std::size_t n = 1; n <= slots; ++n) {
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
  EXPECT_EQ(code, 0) << d.name << ": " << error_text();
  if (!f.is_open()) return live;
  EXPECT_EQ(f.record_count(), static_cast<std::int64_t>(live.size())) << d.name;

  std::vector<std::string> stored_of(slots + 1);
  for (const auto& [n, rec] : live) stored_of[static_cast<std::size_t>(n)] = rec;
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    const KeyDecl& kd = d.keys[k];
    const Key key = key_of(f, static_cast<int>(k));
    // The key's order, computed from the raw records.
    std::vector<std::pair<std::string, std::int32_t>> want;
    for (const auto& [n, rec] : live) want.emplace_back(stored_key(d, kd, rec.data()), n);
    std::sort(want.begin(), want.end());
    for (std::size_t i = 1; kd.unique && i < want.size(); ++i)
      EXPECT_NE(want[i - 1].first, want[i].first) << d.name << " key " << kd.name << " holds a value twice";
    // Read through the key, forwards and backwards.
    std::vector<std::pair<std::string, std::int32_t>> got, back;
    f.set(key);
    while (f.next() == 0 && got.size() <= want.size() + 1) {
      std::int32_t n = f.pointer();
      got.emplace_back(n > 0 && static_cast<std::size_t>(n) <= slots
                           ? stored_key(d, kd, stored_of[static_cast<std::size_t>(n)].data())
                           : "?",
                       n);
    }
    f.set(key);
    while (f.previous() == 0 && back.size() <= want.size() + 1) back.emplace_back("", f.pointer());
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(got, want) << d.name << " key " << kd.name;
    EXPECT_EQ(back.size(), want.size()) << d.name << " key " << kd.name << " backwards";
    for (std::size_t i = 0; i < back.size() && i < want.size(); ++i) EXPECT_EQ(back[i].second, want[i].second);
    // Each live record found by its key value and record number.
    for (const auto& [n, rec] : live) {
      if (f.get(n) != 0) {
        ADD_FAILURE() << d.name << " record " << n << " cannot be read";
        continue;
      }
      f.set_from_buffer(key, n);
      EXPECT_TRUE(f.next() == 0 && f.pointer() == n) << d.name << " key " << kd.name << " record " << n;
      if (kd.unique) {
        f.get(n);
        EXPECT_TRUE(f.get(key) == 0 && f.pointer() == n) << d.name << " key " << kd.name << " record " << n;
      }
    }
  }
  return live;
}

// Checks all five files (closing them first) and the schedules' own rules; leaves
// them closed.
inline void check_all_files(const std::filesystem::path& dir) {
  close_all_files();
  for (IndexedFile* f : ALL_FILES) {
    SCOPED_TRACE(f->decl().name);
    auto live = check_file(*f, dir);
    if (f == &PLXAINT && PLXAINT.is_open()) {
      std::set<std::pair<std::string, std::string>> seen;
      for (const auto& [n, rec] : live) {
        if (PLXAINT.get(n) != 0) continue;  // reported by check_file
        std::int32_t want = MNT.LAST + MNT.DYINTERVL;
        EXPECT_TRUE(MNT.NEXT == 0 || MNT.NEXT == want)
            << "schedule " << MNT.MASTNO.trimmed() << "/" << MNT.DESCNO.trimmed() << " NEXT " << MNT.NEXT
            << " LAST " << MNT.LAST << " DYINTERVL " << MNT.DYINTERVL;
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

}  // namespace talloway::testing
