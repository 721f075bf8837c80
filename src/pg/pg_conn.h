// The connection to the PostgreSQL server and the statements run on it: one
// connection per program, parameters and results in binary form (integers in network
// byte order, doubles as their IEEE bits, text as UTF-8 bytes), each statement
// prepared once by name. A statement refused for any reason but the few the caller
// asks to see goes to the fatal path with the server's message; the connection
// string and any password it holds are never part of a message.
//
// The connection lost (the server stopped, the network gone): where the program can
// ask (offer_retry, the program-stop box), the user may try again. The connection is
// then made anew and the statement run again; a transaction that was open is made
// again first, by running its statements again (kept while it is open) and checking
// that each answers exactly as before. One that answers otherwise is broken: nothing
// of it is written, its COMMIT answers kChangedByAnotherUser, and until it ends its
// statements run in a transaction that is rolled back (the writes that may be refused
// are refused at once). A COMMIT lost on its way is looked up on the server by the
// transaction's number: committed, or made again and committed. Where nothing can be
// asked (the batch commands), a lost connection goes to the fatal path, and the
// server undoes the open transaction.
//
// Every answer is awaited on the connection's socket: a statement not answered for
// kAnswerWait (a lock another user holds, a server stopped without closing the
// connection) is said (offer_wait: the program-stop box, a line on standard error)
// and waited on again, or, when the user gives up, the connection is closed (the
// server undoes the open transaction) and the program ends through the fatal path.
#pragma once
#include <libpq-fe.h>

#include "base/fatal.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace talloway::pg {

// How long an answer is awaited before the wait is said (and again after each "go on").
constexpr std::chrono::milliseconds kAnswerWait{5000};

// Object ids of the parameter types the engine sends.
constexpr Oid kInt2 = 21, kInt4 = 23, kInt8 = 20, kFloat8 = 701, kBytea = 17, kText = 25;

class Params {
 public:
  void int2(std::int16_t v);
  void int4(std::int32_t v);
  void int8(std::int64_t v);
  void float8(double v);
  void bytea(const std::uint8_t* p, std::size_t n);
  void text(const std::string& s);
  void clear();
  int count() const { return static_cast<int>(values_.size()); }
  const std::string& value(int i) const { return values_[static_cast<std::size_t>(i)]; }
  const Oid* types() const { return types_.data(); }
  // Pointers into the values; valid until the next change.
  void arrays(std::vector<const char*>& v, std::vector<int>& len, std::vector<int>& fmt) const;

 private:
  void add(Oid type, const void* p, std::size_t n);
  std::vector<std::string> values_;
  std::vector<Oid> types_;
};

class Result {
 public:
  Result() = default;
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(Result&& o) noexcept : r_(o.r_), refused_(o.refused_) { o.r_ = nullptr; }
  Result& operator=(Result&& o) noexcept {
    if (this != &o) {
      PQclear(r_);
      r_ = o.r_;
      refused_ = o.refused_;
      o.r_ = nullptr;
    }
    return *this;
  }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  bool ok() const;
  // The SQLSTATE of a failed statement ("23505"), "" when it succeeded.
  std::string sqlstate() const;
  int rows() const { return r_ ? PQntuples(r_) : 0; }
  int affected() const;
  bool null(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }
  const char* data(int row, int col) const { return PQgetvalue(r_, row, col); }
  int length(int row, int col) const { return PQgetlength(r_, row, col); }
  // The answer of a write refused without running it: its SQLSTATE is 40001.
  static Result refused();
  std::int16_t int2(int row, int col) const;
  std::int32_t int4(int row, int col) const;
  std::int64_t int8(int row, int col) const;
  double float8(int row, int col) const;
  PGresult* raw() const { return r_; }

 private:
  friend class Connection;
  PGresult* r_ = nullptr;
  bool refused_ = false;
};

// The round trips to the server made by this process so far (a statement sent and its
// answer awaited counts one; a COPY two): what a page move costs, for tests and
// benchmarks.
std::uint64_t round_trips();

