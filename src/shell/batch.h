// The batch commands: the program run without its screens, from a shell or cron
// (`talloway due`, `report`, `export`, `import`, `--help`). program_main hands over
// to batch_main when its first argument names a command (is_batch_command).
// batch_main takes main's own argc and argv (argv[1] is the command) and returns
// the process exit status: 0 success (for `due`: something is due), 1 (for `due`:
// nothing is due), 2 an error or a refused option. It never touches the terminal.
#pragma once
#include <string_view>

namespace talloway {

int batch_main(int argc, char** argv);

// True when arg is one of the batch commands or --help / -h.
bool is_batch_command(std::string_view arg);

}  // namespace talloway
