// Thin, checked wrappers over the system calls that the file manager uses.
#include "files/os_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/error.h"
#include "base/fatal.h"
#include "files/transaction_internal.h"

namespace talloway {

bool g_files_poisoned = false;

namespace {
long g_fault_countdown = 0;
int g_fault_errno = 0;
long g_write_count = 0;

// True when the injected fault is due now (errno is then set).
bool fault_now() {
  ++g_write_count;
  if (g_fault_countdown > 0 && --g_fault_countdown == 0) {
    errno = g_fault_errno;
    return true;
  }
  return false;
}
}  // namespace

void set_os_fault(long n, int err) {
  g_fault_countdown = err == 0 ? 0 : n;
  g_fault_errno = err;
  g_write_count = 0;
}

long os_write_count() { return g_write_count; }

int code_for_errno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: case ELOOP: return kPathNotFound;
    case EMFILE: case ENFILE: return kTooManyOpenFiles;
    case EACCES: case EPERM: case EROFS: case EWOULDBLOCK: case ETXTBSY: case EISDIR: return kAccessDenied;
    case ENOMEM: return kInsufficientMemory;
    case ENODEV: case ENXIO: return kInvalidDrive;
    case ENAMETOOLONG: return kInvalidFilename;
    case ENOSPC: case EDQUOT: return 39;
    case EIO: return 31;
    default: return 31;  // GENERAL FAILURE
  }
}

void fatal_error(const std::string& what, int code, int err) {
  FatalReport r;
  r.what = what;
  r.code = code;
  r.code_text = error_text_for(code);
  r.os_error = err;
  if (err != 0) r.os_text = std::strerror(err);
  set_error(code);
  g_files_poisoned = true;
  fatal(r);
}

OsFile::~OsFile() { close(); }
OsFile::OsFile(OsFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), name_(std::move(o.name_)) {}
OsFile& OsFile::operator=(OsFile&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    name_ = std::move(o.name_);
  }
  return *this;
}

int OsFile::open(const std::string& path, int flags, int mode) {
  close();
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  fd_ = fd;
  return 0;
}

void OsFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::size_t OsFile::read_at(std::uint64_t offset, void* buf, std::size_t n) const {
  std::size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < n) {
    ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      fatal_error(name_, 30, errno);
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

void OsFile::write_at(std::uint64_t offset, const void* buf, std::size_t n) const {
  std::size_t done = 0;
  auto* p = static_cast<const char*>(buf);
  if (fault_now()) fatal_error(name_, errno == ENOSPC ? 39 : 29, errno);
  while (done < n) {
    ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      fatal_error(name_, err == ENOSPC || err == EDQUOT ? 39 : 29, err);
    }
    if (r == 0) fatal_error(name_, 29, EIO);
    done += static_cast<std::size_t>(r);
  }
}

void OsFile::sync() const {
  if (fault_now() || ::fdatasync(fd_) != 0) fatal_error(name_, 29, errno);
}

std::uint64_t OsFile::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) fatal_error(name_, 30, errno);
  return static_cast<std::uint64_t>(st.st_size);
}

void OsFile::truncate(std::uint64_t size) const {
  if (fault_now()) fatal_error(name_, 29, errno);
  int r;
  do {
    r = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  if (r != 0) fatal_error(name_, 29, errno);
}

bool OsFile::try_lock() const {
  int r;
  do {
    r = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

void sync_directory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // nothing more can be done for durability of the name
  ::fsync(fd);
  ::close(fd);
}

}  // namespace talloway
