// PgFile (pg_file.h): the file manager's operations as statements on the file's
// table. Sequences keep the file manager's position (an entry of the key: key value
// and record number) and read ahead from it with keyset conditions; reads ahead
// grow from a page to a thousand rows as a scan goes on, so that a table's page
// costs one round trip and a report streams in bounded memory.
#include "pg/pg_file.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "base/bytes.h"
#include "base/error.h"
#include "base/fatal.h"
#include "screen/cp437.h"

namespace talloway::pg {
namespace {

constexpr int kFirstBatch = 24;
constexpr int kMaxBatch = 1024;
constexpr const char* kDayZero = "DATE '1800-12-28'";  // day number 0

std::string lower(const char* s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}
std::string quoted(const std::string& id) { return "\"" + id + "\""; }
std::string column(const FieldDecl& f) { return quoted(lower(f.name)); }
std::string key_column(const KeyDecl& k) { return quoted("key_" + lower(k.name)); }

bool valid_name(const char* s) {
  if (!s || !*s) return false;
  for (const char* p = s; *p; ++p)
    if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) return false;
  return true;
}

[[noreturn]] void fatal_code(const std::string& what, int code) {
  FatalReport r;
  r.what = what;
  r.code = code;
  r.code_text = error_text_for(code);
  set_error(code);
  fatal(r);
}

}  // namespace

PgFile::PgFile(Session& s, const FileDecl& decl, void* record_buffer)
    : s_(s), decl_(decl), buffer_(record_buffer), codec_(decl), table_(lower(decl.name)) {
  stored_.resize(decl.record_width);
  make_statements();
}

void PgFile::make_statements() {
  const std::string t = quoted(table_);
  select_ = "SELECT recno, version";
  for (const FieldDecl& f : decl_.fields)
    select_ += f.day_number ? ", COALESCE(" + column(f) + " - " + kDayZero + ", 0)" : ", " + column(f);
  select_ += " FROM " + t;
  by_number_ = select_ + " WHERE recno = $1";
  for (const KeyDecl& k : decl_.keys) {
    std::string kc = key_column(k);
    std::string asc = " ORDER BY " + kc + ", recno LIMIT $3";
    std::string desc = " ORDER BY " + kc + " DESC, recno DESC LIMIT $3";
    get_.push_back(select_ + " WHERE " + kc + " = $1 ORDER BY " + kc + ", recno LIMIT 1");
    fwd_ge_.push_back(select_ + " WHERE (" + kc + ", recno) >= ($1, $2)" + asc);
    fwd_gt_.push_back(select_ + " WHERE (" + kc + ", recno) > ($1, $2)" + asc);
    bwd_le_.push_back(select_ + " WHERE (" + kc + ", recno) <= ($1, $2)" + desc);
    bwd_lt_.push_back(select_ + " WHERE (" + kc + ", recno) < ($1, $2)" + desc);
    dup_.push_back("SELECT 1 FROM " + t + " WHERE " + kc + " = $1 AND recno <> $2 LIMIT 1");
  }
  // Values: the fields from $2 on, then the keys.
  std::string cols, vals, sets;
  int n = 2;
  auto value = [&](const FieldDecl& f, int i) {
    std::string p = "$" + std::to_string(i);
    return f.day_number ? "CASE WHEN " + p + " = 0 THEN NULL ELSE " + kDayZero + " + " + p + " END" : p;
  };
  for (const FieldDecl& f : decl_.fields) {
    cols += ", " + column(f);
    vals += ", " + value(f, n);
    sets += ", " + column(f) + " = " + value(f, n + 1);
    ++n;
  }
  for (const KeyDecl& k : decl_.keys) {
    cols += ", " + key_column(k);
    vals += ", $" + std::to_string(n);
    sets += ", " + key_column(k) + " = $" + std::to_string(n + 1);
    ++n;
  }
  // ADD: the number deleted last when the file reuses numbers, else the next one.
  std::string numbers =
      "n AS (UPDATE talloway_files SET next_recno = next_recno + 1 WHERE name = $1" +
      std::string(decl_.reclaim_attribute ? " AND NOT EXISTS (SELECT 1 FROM f)" : "") +
      " RETURNING next_recno - 1 AS recno)";
  std::string source = decl_.reclaim_attribute ? "(SELECT recno FROM f UNION ALL SELECT recno FROM n) r"
                                               : "n r";
  add_ = "WITH " +
         std::string(decl_.reclaim_attribute
                         ? "f AS (DELETE FROM talloway_free WHERE seq = (SELECT seq FROM talloway_free "
                           "WHERE file = $1 ORDER BY seq DESC LIMIT 1 FOR UPDATE) RETURNING recno), "
                         : "") +
         numbers + " INSERT INTO " + t + " (recno" + cols + ") SELECT r.recno" + vals + " FROM " + source +
         " RETURNING recno";
  // ADD inside a step: the file's counter row locked once for the step and the
  // numbers counted here, written back before the commit (a row updated once per ADD
  // in one long transaction grows a chain of versions every later update walks).
  lock_next_ = "SELECT next_recno FROM talloway_files WHERE name = $1 FOR UPDATE";
  pop_free_ = "DELETE FROM talloway_free WHERE seq = (SELECT seq FROM talloway_free WHERE file = $1 "
              "ORDER BY seq DESC LIMIT 1) RETURNING recno";
  insert_ = "INSERT INTO " + t + " (recno" + cols + ") VALUES ($1" + vals + ")";
  // PUT: $1 record number, $2 the version read; fields and keys from $3.
  put_ = "UPDATE " + t + " SET version = version + 1" + sets + " WHERE recno = $1 AND version = $2 RETURNING version";
  del_ = decl_.reclaim_attribute
             ? "WITH d AS (DELETE FROM " + t + " WHERE recno = $1 AND version = $2 RETURNING recno) "
               "INSERT INTO talloway_free (file, recno) SELECT $3, recno FROM d RETURNING recno"
             : "DELETE FROM " + t + " WHERE recno = $1 AND version = $2 AND $3 <> '' RETURNING recno";
  exists_ = "SELECT version FROM " + t + " WHERE recno = $1";
  count_ = "SELECT count(*) FROM " + t;
}

