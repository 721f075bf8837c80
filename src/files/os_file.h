// A file descriptor of the operating system, used by the file manager: whole reads
// and writes at 64-bit offsets (pread/pwrite, retried on EINTR and short counts),
// sync, size, truncate, the advisory lock, and the mapping of errno values to the
// file manager's codes. Failures that no procedure is told about go to fatal()
// naming the DOS file concerned.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace talloway {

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
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The DOS file name reported by fatal() (e.g. "PLXAST.K01").
  void set_name(std::string name) { name_ = std::move(name); }
  const std::string& name() const { return name_; }

  // Whole reads: returns the bytes read (fewer only at end of file); fatal on error.
  std::size_t read_at(std::uint64_t offset, void* buf, std::size_t n) const;
  // Whole writes; fatal on error (a full disk included).
  void write_at(std::uint64_t offset, const void* buf, std::size_t n) const;
  void sync() const;  // fdatasync; fatal on error, never retried
  std::uint64_t size() const;
  void truncate(std::uint64_t size) const;
  // Exclusive advisory lock (flock) without waiting: false when another holder has it.
  bool try_lock() const;

 private:
  int fd_ = -1;
  std::string name_;
};

// Fault injection for tests: the n-th write, sync or truncate from now on fails with
// errno err (0 turns it off). Counts every file of the file manager.
void set_os_fault(long n, int err);
// Writes, syncs and truncates made since the last set_os_fault.
long os_write_count();

// Syncs a directory so that a rename or a new file in it is durable.
void sync_directory(const std::string& dir);

}  // namespace talloway
