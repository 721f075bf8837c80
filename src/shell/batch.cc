// Dispatch of the batch commands: reads the settings, picks the command named by
// argv[1] and runs it; --help lists the commands and the settings.
#include "shell/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/env.h"
#include "base/error.h"
#include "base/fatal.h"
#include "files/file_engine.h"
#include "domain/records.h"
#include "files/file_engine.h"
#include "shell/batch_commands.h"
#include "shell/batch_fields.h"
#include "shell/program_options.h"

namespace talloway {

namespace {

// Printed on standard output for --help and on standard error when no command is given. A new
// command has to be added here, in is_batch_command() and in the dispatch of batch_main().
const char kHelp[] =
    "usage: talloway [--data-dir DIR] [--no-color] [COMMAND [OPTIONS]]\n"
    "       talloway --version\n"
    "\n"
    "Without a command, runs the interactive program on the terminal. Every command\n"
    "works on the data files of the data directory (--data-dir DIR, or TALLOWAY_DATA,\n"
    "or else the current directory), as the program does. A command refuses a\n"
    "directory that holds none of the data files; the program itself creates them.\n"
    "\n"
    "Commands:\n"
    "  due [--date DATE | --days N | --overdue] [--csv | --json] [-q]\n"
    "        the schedules due by DATE (default today), in equipment order, then the\n"
    "        projected cost; exit status 0 when something is due, 1 when nothing is,\n"
    "        2 on an error. --days N: due by today plus N days; --overdue: due\n"
    "        before today. --csv writes CSV; --json a JSON array, one object per\n"
    "        schedule (see talloway(1)); -q prints nothing.\n"
    "  history [EQPT [DESCNO]] [--since DATE] [--until DATE] [--csv]\n"
    "        the maintenance done (every processed entry), newest first, of one\n"
    "        equipment (and description) or of all, then the total cost; exit\n"
    "        status 0 when something is listed, 1 when nothing is, 2 on an error.\n"
    "  calendar [FILE] [--until DATE]\n"
    "        the schedules as iCalendar (RFC 5545) to standard output or FILE: one\n"
    "        all-day event per schedule on its next date, repeating every interval\n"
    "        (until DATE); importing it again updates the same events.\n"
    "  report NAME [--date DATE] [--output FILE] [--raw | --pdf FILE]\n"
    "        writes a report to standard output (or FILE) as UTF-8 text, the pages\n"
    "        as they print; --raw writes the printer's bytes (code page 437, CR and\n"
    "        LF as sent); --pdf writes it as PDF to FILE, one page per sheet\n"
    "        (FILE - is standard output).\n"
    "        NAME: due entries byref costs summary bytype summarybytype equipment\n"
    "        bylocation values schedules descriptions locations history\n"
    "        --date DATE: the due date of the due report; for every other report\n"
    "        the date its page headings print (default today)\n"
    "  export DIR\n"
    "        writes the six files as CSV into DIR: PLXAST.csv PLXAINT.csv\n"
    "        TRANS.csv DESCFIL.csv LOCATES.csv HISTORY.csv\n"
    "  import DIR [--dry-run] [--keep-next] [--create]\n"
    "        reads the CSV files found in DIR back; every row is checked first and\n"
    "        any error imports nothing; --dry-run only checks; --keep-next takes a\n"
    "        schedule's NEXT as given when it is not LAST + DYINTERVL; --create makes\n"
    "        the data files first when the data directory has none of them.\n"
    "  check [--repair]\n"
    "        verifies every file of the data directory and the log: each record's\n"
    "        slot, the counts and the deleted-record chain, every key file's pages\n"
    "        and every key entry against the records both ways, unique keys unique;\n"
    "        prints a line per file, each problem, and a total; exit status 0 clean,\n"
    "        1 damage found, 2 could not check. It only reads, beside the program.\n"
    "        --repair (not while another copy of the program holds the files):\n"
    "        moves records that cannot stay (damaged, or a unique key's value\n"
    "        twice) into NAME.BAD in the data directory (CSV: record number, why,\n"
    "        the bytes in hex, the fields as far as they read), rebuilds the\n"
    "        deleted-record chain, the counts and the key files, says what it did\n"
    "        and checks again.\n"
    "  --keys\n"
    "        shows, for each key pressed, the bytes the terminal sends and the key\n"
    "        code the program receives (see Keys in README); Ctrl+C ends it.\n"
    "  --help\n"
    "        this text.\n"
    "\n"
    "Keys on the screens (besides those of talloway(1)):\n"
    "  F2  in the equipment table and the schedule table: the maintenance history\n"
    "      of the highlighted equipment, newest first; Esc goes back\n"
    "\n"
    "Options before the command:\n"
    "  --data-dir DIR  the directory of the data files\n"
    "  --db CONNINFO   keep the data in a PostgreSQL database (see README)\n"
    "  --no-color      draw the screens without colour\n"
    "  --version, -V   the program's version\n"
    "\n"
    "DATE is YYYY-MM-DD or MM/DD/YY.\n"
    "\n"
    "Settings (environment variables):\n"
    "  TALLOWAY_DATA     the directory of the data files\n"
    "  TALLOWAY_DB       a PostgreSQL connection string: keep the data there\n"
    "  TALLOWAY_PRINTER  where printed reports go (see talloway(1))\n"
    "  TALLOWAY_TODAY    YYYY-MM-DD: use this date as today\n"
    "  NO_COLOR          set and not empty: draw the screens without colour\n";

// The command under way, for the report of a damaged record.
const char* g_command = "";

// A command that reads a damaged record cannot complete: it names the file and the
// record and ends with status 2, as after any failure (a step under way is left
// open and undone at the next start, so nothing was changed).
void stop_at_damaged_record(const std::string& file, std::int32_t record) {
  // _Exit() flushes no stdio buffers, so the results printed so far are written out here, ahead of
  // the message.
  std::fflush(stdout);
  std::fprintf(stderr, "talloway %s: %s record %d: %s\n", g_command, file.c_str(), static_cast<int>(record),
               error_text_for(kDamagedRecord).c_str());
  std::fflush(stderr);
  // Ends the process without running destructors, so the guards in batch_main() do not close the
  // files on this path.
  std::_Exit(kBatchError);
}

}  // namespace

// These names must match the ones batch_main() dispatches; a name known only here would end there
// as an unknown command.
bool is_batch_command(std::string_view arg) {
  return arg == "--help" || arg == "-h" || arg == "due" || arg == "report" ||
         arg == "export" || arg == "import" || arg == "history" || arg == "calendar" || arg == "check";
}

void batch_error(const char* command, const std::string& message) {
  std::fprintf(stderr, "talloway %s: %s\n", command, message.c_str());
}

// write(2) may take only part of the data: if 4096 of 10000 bytes are taken, the next call starts
// at byte 4096 with 5904 left. An interrupted call is repeated, and a return of 0 counts as
// failure so that the loop cannot spin. Empty data succeeds without a call.
bool write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Gives today's date when the option is absent. Zero is the mark of an unreadable date, so after a
// false return date holds 0 and the reason has already been printed.
bool date_option(const char* command, const ParsedArgs& parsed, std::int32_t& date) {
  date = today();
  const auto it = parsed.options.find("--date");
  if (it == parsed.options.end()) return true;
  std::string why;
  date = read_date_option(it->second, why);
  if (date != 0) return true;
  batch_error(command, "--date " + it->second + ": " + why);
  return false;
}

// Sorts the arguments into options and positionals, adding to what out already holds. The first
// error is reported and ends the parsing, so after a false return out may be partly filled.
bool parse_args(const char* command, const std::vector<std::string>& args,
                const std::vector<OptionRule>& rules, std::size_t min_pos, std::size_t max_pos,
                ParsedArgs& out) {
  bool options_end = false;  // after "--" every argument is positional
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Only the first "--" is dropped; a second one is an ordinary positional argument.
    if (a == "--" && !options_end) {
      options_end = true;
      continue;
    }
    // A lone "-" has size 1 and so counts as positional.
    if (!options_end && a.size() > 1 && a[0] == '-') {
      std::string name = a, value;
      bool inline_value = false;
      // Only names starting with "--" are split, at the first equals sign: --date=2024-01-31 gives
      // the name --date and the value 2024-01-31, and a value may itself contain further equals
      // signs. A short option written as -q=1 stays whole and matches no rule for -q.
      if (auto eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
        inline_value = true;
      }
      // Handled before the rules are searched, so no command has to list it. It takes effect at
      // once, and an error in a later argument does not undo it; a command must therefore parse
      // its arguments before it opens the files.
      if (name == "--data-dir") {  // the data directory may also follow the command
        if (!inline_value) {
          if (i + 1 >= args.size()) {
            batch_error(command, "option --data-dir needs a value");
            return false;
          }
          value = args[++i];
        }
        // The check is also told whether the command writes, which is taken from the command's
        // name. An empty value is turned down here, so --data-dir= fails like a missing value.
        std::string why = value.empty() ? "needs a value" : check_data_directory(value, !command_only_reads(command));
        if (!why.empty()) {
          batch_error(command, "--data-dir " + why);
          return false;
        }
        set_data_directory(value);
        continue;
      }
      const OptionRule* found = nullptr;
      for (const auto& s : rules)
        if (name == s.name) found = &s;
      if (!found) {
        batch_error(command, "unknown option '" + a + "' (see talloway --help)");
        return false;
      }
      if (found->takes_value && !inline_value) {
        if (i + 1 >= args.size()) {
          batch_error(command, "option " + name + " needs a value");
          return false;
        }
        // The next argument is taken as the value whatever it looks like, even when it starts with
        // a dash.
        value = args[++i];
      } else if (!found->takes_value && inline_value) {
        batch_error(command, "option " + name + " takes no value");
        return false;
      }
      // An option without a value is stored with an empty string, so its presence in the map is
      // what counts. When an option is repeated, the last value stays.
      out.options[name] = value;
    } else {
      out.positional.push_back(a);
    }
  }
  // Counted only after the loop, because options may stand before, between or after the positional
  // arguments.
  if (out.positional.size() < min_pos || out.positional.size() > max_pos) {
    batch_error(command, out.positional.size() < min_pos ? "missing argument (see talloway --help)"
                                                         : "too many arguments (see talloway --help)");
    return false;
  }
  return true;
}

