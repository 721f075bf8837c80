// The import's rules of the files and forms, and the reference check.
#include "shell/batch_import_rules.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "screen/cp437.h"
#include "base/bytes.h"
#include "base/date.h"
#include "files/entry_sorter.h"
#include "files/file_engine.h"
#include "domain/records.h"

namespace talloway {

namespace {

enum { kEquipment = 0, kDescription = 1, kLocation = 2 };

template <std::size_t N>
void require_not_blank(const char* name, const Str<N>& s, std::vector<std::string>& why) {
  if (s.blank()) why.push_back(std::string(name) + ": blank, but it is the record's key");
}

std::string shown_date(std::int32_t day) {
  std::string iso = iso_date(day);
  return iso.empty() ? "no date" : iso;
}

void check_schedule(bool keep_next, std::vector<std::string>& why) {
  require_not_blank("MASTNO", MNT.MASTNO, why);
  require_not_blank("DESCNO", MNT.DESCNO, why);
  if (MNT.DYINTERVL < 1 || MNT.DYINTERVL > 9999) {
    why.push_back("DYINTERVL: " + std::to_string(MNT.DYINTERVL) + " is not an interval of 1 to 9999 days");
    return;
  }
  if (keep_next && MNT.NEXT != 0) return;
  if (MNT.LAST == 0) {
    // Never maintained: no last date gives no next date.
    if (MNT.NEXT != 0)
      why.push_back("NEXT: " + shown_date(MNT.NEXT) +
                    " without a LAST date; the next date is LAST + DYINTERVL (--keep-next takes it as given)");
    return;
  }
  const std::int32_t next = MNT.LAST + MNT.DYINTERVL;
  if (next > kLastDayNumber) {
    why.push_back("LAST + DYINTERVL falls after 2099-12-31");
    return;
  }
  if (MNT.NEXT == 0) {
    MNT.NEXT = next;
  } else if (MNT.NEXT != next) {
    why.push_back("NEXT: " + shown_date(MNT.NEXT) + " is not LAST + DYINTERVL (" + shown_date(next) +
                  "); --keep-next takes it as given");
  }
}

}  // namespace

bool check_imported_record(const BatchFile& bf, bool keep_next, std::vector<std::string>& why) {
  const std::size_t before = why.size();
  if (bf.file == &PLXAST) require_not_blank("MASTNO", PLX.MASTNO, why);
  if (bf.file == &PLXAINT) check_schedule(keep_next, why);
  if (bf.file == &DESCFIL) require_not_blank("DESCNO", DSC.DESCNO, why);
  if (bf.file == &LOCATES) require_not_blank("LOCATE", LOC.LOCATE, why);
  return why.size() == before;
}

// A reference or a key value as an entry of the sorters, all fields fixed width:
//   target   1   the file named (kEquipment, kDescription, kLocation)
//   folded  10   the value as the keys compare it (a-z as A-Z), trailing blanks cut,
//                zeros after
//   kind     1   0 a key value a row brings, 1 a reference
//   file     1   the CSV file of the row
//   line     4   its line, big-endian
//   field    1   the referring field (kFieldNames)
//   value   10   the value as imported, trailing blanks cut, zeros after
// Sorted, the entries of one named value lie together, a value brought first. The
// references that name no record are sorted again by (file, line, field) for the
// report, in the order of the same fields moved to the front.
namespace {
constexpr std::size_t kValue = 10;
constexpr std::size_t kEntry = 1 + kValue + 1 + 1 + 4 + 1 + kValue;
constexpr const char* kFieldNames[] = {"LOCATION", "MASTNO", "DESCNO"};
constexpr const char* kTargetWhat[] = {"equipment", "description", "location"};
constexpr const char* kTargetFile[] = {"PLXAST", "DESCFIL", "LOCATES"};

template <std::size_t N>
void put_value(std::uint8_t* at, const Str<N>& s, bool fold) {
  static_assert(N <= kValue);
  std::string v = s.trimmed();
  std::memset(at, 0, kValue);
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (fold && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    at[i] = static_cast<std::uint8_t>(c);
  }
}

std::string value_text(const std::uint8_t* at) {
  std::size_t n = 0;
  while (n < kValue && at[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(at), n);
}
}  // namespace

struct ReferenceCheck::Sorters {
  EntrySorter entries{static_cast<std::uint32_t>(kEntry), kSortBudget, data_directory()};
};

ReferenceCheck::ReferenceCheck(std::vector<std::string> files)
    : files_(std::move(files)), sorters_(std::make_unique<Sorters>()) {}
ReferenceCheck::~ReferenceCheck() = default;

void ReferenceCheck::note_row(const BatchFile& bf, std::size_t file, long line) {
  std::uint8_t e[kEntry];
  auto brings = [&](int target, const auto& value) {
    std::memset(e, 0, kEntry);
    e[0] = static_cast<std::uint8_t>(target);
    put_value(e + 1, value, true);
    sorters_->entries.add(e);
  };
  auto refers = [&](int target, int field, const auto& value) {
    e[0] = static_cast<std::uint8_t>(target);
    put_value(e + 1, value, true);
    std::uint8_t* p = e + 1 + kValue;
    p[0] = 1;
    p[1] = static_cast<std::uint8_t>(file);
    bytes::put_be32(p + 2, static_cast<std::uint32_t>(line));
    p[6] = static_cast<std::uint8_t>(field);
    put_value(p + 7, value, false);
    sorters_->entries.add(e);
  };
  if (bf.file == &PLXAST) {
    brings(kEquipment, PLX.MASTNO);
    refers(kLocation, 0, PLX.LOCATION);
  } else if (bf.file == &PLXAINT) {
    refers(kEquipment, 1, MNT.MASTNO);
    refers(kDescription, 2, MNT.DESCNO);
  } else if (bf.file == &DESCFIL) {
    brings(kDescription, DSC.DESCNO);
  } else if (bf.file == &LOCATES) {
    brings(kLocation, LOC.LOCATE);
  }
}

namespace {
// A record already in the files with this key value (the folded value, as GET folds).
bool in_files(int target, const std::uint8_t* folded) {
  std::string v = value_text(folded);
  switch (target) {
    case kEquipment: PLXAST.clear(); PLX.MASTNO = v; return PLXAST.get(PLX_MNTNDX) == 0;
    case kDescription: DESCFIL.clear(); DSC.DESCNO = v; return DESCFIL.get(DSC_DSCRNDX) == 0;
    default: LOCATES.clear(); LOC.LOCATE = v; return LOCATES.get(LOC_LOCNDX) == 0;
  }
}
}  // namespace

void ReferenceCheck::report(Notices& warnings) {
  EntrySorter& all = sorters_->entries;
  all.finish();
  // The references that name nothing, with (file, line, field) in front. Only the
  // first of them in that order are shown, the rest only counted: the shown ones are
  // kept in a heap of that many (the largest on top), the others counted as they go.
  constexpr std::size_t kKey = 1 + 4 + 1;
  using Dangling = std::array<std::uint8_t, kKey + 1 + kValue>;
  const std::size_t room = Notices::kShown - std::min(Notices::kShown, warnings.lines.size());
  std::vector<Dangling> first;
  long dangling = 0;
  std::uint8_t e[kEntry], group[1 + kValue];
  bool have_group = false, named = false;
  while (all.next(e)) {
    if (!have_group || std::memcmp(group, e, sizeof group) != 0) {
      std::memcpy(group, e, sizeof group);
      have_group = true;
      named = e[1 + kValue] == 0 || in_files(e[0], e + 1);
    }
    if (named || e[1 + kValue] == 0) continue;
    Dangling d;
    std::memcpy(d.data(), e + 1 + kValue + 1, kKey);
    d[kKey] = e[0];
    std::memcpy(d.data() + kKey + 1, e + 1 + kValue + 1 + kKey, kValue);
    ++dangling;
    if (first.size() < room) {
      first.push_back(d);
      std::push_heap(first.begin(), first.end());
    } else if (room > 0 && d < first.front()) {
      std::pop_heap(first.begin(), first.end());
      first.back() = d;
      std::push_heap(first.begin(), first.end());
    }
  }
  sorters_.reset();
  std::sort_heap(first.begin(), first.end());
  for (const Dangling& d : first) {
    const int target = d[kKey];
    const std::string value = value_text(d.data() + kKey + 1);
    std::string what = value.empty() ? std::string("blank: names no ") + kTargetWhat[target]
                                     : "\"" + cp437_to_utf8(value) + "\" names no " + kTargetWhat[target];
    warnings.add(files_[d[0]] + " line " + std::to_string(bytes::get_be32(d.data() + 1)) + ": warning: " +
                 kFieldNames[d[5]] + " " + what + " (not in " + kTargetFile[target] + ")");
  }
  for (long i = static_cast<long>(first.size()); i < dangling; ++i) warnings.count_unshown();
}

}  // namespace talloway
