// The import's rules of the files and forms, and the reference check.
#include "shell/batch_import_rules.h"

#include <algorithm>

#include "base/date.h"
#include "domain/records.h"

namespace talloway {

namespace {

enum { kEquipment = 0, kDescription = 1, kLocation = 2 };

// A key value as the keys compare it: letters a-z as A-Z, trailing blanks cut.
template <std::size_t N>
std::string folded(const Str<N>& s) {
  std::string v = s.trimmed();
  for (char& c : v)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return v;
}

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

void ReferenceCheck::note_existing() {
  auto scan = [](IndexedFile& file, const Key& key, auto value_of, std::vector<std::string>& into) {
    file.set(key);
    while (!file.eof() && file.next() == 0) into.push_back(value_of());
  };
  scan(PLXAST, PLX_MNTNDX, [] { return folded(PLX.MASTNO); }, targets_[kEquipment].values);
  scan(DESCFIL, DSC_DSCRNDX, [] { return folded(DSC.DESCNO); }, targets_[kDescription].values);
  scan(LOCATES, LOC_LOCNDX, [] { return folded(LOC.LOCATE); }, targets_[kLocation].values);
  PLXAST.clear();
  DESCFIL.clear();
  LOCATES.clear();
}

void ReferenceCheck::note_row(const BatchFile& bf, const std::string& file, long line) {
  if (bf.file == &PLXAST) {
    targets_[kEquipment].values.push_back(folded(PLX.MASTNO));
    references_.push_back({file, line, "LOCATION", PLX.LOCATION.trimmed(), kLocation});
  } else if (bf.file == &PLXAINT) {
    references_.push_back({file, line, "MASTNO", MNT.MASTNO.trimmed(), kEquipment});
    references_.push_back({file, line, "DESCNO", MNT.DESCNO.trimmed(), kDescription});
  } else if (bf.file == &DESCFIL) {
    targets_[kDescription].values.push_back(folded(DSC.DESCNO));
  } else if (bf.file == &LOCATES) {
    targets_[kLocation].values.push_back(folded(LOC.LOCATE));
  }
}

std::vector<std::string> ReferenceCheck::dangling() const {
  std::vector<Target> sorted = targets_;
  for (Target& t : sorted) std::sort(t.values.begin(), t.values.end());
  std::vector<std::string> out;
  for (const Reference& r : references_) {
    std::string key = r.value;
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const Target& t = sorted[static_cast<std::size_t>(r.target)];
    if (std::binary_search(t.values.begin(), t.values.end(), key)) continue;
    std::string what = r.value.empty() ? std::string("blank: names no ") + t.what
                                       : "\"" + r.value + "\" names no " + t.what;
    out.push_back(r.file + " line " + std::to_string(r.line) + ": warning: " + r.field + " " + what +
                  " (not in " + t.file + ")");
  }
  return out;
}

}  // namespace talloway
