// The program's one way to the file system: every open, read, write, sync, truncate,
// lock, rename and removal made by the file manager, the journal and the printer goes
// through the current Env. The default is the operating system's (PosixEnv); a test
// installs another one (fault_env.h) to make writes or syncs fail, fill the disk, or
// lose every write not yet synced as a power cut does.
//
// Calls return 0 or an errno value; none of them ends the program. Whole reads and
// writes are retried on EINTR and short counts inside the Env.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace talloway {

// An open file of the Env.
class EnvFile {
 public:
  virtual ~EnvFile() = default;
  // Reads up to n bytes at offset into buf; got receives the bytes read (fewer than n
  // only at the end of the file).
  virtual int read_at(std::uint64_t offset, void* buf, std::size_t n, std::size_t& got) = 0;
  // Writes n bytes at offset; on a failure, written receives the bytes that were
  // written before it.
  virtual int write_at(std::uint64_t offset, const void* buf, std::size_t n, std::size_t& written) = 0;
  // Writes n bytes at the file's position (a file opened for appending, a device,
  // standard output).
  virtual int append(const void* buf, std::size_t n, std::size_t& written) = 0;
  virtual int sync() = 0;  // the file's data on stable storage (fdatasync)
  virtual int size(std::uint64_t& out) = 0;
  virtual int truncate(std::uint64_t size) = 0;
  // An advisory lock of the whole file (flock): exclusive, or shared with other shared
  // holders; without wait, EWOULDBLOCK when another holder keeps it from being taken.
  virtual int lock(bool exclusive, bool wait) = 0;
  int try_lock() { return lock(true, false); }
  virtual int unlock() = 0;
  // A regular file (not a device, a pipe or a terminal).
  virtual bool regular() = 0;
  // The path it was opened with (empty for an unnamed or adopted file).
  virtual const std::string& path() const = 0;
};

struct EnvFileInfo {
  bool exists = false;
  bool directory = false;
  bool regular = false;
  std::uint64_t size = 0;
};

// Sizes the program chooses for itself from the memory it may use; a test Env makes
// them small, to exercise cache eviction, deep key trees and many steps with a few
// records. 0 leaves the program's own choice.
struct EnvSizes {
  std::size_t key_cache_pages = 0;    // pages of 4 KiB each key file may keep
  std::size_t data_cache_blocks = 0;  // blocks of 8 KiB each data file may keep
  std::uint32_t key_node_entries = 0; // entries per key page at most (3 or more)
  int entries_per_step = 0;           // maintenance entries posted in one atomic step
  std::size_t step_pages = 0;         // changed pages of 4 KiB a step keeps in memory before
                                      // they go to the log ahead of its commit
  std::uint64_t checkpoint_bytes = 0;  // length of the log past which it is copied into the files
};

class Env {
 public:
  virtual ~Env() = default;
  virtual EnvSizes sizes() const { return {}; }
  // Opens path with open(2) flags (O_CLOEXEC is added).
  virtual int open(const std::string& path, int flags, int mode, std::unique_ptr<EnvFile>& out) = 0;
  // A file without a name in dir, gone when closed (a spool).
  virtual int open_unnamed(const std::string& dir, std::unique_ptr<EnvFile>& out) = 0;
  // Takes over a descriptor the program already has (standard output); not closed.
  virtual std::unique_ptr<EnvFile> adopt(int fd) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  virtual int remove(const std::string& path) = 0;
  // Makes a new name, a rename or a removal in dir durable.
  virtual int sync_directory(const std::string& dir) = 0;
  virtual int stat(const std::string& path, EnvFileInfo& out) = 0;
};

// The operating system's file system.
Env& posix_env();
// The Env every file operation of the program uses (posix_env() unless a test set one).
Env& env();
// Installs env (nullptr: the operating system's again); returns the previous one. Only
// while no file of the program is open.
Env* set_env(Env* env);

}  // namespace talloway
