// How every benchmark sets up SQLite as the peer, so that the figures of one
// benchmark compare with another's: a write-ahead log, a sync of it at each commit
// (the durability of our log), and a cache of 256 MiB (our data file keeps up to
// 128 MiB of its blocks, each key file 64 MiB of its pages).
#pragma once
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace talloway::bench {

constexpr const char* kSqliteConfig = "journal_mode=WAL, synchronous=FULL, cache_size=-262144 (256 MiB)";

inline void configure_sqlite(sqlite3* db) {
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA cache_size=-262144"}) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s: %s\n", sql, err ? err : "");
      std::exit(1);
    }
  }
}

}  // namespace talloway::bench
