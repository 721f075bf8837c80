// The options before any command (program_options.h).
#include "shell/program_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "files/file_engine.h"
#ifdef TALLOWAY_HAVE_PG
#include "pg/pg_engine.h"
#endif

#ifndef TALLOWAY_VERSION
#error "TALLOWAY_VERSION is set by the build from the project's version"
#endif

namespace talloway {

// Turns the environment and the leading command-line options into the settings of a run, and picks
// where the files are kept. read_program_options takes the environment first and lets options
// overwrite it, then checks the directory it ended up with and leaves the command in rest.
// select_storage installs the database engine and sets the flag that storage_is_database answers
// from, so that answer counts only after the selection.
std::string version_text() {
  return std::string("talloway ") + TALLOWAY_VERSION + "\n"
         "Equipment inventory and maintenance scheduling in a text terminal.\n";
}

namespace {
bool g_database = false;
}  // namespace

bool storage_is_database() { return g_database; }

// An empty db succeeds without touching the engine, so the indexed files stay in use. The flag is
// set only once an engine exists: a failure leaves it as it was and puts the reason in message.
bool select_storage(const std::string& db, std::string& message) {
  if (db.empty()) return true;
#ifdef TALLOWAY_HAVE_PG
  std::string why;
  std::unique_ptr<FileEngine> engine = make_pg_engine(db, why);
  if (!engine) {
    message = "database: " + why;
    return false;
  }
  select_file_engine(std::move(engine));
  g_database = true;
  return true;
#else
  message = "--db: this program was built without PostgreSQL (libpq)";
  return false;
#endif
}

std::string check_data_directory(const std::string& dir, bool write) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + ": not a directory";
  // Search permission (X) is needed as well as R: without it the names can be listed but the files
  // not opened.
  if (::access(dir.c_str(), R_OK | X_OK | (write ? W_OK : 0)) != 0) return dir + ": " + std::strerror(errno);
  return {};
}

bool command_only_reads(const std::string& c) {
  return c == "due" || c == "report" || c == "export" || c == "history" || c == "calendar" || c == "check";
}

bool read_program_options(int argc, char** argv, ProgramOptions& out, std::string& message) {
  out.rest.assign(argv, argv + 1);
  const char* env_dir = std::getenv("TALLOWAY_DATA");
  if (env_dir != nullptr && *env_dir != '\0') out.data_dir = env_dir;
  const char* env_db = std::getenv("TALLOWAY_DB");
  if (env_db != nullptr) out.db = env_db;
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') out.no_color = true;
  bool dir_from_option = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--version" || a == "-V") {
      out.version = true;
    } else if (a == "--no-color") {
      out.no_color = true;
    } else if (a == "--db" || a.rfind("--db=", 0) == 0) {
      if (a == "--db") {
        if (i + 1 >= argc) {
          message = "option --db needs a value";
          return false;
        }
        out.db = argv[++i];
      } else {
        out.db = std::string(a.substr(std::strlen("--db=")));
      }
      // An empty value is refused here, while an empty TALLOWAY_DB is accepted and means the
      // indexed files.
      if (out.db.empty()) {
        message = "option --db needs a value";
        return false;
      }
    } else if (a == "--data-dir" || a.rfind("--data-dir=", 0) == 0) {
      if (a == "--data-dir") {
        if (i + 1 >= argc) {
          message = "option --data-dir needs a value";
          return false;
        }
        out.data_dir = argv[++i];
      } else {
        out.data_dir = std::string(a.substr(std::strlen("--data-dir=")));
      }
      if (out.data_dir.empty()) {
        message = "option --data-dir needs a value";
        return false;
      }
      dir_from_option = true;
    } else {
      break;
    }
  }
  // i stands at the first argument not taken: for `talloway --db x due` it is 3, so rest becomes
  // argv[0] and "due", and rest[1] below is the command.
  out.rest.insert(out.rest.end(), argv + i, argv + argc);
  if (!out.data_dir.empty()) {
    // Without a command rest holds argv[0] alone, and the directory must then be writable.
    const bool reads = out.rest.size() > 1 && command_only_reads(out.rest[1]);
    std::string why = check_data_directory(out.data_dir, !reads);
    if (!why.empty()) {
      message = std::string(dir_from_option ? "--data-dir " : "TALLOWAY_DATA=") + why;
      return false;
    }
  }
  return true;
}

}  // namespace talloway
