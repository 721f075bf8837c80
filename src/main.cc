// The program's entry: everything happens in program_main (shell/program.h).
#include "shell/program.h"

int main(int argc, char** argv) { return talloway::program_main(argc, argv); }