// ---- values --------------------------------------------------------------------

void PgFile::put_fields(Params& p, const std::uint8_t* stored) const {
  for (const FieldDecl& f : decl_.fields) {
    const std::uint8_t* at = stored + f.offset;
    switch (f.type) {
      case FieldType::String:
      case FieldType::DateText: {
        std::size_t n = f.width;
        while (n > 0 && (at[n - 1] == ' ' || at[n - 1] == 0)) --n;
        p.text(cp437_to_utf8(std::string_view(reinterpret_cast<const char*>(at), n)));
        break;
      }
      case FieldType::Short: p.int2(static_cast<std::int16_t>(bytes::get_u16(at))); break;
      case FieldType::Long: p.int4(static_cast<std::int32_t>(bytes::get_u32(at))); break;
      case FieldType::Real: {
        std::uint64_t u = bytes::get_u64(at);
        double v;
        std::memcpy(&v, &u, 8);
        p.float8(v);
        break;
      }
    }
  }
}

std::vector<std::uint8_t> PgFile::key_of(int key, const std::uint8_t* stored) const {
  std::vector<std::uint8_t> k(key_length(decl_, key));
  form_key(decl_, key, stored, k.data());
  return k;
}

void PgFile::put_keys(Params& p, const std::uint8_t* stored) const {
  for (std::size_t k = 0; k < decl_.keys.size(); ++k) {
    std::vector<std::uint8_t> v = key_of(static_cast<int>(k), stored);
    p.bytea(v.data(), v.size());
  }
}

