// G_OPENFILES: opens the six files in their fixed order before any screen is shown.
// A missing data file is created empty; missing key files are rebuilt (the black on
// white line on row 25 stays while the rebuild runs); any other failure shows the
// program-stop box with the file's short name and the error text, again each time
// the user goes on, so that the program cannot run without its files.
#include <string>

#include "base/error.h"
#include "domain/records.h"
#include "screen/window.h"
#include "shell/shell.h"

namespace talloway {
namespace {

struct FileToOpen {
  ManagedFile& file;
  const char* short_name;
};

}  // namespace

void G_OPENFILES() {
  const FileToOpen files[] = {
      {PLXAST, "PLXAST"}, {PLXAINT, "PLXAINT"}, {TRANS, "TRANS"},
      {DESCFIL, "DESCFIL"}, {LOCATES, "LOCATES"}, {HISTORY, "HISTORY"},
  };
  for (const FileToOpen& f : files) {
    std::string name = f.short_name;
    show(25, 1, centre("OPENING FILE: " + name, 80));
    refresh();
    f.file.open();
    if (error_text().empty()) continue;
    switch (error_code()) {
      case kKeyFileMustBeRebuilt:
        set_colours(0, 7);
        show(25, 1, centre("REBUILDING KEY FILES FOR " + name, 80));
        refresh();
        f.file.build();
        set_colours(7, 0);
        blank(25, 1, 1, 80);
        break;
      case kFileNotFound:
        f.file.create();
        break;
      default: {
        std::string message = name + ": " + error_text();
        for (;;) program_stop(message);  // only Esc in the box leaves (ends the program)
      }
    }
  }
  blank();
}

}  // namespace talloway
