// The check of one indexed file, its data file and key files, read as a reader beside
// any writer (through the directory's log, as of its last commit): every slot through
// the data file's own check, the header's two state copies, the counts and the
// deleted-slot chain against the slots, every key file's pages and tree, every key
// entry against the records in both directions, and the unique keys. Nothing is
// changed and no damage ends the program.
//
// And the one change a repair makes before the keys are rebuilt: records that cannot
// stay (damaged slots, the later ones of records sharing a unique key's value) are
// taken out of the file, their slots deleted, in one commit of the log.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "files/declaration.h"

namespace talloway {

// One problem found: the file it is in ("PLXAST.K01") and what it is.
struct CheckFinding {
  std::string file;
  std::string what;
};

// A record a repair takes out of the file: its number, why, and its slot's bytes as
// stored (status byte first).
struct RecordToMove {
  std::uint32_t number = 0;
  std::string reason;
  std::vector<std::uint8_t> slot;
};

struct FileCheck {
  enum class Outcome {
    Checked,        // read through; findings (if any) are damage
    Missing,        // NAME.DAT is not there (made empty at the next start)
    CouldNotCheck,  // could not be read (why)
  };
  std::string name;  // "PLXAST"
  Outcome outcome = Outcome::Checked;
  std::string why;
  bool header_damaged = false;      // NAME.DAT does not open as a data file
  bool state_copy_damaged = false;  // one of the header's two state copies
  bool header_padding_damaged = false;  // bytes of the header outside its fields
  std::uint32_t slots = 0, live = 0, deleted = 0, damaged = 0;
  std::vector<std::uint64_t> key_entries;  // per key, as walked (0 when not walked)
  std::uint64_t problems = 0;              // every problem found
  std::vector<CheckFinding> findings;      // the first kShownFindings of them
  std::vector<RecordToMove> to_move;       // by record number
  bool clean() const { return outcome != Outcome::CouldNotCheck && problems == 0; }
};

constexpr std::size_t kShownFindings = 40;

// Checks the file of decl in the data directory. Call in a session that only reads
// (set_read_only_files), with no file of it open.
FileCheck check_indexed_file(const FileDecl& decl);

// Takes the given records out of the file of decl: their slots deleted, counted in
// one commit of the log, with both copies of the header's state written afresh. Opens NAME.DAT for writing: 0, or the code of OPEN (5 when
// another copy of the program holds it).
int take_out_records(const FileDecl& decl, const std::vector<std::uint32_t>& numbers);

// A fresh header for the data file of decl, whose header no longer reads
// (DataFile::rewrite_header): 0, or the code of OPEN.
int rewrite_data_header(const FileDecl& decl);

// Whether the data file of decl can be opened for writing now: 0, 2 when it is not
// there, or the code of OPEN (5 when another copy of the program holds it).
int probe_for_writing(const FileDecl& decl);

// A key value for a message: printable ASCII as it is, other bytes as \xNN, the
// blanks at its end left out.
std::string shown_key(const std::uint8_t* value, std::size_t length);

}  // namespace talloway