// A row of a binary COPY: the field count, then each value as Params holds it.
void copy_row(std::string& out, const Params& p, const std::vector<bool>& null);

class Connection {
 public:
  ~Connection();
  // false with the server's or libpq's message (never the connection string). The
  // connection string is kept to connect again after a loss.
  bool connect(const std::string& conninfo, std::string& message);
  void close();
  bool connected() const { return conn_ != nullptr; }
  PGconn* raw() const { return conn_; }

  // Runs a statement without parameters (text results); fatal on failure.
  Result run(const char* op, const std::string& sql);
  // Runs a statement prepared once under name, binary parameters and results. A
  // failure whose SQLSTATE begins with one of the allowed prefixes is handed back;
  // any other is fatal (op names the operation in the report).
  Result call(const char* op, const std::string& name, const std::string& sql, const Params& p,
              std::initializer_list<const char*> allowed = {});
  // COPY table (columns) FROM STDIN in binary form: data holds the rows (each as
  // copy_row() makes them), without the header and trailer; fatal on failure, or
  // handed back as call() does.
  Result copy_in(const char* op, const std::string& copy_sql, const std::string& data,
                 std::initializer_list<const char*> allowed = {});
  // The server's message for the last failure, first line only.
  std::string message() const;
  // Runs sql (text results) and hands back its answer as it is: no retry, nothing
  // fatal but a wait given up; an empty Result when it could not be sent.
  Result exec(const std::string& sql);

  // Transactions: a step's (writes; its statements kept while a retry can be offered)
  // or a snapshot (reads of one moment, read only).
  enum class Tx { None, Writes, Snapshot };
  void begin(const char* op, Tx kind);
  // 0, or kChangedByAnotherUser when the transaction was lost and could not be made
  // again as it was: nothing of it is written.
  int commit(const char* op);
  // Rolls back the open transaction; a connection lost meanwhile is not asked about
  // here (the server undoes the transaction), only at the next statement.
  void rollback();
  bool in_transaction() const { return tx_ != Tx::None; }
  // The open transaction was lost and could not be made again (see above).
  bool broken() const { return broken_; }

 private:
  struct Kept {
    std::string sql;   // run(): the statement; copy_in(): the COPY
    std::string name;  // call(): the prepared statement
    Params params;
    std::string copy_data;  // copy_in(): the rows
    std::uint64_t digest;
    bool copy = false;
  };
  Result send(const std::string& name, const Params& p);
  Result send_copy(const std::string& copy_sql, const std::string& data);
  bool lost(const Result& r) const;
  // Until what was sent is sent and (answer) answered, or the connection fails; see
  // kAnswerWait.
  void await(bool answer = true);
  PGresult* next_result();
  // Every answer to what was sent, as PQexec gives it: the last, or the first failure.
  Result collect();
  bool keeping() const { return tx_ == Tx::Writes && keeping_; }
  FatalReport report(const char* op, const Result& r) const;
  // Asks whether to try again (fatal when not) and connects anew until it succeeds.
  void reconnect(const char* op, const Result& r);
  // After reconnect: the open transaction begun again and, for writes, made again.
  void restore();
  void end();
  [[noreturn]] void fail(const char* op, const Result& r);

  PGconn* conn_ = nullptr;
  const char* op_ = "ERROR IN OPEN";  // the operation under way, for the fatal report
  std::string conninfo_;
  std::unordered_map<std::string, std::string> statements_;  // name -> SQL
  std::unordered_set<std::string> prepared_;                 // on this connection
  Tx tx_ = Tx::None;
  bool keeping_ = false;  // every statement of the open transaction is in kept_
  bool broken_ = false;
  std::vector<Kept> kept_;
};

// message with every password of conninfo and every quoted part of a connection
// string that libpq could not read taken out.
std::string scrub_message(const std::string& message, const std::string& conninfo);

}  // namespace talloway::pg
