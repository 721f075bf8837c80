// The parent's side of a power-cut run: a writer child process writes the number of
// each operation that returned (an int32) to a pipe, and at its end, when it was not
// cut off, the changes and syncs of the whole run (a long). Reads them and waits for
// the child; without a cut the child must have ended well, with one it may also have
// been killed by the cut.
#pragma once
#include <sys/types.h>

#include <cstdint>

namespace talloway::testing {

struct CutRun {
  std::int32_t acked = 0;  // operations acknowledged
  long points = 0;         // changes and syncs of a whole run (when it ran to its end)
  bool whole = false;      // it ran to its end
};

// fd: the pipe's reading end (closed here); ops: the operations of a whole run.
CutRun finish_cut_run(int fd, pid_t pid, int ops, bool cut);

}  // namespace talloway::testing
