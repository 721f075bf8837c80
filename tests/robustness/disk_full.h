// A full disk for the robustness tests, through the fault-injecting Env (fault_env.h):
// armed on a directory, writes to files in it are counted, and from the n-th write on
// the disk is full (what a full disk refuses is new space: a write that extends its
// file takes part of its bytes and then fails with ENOSPC, one inside the file fails
// whole); or the n-th sync of a file in it fails with ENOSPC, and every later one (a
// file system with delayed allocation finds the disk full only when it writes back).
// nth 0 counts only.
#pragma once
#include <string>

#include "base/fault_env.h"

namespace talloway::testing {

enum class FullAt { Write, Sync };

inline void arm_disk_full(FaultEnv& faults, const std::string& dir, FullAt where, long nth) {
  faults.reset();
  faults.set_scope(dir);
  if (nth <= 0) return;
  if (where == FullAt::Write)
    faults.disk_full_at_write(nth);
  else
    faults.disk_full_at_sync(nth);
}

}  // namespace talloway::testing
