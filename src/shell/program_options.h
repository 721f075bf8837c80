// The options that come before any command and hold for the whole run:
//   --version, -V        print the program's name and version and end
//   --data-dir DIR       the directory of the data files (also TALLOWAY_DATA; the
//                        option wins; default the current directory)
//   --db CONNINFO        keep the data in a PostgreSQL database (also TALLOWAY_DB;
//                        the option wins; unset: the indexed files of the data
//                        directory); libpq's forms, passwords from libpq's sources
//   --no-color           draw the screens without colour (also NO_COLOR set and not
//                        empty)
// They are read from argv[1] on and stop at the first argument that is none of them;
// the rest (a command and its arguments, or nothing) is left for the program.
#pragma once
#include <string>
#include <vector>

namespace talloway {

struct ProgramOptions {
  bool version = false;
  bool no_color = false;
  std::string data_dir;       // empty: the current directory
  std::string db;             // empty: the indexed files
  std::vector<char*> rest;    // argv[0], then what follows the options
};

// False with a message when an option is malformed (a missing value, a data
// directory that is not one).
bool read_program_options(int argc, char** argv, ProgramOptions& out, std::string& message);

// "talloway 1.1.0" and the lines under it that --version prints.
std::string version_text();

// Selects the engine that keeps the files: the PostgreSQL database named by db, or
// the indexed files when db is empty. False with a message (never the connection
// string, which may hold a password) when the database cannot be used.
bool select_storage(const std::string& db, std::string& message);
// A database was selected: the files are not the indexed files of a data directory.
bool storage_is_database();

// Checks the data directory for a run: a directory that can be read, and written
// unless the run only reads (a command that only reads works on read-only media).
// Empty message when it is fine.
std::string check_data_directory(const std::string& dir, bool write = true);

// The commands that only read the data files (due, report, export, history,
// calendar, check).
bool command_only_reads(const std::string& command);

}  // namespace talloway
