// Dispatch of the batch commands: picks the command named by argv[1] and runs it.
#include "shell/batch.h"

#include <cstdio>
#include <string>

namespace talloway {

namespace {

const char kUsage[] =
    "usage: talloway [COMMAND [OPTIONS]]\n"
    "Without a command, runs the interactive program on the terminal.\n";

}  // namespace

bool is_batch_command(std::string_view arg) {
  return arg == "--help" || arg == "-h" || arg == "due" || arg == "report" ||
         arg == "export" || arg == "import";
}

int batch_main(int argc, char** argv) {
  if (argc < 2) { std::fputs(kUsage, stderr); return 2; }
  std::string command = argv[1];
  if (command == "--help" || command == "-h") { std::fputs(kUsage, stdout); return 0; }
  std::fprintf(stderr, "talloway: unknown command '%s'\n", command.c_str());
  return 2;
}

}  // namespace talloway
