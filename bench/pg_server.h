// The PostgreSQL server of a benchmark: the one TALLOWAY_BENCH_PG names (a key=value
// connection string), or else a throw-away cluster of scripts/pg_cluster.sh started
// for the run and stopped when the process that started it ends. Each benchmark
// works in databases of its own, made fresh and dropped afterwards. The server's
// durability settings are printed with the figures (fsync and synchronous_commit on
// unless the server named says otherwise).
#pragma once
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/file_engine.h"
#include "pg/pg_engine.h"

namespace bench_pg {

// The program's files on the PostgreSQL engine in the database conninfo names (the
// benchmark ends when the server refuses).
inline void use_pg_engine(const std::string& conninfo) {
  std::string why;
  auto engine = talloway::make_pg_engine(conninfo, why);
  if (!engine) {
    std::fprintf(stderr, "PostgreSQL: %s\n", why.c_str());
    std::exit(1);
  }
  talloway::select_file_engine(std::move(engine));
}

class Server {
 public:
  // A benchmark's PostgreSQL lines are printed only when wanted: TALLOWAY_BENCH_PG is
  // set, or the benchmark was given --pg (then a throw-away cluster is started).
  static bool wanted(int& argc, char** argv) {
    bool pg = false;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
      if (std::string(argv[i]) == "--pg") pg = true;
      else argv[out++] = argv[i];
    }
    argc = out;
    const char* v = std::getenv("TALLOWAY_BENCH_PG");
    return pg || (v != nullptr && *v != '\0');
  }

  // start(), or the benchmark named ends with the reason.
  void start_or_exit(const char* bench) {
    std::string why;
    if (!start(why)) {
      std::fprintf(stderr, "%s: %s\n", bench, why.c_str());
      std::exit(1);
    }
  }

  // Starts (or names) the server; false with the reason.
  bool start(std::string& why) {
    owner_ = getpid();
    if (const char* v = std::getenv("TALLOWAY_BENCH_PG"); v != nullptr && *v != '\0') {
      conninfo_ = v;
    } else {
      FILE* p = popen("bash '" TALLOWAY_SOURCE_DIR "/scripts/pg_cluster.sh' start", "r");
      char buf[512] = {};
      bool ok = p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr;
      if (p == nullptr || pclose(p) != 0) ok = false;
      if (!ok) {
        why = "cannot start a server with scripts/pg_cluster.sh";
        return false;
      }
      conninfo_ = buf;
      while (!conninfo_.empty() && conninfo_.back() == '\n') conninfo_.pop_back();
      own_ = true;
    }
    PGconn* c = PQconnectdb(conninfo_.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      why = PQerrorMessage(c);
      PQfinish(c);
      return false;
    }
    settings_ = "PostgreSQL " + scalar(c, "SHOW server_version") + ", fsync=" + scalar(c, "SHOW fsync") +
                " synchronous_commit=" + scalar(c, "SHOW synchronous_commit");
    PQfinish(c);
    return true;
  }
  ~Server() { stop(); }
  void stop() {
    if (!own_ || getpid() != owner_) return;
    std::string cmd = "bash '" TALLOWAY_SOURCE_DIR "/scripts/pg_cluster.sh' stop '" + conninfo_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "the benchmark's server was not stopped\n");
    own_ = false;
  }

  const std::string& conninfo() const { return conninfo_; }
  // "PostgreSQL 15.18 (...), fsync=on synchronous_commit=on"
  const std::string& settings() const { return settings_; }

  // A fresh, empty database (dropped first if a run before left it); its connection
  // string.
  std::string fresh_database(const std::string& name) {
    run("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    run("CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8'");
    return conninfo_ + " dbname=" + name;
  }
  void drop_database(const std::string& name) { run("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"); }

  static std::string scalar(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return v;
  }

 private:
  void run(const std::string& sql) {
    PGconn* c = PQconnectdb(conninfo_.c_str());
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) std::fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(c));
    PQclear(r);
    PQfinish(c);
  }

  std::string conninfo_, settings_;
  bool own_ = false;
  pid_t owner_ = 0;
};

}  // namespace bench_pg
