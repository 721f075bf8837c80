// The connection (pg_conn.h). Binary values: PostgreSQL sends and takes integers in
// network byte order and float8 as the big-endian bits of the double.
#include "pg/pg_conn.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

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

bool allows(std::initializer_list<const char*> allowed, const std::string& state) {
  for (const char* a : allowed)
    if (state.rfind(a, 0) == 0) return true;
  return false;
}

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
  if (refused_) return "40001";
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

Result Result::refused() {
  Result r;
  r.refused_ = true;
  return r;
}

Connection::~Connection() { close(); }

namespace {

// Where libpq would otherwise wait without end on a server that has gone: the
// connection attempt gives up after 10 s (unless PGCONNECT_TIMEOUT or the connection
// string says otherwise), and over TCP an idle connection is probed so that a dead
// peer is found within about a minute. Settings of the connection string win.
constexpr const char* kDefaultKeys[] = {"connect_timeout", "keepalives", "keepalives_idle",
                                        "keepalives_interval", "keepalives_count", "tcp_user_timeout"};
constexpr const char* kDefaultValues[] = {"10", "1", "30", "10", "3", "60000"};

PGconn* connect_with_timeouts(const std::string& conninfo) {
  std::vector<const char*> keys, values;
  const char* env_timeout = std::getenv("PGCONNECT_TIMEOUT");
  for (std::size_t i = 0; i < std::size(kDefaultKeys); ++i) {
    if (i == 0 && env_timeout && *env_timeout) continue;
    keys.push_back(kDefaultKeys[i]);
    values.push_back(kDefaultValues[i]);
  }
  // Last, so that what it says overrides the defaults above (expanded as PQconnectdb
  // reads a connection string; empty: libpq's environment).
  keys.push_back("dbname");
  values.push_back(conninfo.c_str());
  keys.push_back(nullptr);
  values.push_back(nullptr);
  return PQconnectdbParams(keys.data(), values.data(), 1);
}

std::uint64_t digest_of(const Result& r) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  std::string state = r.sqlstate();
  mix(state.data(), state.size());
  const int rows = r.rows();
  const int cols = r.raw() ? PQnfields(r.raw()) : 0;
  mix(&rows, sizeof rows);
  const int affected = r.affected();
  mix(&affected, sizeof affected);
  for (int i = 0; i < rows; ++i)
    for (int c = 0; c < cols; ++c) {
      int n = r.null(i, c) ? -1 : r.length(i, c);
      mix(&n, sizeof n);
      if (n > 0) mix(r.data(i, c), std::size_t(n));
    }
  return h;
}

constexpr const char* kBegin[] = {"", "BEGIN", "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"};

}  // namespace

std::string scrub_message(const std::string& message, const std::string& conninfo) {
  std::string m = message;
  auto take_out = [&m](const std::string& secret) {
    if (secret.empty()) return;
    for (std::size_t at; (at = m.find(secret)) != std::string::npos;) m.replace(at, secret.size(), "...");
  };
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (opts) {
    for (PQconninfoOption* o = opts; o->keyword; ++o)
      if (o->val && std::strcmp(o->keyword, "password") == 0) take_out(o->val);
    PQconninfoFree(opts);
  } else {
    // Not readable as a connection string: libpq quotes the part it could not read,
    // which may be a password; every quoted part goes.
    PQfreemem(err);
    std::string out;
    bool in = false;
    for (char c : m) {
      if (c == '"') {
        out += in ? "...\"" : "\"";
        in = !in;
      } else if (!in) {
        out += c;
      }
    }
    m = out;
  }
  if (conninfo.size() >= 4) take_out(conninfo);
  return m;
}