void PgFile::row_to_stored(const Result& r, int row, std::uint8_t* stored) const {
  int col = 2;
  for (const FieldDecl& f : decl_.fields) {
    std::uint8_t* at = stored + f.offset;
    bool null = r.null(row, col);
    switch (f.type) {
      case FieldType::String:
      case FieldType::DateText: {
        std::memset(at, ' ', f.width);
        if (!null) {
          std::string b = utf8_to_cp437(std::string_view(r.data(row, col), std::size_t(r.length(row, col))));
          std::memcpy(at, b.data(), std::min<std::size_t>(b.size(), f.width));
        }
        break;
      }
      case FieldType::Short: bytes::put_u16(at, null ? 0 : static_cast<std::uint16_t>(r.int2(row, col))); break;
      case FieldType::Long: bytes::put_u32(at, null ? 0 : static_cast<std::uint32_t>(r.int4(row, col))); break;
      case FieldType::Real: {
        double v = null ? 0.0 : r.float8(row, col);
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        bytes::put_u64(at, u);
        break;
      }
    }
    ++col;
  }
}

void PgFile::deliver(const Row& row) {
  codec_.decode(row.stored.data(), buffer_);
  current_ = row.recno;
  version_ = row.version;
}

void PgFile::deliver(const Result& r, int row) {
  row_to_stored(r, row, stored_.data());
  codec_.decode(stored_.data(), buffer_);
  current_ = r.int4(row, 0);
  version_ = r.int8(row, 1);
}

// ---- open, create, build -------------------------------------------------------

void PgFile::ensure_open(const char* op) {
  if (open_) return;
  int code = open();
  if (code != 0) fatal_code(op, code);
}

int PgFile::open() {
  if (open_) {
    set_error(0);
    return 0;
  }
  Params p;
  p.text(decl_.name);
  Result r = s_.conn.call("ERROR IN OPEN", "open", "SELECT declaration FROM talloway_files WHERE name = $1", p);
  if (r.rows() == 0) {
    set_error(kFileNotFound);
    return kFileNotFound;
  }
  std::vector<std::uint8_t> mine = serialize_declaration(decl_);
  if (std::size_t(r.length(0, 0)) != mine.size() || std::memcmp(r.data(0, 0), mine.data(), mine.size()) != 0)
    fatal_code(decl_.name, kInvalidDeclaration);
  open_ = true;
  current_ = 0;
  seq_key_ = -1;
  pos_ = Pos::None;
  ahead_valid_ = false;
  set_error(0);
  return 0;
}

int PgFile::create() {
  if (!valid_name(decl_.name) || !declaration_valid(decl_)) {
    set_error(kInvalidFilename);
    return kInvalidFilename;
  }
  for (const FieldDecl& f : decl_.fields)
    if (!valid_name(f.name)) {
      set_error(kInvalidFilename);
      return kInvalidFilename;
    }
  if (!decl_.create_attribute) {
    set_error(kNoCreateAttribute);
    return kNoCreateAttribute;
  }
  close();
  const std::string t = quoted(table_);
  std::string ddl = "DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
                    " (recno integer PRIMARY KEY, version bigint NOT NULL DEFAULT 1";
  for (const FieldDecl& f : decl_.fields) {
    const char* type = "text";
    switch (f.type) {
      case FieldType::String:
      case FieldType::DateText: type = "text NOT NULL"; break;
      case FieldType::Short: type = "smallint NOT NULL"; break;
      case FieldType::Long: type = f.day_number ? "date" : "integer NOT NULL"; break;
      case FieldType::Real: type = "double precision NOT NULL"; break;
    }
    ddl += ", " + column(f) + " " + type;
  }
  for (const KeyDecl& k : decl_.keys) ddl += ", " + key_column(k) + " bytea NOT NULL";
  ddl += ");";
  for (const KeyDecl& k : decl_.keys) {
    std::string kc = key_column(k);
    ddl += " CREATE INDEX " + quoted(table_ + "_" + lower(k.name)) + " ON " + t + " (" + kc + ", recno);";
    if (k.unique)
      ddl += " CREATE UNIQUE INDEX " + quoted(table_ + "_" + lower(k.name) + "_unique") + " ON " + t + " (" + kc +
             ");";
  }
  bool own = s_.step_depth == 0;
  if (own) s_.conn.run("ERROR IN CREATE", "BEGIN");
  s_.conn.run("ERROR IN CREATE", ddl);
  Params p;
  p.text(decl_.name);
  std::vector<std::uint8_t> d = serialize_declaration(decl_);
  p.bytea(d.data(), d.size());
  s_.conn.call("ERROR IN CREATE", "create_file",
               "INSERT INTO talloway_files (name, declaration, next_recno) VALUES ($1, $2, 1) "
               "ON CONFLICT (name) DO UPDATE SET declaration = EXCLUDED.declaration, next_recno = 1",
               p);
  Params q;
  q.text(decl_.name);
  s_.conn.call("ERROR IN CREATE", "create_free", "DELETE FROM talloway_free WHERE file = $1", q);
  if (own) s_.conn.run("ERROR IN CREATE", "COMMIT");
  wrote();
  return open();
}

