// `talloway import DIR [--dry-run] [--keep-next]`: reads the CSV files of an export
// (those of BATCH_FILES found in DIR) back into the files, in one pass over each CSV
// file read a block at a time (a first quick look at its bytes checks the line ends
// and the line lengths: a line longer than any row of its file can be stops the
// reading at once). Every row is checked: the header (the field names in order), the
// number of fields, each value (field_from_text: width, number and date syntax,
// dates in 1801-2099), the rules of the files and forms (batch_import_rules.h), every
// unique key against the records already there (DUPLICATE) and against the other
// rows of its file (the load's sorted walk). Any error is listed with its file, line
// and reason, and nothing is imported. Blank rows are skipped with a warning.
// The rows go in as a bulk load (ManagedFile::load_begin): each record into the data
// file as ADD would place it, its key entries sorted in bounded memory, every key
// file written afresh at the end of its file. All files load in one step: after a
// crash the next start finds the files either as before the import or with every
// row in; an error found on the way undoes the step. --dry-run writes nothing. Then
// the references that name no record are listed as warnings.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "files/record_codec.h"
#include "domain/records.h"
#include "files/file_engine.h"
#include "screen/cp437.h"
#include "shell/batch_commands.h"
#include "shell/batch_csv.h"
#include "shell/batch_fields.h"
#include "shell/batch_import_rules.h"

