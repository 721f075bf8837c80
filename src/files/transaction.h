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
// - abandon_transaction() undoes every change of the step in the files now;
//   sequences of the files it changed must be SET again and they have no current
//   record.
// - begin/commit pairs may nest; only the outermost pair commits.
// - No file is closed inside a step; close_all_files() ends an open step as a crash
//   would (undone at the next OPEN). After the fatal path, close every file.
// - A step that a crash interrupted is simply absent (its commit record never reached
//   the log). recover_files() undoes a journal of an earlier version of the program;
//   OPEN, CREATE and BUILD call it themselves, before anything else; it is harmless
//   to call it at any time outside a step.
//
// Design: the directory's log (wal.h) holds every change of the step in memory (or,
// for a step larger than memory, in the log before its commit record); commit writes
// the step's pages and one commit record and syncs the log once, so the step is
// durable as a whole at that sync and absent before it. Abandoning forgets the
// step's pages: the files read as before it, keys included, without a rebuild.
// A journal TALLOWAY.JNL left by an earlier version of the program is still undone
// at the next OPEN (its key files are then rebuilt).
#pragma once

namespace talloway {

void begin_transaction();
int commit_transaction();
void abandon_transaction();
bool in_transaction();
void recover_files();

}  // namespace talloway