int PgFile::build() {
  // The keys are columns written with every record: there is nothing to rebuild.
  close();
  int code = open();
  if (code != 0) fatal_code("ERROR IN BUILD", code);
  return 0;
}

void PgFile::close() {
  open_ = false;
  current_ = 0;
  seq_key_ = -1;
  pos_ = Pos::None;
  ahead_valid_ = false;
}

void PgFile::step_abandoned() {
  step_next_ = 0;
  current_ = 0;
  seq_key_ = -1;
  pos_ = Pos::None;
  ahead_valid_ = false;
  touched_ = false;
}

// ---- sequences -----------------------------------------------------------------

void PgFile::set(int key) {
  ensure_open("ERROR IN SET");
  seq_key_ = key;
  pos_ = Pos::Both;
  ahead_valid_ = false;
  batch_ = kFirstBatch;
  set_error(0);
}

void PgFile::set_from_buffer(int key) { set_from_buffer(key, 0); }

void PgFile::set_from_buffer(int key, std::int32_t record_number) {
  ensure_open("ERROR IN SET");
  codec_.encode(buffer_, stored_.data());
  seq_key_ = key;
  probe_key_ = key_of(key, stored_.data());
  probe_recno_ = record_number < 0 ? 0 : record_number;
  inclusive_ = true;
  pos_ = Pos::At;
  ahead_valid_ = false;
  batch_ = kFirstBatch;
  set_error(0);
}

bool PgFile::peek(bool fwd, const Row*& out) {
  if (!open_ || seq_key_ < 0 || pos_ == Pos::None) return false;
  if ((pos_ == Pos::BeforeFirst && !fwd) || (pos_ == Pos::AfterLast && fwd)) return false;
  if (ahead_valid_ && ahead_fwd_ == fwd && ahead_writes_ == s_.writes) {
    if (ahead_at_ < ahead_.size()) {
      out = &ahead_[ahead_at_];
      return true;
    }
    if (ahead_end_) return false;
  }
  // Read ahead from the position.
  std::size_t k = static_cast<std::size_t>(seq_key_);
  Params p;
  const std::string* sql;
  const char* name;
  if (pos_ == Pos::At) {
    p.bytea(probe_key_.data(), probe_key_.size());
    p.int4(probe_recno_);
    if (fwd) {
      sql = inclusive_ ? &fwd_ge_[k] : &fwd_gt_[k];
      name = inclusive_ ? "fwd_ge" : "fwd_gt";
    } else {
      sql = inclusive_ ? &bwd_le_[k] : &bwd_lt_[k];
      name = inclusive_ ? "bwd_le" : "bwd_lt";
    }
  } else if (fwd) {  // from before the first entry
    p.bytea(nullptr, 0);
    p.int4(0);
    sql = &fwd_ge_[k];
    name = "fwd_ge";
  } else {  // from after the last: longer than any key value, all ones
    std::vector<std::uint8_t> top(key_length(decl_, seq_key_) + 1, 0xFF);
    p.bytea(top.data(), top.size());
    p.int4(INT_MAX);
    sql = &bwd_le_[k];
    name = "bwd_le";
  }
  if (batch_ <= 0) batch_ = kFirstBatch;
  p.int4(batch_);
  Result r = s_.conn.call("ERROR IN NEXT", stmt(name) + std::to_string(k), *sql, p);
  ahead_.resize(std::size_t(r.rows()));
  for (int i = 0; i < r.rows(); ++i) {
    Row& row = ahead_[std::size_t(i)];
    row.recno = r.int4(i, 0);
    row.version = r.int8(i, 1);
    row.stored.resize(decl_.record_width);
    row_to_stored(r, i, row.stored.data());
  }
  ahead_at_ = 0;
  ahead_end_ = r.rows() < batch_;
  ahead_fwd_ = fwd;
  ahead_writes_ = s_.writes;
  ahead_valid_ = true;
  batch_ = std::min(batch_ * 4, kMaxBatch);
  if (ahead_.empty()) return false;
  out = &ahead_[0];
  return true;
}