namespace talloway {

namespace {

constexpr std::size_t kMaxErrorsShown = 100;

struct Problems {
  std::vector<std::string> lines;
  long count = 0;
  void add(const std::string& file, long line, const std::string& why) {
    ++count;
    if (lines.size() < kMaxErrorsShown)
      lines.push_back(file + " line " + std::to_string(line) + ": " + why);
  }
};

// The longest line a row of the file can have as CSV: every text field at its full
// width in UTF-8 (up to 3 bytes a character), quoted, with every quote doubled; every
// number or date in 40 characters; the commas and the line end. Twice that, for a
// spreadsheet's own spacing.
std::size_t longest_line(const FileDecl& decl) {
  std::size_t n = 2;
  for (const FieldDecl& f : decl.fields) {
    bool text = f.type == FieldType::String || f.type == FieldType::DateText;
    n += (text ? 3u * f.width + 2 : 40u) + 1;
  }
  return 2 * n;
}

// Looks at the bytes of the open file fd, stopping at once at a line longer than
// max_line bytes (a file that never ends, such as a link to /dev/zero, is not read
// on) or at line ends of CR alone; then goes back to its start. False with the
// problem and its line.
bool scan_lines(int fd, std::size_t max_line, long& line, std::string& why) {
  line = 1;
  std::size_t line_length = 0;
  bool first_end_seen = false, cr_pending = false;
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = std::string("cannot be read: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    const char* p = buf.data();
    const char* end = p + got;
    if (!first_end_seen) {
      // Line ends of CR alone (old Macintosh text): the whole file reads as one line.
      for (const char* q = p; q < end && !first_end_seen; ++q) {
        if (cr_pending) {
          if (*q != '\n') {
            line = 1;
            why = "its lines end with CR alone; save it with LF or CR LF line ends";
            return false;
          }
          first_end_seen = true;
        } else if (*q == '\r') {
          cr_pending = true;
        } else if (*q == '\n') {
          first_end_seen = true;
        }
      }
    }
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const std::size_t run = static_cast<std::size_t>((nl ? nl : end) - p);
      if (line_length + run > max_line) {
        why = "a line longer than any row of the file can be (more than " + std::to_string(max_line) +
              " bytes); the file was not read on";
        return false;
      }
      if (!nl) {
        line_length += run;
        break;
      }
      ++line;
      line_length = 0;
      p = nl + 1;
    }
  }
  if (cr_pending && !first_end_seen) {
    line = 1;
    why = "its lines end with CR alone; save it with LF or CR LF line ends";
    return false;
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    why = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool blank_row(const std::vector<std::string>& fields) {
  return fields.size() == 1 && fields[0].empty();
}

// The key value of the record buffer, formed by the file manager's own rule (the
// record as it would be stored, then its key's components, a-z taken as A-Z).
std::string key_value(const FileDecl& decl, int key, const void* buffer) {
  static std::vector<std::uint8_t> stored;
  stored.resize(decl.record_width);
  encode_record(decl, buffer, stored.data());
  std::string v(key_length(decl, key), '\0');
  form_key(decl, key, stored.data(), reinterpret_cast<std::uint8_t*>(v.data()));
  return v;
}

std::string shown_key(const std::string& folded) {
  std::string s = folded;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return "\"" + cp437_to_utf8(s) + "\"";
}

// Fills the record buffer from a row and holds it to the files' rules; every bad
// field and every rule it breaks is a problem.
bool fill_record(const BatchFile& bf, const std::vector<std::string>& row, const std::string& name,
                 long line, bool keep_next, Problems& problems) {
  const FileDecl& decl = bf.file->decl();
  bf.file->clear();
  if (row.size() != decl.fields.size()) {
    problems.add(name, line, "expected " + std::to_string(decl.fields.size()) + " fields, found " +
                                 std::to_string(row.size()));
    return false;
  }
  bool ok = true;
  for (std::size_t i = 0; i < row.size(); ++i) {
    std::string why;
    if (!field_from_text(decl.fields[i], row[i], bf.buffer, why)) {
      problems.add(name, line, std::string(decl.fields[i].name) + ": " + why);
      ok = false;
    }
  }
  if (!ok) return false;
  std::vector<std::string> broken;
  if (check_imported_record(bf, keep_next, broken)) return true;
  for (const std::string& why : broken) problems.add(name, line, why);
  return false;
}

bool check_header(const BatchFile& bf, CsvReader& reader, const std::string& name,
                  Problems& problems) {
  std::vector<std::string> row;
  const FileDecl& decl = bf.file->decl();
  std::string expected;
  for (const FieldDecl& f : decl.fields) expected += (expected.empty() ? "" : ",") + std::string(f.name);
  if (!reader.next(row)) {
    problems.add(name, 1, "empty file: expected the header " + expected);
    return false;
  }
  bool ok = reader.error().empty() && row.size() == decl.fields.size();
  for (std::size_t i = 0; ok && i < row.size(); ++i) {
    std::string h = row[i];
    for (char& c : h) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    ok = h == decl.fields[i].name;
  }
  if (!ok) problems.add(name, reader.line(), "wrong header: expected " + expected);
  return ok;
}

struct ClashReport {
  Problems& problems;
  const FileDecl& decl;
  const std::string& name;
};

void report_clash(void* context, int key, const std::uint8_t* value, std::uint32_t tag_a,
                  std::uint32_t tag_b) {
  auto& r = *static_cast<ClashReport*>(context);
  const std::size_t k = static_cast<std::size_t>(key);
  std::string v(reinterpret_cast<const char*>(value), key_length(r.decl, key));
  r.problems.add(r.name, std::max(tag_a, tag_b),
                 std::string("duplicate key ") + r.decl.prefix + "_" + r.decl.keys[k].name + " " +
                     shown_key(v) + " (also on line " + std::to_string(std::min(tag_a, tag_b)) + ")");
}

// One file: checks every row, notes its references and, with write, loads it (the
// step is undone later when anything was wrong). Returns the number of records.
long load_file(const BatchFile& bf, int fd, const std::string& name, std::size_t file_index, bool keep_next,
               bool write, Problems& problems, Notices& warnings, ReferenceCheck& references) {
  CsvReader reader(fd);
  if (!check_header(bf, reader, name, problems)) return 0;
  const FileDecl& decl = bf.file->decl();
  const bool existing = bf.file->record_count() > 0;
  bf.file->load_begin(write);
  std::vector<std::string> row;
  long records = 0;
  while (reader.next(row)) {
    long line = reader.line();
    if (!reader.error().empty()) { problems.add(name, line, reader.error()); continue; }
    if (blank_row(row)) {
      warnings.add(name + " line " + std::to_string(line) + ": warning: a blank row, skipped");
      continue;
    }
    ++records;
    if (existing) bf.file->get(0);  // no current record, so that DUPLICATE sees every record
    if (!fill_record(bf, row, name, line, keep_next, problems)) continue;
    references.note_row(bf, file_index, line);
    for (std::size_t k = 0; existing && k < decl.keys.size(); ++k) {
      if (!decl.keys[k].unique) continue;
      if (bf.file->duplicate(Key{bf.file, static_cast<int>(k)})) {
        problems.add(name, line, std::string("duplicate key ") + decl.prefix + "_" + decl.keys[k].name +
                                     " " + shown_key(key_value(decl, static_cast<int>(k), bf.buffer)) +
                                     ": already in " + decl.name);
      }
    }
    bf.file->load_add(static_cast<std::uint32_t>(line));
  }
  if (reader.failed())
    problems.add(name, reader.line(), std::string("cannot be read: ") + std::strerror(reader.read_errno()));
  ClashReport clashes{problems, decl, name};
  // A load refused with no line to show for it (on a database: a value another user
  // took while the import ran) still fails the import: nothing of it is kept.
  if (bf.file->load_finish(write && problems.count == 0, report_clash, &clashes) != 0 && problems.count == 0)
    problems.add(name, 0, "a key value is taken twice");
  return records;
}

}  // namespace

int batch_import(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  if (!parse_args("import", args, {{"--dry-run", false}, {"--create", false}, {"--keep-next", false}}, 1, 1,
                  parsed))
    return kBatchError;
  const std::filesystem::path dir = parsed.positional[0];
  const bool dry_run = parsed.has("--dry-run");
  const bool keep_next = parsed.has("--keep-next");
  if (!std::filesystem::is_directory(dir)) {
    batch_error("import", dir.string() + ": no such directory");
    return kBatchError;
  }
  std::vector<int> present;
  for (int i = 0; i < static_cast<int>(std::size(BATCH_FILES)); ++i)
    if (std::filesystem::exists(dir / BATCH_FILES[i].csv_name)) present.push_back(i);
  if (present.empty()) {
    batch_error("import", dir.string() + ": holds none of PLXAST.csv, PLXAINT.csv, TRANS.csv, "
                                         "DESCFIL.csv, LOCATES.csv, HISTORY.csv");
    return kBatchError;
  }
  if (!open_batch_files("import", parsed.has("--create"))) return kBatchError;

  // Every file checked and loaded in one step, undone when anything was wrong.
  if (!dry_run) begin_step();
  Problems problems;
  Notices warnings;
  std::vector<std::string> names;
  for (int i : present) names.push_back((dir / BATCH_FILES[i].csv_name).string());
  ReferenceCheck references(names);
  constexpr int kFiles = static_cast<int>(std::size(BATCH_FILES));
  long counts[kFiles] = {};
  for (std::size_t p = 0; p < present.size(); ++p) {
    const int i = present[p];
    const std::string& name = names[p];
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    std::string why;
    long line = 0;
    if (fd < 0) {
      problems.add(name, 0, std::string("cannot be read: ") + std::strerror(errno));
      continue;
    }
    if (!scan_lines(fd, longest_line(BATCH_FILES[i].file->decl()), line, why)) {
      problems.add(name, line, why);
      ::close(fd);
      continue;
    }
    counts[i] = load_file(BATCH_FILES[i], fd, name, p, keep_next, !dry_run && problems.count == 0, problems,
                          warnings, references);
    ::close(fd);
  }
  // Warnings go out after what was done (or would be), with their count.
  auto show_warnings = [&] {
    if (warnings.count == 0) return;
    for (const std::string& w : warnings.lines) std::fprintf(stderr, "%s\n", w.c_str());
    if (warnings.count > static_cast<long>(warnings.lines.size()))
      std::fprintf(stderr, "... and %ld more\n", warnings.count - static_cast<long>(warnings.lines.size()));
    std::fprintf(stderr, "talloway import: %ld %s (blank rows skipped, references that name no record)\n",
                 warnings.count, warnings.count == 1 ? "warning" : "warnings");
  };
  if (problems.count > 0) {
    if (!dry_run) abandon_step();
    for (const auto& l : problems.lines) std::fprintf(stderr, "%s\n", l.c_str());
    if (problems.count > static_cast<long>(problems.lines.size()))
      std::fprintf(stderr, "... and %ld more\n", problems.count - static_cast<long>(problems.lines.size()));
    batch_error("import", std::to_string(problems.count) +
                              (problems.count == 1 ? " error" : " errors") + "; nothing was imported");
    return kBatchError;
  }
  references.report(warnings);
  long total = 0;
  for (int i : present) total += counts[i];
  if (dry_run) {
    for (int i : present) std::printf("%s: %ld records would be imported\n", BATCH_FILES[i].csv_name, counts[i]);
    std::printf("checked %ld records: no errors; nothing was written (--dry-run)\n", total);
    show_warnings();
    return 0;
  }
  if (int code = commit_step(); code != kNoError) {
    batch_error("import", "the import could not be made durable: " + error_text_for(code));
    return kBatchError;
  }
  for (int i : present) std::printf("%s: %ld records imported\n", BATCH_FILES[i].csv_name, counts[i]);
  show_warnings();
  return 0;
}

}  // namespace talloway
