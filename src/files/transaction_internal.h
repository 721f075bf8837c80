// The file manager's side of transactions (transaction.h): how an IndexedFile takes
// part in the open step. Not for use outside src/files.
#pragma once
#include "files/data_file.h"
#include "files/declaration.h"

namespace talloway {

struct TxnParticipant {
  virtual ~TxnParticipant() = default;
  virtual const FileDecl& txn_decl() const = 0;
  virtual DataFile& txn_data() = 0;
  // The step is about to commit: every change of the file goes where the log takes it.
  virtual void txn_prepare_commit() = 0;
  virtual void txn_committed() = 0;  // the step is durable
  virtual void txn_abandoned() = 0;  // the log gave the step up: read the files again
};

bool transaction_active();
// Before the participant's first change in the open step.
void transaction_register(TxnParticipant* p);
// A participant that goes away (file closed) while a step is open.
void transaction_forget(TxnParticipant* p);
// Ends an open step as a crash would (its journal stays, to be undone at the next
// OPEN); close_all_files() calls it.
void transaction_reset();
// Undoes an interrupted step of the data directory, if its journal is there.
void recover_files_once();

// Set by the fatal path of the file manager: the files' in-memory state may be half
// changed, so closing must not mark them clean.
extern bool g_files_poisoned;

}  // namespace talloway
