// A file of the file manager, opened through the Env (base/env.h): whole reads and
// writes at 64-bit offsets, sync, size, truncate, the advisory lock, and the mapping
// of errno values to the file manager's codes. Failures that no procedure is told
// about go to fatal() naming the DOS file concerned.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/env.h"

namespace talloway {

class Wal;

// The file manager's code for an errno value met while opening or making a file.
int code_for_errno(int err);

// Ends the program through the fatal path: what is the DOS file name or
// "ERROR IN ...", code the file manager's code, err the errno (0 when none).
[[noreturn]] void fatal_error(const std::string& what, int code, int err);

class OsFile {
 public:
  OsFile() = default;
  ~OsFile();
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;
  OsFile(OsFile&& o) noexcept;
  OsFile& operator=(OsFile&& o) noexcept;

  // Opens path with the given open(2) flags; returns errno (0 on success).
  int open(const std::string& path, int flags, int mode = 0644);
  // A file without a name in dir, gone when closed (scratch space); returns errno.
  int open_unnamed(const std::string& dir);
  void close();
  bool is_open() const { return file_ != nullptr; }
  // From now on the file is read and written through the data directory's log
  // (wal.h) under its DOS name: sync() does nothing, the log's commit makes changes
  // durable.
  void log_through(Wal* wal);
  bool logged() const { return wal_ != nullptr; }
  // The DOS file name reported by fatal() (e.g. "PLXAST.K01").
  void set_name(std::string name) { name_ = std::move(name); }
  const std::string& name() const { return name_; }

  // Whole reads: returns the bytes read (fewer only at end of file); fatal on error.
  std::size_t read_at(std::uint64_t offset, void* buf, std::size_t n) const;
  // As read_at, from any thread of a reader while nothing changes the file (a
  // read-only session, through the log as it stood): errno instead of ending the
  // program; got receives the bytes read.
  int read_shared(std::uint64_t offset, void* buf, std::size_t n, std::size_t& got) const;
  // Whole writes; fatal on error (a full disk included).
  void write_at(std::uint64_t offset, const void* buf, std::size_t n) const;
  void sync() const;  // fdatasync; fatal on error, never retried
  std::uint64_t size() const;
  void truncate(std::uint64_t size) const;
  // As write_at and sync, but the errno of a failure is returned instead of being
  // fatal (a last, best-effort write before the fatal report).
  int try_write_at(std::uint64_t offset, const void* buf, std::size_t n) const;
  int try_sync() const;
  // Exclusive advisory lock (flock) without waiting: false when another holder has it.
  bool try_lock() const;

 private:
  std::unique_ptr<EnvFile> file_;
  std::string name_;
  Wal* wal_ = nullptr;
  int wal_id_ = -1;
};

// Syncs a directory so that a rename or a new file in it is durable (best effort:
// nothing more can be done for the durability of a name).
void sync_directory(const std::string& dir);
// The directory part of a path ("." when it has none).
std::string directory_of(const std::string& path);

}  // namespace talloway
