// The indexed engine: every file an IndexedFile of the data directory, every step a
// transaction of transaction.h (its journal in the data directory).
#include <sys/stat.h>

#include <string>

#include "files/indexed_file.h"
#include "files/transaction.h"

namespace talloway {

bool IndexedFile::exists() {
  struct stat st;
  std::string path = data_directory() + "/" + decl_.name + ".DAT";
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

class IndexedEngine final : public FileEngine {
 public:
  std::unique_ptr<EngineFile> make_file(const FileDecl& decl, void* record_buffer) override {
    return std::make_unique<IndexedFile>(decl, record_buffer);
  }
  void begin_step() override { begin_transaction(); }
  int commit_step() override { return commit_transaction(); }
  void abandon_step() override { abandon_transaction(); }
  bool step_open() const override { return in_transaction(); }
  void recover() override { recover_files(); }
  void close_all() override { close_all_indexed_files(); }
  void set_read_only(bool on) override { set_read_only_indexed_files(on); }
};

}  // namespace

std::unique_ptr<FileEngine> make_indexed_engine() { return std::make_unique<IndexedEngine>(); }

}  // namespace talloway
