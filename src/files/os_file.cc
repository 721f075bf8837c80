// Checked wrappers over the Env's file calls that the file manager uses.
#include "files/os_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/error.h"
#include "base/fatal.h"
#include "files/transaction_internal.h"
#include "files/wal.h"

namespace talloway {

// Sends reads, writes, size queries and truncations one of two ways: straight to the Env's file
// or, once log_through has attached it, to the log under wal_id_. A non-null wal_ selects the log,
// and close() ends that along with the file. On the direct path the plain calls end the program
// through fatal_error, which marks the files poisoned first, while the try_ calls and read_shared
// hand the errno back.
bool g_files_poisoned = false;

// A value without its own case gives 31, as EIO does, so an unexpected errno is not taken for
// success.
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

// The error code and the poisoned flag are set before fatal(), since nothing after that call runs.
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

// Taking wal_ out of the source matters: its destructor calls close(), which would otherwise
// detach the id this object now uses.
OsFile::OsFile(OsFile&& o) noexcept
    : file_(std::move(o.file_)), name_(std::move(o.name_)), wal_(std::exchange(o.wal_, nullptr)), wal_id_(o.wal_id_) {}

OsFile& OsFile::operator=(OsFile&& o) noexcept {
  if (this != &o) {
    close();
    file_ = std::move(o.file_);
    name_ = std::move(o.name_);
    wal_ = std::exchange(o.wal_, nullptr);
    wal_id_ = o.wal_id_;
  }
  return *this;
}

int OsFile::open(const std::string& path, int flags, int mode) {
  close();
  return env().open(path, flags, mode, file_);
}

int OsFile::open_unnamed(const std::string& dir) {
  close();
  return env().open_unnamed(dir, file_);
}

void OsFile::close() {
  // The log was given the raw file pointer, so it is detached before the file object is destroyed.
  if (wal_) wal_->detach(wal_id_);
  wal_ = nullptr;
  file_.reset();
}

// Needs set_name and an open file first, as both are handed over here. Opening again drops the
// log, since open() starts with close().
void OsFile::log_through(Wal* wal) {
  wal_ = wal;
  wal_id_ = wal->attach(name_, file_.get());
}

std::size_t OsFile::read_at(std::uint64_t offset, void* buf, std::size_t n) const {
  if (wal_) return wal_->read(wal_id_, offset, buf, n);
  std::size_t got = 0;
  if (int err = file_->read_at(offset, buf, n, got)) fatal_error(name_, 30, err);
  return got;
}

int OsFile::read_shared(std::uint64_t offset, void* buf, std::size_t n, std::size_t& got) const {
  if (wal_) return wal_->read_shared(wal_id_, offset, buf, n, got);
  got = 0;
  return file_ ? file_->read_at(offset, buf, n, got) : EBADF;
}

void OsFile::write_at(std::uint64_t offset, const void* buf, std::size_t n) const {
  if (wal_) return wal_->write(wal_id_, offset, buf, n);
  if (int err = try_write_at(offset, buf, n)) fatal_error(name_, err == ENOSPC || err == EDQUOT ? 39 : 29, err);
}

int OsFile::try_write_at(std::uint64_t offset, const void* buf, std::size_t n) const {
  if (wal_) {
    // Only one whole page on a page boundary is passed on, and committed at once: offset 3 *
    // kWalPage gives page 3. Other writes are skipped and still return 0.
    if (offset % kWalPage == 0 && n == kWalPage)
      wal_->commit_page_now(wal_id_, static_cast<std::uint32_t>(offset / kWalPage), static_cast<const std::uint8_t*>(buf));
    return 0;
  }
  std::size_t written = 0;
  return file_->write_at(offset, buf, n, written);
}

void OsFile::sync() const {
  if (wal_) return;
  if (int err = try_sync()) fatal_error(name_, 29, err);
}

int OsFile::try_sync() const { return wal_ ? 0 : file_->sync(); }

std::uint64_t OsFile::size() const {
  if (wal_) return wal_->size(wal_id_);
  std::uint64_t s = 0;
  if (int err = file_->size(s)) fatal_error(name_, 30, err);
  return s;
}

void OsFile::truncate(std::uint64_t size) const {
  if (wal_) return wal_->truncate(wal_id_, size);
  if (int err = file_->truncate(size)) fatal_error(name_, 29, err);
}

bool OsFile::try_lock() const { return file_->try_lock() == 0; }

std::string directory_of(const std::string& path) {
  auto p = path.find_last_of('/');
  return p == std::string::npos ? "." : path.substr(0, p);
}

void sync_directory(const std::string& dir) { env().sync_directory(dir); }

}  // namespace talloway
