// The operating system's Env: thin wrappers over the system calls (see env.h).
#include "base/env.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace talloway {
namespace {

// Writes n bytes by calls of write_some(pointer, count, bytes done so far), going on
// after interrupted and partial writes.
template <typename WriteSome>
int write_all(const void* buf, std::size_t n, std::size_t& written, WriteSome write_some) {
  // written is brought up to date after each successful call, so on a failure it already tells how
  // much went out. With n of 10 and a first call that takes 4, the next is asked for 6 bytes from
  // p + 4, with 4 done.
  written = 0;
  auto* p = static_cast<const char*>(buf);
  while (written < n) {
    ssize_t r = write_some(p + written, n - written, written);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A call that takes nothing and reports no error could repeat forever, so it ends as EIO.
    if (r == 0) return EIO;
    written += static_cast<std::size_t>(r);
  }
  return 0;
}

class PosixFile final : public EnvFile {
 public:
  PosixFile(int fd, std::string path, bool own) : fd_(fd), path_(std::move(path)), own_(own) {}
  ~PosixFile() override {
    if (own_ && fd_ >= 0) ::close(fd_);
  }

  int read_at(std::uint64_t offset, void* buf, std::size_t n, std::size_t& got) override {
    got = 0;
    auto* p = static_cast<char*>(buf);
    while (got < n) {
      ssize_t r = ::pread(fd_, p + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // The end of the file is not an error: the result is still 0, and a caller finds a short
      // read only by comparing got with n.
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return 0;
  }

  int write_at(std::uint64_t offset, const void* buf, std::size_t n, std::size_t& written) override {
    return write_all(buf, n, written, [&](const char* p, std::size_t k, std::size_t done) {
      return ::pwrite(fd_, p, k, static_cast<off_t>(offset + done));
    });
  }

  int append(const void* buf, std::size_t n, std::size_t& written) override {
    // The count of bytes done is ignored because write moves the file position itself.
    return write_all(buf, n, written, [&](const char* p, std::size_t k, std::size_t) { return ::write(fd_, p, k); });
  }

  int sync() override { return ::fdatasync(fd_) == 0 ? 0 : errno; }

  int size(std::uint64_t& out) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    out = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }

  int truncate(std::uint64_t size) override {
    int r;
    do {
      r = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
  }

  int lock(bool exclusive, bool wait) override {
    return flock_as((exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB));
  }
  int unlock() override { return flock_as(LOCK_UN); }

  bool regular() override {
    struct stat st;
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }
  const std::string& path() const override { return path_; }

 private:
  // A lock request interrupted by a signal is made again, so EINTR does not reach the caller.
  int flock_as(int op) {
    int r;
    do {
      r = ::flock(fd_, op);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
  }
  int fd_;
  std::string path_;
  bool own_;
};

class PosixEnv final : public Env {
 public:
  int open(const std::string& path, int flags, int mode, std::unique_ptr<EnvFile>& out) override {
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    out = std::make_unique<PosixFile>(fd, path, true);
    return 0;
  }

  int open_unnamed(const std::string& dir, std::unique_ptr<EnvFile>& out) override {
    // Starts at -1 so that the named fallback also runs where O_TMPFILE is not defined.
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
      // A file system without unnamed files: a named one, removed at once.
      std::string path = dir + "/talloway-spool-XXXXXX";
      // mkostemp writes the chosen name over the X's in path, so the unlink below names the file
      // just made; its data lasts until the descriptor is closed.
      fd = ::mkostemp(path.data(), O_CLOEXEC);
      if (fd < 0) return errno;
      ::unlink(path.c_str());
    }
    out = std::make_unique<PosixFile>(fd, std::string(), true);
    return 0;
  }

  // own is false, so destroying the returned object leaves fd open.
  std::unique_ptr<EnvFile> adopt(int fd) override { return std::make_unique<PosixFile>(fd, std::string(), false); }

  int rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  int remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

  int sync_directory(const std::string& dir) override {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // errno is taken before close, which may overwrite it.
    int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
  }

  int stat(const std::string& path, EnvFileInfo& out) override {
    // Cleared first, so after a failure exists is false whatever the reason; only the returned
    // errno tells a missing file from one that could not be reached.
    out = EnvFileInfo{};
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    out.exists = true;
    out.directory = S_ISDIR(st.st_mode);
    out.regular = S_ISREG(st.st_mode);
    out.size = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }
};

Env* g_env = nullptr;

}  // namespace

// Allocated once and not deleted, so destructors that run at program exit can still use it.
Env& posix_env() {
  static auto* e = new PosixEnv();
  return *e;
}

Env& env() { return g_env ? *g_env : posix_env(); }

// Only the pointer is kept, so e must outlive its use. The result is null when the default was in
// force, and passing that back restores the default.
Env* set_env(Env* e) {
  Env* old = g_env;
  g_env = e;
  return old;
}

}  // namespace talloway