bool PgFile::step(bool fwd, const Row*& out) {
  if (!peek(fwd, out)) {
    if (seq_key_ >= 0 && pos_ != Pos::None) pos_ = fwd ? Pos::AfterLast : Pos::BeforeFirst;
    return false;
  }
  probe_key_ = key_of(seq_key_, out->stored.data());
  probe_recno_ = out->recno;
  inclusive_ = false;
  pos_ = Pos::At;
  ++ahead_at_;
  return true;
}

int PgFile::read_step(bool fwd) {
  const Row* row = nullptr;
  if (!open_ || seq_key_ < 0 || !step(fwd, row)) {
    set_error(kRecordNotAvailable);
    return kRecordNotAvailable;
  }
  deliver(*row);
  set_error(0);
  return 0;
}

void PgFile::skip(std::int32_t n) {
  set_error(0);
  if (!open_ || seq_key_ < 0) return;
  bool fwd = n > 0;
  std::int64_t count = n > 0 ? n : -std::int64_t(n);
  const Row* row = nullptr;
  for (std::int64_t i = 0; i < count; ++i)
    if (!step(fwd, row)) break;
}

bool PgFile::eof() {
  set_error(0);
  const Row* row = nullptr;
  return !peek(true, row);
}

bool PgFile::bof() {
  set_error(0);
  const Row* row = nullptr;
  return !peek(false, row);
}

// ---- reads by key and number ---------------------------------------------------

// The record of a GET: the row's record, or none (35).
int PgFile::found(const Result& r) {
  if (r.rows() == 0) {
    current_ = 0;
    set_error(kRecordNotFound);
    return kRecordNotFound;
  }
  deliver(r, 0);
  set_error(0);
  return 0;
}

int PgFile::get_by_key(int key) {
  ensure_open("ERROR FROM GET");
  codec_.encode(buffer_, stored_.data());
  std::vector<std::uint8_t> k = key_of(key, stored_.data());
  Params p;
  p.bytea(k.data(), k.size());
  Result r = s_.conn.call("ERROR FROM GET", stmt("get") + std::to_string(key), get_[std::size_t(key)], p);
  return found(r);
}

int PgFile::get_by_number(std::int32_t record_number) {
  ensure_open("ERROR FROM GET");
  if (record_number <= 0) {
    current_ = 0;
    set_error(kRecordNotFound);
    return kRecordNotFound;
  }
  Params p;
  p.int4(record_number);
  Result r = s_.conn.call("ERROR FROM GET", stmt("by_number"), by_number_, p);
  return found(r);
}

// ---- writes --------------------------------------------------------------------

void PgFile::wrote() {
  ++s_.writes;
  if (s_.step_depth > 0 && !touched_) {
    touched_ = true;
    s_.touched.push_back(this);
  }
}

// A write that a unique key may refuse: inside a step it runs under a savepoint, so
// that the refusal leaves the step going, as the file manager's steps do.
Result PgFile::write(const char* op, const std::string& name, const std::string& sql, const Params& p,
                     bool may_refuse) {
  bool guard = may_refuse && s_.step_depth > 0;
  if (guard) s_.conn.run(op, "SAVEPOINT talloway_write");
  Result r = s_.conn.call(op, name, sql, p, {"23505", "40P01", "40001"});
  if (guard) s_.conn.run(op, r.ok() ? "RELEASE SAVEPOINT talloway_write" : "ROLLBACK TO SAVEPOINT talloway_write");
  return r;
}

