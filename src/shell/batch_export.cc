// `talloway export DIR`: the six files as CSV, one file each (BATCH_FILES), records
// in the order of the file's first key, a header row of the field names. Each CSV
// is written under a temporary name in DIR, synced, and only when all six are
// complete are they renamed to their names, so a failed export leaves no CSV file
// half written (an older complete export stays as it was until the renames).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "domain/records.h"
#include "shell/batch_commands.h"
#include "shell/batch_csv.h"
#include "shell/batch_fields.h"

namespace talloway {

namespace {

// Writes one file's CSV to path; false with errno's text in why.
bool export_file(const BatchFile& bf, const std::string& path, long& records, std::string& why) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) { why = std::strerror(errno); return false; }
  const FileDecl& decl = bf.file->decl();
  std::string out;
  CsvWriter w(out);
  for (const FieldDecl& f : decl.fields) w.field(f.name, false);
  w.end_record();
  records = 0;
  bool ok = true;
  // Each record is laid out in one piece, then goes into the block written at 1 MiB.
  std::string record(csv_record_room(decl.fields), '\0');
  bf.file->clear();
  bf.file->set(Key{bf.file, 0});
  while (ok && !bf.file->eof()) {
    if (bf.file->next() != 0) break;
    ++records;
    char* e = record.data();
    for (const FieldDecl& f : decl.fields) {
      if (e != record.data()) *e++ = ',';
      e = put_csv_field(e, f, bf.buffer);
    }
    *e++ = '\r';
    *e++ = '\n';
    out.append(record.data(), static_cast<std::size_t>(e - record.data()));
    if (out.size() >= (1u << 20)) {
      ok = write_all(fd, out);
      out.clear();
    }
  }
  if (ok) ok = write_all(fd, out);
  if (ok) ok = ::fsync(fd) == 0;
  if (!ok) why = std::strerror(errno);
  if (::close(fd) != 0 && ok) { ok = false; why = std::strerror(errno); }
  return ok;
}

}  // namespace

int batch_export(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  if (!parse_args("export", args, {}, 1, 1, parsed)) return kBatchError;
  const std::filesystem::path dir = parsed.positional[0];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    batch_error("export", dir.string() + ": cannot make the directory" +
                              (ec ? " (" + ec.message() + ")" : ""));
    return kBatchError;
  }
  if (!open_batch_files_for_reading("export")) return kBatchError;

  const std::string tmp_suffix = ".tmp" + std::to_string(::getpid());
  constexpr int kFiles = static_cast<int>(std::size(BATCH_FILES));
  long counts[kFiles] = {};
  std::string why;
  int failed = -1;
  for (int i = 0; i < kFiles && failed < 0; ++i) {
    std::string tmp = (dir / BATCH_FILES[i].csv_name).string() + tmp_suffix;
    if (!export_file(BATCH_FILES[i], tmp, counts[i], why)) failed = i;
  }
  if (failed >= 0) {
    for (const BatchFile& bf : BATCH_FILES)
      std::filesystem::remove((dir / bf.csv_name).string() + tmp_suffix, ec);
    batch_error("export", (dir / BATCH_FILES[failed].csv_name).string() + ": " + why +
                              "; nothing was exported");
    return kBatchError;
  }
  for (const BatchFile& bf : BATCH_FILES) {
    std::string final_name = (dir / bf.csv_name).string();
    if (std::rename((final_name + tmp_suffix).c_str(), final_name.c_str()) != 0) {
      batch_error("export", final_name + ": " + std::strerror(errno));
      return kBatchError;
    }
  }
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  for (int i = 0; i < kFiles; ++i)
    std::printf("%s: %ld records\n", (dir / BATCH_FILES[i].csv_name).c_str(), counts[i]);
  return 0;
}

}  // namespace talloway
