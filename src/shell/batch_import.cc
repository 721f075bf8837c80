// `talloway import DIR [--dry-run] [--keep-next]`: reads the CSV files of an export
// (those of BATCH_FILES found in DIR) back into the files. Two passes:
//  1. every row of every file is checked: the line ends and the line lengths (a line
//     longer than any row of its file can be stops the reading at once), the header
//     (the field names in order), the number of fields, each value (field_from_text:
//     width, number and date syntax, dates in 1801-2099), the rules of the files and
//     forms (batch_import_rules.h), and every unique key against the other rows of
//     its file and against the records already there. Any error is listed with its
//     file, line and reason, and nothing is imported. Blank rows are skipped with a
//     warning.
//  2. otherwise every row goes in through ADD, all files in one transaction: after
//     a crash the next start finds the files either as before the import or with
//     every row in. Then the references that name no record are listed as warnings.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "files/record_codec.h"
#include "domain/records.h"
#include "files/transaction.h"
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

// Reads the file, stopping at once at a line longer than max_line bytes (a file that
// never ends, such as a link to /dev/zero, is not read on). False with the problem.
bool read_text(const std::filesystem::path& path, std::size_t max_line, std::string& text,
               long& line, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot be read";
    return false;
  }
  text.clear();
  line = 1;
  std::size_t line_length = 0;
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < got; ++i) {
      if (buf[i] == '\n') {
        ++line;
        line_length = 0;
      } else if (++line_length > max_line) {
        why = "a line longer than any row of the file can be (more than " + std::to_string(max_line) +
              " bytes); the file was not read on";
        return false;
      }
    }
    text.append(buf, got);
  }
  if (in.bad()) {
    why = "cannot be read";
    return false;
  }
  // Line ends of CR alone (old Macintosh text): the whole file reads as one line.
  std::size_t first_end = text.find_first_of("\r\n");
  if (first_end != std::string::npos && text[first_end] == '\r' &&
      (first_end + 1 == text.size() || text[first_end + 1] != '\n')) {
    line = 1;
    why = "its lines end with CR alone; save it with LF or CR LF line ends";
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
  return "\"" + s + "\"";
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

// Pass 1 over one file: checks every row and notes its references. Returns the
// number of records.
long check_file(const BatchFile& bf, const std::string& text, const std::string& name, bool keep_next,
                Problems& problems, std::vector<std::string>& warnings, ReferenceCheck& references) {
  CsvReader reader(text);
  if (!check_header(bf, reader, name, problems)) return 0;
  const FileDecl& decl = bf.file->decl();
  std::vector<std::vector<std::pair<std::string, long>>> seen(decl.keys.size());
  const bool existing = bf.file->record_count() > 0;
  std::vector<std::string> row;
  long records = 0;
  while (reader.next(row)) {
    long line = reader.line();
    if (!reader.error().empty()) { problems.add(name, line, reader.error()); continue; }
    if (blank_row(row)) {
      warnings.push_back(name + " line " + std::to_string(line) + ": warning: a blank row, skipped");
      continue;
    }
    ++records;
    if (existing) bf.file->get(0);  // no current record, so that DUPLICATE sees every record
    if (!fill_record(bf, row, name, line, keep_next, problems)) continue;
    references.note_row(bf, name, line);
    for (std::size_t k = 0; k < decl.keys.size(); ++k) {
      if (!decl.keys[k].unique) continue;
      std::string value = key_value(decl, static_cast<int>(k), bf.buffer);
      if (existing && bf.file->duplicate(Key{bf.file, static_cast<int>(k)})) {
        problems.add(name, line, std::string("duplicate key ") + decl.prefix + "_" + decl.keys[k].name +
                                     " " + shown_key(value) + ": already in " + decl.name);
      }
      seen[k].emplace_back(std::move(value), line);
    }
  }
  for (std::size_t k = 0; k < seen.size(); ++k) {
    auto& v = seen[k];
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < v.size(); ++i) {
      if (v[i].first == v[i - 1].first) {
        problems.add(name, v[i].second, std::string("duplicate key ") + decl.prefix + "_" +
                                            decl.keys[k].name + " " + shown_key(v[i].first) +
                                            " (also on line " + std::to_string(v[i - 1].second) + ")");
      }
    }
  }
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
  for (int i = 0; i < 5; ++i)
    if (std::filesystem::exists(dir / BATCH_FILES[i].csv_name)) present.push_back(i);
  if (present.empty()) {
    batch_error("import", dir.string() + ": holds none of PLXAST.csv, PLXAINT.csv, TRANS.csv, "
                                         "DESCFIL.csv, LOCATES.csv");
    return kBatchError;
  }
  if (!open_batch_files("import", parsed.has("--create"))) return kBatchError;

  // Pass 1: check everything.
  Problems problems;
  std::vector<std::string> warnings;
  ReferenceCheck references;
  references.note_existing();
  long counts[5] = {};
  std::string texts[5];
  for (int i : present) {
    std::string name = (dir / BATCH_FILES[i].csv_name).string();
    std::string why;
    long line = 0;
    if (!read_text(dir / BATCH_FILES[i].csv_name, longest_line(BATCH_FILES[i].file->decl()), texts[i],
                   line, why)) {
      problems.add(name, line, why);
      continue;
    }
    counts[i] = check_file(BATCH_FILES[i], texts[i], name, keep_next, problems, warnings, references);
  }
  for (std::string& w : references.dangling()) warnings.push_back(std::move(w));
  // Warnings go out after what was done (or would be), with their count.
  auto show_warnings = [&] {
    if (warnings.empty()) return;
    for (std::size_t k = 0; k < warnings.size() && k < kMaxErrorsShown; ++k)
      std::fprintf(stderr, "%s\n", warnings[k].c_str());
    if (warnings.size() > kMaxErrorsShown)
      std::fprintf(stderr, "... and %zu more\n", warnings.size() - kMaxErrorsShown);
    std::fprintf(stderr, "talloway import: %zu %s (blank rows skipped, references that name no record)\n",
                 warnings.size(), warnings.size() == 1 ? "warning" : "warnings");
  };
  if (problems.count > 0) {
    for (const auto& l : problems.lines) std::fprintf(stderr, "%s\n", l.c_str());
    if (problems.count > static_cast<long>(problems.lines.size()))
      std::fprintf(stderr, "... and %ld more\n", problems.count - static_cast<long>(problems.lines.size()));
    batch_error("import", std::to_string(problems.count) +
                              (problems.count == 1 ? " error" : " errors") + "; nothing was imported");
    return kBatchError;
  }
  long total = 0;
  for (int i : present) total += counts[i];
  if (dry_run) {
    for (int i : present) std::printf("%s: %ld records would be imported\n", BATCH_FILES[i].csv_name, counts[i]);
    std::printf("checked %ld records: no errors; nothing was written (--dry-run)\n", total);
    show_warnings();
    return 0;
  }

  // Pass 2: every row in through ADD, as one step.
  begin_transaction();
  for (int i : present) {
    const BatchFile& bf = BATCH_FILES[i];
    std::string name = (dir / bf.csv_name).string();
    CsvReader reader(std::move(texts[i]));
    std::vector<std::string> row;
    reader.next(row);  // the header
    while (problems.count == 0 && reader.next(row)) {
      if (!reader.error().empty()) { problems.add(name, reader.line(), reader.error()); break; }
      if (blank_row(row)) continue;
      if (!fill_record(bf, row, name, reader.line(), keep_next, problems)) break;
      if (int code = bf.file->add(); code != kNoError)
        problems.add(name, reader.line(), "ADD: " + error_text_for(code));
    }
    if (problems.count > 0) break;
  }
  if (problems.count > 0) {
    abandon_transaction();
    for (const auto& l : problems.lines) std::fprintf(stderr, "%s\n", l.c_str());
    batch_error("import", "the files changed while they were imported; nothing was imported");
    return kBatchError;
  }
  if (int code = commit_transaction(); code != kNoError) {
    batch_error("import", "the import could not be made durable: " + error_text_for(code));
    return kBatchError;
  }
  for (int i : present) std::printf("%s: %ld records imported\n", BATCH_FILES[i].csv_name, counts[i]);
  show_warnings();
  return 0;
}

}  // namespace talloway
