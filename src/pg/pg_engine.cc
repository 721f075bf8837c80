// The PostgreSQL engine (pg_engine.h): the connection, the schema version check, and
// the steps as transactions of the connection.
#include "pg/pg_engine.h"

#include <string>

#include "base/error.h"
#include "pg/pg_conn.h"
#include "pg/pg_file.h"

namespace talloway {
namespace {

using pg::Connection;
using pg::Result;
using pg::Session;

// The layout of the tables this program reads and writes (pg_engine.h). Version 1
// had no generation in talloway_files; such a database is brought to version 2 at
// start-up (generation 0: as if no file had been emptied).
constexpr int kSchemaVersion = 2;
constexpr const char* kFromVersion1 =
    "ALTER TABLE talloway_files ADD COLUMN generation bigint NOT NULL DEFAULT 0;"
    "UPDATE talloway_schema SET version = 2";
// Serialises start-ups making the schema at once (any fixed number of ours).
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7434237)";

class PgEngine final : public FileEngine {
 public:
  std::unique_ptr<EngineFile> make_file(const FileDecl& decl, void* record_buffer) override {
    return std::make_unique<pg::PgFile>(s_, decl, record_buffer);
  }
  void begin_step() override {
    if (s_.step_depth++ == 0 && !read_only_) {
      s_.conn.begin("ERROR IN BEGIN", Connection::Tx::Writes);
      ++s_.writes;
    }
  }
  // 0, or kChangedByAnotherUser when the connection was lost under the step and the
  // step could not be made again as it was: nothing of it is written.
  int commit_step() override {
    if (s_.step_depth == 0) return 0;
    if (--s_.step_depth > 0 || read_only_) return 0;
    for (pg::PgFile* f : s_.touched) f->step_committing();
    int code = s_.conn.commit("ERROR IN COMMIT");
    for (pg::PgFile* f : s_.touched) {
      if (code == 0) f->step_committed();
      else f->step_abandoned();
    }
    s_.touched.clear();
    ++s_.writes;
    if (code != 0) set_error(code);
    return code;
  }
  void abandon_step() override {
    if (s_.step_depth == 0) return;
    s_.step_depth = 0;
    if (!read_only_) s_.conn.rollback();
    for (pg::PgFile* f : s_.touched) f->step_abandoned();
    s_.touched.clear();
    ++s_.writes;
  }
  bool step_open() const override { return s_.step_depth > 0; }
  void recover() override {}  // the server undoes a step whose client went away
  void close_all() override {
    // A step still open is undone, as the server does when a client goes away.
    if ((s_.step_depth > 0 || read_only_) && s_.conn.connected()) {
      s_.step_depth = 0;
      read_only_ = false;
      s_.read_only = false;
      s_.conn.rollback();
    }
    s_.step_depth = 0;
    for (pg::PgFile* f : s_.touched) f->step_abandoned();
    s_.touched.clear();
    ++s_.writes;
  }

  // Readers (due, report, export) see one snapshot: every statement from here to the
  // end runs in one read-only transaction of repeatable-read isolation.
  void set_read_only(bool on) override {
    if (on == read_only_ || s_.step_depth > 0 || !s_.conn.connected()) return;
    if (on) s_.conn.begin("ERROR IN OPEN", Connection::Tx::Snapshot);
    else s_.conn.commit("ERROR IN OPEN");
    read_only_ = on;
    s_.read_only = on;
    ++s_.writes;
  }

  bool start(const std::string& conninfo, std::string& message) {
    if (!s_.conn.connect(conninfo, message)) return false;
    Connection& c = s_.conn;
    Result r = c.exec("BEGIN");
    if (r.ok()) r = c.exec(kSchemaLock);
    // The tables made only when one is missing: CREATE ... IF NOT EXISTS would wait
    // for every other user's open step that wrote talloway_free (CREATE INDEX locks
    // the table even when the index is there), so a start-up waited for them.
    if (r.ok()) r = c.exec("SELECT to_regclass('talloway_schema') IS NOT NULL AND "
                                         "to_regclass('talloway_files') IS NOT NULL AND "
                                         "to_regclass('talloway_free') IS NOT NULL AND "
                                         "to_regclass('talloway_free_file') IS NOT NULL");
    bool made = r.ok() && r.rows() == 1 && std::string(r.data(0, 0)) == "t";
    if (r.ok() && !made)
      r = c.exec("CREATE TABLE IF NOT EXISTS talloway_schema (version integer NOT NULL);"
                        "CREATE TABLE IF NOT EXISTS talloway_files (name text PRIMARY KEY, "
                        "declaration bytea NOT NULL, next_recno integer NOT NULL, "
                        "generation bigint NOT NULL DEFAULT 0);"
                        "CREATE TABLE IF NOT EXISTS talloway_free (seq bigserial PRIMARY KEY, "
                        "file text NOT NULL, recno integer NOT NULL);"
                        "CREATE INDEX IF NOT EXISTS talloway_free_file ON talloway_free (file, seq)");
    if (r.ok()) r = c.exec("SELECT version FROM talloway_schema");
    if (!r.ok()) {
      message = c.message();
      c.close();
      return false;
    }
    if (r.rows() == 0) {
      r = c.exec("INSERT INTO talloway_schema VALUES (" + std::to_string(kSchemaVersion) + ")");
    } else {
      int found = std::atoi(r.data(0, 0));
      if (found == 1) {
        r = c.exec(kFromVersion1);
      } else if (found != kSchemaVersion) {
        message = "the database holds tables of schema version " + std::to_string(found) + ", made by " +
                  (found > kSchemaVersion ? "a newer" : "an older") + " TALLOWAY; this one reads version " +
                  std::to_string(kSchemaVersion);
        c.close();
        return false;
      }
    }
    if (r.ok()) r = c.exec("COMMIT");
    if (!r.ok()) {
      message = c.message();
      c.close();
      return false;
    }
    return true;
  }

 private:
  Session s_;
  bool read_only_ = false;
};

}  // namespace

std::unique_ptr<FileEngine> make_pg_engine(const std::string& conninfo, std::string& message) {
  auto e = std::make_unique<PgEngine>();
  if (!e->start(conninfo, message)) return nullptr;
  return e;
}

}  // namespace talloway
