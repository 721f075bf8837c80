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
#include <string>
#include <vector>

#include "shell/batch_fields.h"

namespace talloway {

// Checks the record that a row put into bf's buffer and completes it (the computed
// next date). Each reason for refusing it is appended to why ("DYINTERVL: ...");
// false when there is one.
bool check_imported_record(const BatchFile& bf, bool keep_next, std::vector<std::string>& why);

class ReferenceCheck {
 public:
  // Notes the records already in the files that rows may name.
  void note_existing();
  // Notes the record in bf's buffer, imported from a row at line of file: as a
  // record that rows may name, and for the references it makes.
  void note_row(const BatchFile& bf, const std::string& file, long line);
  // "FILE line N: warning: ..." for every reference that names no record.
  std::vector<std::string> dangling() const;

 private:
  struct Reference {
    std::string file;
    long line;
    std::string field;   // "MASTNO"
    std::string value;   // as imported, trailing blanks cut
    int target;          // index in targets_
  };
  // For each file that can be named: its name, its key field and the key values
  // (letters as capitals) of its records.
  struct Target {
    const char* what;    // "equipment"
    const char* file;    // "PLXAST"
    std::vector<std::string> values;
  };
  std::vector<Target> targets_{{"equipment", "PLXAST", {}},
                               {"description", "DESCFIL", {}},
                               {"location", "LOCATES", {}}};
  std::vector<Reference> references_;
};

}  // namespace talloway
