// Multi-file atomic steps. Between begin_transaction() and commit_transaction() the
// ADD, PUT, DELETE and EMPTY operations on any of the files become durable all
// together or not at all, across a crash at any point (a killed process or a lost
// machine): after the crash the files hold either every change of the step or none.
//
// Contract:
// - Reads inside the step see the step's own writes; every operation behaves and
//   answers exactly as outside a step (the same codes; a refused ADD or PUT writes
//   nothing and does not end the step).
// - commit_transaction() returns 0 once the step is durable (synced). A failure of
//   the system while committing goes to the fatal path, and the step is then undone
//   at the next start-up.
// - abandon_transaction() undoes every change of the step in the files now (the key
//   files of the files it changed are rebuilt from their data files); sequences of
//   those files must be SET again and they have no current record.
// - begin/commit pairs may nest; only the outermost pair commits.
// - No file is closed inside a step; close_all_files() ends an open step as a crash
//   would (undone at the next OPEN). After the fatal path, close every file.
// - recover_files() undoes a step that a crash interrupted. OPEN, CREATE and BUILD
//   call it themselves, before anything else, so start-up needs no explicit call; it
//   is harmless to call it at any time outside a step.
//
// Design (it scales to a step of millions of records): the step's new records are
// appended past the end the data file had when the step began, through a write-behind
// buffer; rewrites of records that existed before the step (PUT, DELETE, a reused
// slot) are held in memory until commit. A journal TALLOWAY.JNL in the data directory
// records, for each file the step touches, the file's record count at the start of
// the step (written at the file's first change, synced before any byte of the step
// reaches a data file, so that a step which only holds rewrites until commit shares
// one sync with its before images), and at commit the before images of just the
// rewritten records (synced before they are overwritten).
// The journal is removed once every data file is synced. Undoing a step cuts each
// file back to its starting record count, puts the before images back and removes
// its key files, so that the next OPEN reports 46 and start-up rebuilds them. A step
// that only adds records journals a few bytes per file, whatever its size.
#pragma once

namespace talloway {

void begin_transaction();
int commit_transaction();
void abandon_transaction();
bool in_transaction();
void recover_files();

}  // namespace talloway
