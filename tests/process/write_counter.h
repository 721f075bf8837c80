// A counter of the file-changing system calls the program makes (write, pwrite,
// rename, ftruncate, unlink and their variants), interposed in front of the C
// library for this test program. Armed with a number k, the process kills itself
// with SIGKILL right after the k-th such call has been made: a crash at an exact
// point of a run, without any hook in the code under test.
#pragma once

namespace talloway::testing {

// Counts from 0 again; kill_at 0 only counts.
void arm_write_counter(long kill_at);
void disarm_write_counter();
long write_count();

}  // namespace talloway::testing
