// The PostgreSQL engine (file_engine.h): every file a table of one database, every
// step a transaction of the one connection. Selected at start-up when a connection
// string is given (TALLOWAY_DB or --db); the indexed files stay the default.
//
// How the file manager maps onto SQL:
// - A file is the table named after it (PLXAST: plxast) with one column per field,
//   named after it: text in UTF-8 without trailing blanks, SHORT smallint, LONG
//   integer (or date where the declaration says the number is a day: no date is
//   NULL), REAL double precision. Besides them: recno (the record number, primary
//   key), version (counts the record's writes, for the no-lost-update rule), and one
//   bytea column per key (key_<name>) holding the key value exactly as the file
//   manager forms it (record_codec.h), indexed with the record number, so that
//   ORDER BY key, recno is the file manager's order; a unique key also has a unique
//   index on its column.
// - talloway_files holds each file's declaration (OPEN refuses one that differs, as
//   the data file's header does), the next record number and the generation (how
//   often EMPTY or CREATE started the numbers again); talloway_free the numbers of
//   deleted records, the last deleted first given to the next ADD.
// - talloway_schema holds the version of this layout; a database of another version
//   is refused at start-up.
// - A sequence reads ahead in key order with keyset conditions ((key, recno) > the
//   last entry read, LIMIT n), never OFFSET, into a window of rows around its
//   position (a page move or locator jump: at most two round trips); in the readers'
//   snapshot (due, report, export) a long scan goes on through a server-side cursor.
//   The window is dropped at the next SET, so a table shows others' changes at its
//   next page; this connection's writes change it in place or drop it.
// - A step is a transaction. Its ADDs take numbers from the file's counter row,
//   locked once for the step (and from talloway_free); ADDs to a file without a
//   unique key, and a bulk load's records, are sent together by COPY (binary).
// - PUT and DELETE write only the version they read: a record changed or deleted by
//   someone else since is refused with kChangedByAnotherUser. A record given a
//   deleted record's number starts its versions at that talloway_free entry's seq
//   times 2^24, one given a new number at 1 minus the file's generation times 2^24:
//   never a version an earlier record of that number had.
#pragma once
#include <memory>
#include <string>

#include "files/file_engine.h"

namespace talloway {

// Connects to the server named by conninfo (libpq's forms: "postgresql://host/db",
// "host=... dbname=...", "service=name"; empty: libpq's environment) and checks or
// makes the schema version table. Null, with the reason in message (never the
// connection string), when the server cannot be used.
std::unique_ptr<FileEngine> make_pg_engine(const std::string& conninfo, std::string& message);

}  // namespace talloway
