// A full disk for this test program, without any hook in the code under test: the
// file-writing system calls (write, pwrite, writev, pwritev, a growing ftruncate,
// fdatasync, fsync) are interposed in front of the C library. Armed on a directory,
// writes to files in it are counted; from the n-th write on the disk is full, until
// disarmed. As on a real disk, what a full disk refuses is new space: a write that
// extends its file takes the bytes up to the old end and half of the rest, and then
// fails with ENOSPC; a write inside the file as it is fails whole, as on a
// copy-on-write file system (a disk never tears a small write in place). With syncs
// armed instead, the n-th fdatasync or fsync of a file in the directory fails with
// ENOSPC (a file system with delayed allocation finds the disk full only when it
// writes back), and every later one too.
//
// TALLOWAY_DISK_TRACE=1 prints every counted write (a debugging aid).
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
