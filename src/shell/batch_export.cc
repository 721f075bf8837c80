// `talloway export DIR`: the six files as CSV, one file each (BATCH_FILES), records
// in the order of the file's first key, a header row of the field names. Each CSV
// is written under a temporary name in DIR, synced, and only when all six are
// complete are they renamed to their names, so a failed export leaves no CSV file
// half written (an older complete export stays as it was until the renames); a stop
// half way (a damaged record) removes the temporary files too. Then DIR is synced, and
// the parent of each directory made for it, so that the export is on the disk when
// the command says it is done (where a sync fails, the command fails and says so).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/env.h"
#include "domain/records.h"
#include "shell/batch_commands.h"
#include "shell/batch_csv.h"
#include "shell/batch_fields.h"
#include "shell/record_pipeline.h"

namespace talloway {

namespace {

constexpr off_t kWriteBehind = 8 << 20;  // bytes written before their write to disk is started
constexpr off_t kPage = 4096;

// Writes one file's CSV to path; false with errno's text in why. The records are
// read here in key order and made into CSV lines and written beside the reading
// (RecordPipeline); on_stop runs when a damaged record or a failure ends the program
// half way.
// The file is left open in fd, its sync to come (-1 when it could not be opened).
bool export_file(const BatchFile& bf, const std::string& path, long& records, std::string& why,
                 const std::function<void()>& on_stop, int& fd) {
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) { why = std::strerror(errno); return false; }
  const FileDecl& decl = bf.file->decl();
  std::string header;
  CsvWriter w(header);
  for (const FieldDecl& f : decl.fields) w.field(f.name, false);
  w.end_record();
  records = 0;
  int error = write_all(fd, header) ? 0 : errno;
  if (error == 0) {
    RecordPipeline lines(
        record_buffer_bytes(decl.fields),
        [&decl](const char* record, std::string& out) { append_csv_record(out, decl.fields, record); },
        [fd = fd, written = off_t{0}, started = off_t{0}](std::string_view block) mutable {
          if (!write_all(fd, block)) return errno != 0 ? errno : EIO;
          // The disk gets the file as it is written, so that the sync at the end
          // waits for little more than the last blocks. Whole pages only, before the
          // one the next write goes on with: a write to a page on its way to the disk
          // would wait for it.
          written += static_cast<off_t>(block.size());
          const off_t whole = written & ~(kPage - 1);
          if (whole - started >= kWriteBehind) {
            ::sync_file_range(fd, started, whole - started, SYNC_FILE_RANGE_WRITE);
            started = whole;
          }
          return 0;
        },
        on_stop);
    bf.file->clear();
    bf.file->set(Key{bf.file, 0});
    // NEXT answers 33 at the end of the key, where EOF would have said so (one key
    // look-up less for every record).
    while (lines.error() == 0 && bf.file->next() == 0) {
      ++records;
      lines.add(bf.buffer);
    }
    error = lines.finish();
    // The rest of the file on its way to the disk too, beside the others': the syncs at
    // the end then wait for the writes side by side rather than one after another.
    if (error == 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  if (error != 0) why = std::strerror(error);
  return error == 0;
}

// Syncs and closes the files written; false with errno's text in why and the first
// that failed in failed. Synced once all are written: the disk has most of each by
// then, and one journal commit may serve them all.
bool sync_files(int (&fds)[std::size(BATCH_FILES)], int& failed, std::string& why) {
  bool ok = true;
  for (int i = 0; i < static_cast<int>(std::size(fds)); ++i) {
    if (fds[i] < 0) continue;
    int error = ::fsync(fds[i]) == 0 ? 0 : errno;
    if (::close(fds[i]) != 0 && error == 0) error = errno;
    fds[i] = -1;
    if (error != 0 && ok) {
      ok = false;
      failed = i;
      why = std::strerror(error);
    }
  }
  return ok;
}

}  // namespace

int batch_export(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  if (!parse_args("export", args, {}, 1, 1, parsed)) return kBatchError;
  const std::filesystem::path dir = parsed.positional[0];
  std::error_code ec;
  // The directories made for DIR, innermost first: each one's name in its parent is
  // synced too, once the export is there, or the power cut could take DIR away.
  std::vector<std::filesystem::path> made;
  {
    std::filesystem::path p = dir.lexically_normal();
    if (!p.has_filename()) p = p.parent_path();
    for (; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) made.push_back(p);
  }
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    batch_error("export", dir.string() + ": cannot make the directory" +
                              (ec ? " (" + ec.message() + ")" : ""));
    return kBatchError;
  }
  if (!open_batch_files_for_reading("export")) return kBatchError;
  read_ahead_batch_files();

  const std::string tmp_suffix = ".tmp" + std::to_string(::getpid());
  constexpr int kFiles = static_cast<int>(std::size(BATCH_FILES));
  long counts[kFiles] = {};
  std::string why;
  int failed = -1;
  // A stop half way (a damaged record) takes the files written so far away again.
  const auto remove_written = [&dir, &tmp_suffix] {
    std::error_code ignored;
    for (const BatchFile& bf : BATCH_FILES) std::filesystem::remove((dir / bf.csv_name).string() + tmp_suffix, ignored);
  };
  int fds[kFiles];
  std::fill(std::begin(fds), std::end(fds), -1);
  for (int i = 0; i < kFiles && failed < 0; ++i) {
    std::string tmp = (dir / BATCH_FILES[i].csv_name).string() + tmp_suffix;
    if (!export_file(BATCH_FILES[i], tmp, counts[i], why, remove_written, fds[i])) failed = i;
  }
  if (failed >= 0) {
    for (int& fd : fds)
      if (fd >= 0) ::close(fd);
  } else {
    sync_files(fds, failed, why);
  }
  if (failed >= 0) {
    remove_written();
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
  // The new names, and the names of the directories made, on the disk: the export is
  // complete, but where a sync fails it may not be there after a power cut, and the
  // command says so.
  int error = env().sync_directory(dir.string());
  std::string unsynced = dir.string();
  for (const std::filesystem::path& m : made) {
    if (error != 0) break;
    unsynced = m.has_parent_path() ? m.parent_path().string() : ".";
    error = env().sync_directory(unsynced);
  }
  if (error != 0) {
    batch_error("export", unsynced + ": cannot sync the directory (" + std::strerror(error) +
                              "); the export is complete but may not be on the disk");
    return kBatchError;
  }
  for (int i = 0; i < kFiles; ++i)
    std::printf("%s: %ld records\n", (dir / BATCH_FILES[i].csv_name).c_str(), counts[i]);
  return 0;
}

}  // namespace talloway
