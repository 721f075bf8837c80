// IndexedFile: the indexed engine's file (file_engine.h): one data file NAME.DAT with
// its key files NAME.K01, NAME.K02 in the data directory, driven by the file's
// declaration. Records are numbered by their slot in the data file.
//
// Durability: outside a step (transaction.h), ADD, PUT, DELETE and EMPTY return only
// once the record and every key change are on disk (one sync of the directory's log,
// wal.h): a crash or a power cut afterwards loses nothing, and the next OPEN finds the
// keys agreeing with the data without a rebuild.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/declaration.h"
#include "files/file_engine.h"
#include "files/key_file.h"

namespace talloway {

class IndexedFile final : public EngineFile {
 public:
  // record_buffer is the C++ record (its members at the declaration's buffer_offset).
  IndexedFile(const FileDecl& decl, void* record_buffer);
  ~IndexedFile() override;
  IndexedFile(const IndexedFile&) = delete;
  IndexedFile& operator=(const IndexedFile&) = delete;

  const FileDecl& decl() const { return decl_; }

  // The operations and their codes are those of ManagedFile (file_engine.h).
  int open() override;
  int create() override;
  int build() override;
  void close() override;
  bool is_open() const override;
  bool read_only() const override;
  void set(int key) override;
  void set_from_buffer(int key) override;
  void set_from_buffer(int key, std::int32_t record_number) override;
  int next() override;
  int previous() override;
  void skip(std::int32_t n) override;
  bool eof() override;
  bool bof() override;
  int get_by_key(int key) override;
  int get_by_number(std::int32_t record_number) override;
  std::int32_t pointer() const override;
  int add() override;
  int put() override;
  int del() override;
  void empty() override;
  bool duplicate(int key) override;
  bool duplicate_any() override;
  void cache(int key, double fraction) override;
  void read_ahead(bool on) override;
  std::int64_t record_count() const override;
  bool exists() override;  // NAME.DAT is in the data directory (any kind of entry)

  void load_begin(bool write) override;
  void load_add(std::uint32_t tag) override;
  int load_finish(bool build, LoadClash clash, void* context) override;

  struct Impl;
 private:
  const FileDecl& decl_;
  void* buffer_;
  std::unique_ptr<Impl> impl_;
};

// The shape of each key of the file as its key file records it, and its key file's
// name ("PLXAST.K01" for key 0).
std::vector<KeyShape> key_shapes_of(const FileDecl& decl);
std::string key_file_name(const FileDecl& decl, std::size_t key);

// With the read-ahead hint, the NEXTs in a row on one sequence after which the
// records that follow are read ahead (read_ahead.h): a short sequence (a few records
// of one equipment) never starts the threads.
constexpr int kReadAheadAfter = 256;

// The indexed engine: IndexedFile for every file, steps as in transaction.h.
std::unique_ptr<FileEngine> make_indexed_engine();

// Files opened from now on are only read, and a writer (another copy of the program)
// may work on them meanwhile: each reads the files as they stood after the writer's
// last completed operation or step when the first file was opened (the engine's
// set_read_only).
void set_read_only_indexed_files(bool on);

// Closes every open indexed file (the engine's close_all).
void close_all_indexed_files();

}  // namespace talloway
