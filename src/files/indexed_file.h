// IndexedFile: one data file with its key files, kept by the file manager, and bound
// to the one record buffer of that file. Every read fills the buffer, every write
// takes from it. Every operation leaves an error code and text (error.h); failures
// that are not handed back end the program through fatal() (fatal.h).
//
// Records are numbered from 1 by their position in the data file; a deleted record's
// number is given to the next ADD. Keys order records by the folded key value (a-z
// taken as A-Z) and, among equal values, by record number.
//
// Durability: outside a step (transaction.h), ADD, PUT, DELETE and EMPTY return only
// once the record and every key change are on disk (one sync of the directory's log,
// wal.h): a crash or a power cut afterwards loses nothing, and the next OPEN finds the
// keys agreeing with the data without a rebuild.
//
// Sequences: SET chooses a key and a position; NEXT and PREVIOUS read on from it.
// A sequence survives writes: after DELETE of the current record NEXT reads the
// record that followed it, and a PUT that moves the current record's key does not
// lose the position.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "files/declaration.h"

namespace talloway {

class IndexedFile;

// A key of a file: the file and the key's number in it (0 for K01, 1 for K02).
struct Key {
  IndexedFile* file;
  int number;
};

class IndexedFile {
 public:
  // record_buffer is the C++ record (its members at the declaration's buffer_offset).
  IndexedFile(const FileDecl& decl, void* record_buffer);
  ~IndexedFile();
  IndexedFile(const IndexedFile&) = delete;
  IndexedFile& operator=(const IndexedFile&) = delete;

  const FileDecl& decl() const { return decl_; }

  // OPEN: 2 no data file, 46 a key file missing (or stale), 38 a key file that is not
  // valid, 36 a data file that is not valid, 67 opened read-only, 5 access denied
  // (also when another copy of the program holds the file), other errno-derived codes.
  // A recorded declaration that differs is fatal (47).
  int open();
  // CREATE: an empty data file and empty key files, left open.
  int create();
  // BUILD: rebuild every key file from the data file, left open; 40 when a unique
  // key met the same value twice (the rebuild still completes, no record is dropped).
  int build();
  void close();
  bool is_open() const;
  bool read_only() const;

  // clear: blank strings, zero numbers in the record buffer.
  void clear();

  // SET key: before the first record of the key; a PREVIOUS right after reads the last.
  void set(const Key& key);
  // SET key, key: before the first record whose key value is not less than the value
  // formed from the record buffer.
  void set_from_buffer(const Key& key);
  // SET key, key, pointer: by the pair (value from the buffer, record number).
  void set_from_buffer(const Key& key, std::int32_t record_number);

  int next();      // 33 when there is no record to read
  int previous();  // 33 when there is no record to read
  void skip(std::int32_t n);
  bool eof();
  bool bof();

  int get(const Key& key);           // by the key value in the buffer; 35 when none
  int get(std::int32_t record_number);  // 35 for 0 or a number with no record
  std::int32_t pointer() const;      // current record, 0 when none

  int add();   // 40 when a unique key value is taken; the new record becomes current
  int put();   // 33 no current record; 40 as add (the record stays as it was)
  int del();   // 33 no current record
  void empty();

  // DUPLICATE: the key value formed from the buffer is held by another record (the
  // current record does not count against itself); never for keys allowing duplicates.
  bool duplicate(const Key& key);
  bool duplicate();  // any unique key of the file
  void cache(const Key& key, double fraction);

  std::int64_t record_count() const;  // live records

  // Bulk load (the import). After load_begin(write), load_add() takes the record in
  // the buffer with the number ADD would give it and, when write, writes it to the
  // data file, but leaves the key files alone: the record's key entries are gathered
  // with the caller's tag (not 0) and sorted in bounded memory, beside the entries
  // already there. load_finish() then walks each key's entries in order: every two
  // new records with the same value of a unique key are reported to clash (key,
  // value, their tags, the earlier tag first as the records are numbered); with
  // build (after load_begin(true) only), every key file is written afresh from the
  // walk. Returns 0, or 40 when a
  // new record took a unique key value already held (the key files, if written,
  // then hold both: undo the step). Between the two no other operation may be used
  // on the file, nor a step ended; write only inside a step (transaction.h).
  using LoadClash = void (*)(void* context, int key, const std::uint8_t* value, std::uint32_t tag_a,
                             std::uint32_t tag_b);
  void load_begin(bool write);
  void load_add(std::uint32_t tag);
  int load_finish(bool build, LoadClash clash, void* context);

  struct Impl;
 private:
  const FileDecl& decl_;
  void* buffer_;
  std::unique_ptr<Impl> impl_;
};

// The directory in which the data files are kept; "." unless a test or the batch
// commands say otherwise. Change it only while no file is open.
void set_data_directory(const std::string& dir);
const std::string& data_directory();

// Files opened from now on are only read, and a writer (another copy of the program)
// may work on them meanwhile: each reads the files as they stood after the writer's
// last completed operation or step when the first file was opened. Set by the
// commands that report, export or check; only while no file is open.
void set_read_only_files(bool on);

// Closes every open file of the program (at exit, and between in-process tests). A
// transaction still open is left as a crash leaves it: undone at the next OPEN.
void close_all_files();

}  // namespace talloway
