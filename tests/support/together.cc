// Children released together (together.h).
#include "support/together.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace talloway::testing {

// The children block on a pipe that nobody writes to, and closing its last write end frees them
// all at once. Results follow the order of children, but stop short at the first pipe or fork that
// fails.
std::vector<ChildResult> run_together(const std::vector<Child>& children, int timeout_seconds) {
  int gate[2];
  if (::pipe(gate) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  std::vector<pid_t> pids;
  std::vector<int> outs;
  for (const Child& c : children) {
    int out[2];
    if (::pipe(out) != 0) {
      ADD_FAILURE() << "pipe failed";
      break;
    }
    // The pointers borrow the strings in c.argv, and execvp needs the closing null.
    std::vector<char*> argv;
    for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      ::close(out[0]);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      for (const std::string& e : c.env) ::putenv(const_cast<char*>(e.c_str()));
      char b;
      // End of file comes only when every write end is closed, so each child first closes its own
      // copy.
      while (::read(gate[0], &b, 1) > 0) {
      }  // end of file: every child is made
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
      ::close(out[0]);
      ADD_FAILURE() << "fork failed";
      break;
    }
    pids.push_back(pid);
    outs.push_back(out[0]);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // the release

  std::vector<ChildResult> results(pids.size());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  size_t open = outs.size();
  while (open > 0) {
    std::vector<pollfd> fds;
    // Closed outputs stay in as -1, which poll ignores, so an index means the same child in all
    // the vectors.
    for (int fd : outs) fds.push_back({fd, POLLIN, 0});
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) {
      ADD_FAILURE() << "children still running after " << timeout_seconds << " s: killed";
      for (size_t i = 0; i < pids.size(); ++i) {
        if (outs[i] >= 0) ::kill(pids[i], SIGKILL);
      }
      break;
    }
    // An interrupted poll goes round again with the remaining time worked out afresh.
    if (::poll(fds.data(), fds.size(), left) < 0) continue;
    for (size_t i = 0; i < outs.size(); ++i) {
      // A hang-up also sets revents, so the read below sees the end of file.
      if (outs[i] < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(outs[i], buf, sizeof buf);
      if (n > 0) {
        results[i].output.append(buf, static_cast<size_t>(n));
      } else {
        ::close(outs[i]);
        outs[i] = -1;
        --open;
      }
    }
    for (size_t i = 0; i < outs.size(); ++i) {
      if (outs[i] < 0) fds[i].fd = -1;
    }
  }
  for (size_t i = 0; i < pids.size(); ++i) {
    if (outs[i] >= 0) ::close(outs[i]);
    int status = 0;
    ::waitpid(pids[i], &status, 0);
    // A killed child reports 128 + 9 = 137, and one whose program could not be started reports
    // 127.
    results[i].exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return results;
}

}  // namespace talloway::testing
