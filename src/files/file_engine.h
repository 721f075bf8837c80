// The file manager as the procedures see it, whatever keeps the records. A
// ManagedFile is one file of a declaration (declaration.h) bound to the one record
// buffer of that file: every read fills the buffer, every write takes from it, and
// every operation leaves an error code and text (error.h); failures that are not
// handed back end the program through fatal() (fatal.h).
//
// Records are numbered from 1; a deleted record's number is given to the next ADD.
// Keys order records by the folded key value (record_codec.h: a-z taken as A-Z, code
// page 437 byte order) and, among equal values, by record number.
//
// Sequences: SET chooses a key and a position; NEXT and PREVIOUS read on from it.
// A sequence survives writes: after DELETE of the current record NEXT reads the
// record that followed it, and a PUT that moves the current record's key does not
// lose the position.
//
// Engines: a FileEngine makes the EngineFile behind each ManagedFile and runs the
// steps (begin_step ... commit_step). The indexed files of the data directory
// (indexed_file.h) are the engine unless start-up selects another, once, before any
// file is opened. Every engine answers every operation with the same codes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "files/declaration.h"

namespace talloway {

class ManagedFile;

// A key of a file: the file and the key's number in it (0 for K01, 1 for K02).
struct Key {
  ManagedFile* file;
  int number;
};

// One engine's side of one file; the operations are those of ManagedFile, with keys
// given by number.
class EngineFile {
 public:
  virtual ~EngineFile() = default;
  virtual int open() = 0;
  virtual int create() = 0;
  virtual int build() = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  virtual bool read_only() const = 0;
  virtual void set(int key) = 0;
  virtual void set_from_buffer(int key) = 0;
  virtual void set_from_buffer(int key, std::int32_t record_number) = 0;
  virtual int next() = 0;
  virtual int previous() = 0;
  virtual void skip(std::int32_t n) = 0;
  virtual bool eof() = 0;
  virtual bool bof() = 0;
  virtual int get_by_key(int key) = 0;
  virtual int get_by_number(std::int32_t record_number) = 0;
  virtual std::int32_t pointer() const = 0;
  virtual int add() = 0;
  virtual int put() = 0;
  virtual int del() = 0;
  virtual void empty() = 0;
  virtual bool duplicate(int key) = 0;
  virtual bool duplicate_any() = 0;
  virtual void cache(int key, double fraction) = 0;
  // The read-ahead hint of ManagedFile (an engine may ignore it).
  virtual void read_ahead(bool) {}
  virtual std::int64_t record_count() const = 0;
  // The file is there to OPEN (OPEN would not answer 2).
  virtual bool exists() = 0;
  using LoadClash = void (*)(void* context, int key, const std::uint8_t* value, std::uint32_t tag_a,
                             std::uint32_t tag_b);
  virtual void load_begin(bool write) = 0;
  virtual void load_add(std::uint32_t tag) = 0;
  virtual int load_finish(bool build, LoadClash clash, void* context) = 0;
};

class FileEngine {
 public:
  virtual ~FileEngine() = default;
  // The engine's file for a declaration and its record buffer.
  virtual std::unique_ptr<EngineFile> make_file(const FileDecl& decl, void* record_buffer) = 0;
  // Steps (the contract of transaction.h, for every engine).
  virtual void begin_step() = 0;
  virtual int commit_step() = 0;
  virtual void abandon_step() = 0;
  virtual bool step_open() const = 0;
  // Undoes a step that a stopped program left half made.
  virtual void recover() = 0;
  // Closes every open file; a step still open is left as a crash leaves it.
  virtual void close_all() = 0;
  // Readers beside a writer (set_read_only_files below).
  virtual void set_read_only(bool on) = 0;
};

class ManagedFile {
 public:
  // record_buffer is the C++ record (its members at the declaration's buffer_offset).
  ManagedFile(const FileDecl& decl, void* record_buffer);
  ~ManagedFile();
  ManagedFile(const ManagedFile&) = delete;
  ManagedFile& operator=(const ManagedFile&) = delete;

  const FileDecl& decl() const { return decl_; }
  void* record_buffer() const { return buffer_; }

  // OPEN: 2 no data file, 46 a key file missing (or stale), 38 a key file that is not
  // valid, 36 a data file that is not valid, 67 opened read-only, 5 access denied
  // (also when another copy of the program holds the file), other errno-derived codes.
  // A recorded declaration that differs is fatal (47).
  int open() { return f_->open(); }
  // CREATE: an empty file with empty keys, left open.
  int create() { return f_->create(); }
  // BUILD: rebuild every key from the records, left open; 40 when a unique key met
  // the same value twice (the rebuild still completes, no record is dropped).
  int build() { return f_->build(); }
  void close() { f_->close(); }
  bool is_open() const { return f_->is_open(); }
  bool read_only() const { return f_->read_only(); }

  // clear: blank strings, zero numbers in the record buffer.
  void clear();

  // SET key: before the first record of the key; a PREVIOUS right after reads the last.
  void set(const Key& key) { f_->set(key.number); }
  // SET key, key: before the first record whose key value is not less than the value
  // formed from the record buffer.
  void set_from_buffer(const Key& key) { f_->set_from_buffer(key.number); }
  // SET key, key, pointer: by the pair (value from the buffer, record number).
  void set_from_buffer(const Key& key, std::int32_t record_number) {
    f_->set_from_buffer(key.number, record_number);
  }

