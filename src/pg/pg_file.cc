// PgFile (pg_file.h): the file manager's operations as statements on the file's
// table. Sequences keep the file manager's position (an entry of the key: key value
// and record number). Right after SET the rows are read from it with keyset
// conditions; then the position is an entry of a window of rows read in key order,
// extended at either end with keyset conditions from its first or last row (never
// OFFSET), from a page to a thousand rows at a time as a scan goes on, and kept to
// a few thousand rows: a table's page costs one round trip, a locator jump (a read
// on, a step back, a page on) two, and a report streams in bounded memory. In the
// readers' snapshot a scan past a few hundred rows goes on through a server-side
// cursor. Writes of this connection change the window in place (a record deleted is
// passed over, one rewritten with the same key value shown as written) or drop it;
// others' changes show at the next SET.
// Inside a step an ADD to a file without a unique key (no write can refuse it) is
// held back and sent with the others in one COPY; the file's record counter is
// locked once for the step and counted here.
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
constexpr std::size_t kWindowRows = 4 * kMaxBatch;
constexpr std::size_t kHeldBytes = 1 << 20;  // rows held back are sent at this size
constexpr const char* kDayZero = "DATE '1800-12-28'";  // day number 0
constexpr std::int32_t kDayZeroFrom2000 = -72687;  // day number 0 in PostgreSQL's binary dates
// Record versions, so that a number and version pair is never given twice: a record
// given a deleted record's number starts at the deleted-number entry's seq times
// kVersionSpan (seq is never reused); a record given a new number starts at 1 minus
// the file's generation times kVersionSpan. The generation counts the file's EMPTYs
// and CREATEs over an existing file (both start the numbers again at 1), so the
// versions of each generation lie below zero, apart from every other's.
constexpr std::int64_t kVersionSpan = std::int64_t{1} << 24;
const std::string kVersionSpanText = std::to_string(kVersionSpan);
std::int64_t first_new_version(std::int64_t generation) { return 1 - generation * kVersionSpan; }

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
  unique_ = std::any_of(decl_.keys.begin(), decl_.keys.end(), [](const KeyDecl& k) { return k.unique; });
  for (const KeyDecl& k : decl_.keys) {
    std::string kc = key_column(k);
    key_col_.push_back(kc);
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
  // Its first version as kVersionSpan says, so that a reader still holding a record
  // that had the number before cannot write or delete the new one.
  std::string numbers =
      "n AS (UPDATE talloway_files SET next_recno = next_recno + 1 WHERE name = $1" +
      std::string(decl_.reclaim_attribute ? " AND NOT EXISTS (SELECT 1 FROM f)" : "") +
      " RETURNING next_recno - 1 AS recno, 1 - generation * " + kVersionSpanText + " AS v)";
  std::string source = decl_.reclaim_attribute
                           ? "(SELECT recno, seq * " + kVersionSpanText + " AS v FROM f UNION ALL SELECT recno, v FROM n) r"
                           : "n r";
  const std::string version_param = "$" + std::to_string(n);
  add_ = "WITH " +
         std::string(decl_.reclaim_attribute
                         ? "f AS (DELETE FROM talloway_free WHERE seq = (SELECT seq FROM talloway_free "
                           "WHERE file = $1 ORDER BY seq DESC LIMIT 1 FOR UPDATE) RETURNING recno, seq), "
                         : "") +
         numbers + " INSERT INTO " + t + " (recno, version" + cols + ") SELECT r.recno, r.v" + vals + " FROM " +
         source + " RETURNING recno, version";
  // ADD inside a step: the file's counter row locked once for the step and the
  // numbers counted here, written back before the commit (a row updated once per ADD
  // in one long transaction grows a chain of versions every later update walks).
  lock_next_ = "SELECT next_recno, generation FROM talloway_files WHERE name = $1 FOR UPDATE";
  pop_free_ = "DELETE FROM talloway_free WHERE seq = (SELECT seq FROM talloway_free WHERE file = $1 "
              "ORDER BY seq DESC LIMIT 1) RETURNING recno, seq";
  insert_ = "INSERT INTO " + t + " (recno, version" + cols + ") VALUES ($1, " + version_param + vals + ")";
  insert_new_ = insert_ + " ON CONFLICT DO NOTHING RETURNING recno";
  copy_ = "COPY " + t + " (recno, version" + cols + ") FROM STDIN (FORMAT binary)";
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

void PgFile::put_fields(Params& p, const std::uint8_t* stored, std::vector<bool>* nulls) const {
  for (const FieldDecl& f : decl_.fields) {
    const std::uint8_t* at = stored + f.offset;
    if (nulls) nulls->push_back(false);
    if (nulls && f.day_number) {
      std::int32_t day = static_cast<std::int32_t>(bytes::get_u32(at));
      nulls->back() = day == 0;
      p.int4(static_cast<std::int32_t>(std::int64_t{day} + kDayZeroFrom2000));
      continue;
    }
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
  read_ = row.stored;
  current_ = row.recno;
  version_ = row.version;
}

void PgFile::deliver(const Result& r, int row) {
  row_to_stored(r, row, stored_.data());
  read_ = stored_;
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
  in_win_ = false;
  win_.clear();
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
  do {
  if (own) s_.conn.begin("ERROR IN CREATE", Connection::Tx::Writes);
  s_.conn.run("ERROR IN CREATE", ddl);
  Params p;
  p.text(decl_.name);
  std::vector<std::uint8_t> d = serialize_declaration(decl_);
  p.bytea(d.data(), d.size());
  s_.conn.call("ERROR IN CREATE", "create_file",
               "INSERT INTO talloway_files (name, declaration, next_recno) VALUES ($1, $2, 1) "
               "ON CONFLICT (name) DO UPDATE SET declaration = EXCLUDED.declaration, next_recno = 1, "
               "generation = talloway_files.generation + 1",
               p);
  Params q;
  q.text(decl_.name);
  s_.conn.call("ERROR IN CREATE", "create_free", "DELETE FROM talloway_free WHERE file = $1", q);
  } while (own && s_.conn.commit("ERROR IN CREATE") != 0);  // lost and not made again: made anew
  wrote();
  step_next_ = 0;  // the numbers start again at 1, of the new generation
  free_empty_ = false;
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
  if (open_ && s_.step_depth > 0) send_held("ERROR IN CLOSE");
  open_ = false;
  current_ = 0;
  seq_key_ = -1;
  pos_ = Pos::None;
  in_win_ = false;
  win_.clear();
}

void PgFile::step_abandoned() {
  step_next_ = 0;
  free_empty_ = false;
  held_.clear();
  held_rows_ = 0;
  current_ = 0;
  seq_key_ = -1;
  pos_ = Pos::None;
  in_win_ = false;
  win_.clear();
  touched_ = false;
}

// ---- sequences -----------------------------------------------------------------

void PgFile::set(int key) {
  ensure_open("ERROR IN SET");
  seq_key_ = key;
  pos_ = Pos::Both;
  in_win_ = false;
  win_.clear();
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
  in_win_ = false;
  win_.clear();
  batch_ = kFirstBatch;
  set_error(0);
}

// The window given up: the position kept as the file manager keeps it, the entry
// last read (or the SET's position when none was read since).
void PgFile::leave_window() {
  if (!in_win_) return;
  if (!fresh_) {
    if (cur_ < 0) {
      pos_ = Pos::BeforeFirst;
    } else if (cur_ >= static_cast<long>(win_.size())) {
      pos_ = Pos::AfterLast;
    } else {
      const Row& r = win_[std::size_t(cur_)];
      probe_key_ = key_of(seq_key_, r.stored.data());
      probe_recno_ = r.recno;
      inclusive_ = false;
      pos_ = Pos::At;
    }
  }
  in_win_ = false;
  fresh_ = false;
  win_.clear();
}

std::vector<PgFile::Row> PgFile::rows_of(const Result& r) const {
  std::vector<Row> rows(std::size_t(r.rows()));
  for (int i = 0; i < r.rows(); ++i) {
    Row& row = rows[std::size_t(i)];
    row.recno = r.int4(i, 0);
    row.version = r.int8(i, 1);
    row.stored.resize(decl_.record_width);
    row_to_stored(r, i, row.stored.data());
  }
  return rows;
}

std::vector<PgFile::Row> PgFile::fetch(const std::string& name, const std::string& sql, Params& p) {
  send_held("ERROR IN NEXT");
  if (batch_ <= 0) batch_ = kFirstBatch;
  p.int4(batch_);
  Result r = s_.conn.call("ERROR IN NEXT", name, sql, p);
  return rows_of(r);
}

// The rows from the SET's position (or the entry kept when the window was left).
std::vector<PgFile::Row> PgFile::fetch_on(bool fwd) {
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
  return fetch(stmt(name) + std::to_string(k), *sql, p);
}

// The rows after the window's last, through the scan's cursor: declared (in the
// same round trip as its first FETCH) from the last row, with the values written
// out in hexadecimal digits.
std::vector<PgFile::Row> PgFile::fetch_by_cursor() {
  send_held("ERROR IN NEXT");
  const std::string name = quoted(table_ + "_scan");
  std::string sql;
  if (!cursor_ || cursor_epoch_ != s_.writes) {
    const Row& last = win_.back();
    std::vector<std::uint8_t> k = key_of(seq_key_, last.stored.data());
    static const char* hex = "0123456789abcdef";
    std::string h;
    for (std::uint8_t b : k) {
      h += hex[b >> 4];
      h += hex[b & 15];
    }
    const std::string& kc = key_col_[std::size_t(seq_key_)];
    if (cursor_epoch_ == s_.writes) sql = "CLOSE " + name + "; ";
    sql += "DECLARE " + name + " BINARY NO SCROLL CURSOR FOR " + select_ + " WHERE (" + kc + ", recno) > (decode('" +
           h + "', 'hex'), " + std::to_string(last.recno) + ") ORDER BY " + kc + ", recno; ";
    cursor_ = true;
    cursor_epoch_ = s_.writes;
  }
  sql += "FETCH " + std::to_string(batch_) + " FROM " + name;
  Result r = s_.conn.run("ERROR IN NEXT", sql);
  return rows_of(r);
}

// The next entry from index `from` in the direction, passing over rows deleted
// since they were read; -1 or size() when the window has none.
long PgFile::window_step(long from, bool fwd) const {
  long n = static_cast<long>(win_.size());
  long i = from + (fwd ? 1 : -1);
  while (i >= 0 && i < n && win_[std::size_t(i)].gone) i += fwd ? 1 : -1;
  return i < 0 ? -1 : (i >= n ? n : i);
}

bool PgFile::peek(bool fwd, const Row*& out) {
  if (!open_ || seq_key_ < 0) return false;
  if (in_win_ && (win_epoch_ != s_.writes || (fresh_ && fresh_fwd_ != fwd))) leave_window();
  if (!in_win_) {
    if (pos_ == Pos::None) return false;
    if ((pos_ == Pos::BeforeFirst && !fwd) || (pos_ == Pos::AfterLast && fwd)) return false;
    std::vector<Row> rows = fetch_on(fwd);
    bool end = static_cast<int>(rows.size()) < batch_;
    batch_ = std::min(batch_ * 4, kMaxBatch);
    win_.clear();
    if (fwd) {
      for (Row& r : rows) win_.push_back(std::move(r));
      cur_ = -1;
      lo_end_ = pos_ == Pos::Both || pos_ == Pos::BeforeFirst;
      hi_end_ = end;
    } else {
      for (Row& r : rows) win_.push_front(std::move(r));
      cur_ = static_cast<long>(win_.size());
      hi_end_ = pos_ == Pos::Both || pos_ == Pos::AfterLast;
      lo_end_ = end;
    }
    in_win_ = true;
    fresh_ = true;
    fresh_fwd_ = fwd;
    cursor_ = false;
    win_epoch_ = s_.writes;
  }
  for (;;) {
    long i = window_step(cur_, fwd);
    if (i >= 0 && i < static_cast<long>(win_.size())) {
      out = &win_[std::size_t(i)];
      peeked_ = i;
      return true;
    }
    if (fwd ? hi_end_ : lo_end_) return false;
    if (win_.empty()) {  // nothing to go on from: read again from the position
      leave_window();
      return peek(fwd, out);
    }
    // Read on past the window's end.
    std::vector<Row> rows;
    const Row& edge = fwd ? win_.back() : win_.front();
    if (fwd && s_.read_only && batch_ >= kMaxBatch) {
      rows = fetch_by_cursor();
    } else {
      std::size_t k = static_cast<std::size_t>(seq_key_);
      Params p;
      std::vector<std::uint8_t> key = key_of(seq_key_, edge.stored.data());
      p.bytea(key.data(), key.size());
      p.int4(edge.recno);
      rows = fetch(stmt(fwd ? "fwd_gt" : "bwd_lt") + std::to_string(k), fwd ? fwd_gt_[k] : bwd_lt_[k], p);
      if (fwd) cursor_ = false;
    }
    bool end = static_cast<int>(rows.size()) < batch_;
    batch_ = std::min(batch_ * 4, kMaxBatch);
    if (fwd) {
      hi_end_ = end;
      for (Row& r : rows) win_.push_back(std::move(r));
      // Kept to its bound: rows dropped from the far end, never the position's.
      std::size_t drop = win_.size() > kWindowRows ? win_.size() - kWindowRows : 0;
      drop = std::min<std::size_t>(drop, cur_ > 0 ? std::size_t(cur_) : 0);
      if (drop > 0) {
        win_.erase(win_.begin(), win_.begin() + long(drop));
        cur_ -= long(drop);
        lo_end_ = false;
      }
    } else {
      lo_end_ = end;
      for (Row& r : rows) win_.push_front(std::move(r));
      cur_ += static_cast<long>(rows.size());
      long n = static_cast<long>(win_.size());
      std::size_t drop = win_.size() > kWindowRows ? win_.size() - kWindowRows : 0;
      drop = std::min<std::size_t>(drop, cur_ < n - 1 ? std::size_t(n - 1 - cur_) : 0);
      if (drop > 0) {
        win_.erase(win_.end() - long(drop), win_.end());
        hi_end_ = false;
        cursor_ = false;
      }
    }
    if (rows.empty()) return false;
  }
}

bool PgFile::step(bool fwd, const Row*& out) {
  if (!peek(fwd, out)) {
    if (seq_key_ >= 0 && (in_win_ || pos_ != Pos::None)) {
      if (in_win_ && !win_.empty()) {
        cur_ = fwd ? static_cast<long>(win_.size()) : -1;
        (fwd ? hi_end_ : lo_end_) = true;
        fresh_ = false;
      } else {
        in_win_ = false;
        win_.clear();
        pos_ = fwd ? Pos::AfterLast : Pos::BeforeFirst;
      }
    }
    return false;
  }
  cur_ = peeked_;
  fresh_ = false;
  return true;
}

// A write of this connection to record recno: the window changed to match it, or
// given up when the record may have moved in the key's order.
void PgFile::window_wrote(std::int32_t recno, bool deleted) {
  if (!in_win_) return;
  Row* row = nullptr;
  if (cur_ >= 0 && cur_ < static_cast<long>(win_.size()) && win_[std::size_t(cur_)].recno == recno)
    row = &win_[std::size_t(cur_)];
  for (std::size_t i = 0; !row && i < win_.size(); ++i)
    if (win_[i].recno == recno) row = &win_[i];
  if (deleted) {
    if (row) row->gone = true;
    return;
  }
  if (row && !row->gone && key_of(seq_key_, row->stored.data()) == key_of(seq_key_, stored_.data())) {
    row->stored = stored_;
    row->version = version_;
    return;
  }
  leave_window();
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
  send_held("ERROR FROM GET");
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
  send_held("ERROR FROM GET");
  Params p;
  p.int4(record_number);
  Result r = s_.conn.call("ERROR FROM GET", stmt("by_number"), by_number_, p);
  return found(r);
}

// ---- writes --------------------------------------------------------------------

void PgFile::wrote() {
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
// The code of a write the server refused: a deadlock or serialization failure
// (SQLSTATE class 40) is another user's change in the way, anything else taken
// (a unique index) the duplicate key.
int refusal_code(const Result& r) {
  return r.sqlstate().rfind("40", 0) == 0 ? kChangedByAnotherUser : kDuplicateKey;
}
}  // namespace

// A unique key's value differs from the record as read: a PUT the unique index may
// refuse. (A PUT keeping every unique value cannot be refused by one.)
bool PgFile::unique_changed() const {
  if (!unique_) return false;
  if (read_.size() != stored_.size()) return true;
  for (std::size_t k = 0; k < decl_.keys.size(); ++k)
    if (decl_.keys[k].unique && key_of(int(k), read_.data()) != key_of(int(k), stored_.data())) return true;
  return false;
}

// The number of a new record inside a step: the number deleted last when the file
// reuses numbers (from the server's list, or none when it was found empty in this
// step and nothing was deleted since), else the next of the counter locked for the
// step. from_server: taken from the server's list (a savepoint's rollback gives it
// back). 0 when the server broke a deadlock with another user's step (who holds a
// record this step waits for, and waits for this file's counter) by refusing the
// lock: the transaction is then over and the caller answers 90, so that the step
// is given up and made again.
std::int32_t PgFile::take_number(const char* op, bool& from_server) {
  from_server = false;
  Params name;
  name.text(decl_.name);
  if (step_next_ == 0) {
    Result r = s_.conn.call(op, "lock_next", lock_next_, name, {"40P01", "40001"});
    if (!r.ok()) return 0;
    if (r.rows() != 1) fatal_code(op, kInvalidDataFile);
    step_next_ = r.int4(0, 0);
    step_first_version_ = first_new_version(r.int8(0, 1));
  }
  if (decl_.reclaim_attribute && !free_empty_) {
    Result f = s_.conn.call(op, "pop_free", pop_free_, name, {"40P01", "40001"});
    if (!f.ok()) return 0;
    if (f.rows() == 1) {
      from_server = true;
      taken_version_ = f.int8(0, 1) * kVersionSpan;
      return f.int4(0, 0);
    }
    free_empty_ = true;
  }
  taken_version_ = step_first_version_;
  return step_next_++;
}

// The record in stored_, numbered recno, held back for the step's COPY.
void PgFile::hold_back(std::int32_t recno) {
  Params p;
  std::vector<bool> nulls{false, false};
  p.int4(recno);
  p.int8(taken_version_);
  put_fields(p, stored_.data(), &nulls);
  put_keys(p, stored_.data());
  nulls.resize(std::size_t(p.count()), false);
  copy_row(held_, p, nulls);
  ++held_rows_;
}

// The records held back sent, in one COPY. In a bulk load a unique value taken
// (by a record there before, or twice among the rows sent) refuses the rows sent
// together; the load then answers 40 and the step is undone.
void PgFile::send_held(const char* op) {
  if (held_rows_ == 0) return;
  std::string data;
  data.swap(held_);
  held_rows_ = 0;
  if (!unique_) {
    s_.conn.copy_in(op, copy_, data);
    return;
  }
  if (load_taken_) return;  // the step is undone: nothing more need be sent
  s_.conn.run(op, "SAVEPOINT talloway_write");
  Result r = s_.conn.copy_in(op, copy_, data, {"23505", "40P01", "40001"});
  s_.conn.run(op, r.ok() ? "RELEASE SAVEPOINT talloway_write" : "ROLLBACK TO SAVEPOINT talloway_write");
  if (!r.ok()) load_taken_ = true;
}

int PgFile::add_in_step() {
  const char* op = "ERROR IN ADD";
  wrote();
  leave_window();
  bool from_server = false;
  if (!unique_) {
    std::int32_t n = take_number(op, from_server);
    if (n == 0) {
      set_error(kChangedByAnotherUser);
      return kChangedByAnotherUser;
    }
    hold_back(n);
    if (held_.size() >= kHeldBytes) send_held(op);
    current_ = n;
    version_ = taken_version_;
    read_ = stored_;
    set_error(0);
    return 0;
  }
  if (step_next_ != 0 && (free_empty_ || !decl_.reclaim_attribute)) {
    // The number is the counter's: a value taken refuses the row without an error, so
    // no savepoint is needed (a deadlock, class 40, still ends the transaction).
    Params p;
    p.int4(step_next_);
    put_fields(p, stored_.data());
    put_keys(p, stored_.data());
    p.int8(step_first_version_);
    Result r = s_.conn.call(op, stmt("insert_new"), insert_new_, p, {"40P01", "40001"});
    if (!r.ok() || r.rows() == 0) {
      int code = r.ok() ? kDuplicateKey : kChangedByAnotherUser;
      set_error(code);
      return code;
    }
    current_ = step_next_++;
    version_ = step_first_version_;
    read_ = stored_;
    set_error(0);
    return 0;
  }
  s_.conn.run(op, "SAVEPOINT talloway_write");
  std::int32_t n = take_number(op, from_server);
  if (n == 0) {
    s_.conn.run(op, "ROLLBACK TO SAVEPOINT talloway_write");
    set_error(kChangedByAnotherUser);
    return kChangedByAnotherUser;
  }
  Params p;
  p.int4(n);
  put_fields(p, stored_.data());
  put_keys(p, stored_.data());
  p.int8(taken_version_);
  Result r = s_.conn.call(op, stmt("insert"), insert_, p, {"23505", "40P01", "40001"});
  s_.conn.run(op, r.ok() ? "RELEASE SAVEPOINT talloway_write" : "ROLLBACK TO SAVEPOINT talloway_write");
  if (!r.ok()) {
    // The number goes back: to the server's list by the rollback, or to the counter.
    if (!from_server) --step_next_;
    int code = refusal_code(r);
    set_error(code);
    return code;
  }
  current_ = n;
  version_ = taken_version_;
  read_ = stored_;
  set_error(0);
  return 0;
}

void PgFile::step_committing() {
  send_held("ERROR IN COMMIT");
  free_empty_ = false;
  if (step_next_ == 0) return;
  Params p;
  p.text(decl_.name);
  p.int4(step_next_);
  s_.conn.call("ERROR IN COMMIT", "save_next", "UPDATE talloway_files SET next_recno = $2 WHERE name = $1", p);
  step_next_ = 0;
}

// A write outside a step while a retry can be offered is a transaction of its own,
// so that a connection lost under it is made good (connection.h): the write is found
// made, or made again. Outside a step the server would otherwise have made it or not,
// unknown to us.
bool PgFile::alone() const { return s_.step_depth == 0 && !s_.conn.in_transaction() && retry_offered(); }

int PgFile::write_alone(const char* op, int (PgFile::*operation)(), bool again_when_broken) {
  const std::int32_t number = current_;
  const std::int64_t version = version_;
  for (;;) {
    s_.conn.begin(op, Connection::Tx::Writes);
    int code = (this->*operation)();
    if (code != 0) {
      s_.conn.rollback();
      set_error(code);
      return code;
    }
    code = s_.conn.commit(op);
    if (code == 0) {
      set_error(0);
      return 0;
    }
    // Lost and not made again as it was: nothing was written. An ADD is made anew; a
    // change or delete found another user's change in its way.
    current_ = number;
    version_ = version;
    if (!again_when_broken) {
      set_error(code);
      return code;
    }
  }
}

int PgFile::add() {
  if (alone()) return write_alone("ERROR IN ADD", &PgFile::add_now, true);
  return add_now();
}
int PgFile::put() {
  if (alone() && open_ && current_ != 0) return write_alone("ERROR IN PUT", &PgFile::put_now, false);
  return put_now();
}
int PgFile::del() {
  if (alone() && open_ && current_ != 0) return write_alone("ERROR IN DELETE", &PgFile::del_now, false);
  return del_now();
}

int PgFile::add_now() {
  ensure_open("ERROR IN ADD");
  codec_.encode(buffer_, stored_.data());
  if (s_.step_depth > 0) return add_in_step();
  Params p;
  p.text(decl_.name);
  put_fields(p, stored_.data());
  put_keys(p, stored_.data());
  Result r = write("ERROR IN ADD", stmt("add"), add_, p, unique_);
  wrote();
  leave_window();
  if (!r.ok()) {
    int code = refusal_code(r);
    set_error(code);
    return code;
  }
  if (r.rows() != 1) fatal_code("ERROR IN ADD", kInvalidDataFile);
  current_ = r.int4(0, 0);
  version_ = r.int8(0, 1);
  read_ = stored_;
  set_error(0);
  return 0;
}

int PgFile::put_now() {
  if (!open_ || current_ == 0) {
    set_error(kRecordNotAvailable);
    return kRecordNotAvailable;
  }
  send_held("ERROR IN PUT");
  codec_.encode(buffer_, stored_.data());
  Params p;
  p.int4(current_);
  p.int8(version_);
  put_fields(p, stored_.data());
  put_keys(p, stored_.data());
  Result r = write("ERROR IN PUT", stmt("put"), put_, p, unique_changed());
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
  read_ = stored_;
  window_wrote(current_, false);
  set_error(0);
  return 0;
}

int PgFile::del_now() {
  if (!open_ || current_ == 0) {
    set_error(kRecordNotAvailable);
    return kRecordNotAvailable;
  }
  send_held("ERROR IN DELETE");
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
  window_wrote(current_, true);
  free_empty_ = false;  // the number just deleted is the next ADD's
  current_ = 0;
  set_error(0);
  return 0;
}

void PgFile::empty() {
  ensure_open("ERROR IN EMPTY");
  send_held("ERROR IN EMPTY");
  bool own = s_.step_depth == 0;
  do {
  if (own) s_.conn.begin("ERROR IN EMPTY", Connection::Tx::Writes);
  Params none;
  s_.conn.call("ERROR IN EMPTY", stmt("empty"), "DELETE FROM " + quoted(table_), none);
  Params p;
  p.text(decl_.name);
  s_.conn.call("ERROR IN EMPTY", "empty_numbers",
               "UPDATE talloway_files SET next_recno = 1, generation = generation + 1 WHERE name = $1", p);
  s_.conn.call("ERROR IN EMPTY", "create_free", "DELETE FROM talloway_free WHERE file = $1", p);
  } while (own && s_.conn.commit("ERROR IN EMPTY") != 0);  // lost and not made again: made anew
  wrote();
  leave_window();
  step_next_ = 0;
  free_empty_ = false;
  current_ = 0;
  set_error(0);
}

bool PgFile::duplicate(int key) {
  ensure_open("ERROR IN SET");
  set_error(0);
  if (!decl_.keys[std::size_t(key)].unique) return false;
  // In a bulk load the records loaded are not yet in the keys (file_engine.h).
  if (!loading_) send_held("ERROR IN SET");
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
  const_cast<PgFile*>(this)->send_held("ERROR IN OPEN");
  Params none;
  Result r = s_.conn.call("ERROR IN OPEN", stmt("count"), count_, none);
  return r.int8(0, 0);
}

// ---- bulk load -----------------------------------------------------------------

void PgFile::load_begin(bool write) {
  ensure_open("ERROR IN ADD");
  load_write_ = write;
  load_taken_ = false;
  loading_ = true;
  loaded_.assign(decl_.keys.size(), {});
  current_ = 0;
  seq_key_ = -1;
  pos_ = Pos::None;
  in_win_ = false;
  win_.clear();
  set_error(0);
}

void PgFile::load_add(std::uint32_t tag) {
  codec_.encode(buffer_, stored_.data());
  for (std::size_t k = 0; k < decl_.keys.size(); ++k) {
    if (!decl_.keys[k].unique) continue;
    std::uint32_t order = static_cast<std::uint32_t>(loaded_[k].size());
    loaded_[k].push_back({key_of(static_cast<int>(k), stored_.data()), order, tag});
  }
  if (load_write_ && s_.step_depth > 0) {
    // Numbered as ADD numbers them, sent together; a unique value held already (by
    // a record there before or one loaded earlier) refuses the COPY, and the walk
    // at the end reports the clashes among the new ones.
    const char* op = "ERROR IN ADD";
    wrote();
    bool from_server = false;
    current_ = take_number(op, from_server);
    if (current_ == 0) fatal_code(op, kChangedByAnotherUser);  // a deadlock: the import is undone
    version_ = taken_version_;
    hold_back(current_);
    if (held_.size() >= kHeldBytes) send_held(op);
  } else if (load_write_) {
    if (add_now() == kDuplicateKey) load_taken_ = true;
  } else if (duplicate_any()) {
    load_taken_ = true;
  }
  set_error(0);
}

int PgFile::load_finish(bool, LoadClash clash, void* context) {
  send_held("ERROR IN ADD");
  loading_ = false;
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
