// The connection (pg_conn.h). Binary values: PostgreSQL sends and takes integers in
// network byte order and float8 as the big-endian bits of the double.
#include "pg/pg_conn.h"

#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "base/fatal.h"

namespace talloway::pg {
namespace {

void put_be(std::uint8_t* p, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
}
std::uint64_t get_be(const char* s, int n) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s);
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

std::string first_line(const char* s) {
  std::string m = s ? s : "";
  if (auto nl = m.find('\n'); nl != std::string::npos) m.resize(nl);
  return m;
}

std::uint64_t g_round_trips = 0;

}  // namespace

std::uint64_t round_trips() { return g_round_trips; }

void copy_row(std::string& out, const Params& p, const std::vector<bool>& null) {
  std::uint8_t b[4];
  put_be(b, static_cast<std::uint16_t>(p.count()), 2);
  out.append(reinterpret_cast<const char*>(b), 2);
  for (int i = 0; i < p.count(); ++i) {
    bool is_null = static_cast<std::size_t>(i) < null.size() && null[static_cast<std::size_t>(i)];
    const std::string& v = p.value(i);
    put_be(b, is_null ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v.size()), 4);
    out.append(reinterpret_cast<const char*>(b), 4);
    if (!is_null) out += v;
  }
}

void Params::add(Oid type, const void* p, std::size_t n) {
  values_.emplace_back(static_cast<const char*>(p), n);
  types_.push_back(type);
}
void Params::int2(std::int16_t v) {
  std::uint8_t b[2];
  put_be(b, static_cast<std::uint16_t>(v), 2);
  add(kInt2, b, 2);
}
void Params::int4(std::int32_t v) {
  std::uint8_t b[4];
  put_be(b, static_cast<std::uint32_t>(v), 4);
  add(kInt4, b, 4);
}
void Params::int8(std::int64_t v) {
  std::uint8_t b[8];
  put_be(b, static_cast<std::uint64_t>(v), 8);
  add(kInt8, b, 8);
}
void Params::float8(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  std::uint8_t b[8];
  put_be(b, u, 8);
  add(kFloat8, b, 8);
}
void Params::bytea(const std::uint8_t* p, std::size_t n) { add(kBytea, p, n); }
void Params::text(const std::string& s) { add(kText, s.data(), s.size()); }
void Params::clear() {
  values_.clear();
  types_.clear();
}
void Params::arrays(std::vector<const char*>& v, std::vector<int>& len, std::vector<int>& fmt) const {
  v.clear();
  len.clear();
  fmt.assign(values_.size(), 1);
  for (const std::string& s : values_) {
    v.push_back(s.data());
    len.push_back(static_cast<int>(s.size()));
  }
}

bool Result::ok() const {
  if (!r_) return false;
  ExecStatusType s = PQresultStatus(r_);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}
