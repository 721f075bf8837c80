// The interposed system calls behind write_counter.h. Each calls the next
// definition (the C library's, or a sanitizer's) and then counts.
#include "write_counter.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>

namespace talloway::testing {
namespace {
// State shared by all the interposed calls below. Counting happens only between arming and
// disarming, so files written while a test sets up do not shift the number of the call to die at.
bool g_armed = false;
long g_count = 0;
long g_kill_at = 0;

// Runs after the real call has returned, so with g_kill_at 3 the third call has already reached
// the kernel when the process dies. SIGKILL cannot be caught: no destructor, exit handler or stdio
// flush runs. Failed calls count too, since no wrapper looks at the result first.
void counted() {
  if (!g_armed) return;
  ++g_count;
  if (g_kill_at > 0 && g_count == g_kill_at) ::raise(SIGKILL);
}

template <typename F>
F next_definition(const char* name) {
  // RTLD_NEXT skips this program's own definition; calling write by name inside the wrapper would
  // recurse without end. The cast is unchecked, so F must repeat the exact signature.
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

void arm_write_counter(long kill_at) {
  g_count = 0;
  g_kill_at = kill_at;
  g_armed = true;
}
// Leaves the count as it is, so write_count() can still be read after disarming.
void disarm_write_counter() { g_armed = false; }
long write_count() { return g_count; }

}  // namespace talloway::testing

using talloway::testing::counted;
using talloway::testing::next_definition;

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
  // The static makes the lookup happen once, at the first call. Later calls go straight to the
  // stored pointer.
  static auto real = next_definition<ssize_t (*)(int, const void*, size_t)>("write");
  ssize_t r = real(fd, buf, n);
  counted();
  return r;
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static auto real = next_definition<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  ssize_t r = real(fd, buf, n, off);
  counted();
  return r;
}
// Calls bind by symbol name, so the 64-bit variant needs its own wrapper to be counted.
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) {
  static auto real = next_definition<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  ssize_t r = real(fd, buf, n, off);
  counted();
  return r;
}
ssize_t writev(int fd, const struct iovec* iov, int cnt) {
  static auto real = next_definition<ssize_t (*)(int, const struct iovec*, int)>("writev");
  ssize_t r = real(fd, iov, cnt);
  counted();
  return r;
}
ssize_t pwritev(int fd, const struct iovec* iov, int cnt, off_t off) {
  static auto real = next_definition<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
  ssize_t r = real(fd, iov, cnt, off);
  counted();
  return r;
}
int rename(const char* from, const char* to) {
  static auto real = next_definition<int (*)(const char*, const char*)>("rename");
  int r = real(from, to);
  counted();
  return r;
}
int renameat(int fd1, const char* from, int fd2, const char* to) {
  static auto real = next_definition<int (*)(int, const char*, int, const char*)>("renameat");
  int r = real(fd1, from, fd2, to);
  counted();
  return r;
}
int ftruncate(int fd, off_t len) {
  static auto real = next_definition<int (*)(int, off_t)>("ftruncate");
  int r = real(fd, len);
  counted();
  return r;
}
int ftruncate64(int fd, off_t len) {
  static auto real = next_definition<int (*)(int, off_t)>("ftruncate64");
  int r = real(fd, len);
  counted();
  return r;
}
int unlink(const char* path) {
  static auto real = next_definition<int (*)(const char*)>("unlink");
  int r = real(path);
  counted();
  return r;
}

}  // extern "C"
