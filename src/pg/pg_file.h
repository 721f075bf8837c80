// PgFile: one file of the PostgreSQL engine (pg_engine.h has the mapping to SQL).
#pragma once
#include <cstdint>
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
  // Advances at every write and step end: rows read ahead before are not used.
  std::uint64_t writes = 0;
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
  // Before the step's COMMIT: the record numbers counted in the step written back.
  void step_committing();

 private:
  enum class Pos { None, Both, BeforeFirst, AfterLast, At };
  struct Row {
    std::int32_t recno;
    std::int64_t version;
    std::vector<std::uint8_t> stored;
  };

  void ensure_open(const char* op);
  void make_statements();
  void put_fields(Params& p, const std::uint8_t* stored) const;
  void put_keys(Params& p, const std::uint8_t* stored) const;
  void row_to_stored(const Result& r, int row, std::uint8_t* stored) const;
  void deliver(const Row& row);
  void deliver(const Result& r, int row);
  int found(const Result& r);
  void wrote();
  Result write(const char* op, const std::string& name, const std::string& sql, const Params& p,
               bool may_refuse);
  bool peek(bool fwd, const Row*& out);
  bool step(bool fwd, const Row*& out);
  int read_step(bool fwd);
  std::vector<std::uint8_t> key_of(int key, const std::uint8_t* stored) const;
  std::string stmt(const char* what) const { return table_ + "_" + what; }

  Session& s_;
  const FileDecl& decl_;
  void* buffer_;
  RecordCodec codec_;
  std::string table_;  // lower-case name, also the statements' prefix
  bool open_ = false;
  std::int32_t current_ = 0;
  std::int64_t version_ = 0;
  std::vector<std::uint8_t> stored_;

  // Statements.
  std::string select_, by_number_, add_, put_, del_, exists_, count_, lock_next_, pop_free_, insert_;
  std::int32_t step_next_ = 0;  // the next new number while a step holds the counter
  int add_in_step();
  std::vector<std::string> get_, fwd_ge_, fwd_gt_, bwd_le_, bwd_lt_, dup_;

  // The sequence: a key and a position between its entries.
  int seq_key_ = -1;
  Pos pos_ = Pos::None;
  std::vector<std::uint8_t> probe_key_;
  std::int32_t probe_recno_ = 0;
  bool inclusive_ = true;
  // Rows read ahead from the position, in direction ahead_fwd_.
  std::vector<Row> ahead_;
  std::size_t ahead_at_ = 0;
  bool ahead_valid_ = false;
  bool ahead_fwd_ = true;
  bool ahead_end_ = false;  // the server had no more rows
  std::uint64_t ahead_writes_ = 0;
  int batch_ = 0;
  bool touched_ = false;
  // A bulk load: the unique keys' values of the new records with their tags, in the
  // order the records were numbered; whether one took a value already held.
  struct Loaded {
    std::vector<std::uint8_t> value;
    std::uint32_t order, tag;
  };
  std::vector<std::vector<Loaded>> loaded_;
  bool load_write_ = false;
  bool load_taken_ = false;
};

}  // namespace talloway::pg