std::string Result::sqlstate() const {
  if (ok()) return "";
  const char* s = r_ ? PQresultErrorField(r_, PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "08006";  // no result or no state: the connection failed
}
int Result::affected() const {
  const char* s = r_ ? PQcmdTuples(r_) : nullptr;
  return s && *s ? std::atoi(s) : 0;
}
std::int16_t Result::int2(int row, int col) const {
  return static_cast<std::int16_t>(get_be(data(row, col), 2));
}
std::int32_t Result::int4(int row, int col) const {
  return static_cast<std::int32_t>(get_be(data(row, col), 4));
}
std::int64_t Result::int8(int row, int col) const {
  return static_cast<std::int64_t>(get_be(data(row, col), 8));
}
double Result::float8(int row, int col) const {
  std::uint64_t u = get_be(data(row, col), 8);
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

Connection::~Connection() { close(); }

bool Connection::connect(const std::string& conninfo, std::string& message) {
  close();
  // An empty string lets libpq take everything from its environment (PGHOST,
  // PGDATABASE, PGSERVICE ...); passwords come from ~/.pgpass, PGPASSWORD or a
  // service file, never from us.
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (c == nullptr || PQstatus(c) != CONNECTION_OK) {
    message = c ? first_line(PQerrorMessage(c)) : "out of memory";
    PQfinish(c);
    return false;
  }
  conn_ = c;
  prepared_.clear();
  Result r(PQexec(conn_, "SET client_encoding = 'UTF8'; SET client_min_messages = warning"));
  if (!r.ok()) {
    message = first_line(PQerrorMessage(conn_));
    close();
    return false;
  }
  return true;
}

void Connection::close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
  prepared_.clear();
}

std::string Connection::message() const { return conn_ ? first_line(PQerrorMessage(conn_)) : "not connected"; }

void Connection::fail(const char* op, const Result& r) {
  FatalReport rep;
  rep.what = op;
  rep.code = kAccessDenied;
  rep.code_text = error_text_for(rep.code);
  const char* m = r.raw() ? PQresultErrorMessage(r.raw()) : nullptr;
  rep.os_text = first_line(m && *m ? m : (conn_ ? PQerrorMessage(conn_) : "not connected"));
  if (rep.os_text.empty()) rep.os_text = "the database server did not answer";
  set_error(rep.code);
  fatal(rep);
}

Result Connection::run(const char* op, const std::string& sql) {
  ++g_round_trips;
  Result r(conn_ ? PQexec(conn_, sql.c_str()) : nullptr);
  if (!r.ok()) fail(op, r);
  return r;
}

Result Connection::call(const char* op, const std::string& name, const std::string& sql, const Params& p,
                        std::initializer_list<const char*> allowed) {
  if (!conn_) fail(op, Result());
  std::vector<const char*> v;
  std::vector<int> len, fmt;
  p.arrays(v, len, fmt);
  ++g_round_trips;
  Result r;
  if (!prepared_.count(name)) {
    // Prepared and run in one round trip: both sent in a pipeline, then the answers.
    bool sent = PQenterPipelineMode(conn_) == 1 &&
                PQsendPrepare(conn_, name.c_str(), sql.c_str(), p.count(), p.types()) == 1 &&
                PQsendQueryPrepared(conn_, name.c_str(), p.count(), v.data(), len.data(), fmt.data(), 1) == 1 &&
                PQpipelineSync(conn_) == 1;
    Result pr;
    if (sent) {
      pr = Result(PQgetResult(conn_));
      while (PGresult* more = PQgetResult(conn_)) PQclear(more);
      r = Result(PQgetResult(conn_));
      while (PGresult* more = PQgetResult(conn_)) PQclear(more);
      Result sync(PQgetResult(conn_));
      sent = sync.raw() && PQresultStatus(sync.raw()) == PGRES_PIPELINE_SYNC;
    }
    if (PQexitPipelineMode(conn_) != 1) sent = false;
    if (!sent || !pr.ok()) fail(op, pr.raw() && !pr.ok() ? pr : r);
    prepared_.insert(name);
  } else {
    r = Result(PQexecPrepared(conn_, name.c_str(), p.count(), v.data(), len.data(), fmt.data(), 1));
  }
  if (!r.ok()) {
    std::string state = r.sqlstate();
    for (const char* a : allowed)
      if (state.rfind(a, 0) == 0) return r;
    fail(op, r);
  }
  return r;
}

Result Connection::copy_in(const char* op, const std::string& copy_sql, const std::string& data,
                           std::initializer_list<const char*> allowed) {
  if (!conn_) fail(op, Result());
  g_round_trips += 2;
  Result start(PQexec(conn_, copy_sql.c_str()));
  if (!start.raw() || PQresultStatus(start.raw()) != PGRES_COPY_IN) fail(op, start);
  static const char kHeader[19] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', '\377', '\r', '\n', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  static const char kTrailer[2] = {'\377', '\377'};
  bool sent = PQputCopyData(conn_, kHeader, sizeof kHeader) == 1;
  for (std::size_t at = 0; sent && at < data.size(); at += 1 << 20) {
    std::size_t n = std::min<std::size_t>(data.size() - at, 1 << 20);
    sent = PQputCopyData(conn_, data.data() + at, static_cast<int>(n)) == 1;
  }
  sent = sent && PQputCopyData(conn_, kTrailer, sizeof kTrailer) == 1;
  sent = PQputCopyEnd(conn_, sent ? nullptr : "the rows could not be sent") == 1 && sent;
  Result r(PQgetResult(conn_));
  while (PGresult* more = PQgetResult(conn_)) PQclear(more);
  if (!r.ok() || !sent) {
    std::string state = r.sqlstate();
    for (const char* a : allowed)
      if (sent && state.rfind(a, 0) == 0) return r;
    fail(op, r);
  }
  return r;
}

}  // namespace talloway::pg
