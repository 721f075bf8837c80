// The write-ahead log TALLOWAY.WAL of a data directory: how changes to the data and
// key files become durable together, one fdatasync per operation or step.
//
// Every data and key file of the file manager is read and written through the log
// (OsFile attached to it): a write changes pages in memory; commit() appends the
// changed pages (4096 bytes each) and a commit record to the log and syncs the log
// once. From then on a page is read from the log (its latest committed frame) until a
// checkpoint has copied every committed page into its file, synced the files and
// emptied the log. So after a kill or a power cut at any point the files are, through
// the log, exactly as they were after the last commit: start-up only reads the log
// (no rebuild, no copying), and the first checkpoint brings the files up to date.
//
// A step that changes more than fits in memory writes pages to the log before its
// commit record (they count only once it is there); abandoning a step forgets them.
//
// Readers (read_only sessions) open the log without changing it and see the files as
// of the last commit in the log when they started; they hold a shared lock on the
// data directory, which a checkpoint needs exclusively: a checkpoint that would wait
// is put off (the log grows), so a reader never makes the writer wait.
//
// Byte layout: see the format notes (a 32-byte header: magic, version, salt and
// checksum; then records of a 32-byte header, a payload padded to 8 bytes and an
// 8-byte checksum seeded with the salt).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/env.h"

namespace talloway {

constexpr std::uint32_t kWalPage = 4096;
constexpr const char* kWalName = "TALLOWAY.WAL";

class Wal;

// The log of the data directory for a writer (created when missing) or a reader
// (read_only; nullptr when there is no log). Opened at the first file of a session;
// damage in committed steps of the log is fatal with a message naming it.
// err receives the errno when the log cannot be had (EWOULDBLOCK: another writer).
Wal* wal_for_writing(int& err);
Wal* wal_for_reading();
// Whether the directory's log is open, and in which mode.
Wal* current_wal();

class Wal {
 public:
  ~Wal();
  bool read_only() const;

  // A file of the directory by its name ("PLXAST.DAT"); base is its open file (not
  // owned), or nullptr when it is closed.
  int attach(const std::string& name, EnvFile* base);
  void detach(int id);

  // The file as the log shows it (the open step included).
  std::size_t read(int id, std::uint64_t offset, void* buf, std::size_t n);
  // As read, for a reader's other threads while nothing changes the files or the log
  // (a read-only session, once the file has been read on the program's thread): safe
  // to call from several threads at once, and a failure gives its errno back instead
  // of ending the program.
  int read_shared(int id, std::uint64_t offset, void* buf, std::size_t n, std::size_t& got) const;
  void write(int id, std::uint64_t offset, const void* buf, std::size_t n);
  std::uint64_t size(int id);
  void truncate(int id, std::uint64_t size);

  // Makes every change since the last commit durable (one sync of the log); fatal on
  // failure, naming the log.
  void commit();
  // Forgets every change since the last commit.
  void abandon();
  bool has_changes() const;
  // Copies the committed pages into their files and empties the log; with wait, waits
  // for readers to finish, otherwise gives up when a reader is there. False when it
  // did not run or did not complete (the log then stays valid).
  bool checkpoint(bool wait);
  // One page written and committed at once, apart from every other change (the mark
  // of a damaged key file, on the way to the fatal report). Best effort.
  void commit_page_now(int id, std::uint32_t page, const std::uint8_t* data);

  struct Impl;
  explicit Wal(std::unique_ptr<Impl> impl);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// What a look at the directory's log finds, without changing it or ending the
// program: whether it is there, its size, the steps committed in it, and damage
// inside what was committed (what a start would stop on with 80); the bytes past the
// last commit are the torn tail of a step that never committed (or one a writer is
// making now), never damage.
struct LogInspection {
  bool present = false;
  std::uint64_t size = 0;
  std::uint64_t commits = 0;
  std::uint64_t tail_bytes = 0;   // past the last commit
  bool damaged = false;
  std::uint64_t damage_at = 0;    // offset of the first record that cannot be read
  int error = 0;                  // errno when it could not be read
};
LogInspection inspect_log();

// A session that only reads (set by the commands that report, export or check): every
// file is opened read-only, without keeping a writer out, and read through the log
// as it stood when the first file was opened.
void set_read_only_session(bool on);
bool read_only_session();

// The directory's files are closed: the log is checkpointed when it can be and
// removed once empty, and closed. Without a clean end (after the fatal path) it is
// only closed, to be read again at the next start.
void close_wal(bool clean);

}  // namespace talloway
