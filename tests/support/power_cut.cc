// The parent's side of a power-cut run (power_cut.h).
#include "support/power_cut.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talloway::testing {

CutRun finish_cut_run(int fd, pid_t pid, int ops, bool cut) {
  CutRun r;
  std::int32_t v = 0;
  // A short read means the child has gone, and acked keeps the last whole number. The caller must
  // have closed its own copy of the pipe's writing end, or the end would not be seen here.
  for (int i = 0; i < ops; ++i) {
    if (::read(fd, &v, sizeof v) != sizeof v) break;
    r.acked = v;
  }
  // After a cut nothing follows, so whole stays false.
  r.whole = ::read(fd, &r.points, sizeof r.points) == sizeof r.points;
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!cut) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  } else {
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "status " << status;
  }
  return r;
}

}  // namespace talloway::testing
