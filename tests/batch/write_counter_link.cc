// The file-changing call counter of the processing tests, built into this test
// program too (one definition for both).
#include "process/write_counter.cc"
