// `talloway check [--repair]`: verifies every file of the data directory and the log,
// and prints a line per file, its problems, and a total. Exit status 0 clean, 1 damage
// found, 2 could not check. It only reads: it runs beside the screen program (or an
// import) and on read-only media, and sees the files as of the writer's last commit.
//
// --repair is a writer (refused while another copy of the program holds the files):
// the records that cannot stay (damaged slots, the later ones of records sharing a
// unique key's value) are first written to NAME.BAD in the data directory (CSV: the
// record number, why, the slot's bytes in hex and the fields as far as they read) and
// synced, then taken out of the file; then the deleted-record chain, the counts and
// every key file are rebuilt from the records (through the log: a repair cut short is
// finished by the next one); then the files are checked again. Nothing is dropped
// without being written to NAME.BAD first; a record already there is not written
// twice.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/date.h"
#include "base/env.h"
#include "base/error.h"
#include "domain/records.h"
#include "files/file_check.h"
#include "files/file_engine.h"
#include "files/os_file.h"
#include "files/wal.h"
#include "screen/cp437.h"
#include "shell/batch_commands.h"
#include "shell/batch_csv.h"
#include "shell/program_options.h"

namespace talloway {
namespace {

constexpr const char* kCommand = "check";

struct DirectoryCheck {
  std::vector<FileCheck> files;
  LogInspection log;
  bool could_not = false;     // something could not be read (exit 2)
  std::uint64_t problems = 0;  // damage found (files and log)
};

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Checks the six files and the log as a reader. False (with a message) when the
// directory cannot be checked at all.
bool check_directory(DirectoryCheck& out) {
  out = DirectoryCheck{};
  close_all_files();
  set_read_only_files(true);
  out.log = inspect_log();
  if (out.log.present && out.log.error != 0) {
    out.could_not = true;
    batch_error(kCommand, std::string(kWalName) + ": " + std::strerror(out.log.error));
    return true;
  }
  if (out.log.damaged) {
    // The files cannot be read as of the last commit: what they hold alone is older.
    ++out.problems;
    set_read_only_files(false);
    return true;
  }
  for (ManagedFile* f : ALL_FILES) {
    out.files.push_back(check_indexed_file(f->decl()));
    const FileCheck& c = out.files.back();
    if (c.outcome == FileCheck::Outcome::CouldNotCheck) out.could_not = true;
    out.problems += c.problems;
  }
  close_all_files();
  set_read_only_files(false);
  return true;
}

void print_directory(const DirectoryCheck& d) {
  std::size_t damaged_files = 0;
  for (const FileCheck& c : d.files) {
    std::string line = c.name;
    line.resize(10, ' ');
    switch (c.outcome) {
      case FileCheck::Outcome::Missing:
        line += "not there (made empty at the next start)";
        break;
      case FileCheck::Outcome::CouldNotCheck:
        line += "not checked: " + c.why;
        break;
      case FileCheck::Outcome::Checked:
        if (c.header_damaged) {
          line += "not read";
        } else {
          line += plural(c.live, "record", "records");
          std::string extra;
          if (c.deleted) extra += plural(c.deleted, "deleted", "deleted");
          if (c.damaged) extra += (extra.empty() ? "" : ", ") + plural(c.damaged, "damaged", "damaged");
          if (!extra.empty()) line += " (" + extra + ")";
          line += ", " + plural(c.key_entries.size(), "key", "keys");
        }
        line += c.problems == 0 ? ": clean" : ": " + plural(c.problems, "problem", "problems");
        break;
    }
    std::printf("%s\n", line.c_str());
    if (c.problems) ++damaged_files;
    for (const CheckFinding& f : c.findings) std::printf("  %s: %s\n", f.file.c_str(), f.what.c_str());
    if (c.problems > c.findings.size())
      std::printf("  ... and %llu more\n", static_cast<unsigned long long>(c.problems - c.findings.size()));
  }
  std::string log = kWalName;
  log.resize(14, ' ');
  if (!d.log.present) {
    log += "not there (nothing waits to be copied into the files): clean";
  } else if (d.log.error != 0) {
    log += std::string("not checked: ") + std::strerror(d.log.error);
  } else {
    log += plural(d.log.commits, "step", "steps") + " committed, " + std::to_string((d.log.size + 1023) / 1024) +
           " KiB";
    if (d.log.damaged) {
      log += ": damaged";
      std::printf("%s\n", log.c_str());
      std::printf("  %s: a committed step at byte %llu cannot be read (%d %s); restore the data directory "
                  "from a backup\n  the files were not checked: without the log they are older than its "
                  "last commit\n",
                  kWalName, static_cast<unsigned long long>(d.log.damage_at), kDamagedLog,
                  error_text_for(kDamagedLog).c_str());
      log.clear();
    } else {
      log += ": clean";
    }
  }
  if (!log.empty()) std::printf("%s\n", log.c_str());
  if (d.log.damaged) ++damaged_files;
  if (d.problems == 0 && !d.could_not)
    std::printf("check: %zu files and the log checked, no damage\n", d.files.size());
  else if (d.problems == 0)
    std::printf("check: no damage found, but not everything could be checked\n");
  else
    std::printf("check: %s in %s\n", plural(d.problems, "problem", "problems").c_str(),
                plural(damaged_files, "file", "files").c_str());
}

int status_of(const DirectoryCheck& d) {
  if (d.problems) return 1;
  return d.could_not ? kBatchError : 0;
}

// The fields of a stored record as far as they read: "NAME=value; ..." (text as
// UTF-8, numbers as numbers, dates as YYYY-MM-DD).
std::string decoded_fields(const FileDecl& decl, const std::uint8_t* stored) {
  std::string out;
  for (const FieldDecl& f : decl.fields) {
    const std::uint8_t* p = stored + f.offset;
    std::string v;
    char num[64];
    switch (f.type) {
      case FieldType::String:
      case FieldType::DateText: {
        std::size_t n = f.width;
        while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
        v = cp437_to_utf8(std::string_view(reinterpret_cast<const char*>(p), n));
        break;
      }
      case FieldType::Short:
        std::snprintf(num, sizeof num, "%d", static_cast<std::int16_t>(bytes::get_u16(p)));
        v = num;
        break;
      case FieldType::Long: {
        const std::int32_t n = static_cast<std::int32_t>(bytes::get_u32(p));
        int y = 0, m = 0, dom = 0;
        if (f.day_number && n == 0)
          v.clear();  // no date
        else if (f.day_number && valid_day_number(n) && calendar_date(n, y, m, dom))
          std::snprintf(num, sizeof num, "%04d-%02d-%02d", y, m, dom), v = num;
        else
          std::snprintf(num, sizeof num, "%d", n), v = num;
        break;
      }
      case FieldType::Real: {
        std::uint64_t bits = bytes::get_u64(p);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        std::snprintf(num, sizeof num, "%.2f", d);
        v = num;
        break;
      }
    }
    if (!out.empty()) out += "; ";
    out += std::string(f.name) + "=" + v;
  }
  return out;
}

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Appends the records to NAME.BAD (made with a heading when missing) and syncs it and
// the directory; rows already in the file are not written again. False with a
// message when it cannot be written (then nothing may be taken out).
bool write_bad_file(const FileDecl& decl, const std::vector<RecordToMove>& records) {
  if (records.empty()) return true;
  const std::string name = std::string(decl.name) + ".BAD";
  const std::string path = data_directory() + "/" + name;
  auto failed = [&](int err) {
    batch_error(kCommand, name + ": " + std::strerror(err));
    return false;
  };
  std::unique_ptr<EnvFile> file;
  if (int err = env().open(path, O_RDWR | O_CREAT, 0644, file)) return failed(err);
  std::uint64_t size = 0;
  if (int err = file->size(size)) return failed(err);
  std::string have(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  if (int err = file->read_at(0, have.data(), have.size(), got)) return failed(err);
  have.resize(got);
  // Zeros at the end (a power cut that left the file longer than what was written)
  // are written over.
  while (!have.empty() && have.back() == '\0') have.pop_back();
  std::set<std::string> rows;
  for (std::size_t at = 0; at < have.size();) {
    std::size_t end = have.find("\r\n", at);
    if (end == std::string::npos) end = have.size();
    rows.insert(have.substr(at, end - at));
    at = end + 2;
  }
  std::string text;
  if (have.empty()) {
    CsvWriter w(text);
    for (const char* h : {"FILE", "RECORD", "REASON", "SLOT_HEX", "FIELDS"}) w.field(h, false);
    w.end_record();
  } else if (have.size() < 2 || have.compare(have.size() - 2, 2, "\r\n") != 0) {
    text = "\r\n";  // a row cut short (a power cut while it was written) ends here
  }
  bool any = false;
  for (const RecordToMove& r : records) {
    std::string row;
    CsvWriter w(row);
    w.field(decl.name, false);
    w.field(std::to_string(r.number), false);
    w.field(r.reason, true);
    w.field(hex_of(r.slot), false);
    w.field(r.slot.size() > 1 ? decoded_fields(decl, r.slot.data() + 1) : "", true);
    w.end_record();
    std::string line = row.substr(0, row.size() - 2);
    if (!rows.insert(line).second) continue;
    text += row;
    any = true;
  }
  if (!any) return true;
  std::size_t written = 0;
  if (int err = file->write_at(have.size(), text.data(), text.size(), written)) return failed(err);
  if (written != text.size()) return failed(EIO);
  if (have.size() + text.size() < got)
    if (int err = file->truncate(have.size() + text.size())) return failed(err);
  if (int err = file->sync()) return failed(err);
  file.reset();
  sync_directory(data_directory());
  return true;
}

// Repairs what the check found. Returns false (with a message) when it was refused or
// failed before changing anything.
bool repair(DirectoryCheck found, std::vector<std::string>& done, std::vector<std::string>& left) {
  if (found.log.damaged) {
    left.push_back(std::string(kWalName) +
                   ": a committed step cannot be read; restore the data directory from a backup");
    return true;
  }
  // A writer: refused when another copy of the program holds the files, before any change.
  for (ManagedFile* f : ALL_FILES) {
    int code = probe_for_writing(f->decl());
    if (code == kFileNotFound || code == kInvalidDataFile) continue;
    if (code == kAccessDenied) {
      batch_error(kCommand, std::string("another copy of the program holds the files (") + f->decl().name +
                                ": " + error_text_for(code) + ")");
      close_all_files();
      return false;
    }
    if (code != 0) {
      batch_error(kCommand, std::string("cannot repair: ") + f->decl().name + ".DAT: " + error_text_for(code));
      close_all_files();
      return false;
    }
  }
  // A header that no longer reads is written afresh first (the declaration gives all
  // of it but the counts, which come from the slots); the file is then checked again,
  // to know its records.
  bool rewrote = false;
  for (const FileCheck& c : found.files) {
    if (!c.header_damaged && !c.header_padding_damaged) continue;
    const FileDecl& decl = ALL_FILES[&c - found.files.data()]->decl();
    int code = rewrite_data_header(decl);
    if (code != 0) {
      left.push_back(c.name + ".DAT: its header cannot be written afresh (" + error_text_for(code) +
                     "); restore the file from a backup");
      continue;
    }
    done.push_back(c.name + ".DAT: header written afresh, its records counted from the slots");
    rewrote = true;
  }
  if (rewrote) {
    check_directory(found);
    if (found.could_not) return false;
  }
  for (std::size_t i = 0; i < found.files.size(); ++i) {
    const FileCheck& c = found.files[i];
    ManagedFile& f = *ALL_FILES[i];
    if (c.problems == 0 || c.outcome != FileCheck::Outcome::Checked || c.header_damaged) continue;
    std::string what = c.name + ": ";
    if (!c.to_move.empty() || c.state_copy_damaged) {
      if (!write_bad_file(f.decl(), c.to_move)) {
        close_all_files();
        return false;
      }
      std::vector<std::uint32_t> numbers;
      for (const RecordToMove& r : c.to_move) numbers.push_back(r.number);
      int code = take_out_records(f.decl(), numbers);
      if (code != 0) {
        batch_error(kCommand, c.name + ".DAT: " + error_text_for(code));
        close_all_files();
        return false;
      }
      if (!numbers.empty()) {
        what += plural(numbers.size(), "record", "records") + " moved to " + c.name + ".BAD (";
        for (std::size_t k = 0; k < numbers.size() && k < 8; ++k) what += (k ? ", " : "") + std::to_string(numbers[k]);
        if (numbers.size() > 8) what += ", ...";
        what += "); ";
      }
      if (c.state_copy_damaged) what += "both state copies of the header written; ";
    }
    int code = f.build();
    f.close();
    if (code != 0 && code != kDuplicateKey) {
      batch_error(kCommand, c.name + ": " + error_text_for(code));
      close_all_files();
      return false;
    }
    what += "deleted-record chain, counts and " + plural(c.key_entries.size(), "key file", "key files") + " rebuilt";
    done.push_back(what);
  }
  close_all_files();
  return true;
}

}  // namespace

int batch_check(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  if (!parse_args(kCommand, args, {{"--repair", false}}, 0, 0, parsed)) return kBatchError;
  if (storage_is_database()) {
    batch_error(kCommand, "checks the indexed files of a data directory; the database keeps its own checks");
    return kBatchError;
  }
  bool any = false;
  for (ManagedFile* f : ALL_FILES)
    if (f->exists()) any = true;
  if (!any) {
    batch_error(kCommand, "no TALLOWAY data files in " + data_directory() +
                              " (choose the directory with --data-dir or TALLOWAY_DATA)");
    return kBatchError;
  }
  struct stat st;
  if (::lstat((data_directory() + "/TALLOWAY.JNL").c_str(), &st) == 0) {
    batch_error(kCommand, "TALLOWAY.JNL holds a step an earlier version left half made; run the program "
                          "once (it undoes the step) and check again");
    return kBatchError;
  }
  DirectoryCheck found;
  check_directory(found);
  print_directory(found);
  if (!parsed.has("--repair")) return status_of(found);
  if (found.problems == 0) {
    std::printf("repair: nothing to repair\n");
    return status_of(found);
  }
  std::vector<std::string> done, left;
  if (!repair(found, done, left)) return kBatchError;
  for (const std::string& d : done) std::printf("repair: %s\n", d.c_str());
  for (const std::string& l : left) std::printf("repair: not repaired: %s\n", l.c_str());
  std::printf("after the repair:\n");
  DirectoryCheck after;
  check_directory(after);
  print_directory(after);
  return status_of(after);
}

}  // namespace talloway
