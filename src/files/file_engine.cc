// The engine in use and the handles bound to it. The handles register themselves so
// that selecting an engine at start-up rebinds every file, the static ones of the
// domain included; until then the indexed engine keeps the files.
#include "files/file_engine.h"

#include <algorithm>
#include <vector>

#include "files/indexed_file.h"
#include "files/record_codec.h"

namespace talloway {
namespace {

// Never destroyed: static handles may still close their files at exit.
std::unique_ptr<FileEngine>& engine_storage() {
  static auto* e = new std::unique_ptr<FileEngine>(make_indexed_engine());
  return *e;
}

std::vector<ManagedFile*>& handles() {
  static auto* v = new std::vector<ManagedFile*>();
  return *v;
}

std::string& dir_storage() {
  static auto* d = new std::string(".");
  return *d;
}

}  // namespace

ManagedFile::ManagedFile(const FileDecl& decl, void* record_buffer)
    : decl_(decl), buffer_(record_buffer), f_(engine_storage()->make_file(decl, record_buffer)) {
  handles().push_back(this);
}

ManagedFile::~ManagedFile() {
  f_.reset();
  auto& v = handles();
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void ManagedFile::clear() { clear_buffer(decl_, buffer_); }

void select_file_engine(std::unique_ptr<FileEngine> engine) {
  std::unique_ptr<FileEngine>& current = engine_storage();
  current->close_all();
  for (ManagedFile* h : handles()) h->f_ = engine->make_file(h->decl_, h->buffer_);
  current = std::move(engine);
}

FileEngine& file_engine() { return *engine_storage(); }

namespace {
DamagedRecordHandler g_damaged_handler = nullptr;
}  // namespace

DamagedRecordHandler set_damaged_record_handler(DamagedRecordHandler handler) {
  DamagedRecordHandler previous = g_damaged_handler;
  g_damaged_handler = handler;
  return previous;
}

void report_damaged_record(const std::string& file, std::int32_t record) {
  if (g_damaged_handler) g_damaged_handler(file, record);
}

void set_data_directory(const std::string& dir) { dir_storage() = dir.empty() ? "." : dir; }
const std::string& data_directory() { return dir_storage(); }

}  // namespace talloway
