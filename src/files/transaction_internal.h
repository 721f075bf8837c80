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
  virtual void txn_committed() = 0;  // the step is durable
  virtual void txn_abandoned() = 0;  // the data file was put back: rebuild the keys
};

bool transaction_active();
// Before the participant's first change in the open step.
void transaction_register(TxnParticipant* p);
// Makes the journal records written so far durable; a data file calls it before it
// writes anything of the open step to its file.
void transaction_journal_durable();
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