namespace {
bool has_unique(const FileDecl& d) {
  return std::any_of(d.keys.begin(), d.keys.end(), [](const KeyDecl& k) { return k.unique; });
}

// The code of a write the server refused: a deadlock or serialization failure
// (SQLSTATE class 40) is another user's change in the way, anything else taken
// (a unique index) the duplicate key.
int refusal_code(const Result& r) {
  return r.sqlstate().rfind("40", 0) == 0 ? kChangedByAnotherUser : kDuplicateKey;
}
}  // namespace

int PgFile::add_in_step() {
  const char* op = "ERROR IN ADD";
  Params name;
  name.text(decl_.name);
  if (step_next_ == 0) {
    Result r = s_.conn.call(op, "lock_next", lock_next_, name);
    if (r.rows() != 1) fatal_code(op, kInvalidDataFile);
    step_next_ = r.int4(0, 0);
  }
  wrote();
  bool guard = has_unique(decl_);
  if (guard) s_.conn.run(op, "SAVEPOINT talloway_write");
  std::int32_t n = step_next_;
  bool popped = false;
  if (decl_.reclaim_attribute) {
    Result f = s_.conn.call(op, "pop_free", pop_free_, name);
    if (f.rows() == 1) {
      n = f.int4(0, 0);
      popped = true;
    }
  }
  Params p;
  p.int4(n);
  put_fields(p, stored_.data());
  put_keys(p, stored_.data());
  Result r = s_.conn.call(op, stmt("insert"), insert_, p, {"23505", "40P01", "40001"});
  if (guard) s_.conn.run(op, r.ok() ? "RELEASE SAVEPOINT talloway_write" : "ROLLBACK TO SAVEPOINT talloway_write");
  if (!r.ok()) {
    int code = refusal_code(r);
    set_error(code);
    return code;
  }
  if (!popped) ++step_next_;
  current_ = n;
  version_ = 1;
  set_error(0);
  return 0;
}

void PgFile::step_committing() {
  if (step_next_ == 0) return;
  Params p;
  p.text(decl_.name);
  p.int4(step_next_);
  s_.conn.call("ERROR IN COMMIT", "save_next", "UPDATE talloway_files SET next_recno = $2 WHERE name = $1", p);
  step_next_ = 0;
}

int PgFile::add() {
  ensure_open("ERROR IN ADD");
  codec_.encode(buffer_, stored_.data());
  if (s_.step_depth > 0) return add_in_step();
  Params p;
  p.text(decl_.name);
  put_fields(p, stored_.data());
  put_keys(p, stored_.data());
  Result r = write("ERROR IN ADD", stmt("add"), add_, p, has_unique(decl_));
  wrote();
  if (!r.ok()) {
    int code = refusal_code(r);
    set_error(code);
    return code;
  }
  if (r.rows() != 1) fatal_code("ERROR IN ADD", kInvalidDataFile);
  current_ = r.int4(0, 0);
  version_ = 1;
  set_error(0);
  return 0;
}

int PgFile::put() {
  if (!open_ || current_ == 0) {
    set_error(kRecordNotAvailable);
    return kRecordNotAvailable;
  }
  codec_.encode(buffer_, stored_.data());
  Params p;
  p.int4(current_);
  p.int8(version_);
  put_fields(p, stored_.data());
  put_keys(p, stored_.data());
  Result r = write("ERROR IN PUT", stmt("put"), put_, p, has_unique(decl_));
  wrote();
  if (!r.ok()) {
    int code = refusal_code(r);
    set_error(code);
    return code;
  }
  if (r.rows() == 0) {
    set_error(kChangedByAnotherUser);
    return kChangedByAnotherUser;
  }
  version_ = r.int8(0, 0);
  set_error(0);
  return 0;
}

int PgFile::del() {
  if (!open_ || current_ == 0) {
    set_error(kRecordNotAvailable);
    return kRecordNotAvailable;
  }
  Params p;
  p.int4(current_);
  p.int8(version_);
  p.text(decl_.name);
  Result r = write("ERROR IN DELETE", stmt("del"), del_, p, false);
  wrote();
  if (!r.ok() || r.rows() == 0) {
    set_error(kChangedByAnotherUser);
    return kChangedByAnotherUser;
  }
  current_ = 0;
  set_error(0);
  return 0;
}

