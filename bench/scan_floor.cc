// The floor of a batch command that reads files in key order: the data directory
// opened as the commands open it (read-only beside a writer, under the commands'
// small caches), then SET and NEXT to the end on the first key of each file named,
// every record read and decoded into its buffer, and nothing written but the count.
// batch_bench runs it from the shell as it runs the commands, so that process start,
// the opening of the files and the page cache are the same on both sides.
// With --read-ahead the files scanned carry the read-ahead hint (ManagedFile::
// read_ahead), set once they are open as export, due and report set it, so that the
// engine may read the records that follow on other threads; without it the scan is
// the plain one, on the program's thread alone.
//   usage: scan_floor [--read-ahead] FILE...   (run in the data directory; FILE:
//          PLXAINT, PLXAST, ... or "all" for the six, in the order export reads them)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "domain/records.h"
#include "files/file_engine.h"
#include "shell/batch_commands.h"
#include "shell/batch_fields.h"

int main(int argc, char** argv) {
  using namespace talloway;
  std::vector<ManagedFile*> files;
  int first = 1;
  const bool read_ahead = argc > 1 && std::strcmp(argv[1], "--read-ahead") == 0;
  if (read_ahead) ++first;
  if (first >= argc) {
    std::fprintf(stderr, "usage: scan_floor [--read-ahead] FILE...\n");
    return 2;
  }
  for (int i = first; i < argc; ++i) {
    bool found = false;
    for (const BatchFile& bf : BATCH_FILES) {
      if (std::strcmp(argv[i], "all") == 0 || bf.file->decl().name == std::string(argv[i]) + ".DAT" ||
          bf.file->decl().name == std::string(argv[i])) {
        files.push_back(bf.file);
        found = true;
      }
    }
    if (!found) {
      std::fprintf(stderr, "scan_floor: no file %s\n", argv[i]);
      return 2;
    }
  }
  BatchEnv batch_env(env());
  Env* previous = set_env(&batch_env);
  if (!open_batch_files_for_reading("scan_floor")) return 2;
  if (read_ahead)
    for (ManagedFile* f : files) f->read_ahead(true);
  long records = 0;
  unsigned long fold = 0;  // a byte of every record, so that the reads are used
  for (ManagedFile* f : files) {
    f->clear();
    f->set(Key{f, 0});
    while (f->next() == 0) {
      ++records;
      fold += *static_cast<const unsigned char*>(f->record_buffer());
    }
  }
  close_all_files();
  set_env(previous);
  std::printf("%ld records (%lu)\n", records, fold);
  return 0;
}
