// What the batch commands share: their entry points, the reading of their options,
// and the opening of the six files without any screen. Every command prints its
// errors to standard error as "talloway COMMAND: ..." and returns an exit status
// (0 done, 2 an error; `due` also 1 when nothing is due, `history` 1 when nothing
// is listed, `check` 1 when damage is found).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"

namespace talloway {

constexpr int kBatchError = 2;

// The file system of a command: the one in use, with the caches of a few megabytes.
// A command reads each file once, front to back: small caches serve it as well as
// the program's hundreds of megabytes, and keep its memory flat however large the
// files are. Sizes the Env beneath chooses itself (a test's) stand.
class BatchEnv : public Env {
 public:
  static constexpr std::size_t kDataCacheBlocks = 128;  // of 8 KiB: 1 MiB per data file
  static constexpr std::size_t kKeyCachePages = 128;    // of 4 KiB: 512 KiB per key file
  static constexpr std::size_t kStepPages = 1024;       // of 4 KiB: a step's 4 MiB in memory

  explicit BatchEnv(Env& below) : below_(below) {}
  EnvSizes sizes() const override {
    EnvSizes s = below_.sizes();
    if (s.data_cache_blocks == 0) s.data_cache_blocks = kDataCacheBlocks;
    if (s.key_cache_pages == 0) s.key_cache_pages = kKeyCachePages;
    if (s.step_pages == 0) s.step_pages = kStepPages;
    return s;
  }
  int open(const std::string& path, int flags, int mode, std::unique_ptr<EnvFile>& out) override {
    return below_.open(path, flags, mode, out);
  }
  int open_unnamed(const std::string& dir, std::unique_ptr<EnvFile>& out) override {
    return below_.open_unnamed(dir, out);
  }
  std::unique_ptr<EnvFile> adopt(int fd) override { return below_.adopt(fd); }
  int rename(const std::string& from, const std::string& to) override { return below_.rename(from, to); }
  int remove(const std::string& path) override { return below_.remove(path); }
  int sync_directory(const std::string& dir) override { return below_.sync_directory(dir); }
  int stat(const std::string& path, EnvFileInfo& out) override { return below_.stat(path, out); }

 private:
  Env& below_;
};

int batch_due(const std::vector<std::string>& args);
int batch_report(const std::vector<std::string>& args);
int batch_export(const std::vector<std::string>& args);
int batch_import(const std::vector<std::string>& args);
int batch_history(const std::vector<std::string>& args);
int batch_calendar(const std::vector<std::string>& args);
int batch_check(const std::vector<std::string>& args);

// An option a command takes: "--date" with a value, "--csv" without.
struct OptionRule {
  const char* name;
  bool takes_value;
};

struct ParsedArgs {
  std::map<std::string, std::string> options;  // option name -> value ("" for flags)
  std::vector<std::string> positional;
  bool has(const std::string& name) const { return options.count(name) != 0; }
};

// The command's --date option (YYYY-MM-DD or MM/DD/YY, read_date_option), today when
// it is not given; false, with the message given, when it is not a date.
bool date_option(const char* command, const ParsedArgs& parsed, std::int32_t& date);

// Reads args by the command's options ("--name value" or "--name=value"; after "--"
// every argument is positional); an
// unknown option, a missing value or a number of positional arguments outside
// [min_pos, max_pos] is refused with a message. False when refused.
bool parse_args(const char* command, const std::vector<std::string>& args,
                const std::vector<OptionRule>& rules, std::size_t min_pos, std::size_t max_pos,
                ParsedArgs& out);

// Prints "talloway COMMAND: message" to standard error.
void batch_error(const char* command, const std::string& message);

// Writes all of data to fd (again after an interrupted or short write); false with
// errno set when a write fails.
bool write_all(int fd, std::string_view data);

// Opens the six files of the data directory as start-up does, quietly: a missing
// data file is created, missing key files are rebuilt, an interrupted multi-file
// step is first finished or undone. A directory holding none of the data files is
// refused ("no TALLOWAY data files in DIR") unless create_when_none. False with a
// message when a file cannot be opened, among them when another copy of the
// program holds the files.
bool open_batch_files(const char* command, bool create_when_none = false);
// As open_batch_files, for a command that only reads (due, report, export): the files
// are opened read-only beside a writer that may hold them (the screen program, an
// import), as they stood after its last completed operation or step; read-only files
// and directories do. Where reading alone cannot open them (a file to be created, key
// files to be rebuilt, a journal of an earlier version to be undone) they are opened
// for writing instead, as open_batch_files does.
bool open_batch_files_for_reading(const char* command);
// Sets the read-ahead hint (ManagedFile::read_ahead) on every file: for the commands
// that read whole files in key order once they are open for reading.
void read_ahead_batch_files();

}  // namespace talloway