void PgFile::empty() {
  ensure_open("ERROR IN EMPTY");
  bool own = s_.step_depth == 0;
  if (own) s_.conn.run("ERROR IN EMPTY", "BEGIN");
  Params none;
  s_.conn.call("ERROR IN EMPTY", stmt("empty"), "DELETE FROM " + quoted(table_), none);
  Params p;
  p.text(decl_.name);
  s_.conn.call("ERROR IN EMPTY", "empty_numbers", "UPDATE talloway_files SET next_recno = 1 WHERE name = $1", p);
  s_.conn.call("ERROR IN EMPTY", "create_free", "DELETE FROM talloway_free WHERE file = $1", p);
  if (own) s_.conn.run("ERROR IN EMPTY", "COMMIT");
  wrote();
  step_next_ = 0;
  current_ = 0;
  set_error(0);
}

bool PgFile::duplicate(int key) {
  ensure_open("ERROR IN SET");
  set_error(0);
  if (!decl_.keys[std::size_t(key)].unique) return false;
  codec_.encode(buffer_, stored_.data());
  std::vector<std::uint8_t> k = key_of(key, stored_.data());
  Params p;
  p.bytea(k.data(), k.size());
  p.int4(current_);
  Result r = s_.conn.call("ERROR IN SET", stmt("dup") + std::to_string(key), dup_[std::size_t(key)], p);
  return r.rows() > 0;
}

bool PgFile::duplicate_any() {
  for (std::size_t k = 0; k < decl_.keys.size(); ++k)
    if (decl_.keys[k].unique && duplicate(static_cast<int>(k))) return true;
  set_error(0);
  return false;
}

void PgFile::cache(int, double) { set_error(0); }

bool PgFile::exists() {
  Params p;
  p.text(decl_.name);
  return s_.conn.call("ERROR IN OPEN", "open", "SELECT declaration FROM talloway_files WHERE name = $1", p).rows() > 0;
}

std::int64_t PgFile::record_count() const {
  if (!open_) return 0;
  Params none;
  Result r = s_.conn.call("ERROR IN OPEN", stmt("count"), count_, none);
  return r.int8(0, 0);
}

// ---- bulk load -----------------------------------------------------------------

void PgFile::load_begin(bool write) {
  ensure_open("ERROR IN ADD");
  load_write_ = write;
  load_taken_ = false;
  loaded_.assign(decl_.keys.size(), {});
  current_ = 0;
  seq_key_ = -1;
  pos_ = Pos::None;
  ahead_valid_ = false;
  set_error(0);
}

void PgFile::load_add(std::uint32_t tag) {
  codec_.encode(buffer_, stored_.data());
  for (std::size_t k = 0; k < decl_.keys.size(); ++k) {
    if (!decl_.keys[k].unique) continue;
    std::uint32_t order = static_cast<std::uint32_t>(loaded_[k].size());
    loaded_[k].push_back({key_of(static_cast<int>(k), stored_.data()), order, tag});
  }
  if (load_write_) {
    // A refused ADD means a unique value is held already (by a record there before or
    // one loaded earlier); the walk at the end reports the clashes among new ones.
    if (add() == kDuplicateKey) load_taken_ = true;
  } else if (duplicate_any()) {
    load_taken_ = true;
  }
  set_error(0);
}

int PgFile::load_finish(bool, LoadClash clash, void* context) {
  bool taken = load_taken_;
  for (std::size_t k = 0; k < loaded_.size(); ++k) {
    std::vector<Loaded>& v = loaded_[k];
    std::sort(v.begin(), v.end(), [](const Loaded& a, const Loaded& b) {
      return a.value != b.value ? a.value < b.value : a.order < b.order;
    });
    for (std::size_t i = 1; i < v.size(); ++i)
      if (v[i].value == v[i - 1].value) {
        taken = true;
        if (clash) clash(context, static_cast<int>(k), v[i].value.data(), v[i - 1].tag, v[i].tag);
      }
  }
  loaded_.clear();
  current_ = 0;
  set_error(taken ? kDuplicateKey : 0);
  return error_code();
}

}  // namespace talloway::pg