bool Connection::connect(const std::string& conninfo, std::string& message) {
  close();
  conninfo_ = conninfo;
  // An empty string lets libpq take everything from its environment (PGHOST,
  // PGDATABASE, PGSERVICE ...); passwords come from ~/.pgpass, PGPASSWORD or a
  // service file, never from us.
  PGconn* c = connect_with_timeouts(conninfo);
  if (c == nullptr || PQstatus(c) != CONNECTION_OK) {
    message = scrub_message(c ? first_line(PQerrorMessage(c)) : "out of memory", conninfo);
    PQfinish(c);
    return false;
  }
  conn_ = c;
  prepared_.clear();
  // Statements are sent without blocking: every wait is await()'s, with its word to
  // the user (a failure to switch leaves libpq's blocking sends, still correct).
  PQsetnonblocking(conn_, 1);
  // The server's notices (a warning as it shuts down) would be written over the
  // screen: the failures that matter come back with their statements.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  Result r = PQsendQuery(conn_, "SET client_encoding = 'UTF8'; SET client_min_messages = warning") == 1
                 ? collect()
                 : Result();
  // A server process waiting on a lock notices that we are gone (the user gave up
  // the wait, the program ended) and ends, undoing what it did (PostgreSQL 14 on).
  if (r.ok() && PQserverVersion(conn_) >= 140000)
    r = PQsendQuery(conn_, "SET client_connection_check_interval = 2000") == 1 ? collect() : Result();
  if (!r.ok()) {
    message = scrub_message(first_line(PQerrorMessage(conn_)), conninfo);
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

std::string Connection::message() const {
  return conn_ ? scrub_message(first_line(PQerrorMessage(conn_)), conninfo_) : "not connected";
}

bool Connection::lost(const Result& r) const {
  if (r.refused_) return false;
  if (!conn_ || !r.raw() || PQstatus(conn_) == CONNECTION_BAD) return true;
  std::string state = r.sqlstate();
  return state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03";
}

FatalReport Connection::report(const char* op, const Result& r) const {
  FatalReport rep;
  rep.what = op;
  rep.code = kAccessDenied;
  rep.code_text = error_text_for(rep.code);
  rep.from_server = true;
  const char* m = r.raw() ? PQresultErrorMessage(r.raw()) : nullptr;
  rep.os_text = scrub_message(first_line(m && *m ? m : (conn_ ? PQerrorMessage(conn_) : "")), conninfo_);
  if (rep.os_text.empty()) rep.os_text = "the database server did not answer";
  return rep;
}

void Connection::fail(const char* op, const Result& r) {
  FatalReport rep = report(op, r);
  set_error(rep.code);
  fatal(rep);
}

void Connection::reconnect(const char* op, const Result& r) {
  FatalReport rep = report(op, r);
  for (;;) {
    if (!offer_retry(rep)) {
      set_error(rep.code);
      fatal(rep);
    }
    std::string why;
    if (connect(conninfo_, why)) return;
    rep.os_text = why;
  }
}

void Connection::restore() {
  for (;;) {
    if (tx_ == Tx::None) return;
    Result b = exec(kBegin[int(tx_)]);
    bool again = lost(b);
    if (!again && !b.ok()) fail("ERROR IN BEGIN", b);
    if (!again && tx_ == Tx::Writes && !broken_) {
      bool same = keeping_;
      for (std::size_t i = 0; same && i < kept_.size(); ++i) {
        const Kept& k = kept_[i];
        Result x = !k.name.empty() ? send(k.name, k.params) : k.copy ? send_copy(k.sql, k.copy_data) : exec(k.sql);
        if (lost(x)) {
          again = true;
          break;
        }
        same = digest_of(x) == k.digest;
      }
      if (!again && !same) {
        // Not as it was: given up, and the rest of it runs in a transaction that is
        // rolled back at its end.
        exec("ROLLBACK");
        broken_ = true;
        kept_.clear();
        Result d = exec("BEGIN");
        again = lost(d);
      }
    }
    if (!again) return;
    reconnect("ERROR IN BEGIN", Result());
  }
}

void Connection::await(bool answer) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point said = start + kAnswerWait;
  bool first = true;
  for (;;) {
    if (!conn_) return;
    // The connection does not block: what libpq could not send yet is sent as the
    // server takes it (a server that stops reading is waited on as one that stops
    // answering); its answers are read meanwhile.
    const int unsent = PQflush(conn_);
    if (unsent < 0) return;  // the connection failed: the answer says so
    if (unsent == 0 && (!answer || PQisBusy(conn_) != 1)) return;
    pollfd p{PQsocket(conn_), static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), 0};
    if (p.fd < 0) return;  // no socket: PQgetResult says what failed
    Clock::time_point now = Clock::now();
    int ms = now >= said ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(said - now).count());
    int n = poll(&p, 1, ms);
    if (n < 0 && errno != EINTR) return;
    if (n > 0) {
      if ((p.revents & ~POLLOUT) && PQconsumeInput(conn_) != 1) return;  // failed: the answer says so
      continue;
    }
    if (n < 0 || Clock::now() < said) continue;
    int seconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
    if (!offer_wait(seconds, first)) {
      FatalReport rep = report(op_, Result());
      rep.os_text = "the database server did not answer for " + std::to_string(seconds) + " seconds";
      end();
      close();  // the server undoes the open transaction
      set_error(rep.code);
      fatal(rep);
    }
    first = false;
    said = Clock::now() + kAnswerWait;
  }
}

