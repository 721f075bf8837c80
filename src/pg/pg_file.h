// PgFile: one file of the PostgreSQL engine (pg_engine.h has the mapping to SQL).
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "files/declaration.h"
#include "files/file_engine.h"
#include "files/record_codec.h"
#include "pg/pg_conn.h"

namespace talloway::pg {

// What the files of one connection share.
struct Session {
  Connection conn;
  int step_depth = 0;
  // Advances at every step's start and end and at the read-only switch: rows read
  // ahead before are not used as they are (a step abandoned may have changed them).
  std::uint64_t writes = 0;
  bool read_only = false;  // in the readers' one snapshot (set_read_only)
  std::vector<class PgFile*> touched;  // files written in the open step
};

class PgFile final : public EngineFile {
 public:
  PgFile(Session& s, const FileDecl& decl, void* record_buffer);

  int open() override;
  int create() override;
  int build() override;
  void close() override;
  bool is_open() const override { return open_; }
  bool read_only() const override { return false; }
  void set(int key) override;
  void set_from_buffer(int key) override;
  void set_from_buffer(int key, std::int32_t record_number) override;
  int next() override { return read_step(true); }
  int previous() override { return read_step(false); }
  void skip(std::int32_t n) override;
  bool eof() override;
  bool bof() override;
  int get_by_key(int key) override;
  int get_by_number(std::int32_t record_number) override;
  std::int32_t pointer() const override { return open_ ? current_ : 0; }
  int add() override;
  int put() override;
  int del() override;
  void empty() override;
  bool duplicate(int key) override;
  bool duplicate_any() override;
  void cache(int key, double fraction) override;
  std::int64_t record_count() const override;
  bool exists() override;
  void load_begin(bool write) override;
  void load_add(std::uint32_t tag) override;
  int load_finish(bool build, LoadClash clash, void* context) override;

  // The step this file took part in was rolled back: no current record, no sequence.
  void step_abandoned();
  void step_committed() { touched_ = false; }
  // Before the step's COMMIT: the records held back sent, the record numbers counted
  // in the step written back.
  void step_committing();

 private:
  enum class Pos { None, Both, BeforeFirst, AfterLast, At };
  struct Row {
    std::int32_t recno;
    std::int64_t version;
    std::vector<std::uint8_t> stored;
    bool gone = false;  // deleted since it was read: the sequence passes over it
  };

  void ensure_open(const char* op);
  void make_statements();
  // With nulls, the day-number fields go as dates (COPY's binary form; no date NULL).
  void put_fields(Params& p, const std::uint8_t* stored, std::vector<bool>* nulls = nullptr) const;
  void put_keys(Params& p, const std::uint8_t* stored) const;
  void row_to_stored(const Result& r, int row, std::uint8_t* stored) const;
  void deliver(const Row& row);
  void deliver(const Result& r, int row);
  int found(const Result& r);
  void wrote();
  Result write(const char* op, const std::string& name, const std::string& sql, const Params& p,
               bool may_refuse);
  std::vector<std::uint8_t> key_of(int key, const std::uint8_t* stored) const;
  std::string stmt(const char* what) const { return table_ + "_" + what; }

  // Sequences.
  bool peek(bool fwd, const Row*& out);
  bool step(bool fwd, const Row*& out);
  int read_step(bool fwd);
  std::vector<Row> rows_of(const Result& r) const;
  std::vector<Row> fetch(const std::string& name, const std::string& sql, Params& p);
  std::vector<Row> fetch_on(bool fwd);
  std::vector<Row> fetch_by_cursor();
  void leave_window();
  void window_wrote(std::int32_t recno, bool deleted);
  long window_step(long from, bool fwd) const;

  // Writes inside a step.
  std::int32_t take_number(const char* op, bool& from_server);  // its first version in taken_version_
  int add_in_step();
  void hold_back(std::int32_t recno);
  void send_held(const char* op);
  bool unique_changed() const;

  Session& s_;
  const FileDecl& decl_;
  void* buffer_;
  RecordCodec codec_;
  std::string table_;  // lower-case name, also the statements' prefix
  bool open_ = false;
  bool unique_ = false;  // the file has a unique key
  std::int32_t current_ = 0;
  std::int64_t version_ = 0;
  std::vector<std::uint8_t> stored_;
  std::vector<std::uint8_t> read_;  // the current record as last read or written

  // Statements.
  std::string select_, by_number_, add_, put_, del_, exists_, count_, lock_next_, pop_free_, insert_, insert_new_, copy_;
  std::vector<std::string> get_, fwd_ge_, fwd_gt_, bwd_le_, bwd_lt_, dup_, key_col_;
  int add_now();
  int put_now();
  int del_now();
  bool alone() const;
  int write_alone(const char* op, int (PgFile::*operation)(), bool again_when_broken);

  // The sequence: a key and a position. Right after SET the position is the SET's
  // (pos_ and the probe); once a record is read it is an entry of the window, rows
  // of the key read from the server in key order around it.
  int seq_key_ = -1;
  Pos pos_ = Pos::None;
  std::vector<std::uint8_t> probe_key_;
  std::int32_t probe_recno_ = 0;
  bool inclusive_ = true;
  std::deque<Row> win_;
  bool in_win_ = false;  // the position is cur_ of the window
  bool fresh_ = false;   // the window was read from the SET's position, none read yet
  bool fresh_fwd_ = true;  // and in this direction
  long cur_ = 0;         // the current entry; -1 before the first row, size() after the last
  long peeked_ = 0;      // the entry peek() found
  bool lo_end_ = false, hi_end_ = false;  // no rows before the first / after the last
  std::uint64_t win_epoch_ = 0;
  int batch_ = 0;
  // In the readers' snapshot a long scan goes on through a cursor of the server.
  bool cursor_ = false;
  std::uint64_t cursor_epoch_ = ~std::uint64_t{0};  // the transaction it was declared in

  // A step's writes: the file's record counter locked at its first ADD and counted
  // here; the records of ADDs that no key can refuse, held back and sent together in
  // one COPY (before anything else reads or writes the table, and before the commit).
  std::int32_t step_next_ = 0;
  std::int64_t step_first_version_ = 1;  // of a new number, from the counter's generation
  std::int64_t taken_version_ = 1;
  bool free_empty_ = false;  // the list of deleted numbers was found empty in this step
  std::string held_;
  long held_rows_ = 0;
  bool touched_ = false;

  // A bulk load: the unique keys' values of the new records with their tags, in the
  // order the records were numbered; whether one took a value already held.
  struct Loaded {
    std::vector<std::uint8_t> value;
    std::uint32_t order, tag;
  };
  std::vector<std::vector<Loaded>> loaded_;
  bool loading_ = false;
  bool load_write_ = false;
  bool load_taken_ = false;
};

}  // namespace talloway::pg
