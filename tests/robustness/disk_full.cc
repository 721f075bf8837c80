// The interposed system calls behind disk_full.h. Each finds the next definition (the
// C library's, or a sanitizer's) and, while armed, decides by the descriptor's path
// whether the call writes into the full directory.
#include "disk_full.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace talloway::testing {
namespace {

// Makes file writes, growth and syncs under one directory fail with ENOSPC from a chosen call
// onward, as on a full disk. The test arms it through the functions below; the C entry points then
// ask allowed() or sync_fails(), which share these plain, unlocked globals, before passing a call
// on. While this flag is false, g_dir is not looked at.
bool g_armed = false;
std::string g_dir;
FullAt g_where = FullAt::Write;
long g_nth = 0;  // 0: count only
long g_writes = 0, g_syncs = 0;
// Latches: once set, it stays set until the next arming, so the disk does not recover by itself.
bool g_full = false;

template <typename F>
F next_definition(const char* name) {
  // RTLD_NEXT skips the definitions in this object; an ordinary lookup could find the wrapper
  // itself and recurse.
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool in_dir(int fd) {
  if (!g_armed) return false;
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = 0;
  std::string t(target, static_cast<std::size_t>(n));
  // The slash test keeps out siblings: with /tmp/a armed, /tmp/a/X matches but /tmp/ab/X does not.
  // The link holds a resolved path, so g_dir must be absolute, free of symbolic links and without
  // a trailing slash.
  return t.size() > g_dir.size() && t.compare(0, g_dir.size(), g_dir) == 0 && t[g_dir.size()] == '/';
}

// How many of n bytes a write to fd at offset (-1: the file position) may make: n,
// or fewer with the disk full; refuse when none (errno ENOSPC).
std::size_t allowed(int fd, std::size_t n, off_t offset, bool& refuse) {
  // Set first because the callers pass an uninitialized bool and test it on every path.
  refuse = false;
  if (!in_dir(fd) || n == 0) return n;
  ++g_writes;
  if (std::getenv("TALLOWAY_DISK_TRACE")) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t k = ::readlink(link, target, sizeof target - 1);
    target[k > 0 ? k : 0] = 0;
    std::fprintf(stderr, "write %ld: %s at %ld, %zu bytes\n", g_writes, target, static_cast<long>(offset), n);
  }
  // With nth 3, writes 1 and 2 pass and the third is the first to meet the full disk.
  if (g_where == FullAt::Write && g_nth > 0 && g_writes >= g_nth) g_full = true;
  if (!g_full || g_where != FullAt::Write) return n;
  struct stat st;
  if (::fstat(fd, &st) != 0) return n;
  if (offset < 0) {
    int flags = ::fcntl(fd, F_GETFL);
    // An appending write lands at the end of the file whatever the position is.
    offset = flags >= 0 && (flags & O_APPEND) ? st.st_size : ::lseek(fd, 0, SEEK_CUR);
  }
  // Bytes that overwrite the existing extent need no new space.
  std::size_t inside = offset >= st.st_size ? 0 : static_cast<std::size_t>(st.st_size - offset);
  if (n <= inside || offset < 0) {
    refuse = true;  // in place: whole or not at all
    return 0;
  }
  // For 100 bytes at offset 960 of a 1000-byte file, inside is 40 and k is 40 + 30 = 70, a short
  // write. Retrying the rest at the end halves it each time, until a single byte gives 0 and is
  // refused.
  std::size_t k = inside + (n - inside) / 2;  // the old extent and the last bytes that fitted
  if (k == 0) refuse = true;
  return k;
}

// Every sync from the nth on fails, and the real call is then not made.
bool sync_fails(int fd) {
  if (!in_dir(fd)) return false;
  ++g_syncs;
  if (g_where == FullAt::Sync && g_nth > 0 && g_syncs >= g_nth) {
    g_full = true;
    return true;
  }
  return false;
}

}  // namespace

void arm_disk_full(const std::string& dir, FullAt where, long nth) {
  g_dir = dir;
  g_where = where;
  g_nth = nth;
  g_writes = g_syncs = 0;
  g_full = false;
  g_armed = true;
}
// An nth of 0 never triggers, so calls are only counted; the totals show which nth values can be
// reached.
void count_disk_writes(const std::string& dir) { arm_disk_full(dir, FullAt::Write, 0); }
// The counters and g_full keep their values for reading afterwards.
void disarm_disk_full() { g_armed = false; }
long disk_writes_seen() { return g_writes; }
long disk_syncs_seen() { return g_syncs; }
bool disk_full_hit() { return g_full; }

}  // namespace talloway::testing

using talloway::testing::allowed;
using talloway::testing::in_dir;
using talloway::testing::next_definition;
using talloway::testing::sync_fails;

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = next_definition<ssize_t (*)(int, const void*, size_t)>("write");
  bool refuse;
  size_t k = allowed(fd, n, -1, refuse);
  if (refuse) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buf, k);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static auto real = next_definition<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  bool refuse;
  size_t k = allowed(fd, n, off, refuse);
  if (refuse) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buf, k, off);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) {
  static auto real = next_definition<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  bool refuse;
  size_t k = allowed(fd, n, off, refuse);
  if (refuse) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buf, k, off);
}
ssize_t writev(int fd, const struct iovec* iov, int cnt) {
  static auto real = next_definition<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (in_dir(fd) && cnt > 0) {  // rare here: the first buffer alone, by write
    // Goes through the wrapper above, so the call is counted once and the caller sees a short
    // count if there were more buffers.
    return write(fd, iov[0].iov_base, iov[0].iov_len);
  }
  return real(fd, iov, cnt);
}
ssize_t pwritev(int fd, const struct iovec* iov, int cnt, off_t off) {
  static auto real = next_definition<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
  if (in_dir(fd) && cnt > 0) return pwrite(fd, iov[0].iov_base, iov[0].iov_len, off);
  return real(fd, iov, cnt, off);
}
int ftruncate(int fd, off_t len) {
  static auto real = next_definition<int (*)(int, off_t)>("ftruncate");
  struct stat st;
  // Only growth is refused, and only once the disk is full, through either writes or syncs;
  // shrinking still works.
  if (talloway::testing::g_full && in_dir(fd) && ::fstat(fd, &st) == 0 && len > st.st_size) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, len);
}
int ftruncate64(int fd, off_t len) { return ftruncate(fd, len); }
int fdatasync(int fd) {
  static auto real = next_definition<int (*)(int)>("fdatasync");
  if (sync_fails(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd);
}
int fsync(int fd) {
  static auto real = next_definition<int (*)(int)>("fsync");
  if (sync_fails(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd);
}

}  // extern "C"