  int next() { return f_->next(); }          // 33 when there is no record to read
  int previous() { return f_->previous(); }  // 33 when there is no record to read
  void skip(std::int32_t n) { f_->skip(n); }
  bool eof() { return f_->eof(); }
  bool bof() { return f_->bof(); }

  // By the key value in the buffer; 35 when none.
  int get(const Key& key) { return f_->get_by_key(key.number); }
  // 35 for 0 or a number with no record.
  int get(std::int32_t record_number) { return f_->get_by_number(record_number); }
  std::int32_t pointer() const { return f_->pointer(); }  // current record, 0 when none

  int add() { return f_->add(); }  // 40 when a unique key value is taken; the new record becomes current
  int put() { return f_->put(); }  // 33 no current record; 40 as add (the record stays as it was)
  int del() { return f_->del(); }  // 33 no current record
  void empty() { f_->empty(); }

  // DUPLICATE: the key value formed from the buffer is held by another record (the
  // current record does not count against itself); never for keys allowing duplicates.
  bool duplicate(const Key& key) { return f_->duplicate(key.number); }
  bool duplicate() { return f_->duplicate_any(); }  // any unique key of the file
  // A hint: this fraction of the key may be kept in memory.
  void cache(const Key& key, double fraction) { f_->cache(key.number, fraction); }
  // A hint: this file's sequences will be read forward with NEXT, mostly to their
  // end, in a session that only reads (set_read_only_files). The engine may then read
  // the records that follow on other threads once NEXT has been called several times
  // in a row; every answer (the records, the codes, pointer(), EOF, a damaged record
  // and its report, a damaged key file) stays exactly what it is without the hint.
  // Off when the file is made; kept across OPEN and CLOSE.
  void read_ahead(bool on) { f_->read_ahead(on); }

  std::int64_t record_count() const { return f_->record_count(); }  // live records
  bool exists() { return f_->exists(); }  // there to OPEN (OPEN would not answer 2)

  // Bulk load (the import). After load_begin(write), load_add() takes the record in
  // the buffer with the number ADD would give it and, when write, writes it, but
  // leaves the keys' order alone: the record's key entries are gathered with the
  // caller's tag (not 0), beside the entries already there. load_finish() then walks
  // each key's entries in order: every two new records with the same value of a
  // unique key are reported to clash (key, value, their tags, the earlier tag first
  // as the records are numbered); with build (after load_begin(true) only), the keys
  // are made whole from the walk. Returns 0, or 40 when a new record took a unique
  // key value already held (then undo the step). Between the two no other operation
  // may be used on the file, nor a step ended; write only inside a step.
  using LoadClash = EngineFile::LoadClash;
  void load_begin(bool write) { f_->load_begin(write); }
  void load_add(std::uint32_t tag) { f_->load_add(tag); }
  int load_finish(bool build, LoadClash clash, void* context) { return f_->load_finish(build, clash, context); }

 private:
  friend void select_file_engine(std::unique_ptr<FileEngine> engine);
  const FileDecl& decl_;
  void* buffer_;
  std::unique_ptr<EngineFile> f_;
};

// Makes engine the one that keeps every file, for every ManagedFile made before or
// after; done once at start-up, while no file is open (the files of the engine
// replaced are closed first).
void select_file_engine(std::unique_ptr<FileEngine> engine);
FileEngine& file_engine();

// Steps on the files of the engine (transaction.h states the contract): between
// begin_step() and commit_step() the ADD, PUT, DELETE and EMPTY operations on any of
// the files become durable all together or not at all. Pairs may nest; only the
// outermost commits. abandon_step() undoes every change of the step now; sequences of
// the files it changed must be SET again and they have no current record.
inline void begin_step() { file_engine().begin_step(); }
inline int commit_step() { return file_engine().commit_step(); }
inline void abandon_step() { file_engine().abandon_step(); }
inline bool step_open() { return file_engine().step_open(); }
// Undoes a step that a stopped program left half made (OPEN does it too).
inline void recover_steps() { file_engine().recover(); }
// Closes every open file of the program (at exit, and between in-process tests). A
// step still open is left as a crash leaves it: undone at the next OPEN.
inline void close_all_files() { file_engine().close_all(); }

// Files opened from now on are only read, and a writer (another copy of the program)
// may work on them meanwhile: each reads the files as they stood after the writer's
// last completed operation or step when the first file was opened. Set by the
// commands that report, export or check; only while no file is open.
inline void set_read_only_files(bool on) { file_engine().set_read_only(on); }

// A record that fails its check is answered with code 81 (DAMAGED RECORD) by the
// operation that read it (GET, NEXT, PREVIOUS, PUT, DELETE, ADD taking a deleted
// slot), like any other code, and the program goes on. A handler set here is told
// first, with the file's name ("PLXAST.DAT") and the record number: the batch
// commands that cannot complete over a damaged record set one that reports it and
// ends the command; none is set by default (the screens show the code's text, the
// check command counts the records). Returns the previous handler.
using DamagedRecordHandler = void (*)(const std::string& file, std::int32_t record);
DamagedRecordHandler set_damaged_record_handler(DamagedRecordHandler handler);
// Called by an engine for each damaged record it meets.
void report_damaged_record(const std::string& file, std::int32_t record);

// The directory in which the program keeps its files (the indexed engine's data
// files among them); "." unless a test or the batch commands say otherwise. Change it
// only while no file is open.
void set_data_directory(const std::string& dir);
const std::string& data_directory();

}  // namespace talloway
