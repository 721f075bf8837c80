// A full disk for this test program, without any hook in the code under test: the
// file-writing system calls (write, pwrite, writev, pwritev, a growing ftruncate,
// fdatasync, fsync) are interposed in front of the C library. Armed on a directory,
// writes to files in it are counted; the n-th write takes only part of its bytes and
// fails with ENOSPC, and so does every later one, until disarmed (the disk stays
// full). With syncs armed instead, the n-th fdatasync or fsync of a file in the
// directory fails with ENOSPC (a file system with delayed allocation finds the disk
// full only when it writes back), and every later one too.
#pragma once
#include <string>

namespace talloway::testing {

enum class FullAt { Write, Sync };

void arm_disk_full(const std::string& dir, FullAt where, long nth);
// Counts only (nothing fails).
void count_disk_writes(const std::string& dir);
void disarm_disk_full();
long disk_writes_seen();
long disk_syncs_seen();
bool disk_full_hit();

}  // namespace talloway::testing
