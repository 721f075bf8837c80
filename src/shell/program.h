// The program from its first instruction to its exit code: reads the settings,
// dispatches the batch commands (batch.h), sets up the terminal, runs PLX and
// leaves the terminal as it found it.
#pragma once

namespace talloway {

int program_main(int argc, char** argv);

// PLX: the main procedure (start-up, open the files, main menu). Returns the exit
// code: 0 at a normal end, 255 after the fatal error report.
int run_plx();

// PLX as the program runs it: PLX, or the end that cut it short (ProgramEnd), and
// then every file closed, a failure while closing them (a full disk) ending through
// the fatal path as well. Returns the exit code.
int run_plx_and_close();

}  // namespace talloway
