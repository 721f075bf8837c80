// The rules of the files and forms that an imported row is held to beyond the syntax
// of its fields (batch_fields.h):
//   - a field that names the record in a unique key (PLXAST MASTNO, PLXAINT MASTNO
//     and DESCNO, DESCFIL DESCNO, LOCATES LOCATE) is not blank;
//   - a schedule's interval is 1 to 9999 days, and its next date is its last date
//     plus the interval, as the schedule form and processing write it: an empty NEXT
//     is computed (with no last date it stays empty), and any other NEXT is refused
//     unless the user keeps it as given (--keep-next);
//   - the references between files (a schedule's equipment and description, an
//     equipment's location), which the file manager does not enforce, are checked
//     once every row is known: those that name no record, neither one already in
//     the files nor one imported with them, are warnings.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "shell/batch_fields.h"

namespace talloway {

// Checks the record that a row put into bf's buffer and completes it (the computed
// next date). Each reason for refusing it is appended to why ("DYINTERVL: ...");
// false when there is one.
bool check_imported_record(const BatchFile& bf, bool keep_next, std::vector<std::string>& why);

// Notices kept for the user: the first few in full, and how many there were.
struct Notices {
  static constexpr std::size_t kShown = 100;
  std::vector<std::string> lines;
  long count = 0;
  void add(std::string line) {
    ++count;
    if (lines.size() < kShown) lines.push_back(std::move(line));
  }
  // Counts one more whose line would not be shown; false when it would be.
  bool count_unshown() {
    if (lines.size() < kShown) return false;
    ++count;
    return true;
  }
};

// The references of the imported rows, checked in bounded memory: every reference
// and every key value a row brings is sorted (EntrySorter) with the others of its
// kind; a value that no row brings is looked up in the files, among the records
// already there.
class ReferenceCheck {
 public:
  // files: the names of the CSV files, as note_row is given them.
  explicit ReferenceCheck(std::vector<std::string> files);
  ~ReferenceCheck();
  // Notes the record in bf's buffer, imported from a row at line of files[file]: as a
  // record that rows may name, and for the references it makes.
  void note_row(const BatchFile& bf, std::size_t file, long line);
  // Adds "FILE line N: warning: ..." for every reference that names no record, in the
  // order of the files, lines and fields. Uses the record buffers.
  void report(Notices& warnings);

  struct Sorters;

 private:
  std::vector<std::string> files_;
  std::unique_ptr<Sorters> sorters_;
};

}  // namespace talloway
