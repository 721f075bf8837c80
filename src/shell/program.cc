// Entry of the program (being built up: for now it opens nothing and exits).
#include "shell/program.h"

namespace talloway {

int program_main(int, char**) { return run_plx(); }
int run_plx() { return 0; }

}  // namespace talloway