PGresult* Connection::next_result() {
  await();
  return conn_ ? PQgetResult(conn_) : nullptr;
}

Result Connection::collect() {
  Result last;
  while (PGresult* r = next_result()) {
    if (last.raw() && PQresultStatus(last.raw()) == PGRES_FATAL_ERROR) {  // the first failure kept
      PQclear(r);
      continue;
    }
    last = Result(r);
    ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) break;
    if (PQstatus(conn_) == CONNECTION_BAD) break;
  }
  return last;
}

Result Connection::exec(const std::string& sql) {
  if (!conn_) return Result();
  ++g_round_trips;
  if (PQsendQuery(conn_, sql.c_str()) != 1) return Result();
  return collect();
}

Result Connection::send(const std::string& name, const Params& p) {
  if (!conn_) return Result();
  std::vector<const char*> v;
  std::vector<int> len, fmt;
  p.arrays(v, len, fmt);
  ++g_round_trips;
  if (prepared_.count(name))
    return PQsendQueryPrepared(conn_, name.c_str(), p.count(), v.data(), len.data(), fmt.data(), 1) == 1 ? collect()
                                                                                                         : Result();
  // Prepared and run in one round trip: both sent in a pipeline, then the answers.
  const std::string& sql = statements_.at(name);
  bool sent = PQenterPipelineMode(conn_) == 1 &&
              PQsendPrepare(conn_, name.c_str(), sql.c_str(), p.count(), p.types()) == 1 &&
              PQsendQueryPrepared(conn_, name.c_str(), p.count(), v.data(), len.data(), fmt.data(), 1) == 1 &&
              PQpipelineSync(conn_) == 1;
  Result pr, r;
  if (sent) {
    pr = Result(next_result());
    while (PGresult* more = next_result()) PQclear(more);
    r = Result(next_result());
    while (PGresult* more = next_result()) PQclear(more);
    Result sync(next_result());
    sent = sync.raw() && PQresultStatus(sync.raw()) == PGRES_PIPELINE_SYNC;
  }
  if (!conn_ || PQexitPipelineMode(conn_) != 1) sent = false;
  if (pr.raw() && !pr.ok()) return pr;  // the prepare's failure
  if (!sent) return Result();           // no answer: the connection failed
  prepared_.insert(name);
  return r;
}

Result Connection::send_copy(const std::string& copy_sql, const std::string& data) {
  if (!conn_) return Result();
  g_round_trips += 2;
  Result start = PQsendQuery(conn_, copy_sql.c_str()) == 1 ? collect() : Result();
  if (!start.raw() || PQresultStatus(start.raw()) != PGRES_COPY_IN) return start;
  static const char kHeader[19] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', '\377', '\r', '\n', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  static const char kTrailer[2] = {'\377', '\377'};
  // 0: not queued, the output full: sent as the server takes it, then again (with
  // nothing left to send, no room at all: not sent).
  auto room = [&] {
    if (!conn_ || PQflush(conn_) != 1) return false;
    await(false);
    return conn_ != nullptr;
  };
  auto put = [&](const char* p, std::size_t n) {
    int rc = 0;
    while ((rc = PQputCopyData(conn_, p, static_cast<int>(n))) == 0 && room()) {
    }
    return conn_ && rc == 1;
  };
  bool sent = put(kHeader, sizeof kHeader);
  for (std::size_t at = 0; sent && at < data.size(); at += 1 << 20)
    sent = put(data.data() + at, std::min<std::size_t>(data.size() - at, 1 << 20));
  sent = sent && put(kTrailer, sizeof kTrailer);
  int ended = 0;
  while (conn_ && (ended = PQputCopyEnd(conn_, sent ? nullptr : "the rows could not be sent")) == 0 && room()) {
  }
  sent = conn_ && ended == 1 && sent;
  Result r(next_result());
  while (PGresult* more = next_result()) PQclear(more);
  if (!sent && r.ok()) return Result();  // not all sent: as a failed connection
  return r;
}