// Returns true with every data file open. Every false return comes after a message, with the files
// closed again or not yet opened.
bool open_batch_files(const char* command, bool create_when_none) {
  // A directory without any of the files is most likely the wrong one: the files
  // are not made there behind the user's back (the program itself makes them).
  bool any = false;
  // One existing file is enough to accept the directory; those missing beside it are created in
  // the loop below.
  for (ManagedFile* f : ALL_FILES)
    if (f->exists()) any = true;
  if (!any && !create_when_none) {
    std::string shown = data_directory();
    // With a null buffer realpath(3) allocates the result, which is freed here. If it fails, the
    // message shows the directory as it was given.
    if (char* full = ::realpath(shown.c_str(), nullptr)) {
      shown = full;
      std::free(full);
    }
    batch_error(command, "no TALLOWAY data files in " + shown +
                             " (choose the directory with --data-dir or TALLOWAY_DATA; "
                             "talloway run there without a command creates them)");
    return false;
  }
  recover_steps();  // OPEN does it too; done first so that no file is opened half-made
  for (ManagedFile* f : ALL_FILES) {
    int code = f->open();
    // The result of creating or rebuilding replaces the code, so the tests below judge the repair
    // and not the first attempt to open.
    if (code == kFileNotFound) code = f->create();
    else if (code == kKeyFileMustBeRebuilt) code = f->build();
    if (code == kDuplicateKey) code = kNoError;  // the rebuild completed all the same
    // Tested apart from the other errors so that the user learns that the files are in use, not
    // just that opening failed.
    if (code == kAccessDenied) {
      batch_error(command, std::string("another copy of the program holds the files (") +
                               f->decl().name + ": " + error_text_for(code) + ")");
      // Lets go of the files that earlier rounds of the loop had already opened.
      close_all_files();
      return false;
    }
    if (code != kNoError) {
      batch_error(command, std::string(f->decl().name) + ": " + error_text_for(code));
      close_all_files();
      return false;
    }
  }
  return true;
}