Result Connection::run(const char* op, const std::string& sql) {
  op_ = op;
  for (;;) {
    Result r = exec(sql);
    if (r.ok()) {
      if (keeping()) kept_.push_back({sql, "", {}, {}, digest_of(r)});
      return r;
    }
    if (!lost(r)) fail(op, r);
    reconnect(op, r);
    restore();
  }
}

Result Connection::call(const char* op, const std::string& name, const std::string& sql, const Params& p,
                        std::initializer_list<const char*> allowed) {
  statements_.try_emplace(name, sql);
  op_ = op;
  for (;;) {
    // A write of a broken transaction is refused at once.
    if (broken_ && allows(allowed, "40001")) return Result::refused();
    Result r = send(name, p);
    if (r.ok() || (!lost(r) && allows(allowed, r.sqlstate()))) {
      if (keeping()) kept_.push_back({"", name, p, {}, digest_of(r)});
      return r;
    }
    if (!lost(r)) fail(op, r);
    reconnect(op, r);
    restore();
  }
}

Result Connection::copy_in(const char* op, const std::string& copy_sql, const std::string& data,
                           std::initializer_list<const char*> allowed) {
  op_ = op;
  for (;;) {
    if (broken_ && allows(allowed, "40001")) return Result::refused();
    Result r = send_copy(copy_sql, data);
    if (r.ok() || (!lost(r) && allows(allowed, r.sqlstate()))) {
      if (keeping()) kept_.push_back({copy_sql, "", {}, data, digest_of(r), true});
      return r;
    }
    if (!lost(r)) fail(op, r);
    reconnect(op, r);
    restore();
  }
}

void Connection::begin(const char* op, Tx kind) {
  op_ = op;
  tx_ = Tx::None;
  end();
  for (;;) {
    Result r = exec(kBegin[int(kind)]);
    if (r.ok()) break;
    if (!lost(r)) fail(op, r);
    reconnect(op, r);
  }
  tx_ = kind;
  keeping_ = kind == Tx::Writes && retry_offered();
}

void Connection::end() {
  tx_ = Tx::None;
  keeping_ = false;
  broken_ = false;
  kept_.clear();
}

void Connection::rollback() {
  if (tx_ == Tx::None) return;
  Result r = exec("ROLLBACK");
  if (lost(r)) close();  // the server undoes it; the next statement finds the loss
  end();
}

int Connection::commit(const char* op) {
  op_ = op;
  if (tx_ == Tx::None) return 0;
  if (broken_) {
    rollback();
    return kChangedByAnotherUser;
  }
  for (;;) {
    // The transaction's number, to find out after a loss whether the COMMIT was made
    // (none when it wrote nothing: then there is nothing to lose).
    std::string xid;
    if (keeping()) {
      Result x = exec("SELECT pg_current_xact_id_if_assigned()::text");
      if (lost(x)) {
        reconnect(op, x);
        restore();
        if (broken_) return commit(op);
        continue;
      }
      if (!x.ok()) fail(op, x);
      if (!x.null(0, 0)) xid = x.data(0, 0);
    }
    Result r = exec("COMMIT");
    if (r.ok()) {
      end();
      return 0;
    }
    if (!lost(r)) fail(op, r);
    const bool wrote = keeping() && !xid.empty();
    reconnect(op, r);
    if (!wrote) {  // a snapshot or a transaction that wrote nothing: nothing lost
      end();
      return 0;
    }
    // Made or not? A transaction still running on the old connection's server process
    // ends soon after the loss (committed or rolled back): asked until it has.
    std::string status;
    for (int wait = 0; wait < 600; ++wait) {
      const char* v[1] = {xid.c_str()};
      Result st = conn_ && PQsendQueryParams(conn_, "SELECT pg_xact_status($1::xid8)", 1, nullptr, v, nullptr,
                                             nullptr, 0) == 1
                      ? collect()
                      : Result();
      if (lost(st)) {
        reconnect(op, st);
        continue;
      }
      if (!st.ok()) fail(op, st);
      status = st.null(0, 0) ? "" : st.data(0, 0);
      if (status != "in progress") break;
      struct timespec ts = {0, 100 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
    if (status == "committed") {
      end();
      return 0;
    }
    if (status == "in progress") {  // not known after a minute
      FatalReport rep = report(op, Result());
      rep.os_text = "the server did not say whether the step was committed";
      set_error(rep.code);
      fatal(rep);
    }
    // Rolled back by the server: made again, and committed again.
    restore();
    if (broken_) return commit(op);
  }
}

}  // namespace talloway::pg