// Tries to open everything read-only and falls back to the ordinary opening when that does not
// work. The fallback may create or rebuild files, so even a command that only reads can write
// here.
bool open_batch_files_for_reading(const char* command) {
  struct stat st;
  // A journal means that a step may have to be recovered, which is done in open_batch_files(), so
  // the read-only attempt is skipped. lstat(2) sees the name even when it is a symbolic link that
  // leads nowhere.
  bool journal = ::lstat((data_directory() + "/TALLOWAY.JNL").c_str(), &st) == 0;
  if (!journal) {
    set_read_only_files(true);
    bool all = true;
    for (ManagedFile* f : ALL_FILES) {
      int code = f->open();
      // Being opened read-only is the wanted result here and counts as success.
      if (code != kNoError && code != kFileOpenedReadOnly) {
        all = false;
        break;
      }
    }
    // Read-only mode stays on for the rest of the command; RestoreEnv in batch_main() turns it
    // off.
    if (all) return true;
    // Some files may already be open read-only, so they are closed before the mode changes and
    // everything is opened afresh.
    close_all_files();
    set_read_only_files(false);
  }
  return open_batch_files(command);
}

void read_ahead_batch_files() {
  for (ManagedFile* f : ALL_FILES) f->read_ahead(true);
}

// Installs the handlers and the batch environment, runs one command and returns its status. The
// guards undo the setup in reverse order on each return; a failure that goes through the handlers
// ends the process instead.
int batch_main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kHelp, stderr);
    return kBatchError;
  }
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  // Answered before any setting is read, so the help works even when a setting is wrong.
  if (command == "--help" || command == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // A failure that ends the program ends a command with status 2, as every error
  // does, after the report on standard error.
  FatalHandler previous = set_fatal_handler([](const FatalReport& r) {
    std::fflush(stdout);
    std::fprintf(stderr, "talloway: %s\nERROR CODE: %d %s\n", r.what.c_str(), r.code, r.code_text.c_str());
    // A failure reported by the database server prints the server's text in place of the operating
    // system's error number.
    if (r.from_server)
      std::fprintf(stderr,
                   "DATABASE  : %s\ntalloway: nothing of a step not committed is kept: the server undoes it\n",
                   r.os_text.c_str());
    else
      std::fprintf(stderr, "DOS ERROR : %d %s\n", r.os_error, r.os_text.c_str());
    std::fflush(stderr);
    std::_Exit(kBatchError);
  });
  // A statement the server does not answer: said once a wait, and waited on (a lock
  // another user holds is let go in the end; cron mails the line).
  WaitHandler previous_wait = set_wait_handler([command](int seconds, bool first) {
    // Only the first call of a wait prints the line. The handler returns true each time, which
    // keeps the wait going.
    if (first)
      std::fprintf(stderr, "talloway %s: waiting for the database server (no answer for %d s)\n", command.c_str(),
                   seconds);
    return true;
  });
  // Declared before the other guards and so destroyed last: the batch handlers are still in force
  // while RestoreEnv closes the files.
  struct Restore {
    FatalHandler handler;
    WaitHandler wait;
    ~Restore() {
      set_fatal_handler(std::move(handler));
      set_wait_handler(std::move(wait));
    }
  } restore{std::move(previous), std::move(previous_wait)};
  std::string message;
  // Has to come before the command runs, since date_option() falls back on today().
  if (!load_today_setting(message)) {
    std::fprintf(stderr, "talloway: %s\n", message.c_str());
    return kBatchError;
  }
  close_all_files();  // the Env changes only while no file is open
  // Declared before restore_env and therefore destroyed after it, so the previous environment is
  // back in place before this one goes away.
  BatchEnv batch_env(env());
  struct RestoreEnv {
    Env* previous;
    ~RestoreEnv() {
      close_all_files();
      set_read_only_files(false);
      set_env(previous);
    }
  } restore_env{set_env(&batch_env)};
  // Points into argv, which lasts as long as the process. It is set before the handler that prints
  // it is installed.
  g_command = argv[1];
  DamagedRecordHandler previous_damaged = set_damaged_record_handler(stop_at_damaged_record);
  struct RestoreDamaged {
    DamagedRecordHandler handler;
    ~RestoreDamaged() { set_damaged_record_handler(handler); }
  } restore_damaged{previous_damaged};
  int status;
  if (command == "due") status = batch_due(args);
  else if (command == "report") status = batch_report(args);
  else if (command == "export") status = batch_export(args);
  else if (command == "import") status = batch_import(args);
  else if (command == "history") status = batch_history(args);
  else if (command == "calendar") status = batch_calendar(args);
  else if (command == "check") status = batch_check(args);
  else {
    std::fprintf(stderr, "talloway: unknown command '%s' (see talloway --help)\n", command.c_str());
    // The guards clean up here as well, so this return needs no closing of its own.
    return kBatchError;
  }
  // Closes the files while the damaged-record handler is still installed; its guard is the first
  // to be undone on return, before RestoreEnv closes whatever is left.
  close_all_files();
  return status;
}

}  // namespace talloway
