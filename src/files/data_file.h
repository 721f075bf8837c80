// The data file NAME.DAT: a 4096-byte header, then fixed-length record slots
// addressed by record number from 1.
//
// Header: magic, format version, slot size, the serialized declaration (the file's
// name, prefix, fields and keys, attributes) under a checksum, the whole fixed part
// and declaration under a CRC-32C; then two copies of the state (slot count, head of
// the deleted-slot chain, live count, generation, open flag), each with a sequence
// number and checksum, written alternately so that a torn write leaves the other
// copy valid.
//
// Slot (format 2): one status byte ('L' live, 'D' deleted), the stored record, and a
// CRC-32C of the record number and the bytes before it; a deleted slot holds the
// record number of the next deleted slot (0 ends the chain). A new record takes the
// chain's head, the slot deleted last. A slot that fails its check is a damaged
// record (81), never data. Files of format 1 (no slot checks) are read as they are;
// the first open for writing rewrites them as format 2 in one commit of the log.
//
// Durability: every read and write goes through the directory's log (wal.h); the
// IndexedFile commits the log at the end of each operation or step. The first change
// of a session takes a new generation, committed with the key files' headers, so that
// a key file copied back from before it is refused. A data file found with the open
// flag set was left by an earlier version of the program that did not close it: its
// counts and chain are recomputed from the slots (recover_scan) and its key files
// must be rebuilt; this version never sets the flag.
//
// Transactions: while one is open, records appended are kept in a write-behind buffer
// and rewrites of slots that existed at its start are held in memory until commit
// (see transaction.h).
//
// Reads go through a cache of 8 KiB blocks of the file; writes go to the log at once
// and into the cached blocks.
#pragma once
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <string>
#include <vector>

#include "files/declaration.h"
#include "files/os_file.h"
#include "files/page_cache.h"

namespace talloway {

class DataFile {
 public:
  static constexpr std::uint32_t kHeaderSize = 4096;
  static constexpr std::uint8_t kLive = 'L';
  static constexpr std::uint8_t kDeleted = 'D';
  // The status read_slots gives a slot that fails its check (damaged or never
  // written); no slot on disk is valid with it.
  static constexpr std::uint8_t kDamaged = 0;

  struct State {
    std::uint32_t slot_count = 0;
    std::uint32_t free_head = 0;
    std::uint32_t live_count = 0;
    std::uint32_t open_flag = 0;
    std::uint64_t generation = 0;
  };

  // The bytes of one slot of a file of this declaration, as this version writes it.
  static std::uint32_t slot_size_of(const FileDecl& decl) { return decl.record_width + 1u + kSlotCheck; }
  static constexpr std::uint32_t kSlotCheck = 4;  // the CRC-32C at the end of a slot
  // Sets the check of slot n's bytes (slot_size bytes, this version's format): for
  // tools and tests that write slots themselves.
  static void seal(std::uint32_t n, std::uint8_t* slot, std::uint32_t slot_size);

  explicit DataFile(const FileDecl& decl);

  // Opens path: 0, 2 missing, 36 not a valid data file, 5 locked by another holder or
  // access denied, 67 read-only (left open), other errno codes. A recorded declaration
  // that differs is fatal (47).
  int open(const std::string& path);
  // Writes a new, empty data file at path (through a temporary name and rename).
  // Returns 0 or an errno-derived code; the file is not left open.
  int create(const std::string& path);
  // The repair of a header that no longer reads (the file is not open): a fresh one
  // for this declaration, with a new generation and the open flag set, so that the next
  // OPEN takes the counts and the chain from the slots and the key files must be
  // rebuilt; written through the directory's log and committed. 0, 5 when another copy
  // of the program holds the file, other codes of OPEN.
  int rewrite_header(const std::string& path);
  void close();
  bool is_open() const { return file_.is_open(); }
  bool read_only() const { return read_only_; }
  // The data file was left open by a writer that did not close it.
  bool needs_recovery() const { return state_.open_flag != 0 && !dirty_this_session_; }
  // Recomputes the record count, the deleted chain and the live count from the slots
  // (a file left open by a stopped writer, or one being rebuilt). Of a file left open
  // every whole slot counts except a run at the end that fails its check (never
  // written: zeros or a torn write past the last commit), which is cut; otherwise the
  // committed count stands. A damaged slot within is neither live nor deleted. False
  // when the file cannot be read.
  bool recover_scan();
  const State& state() const { return state_; }
  std::uint64_t generation() const { return state_.generation; }

  std::uint32_t slot_count() const { return state_.slot_count; }
  std::uint32_t live_count() const { return state_.live_count; }
  // Reads slot n into record (record_width bytes): 0 when it is live, 35 (RECORD NOT
  // FOUND) when it is deleted or past the last slot, 81 (DAMAGED RECORD) when the slot
  // fails its check (record unchanged). Never fatal for what the slot holds.
  int read_record(std::uint32_t n, std::uint8_t* record);
  // Reads many slots at once (scans): count slots from n (all within slot_count) into
  // out, each slot_size bytes, status byte first, then the record; the status of a
  // slot that fails its check reads kDamaged.
  void read_slots(std::uint32_t n, std::uint32_t count, std::uint8_t* out);
  // Slot n (1..slot_count) as the file holds it, unchecked (what a repair keeps of a
  // damaged slot).
  void read_raw_slot(std::uint32_t n, std::uint8_t* slot) { read_slot(n, slot); }
  // Whether slot n (1..slot_count) passes its check; the check command's per-slot test.
  bool slot_valid(std::uint32_t n);
  std::uint32_t slot_size() const { return slot_size_; }
  std::uint64_t slot_offset(std::uint32_t n) const {
    return kHeaderSize + std::uint64_t(n - 1) * slot_size_;
  }
  // Whether slot n's bytes as read pass its check (status, checksum; of a live or a
  // deleted slot).
  bool slot_checks(std::uint32_t n, const std::uint8_t* slot) const;
  // The file is read in whole blocks of this many bytes, from the start of the file:
  // a block that cannot be read fails every record with bytes in it.
  static constexpr std::uint32_t kReadBlock = 8192;
  // For reading ahead on other threads (read_ahead.h) while nothing changes the file
  // (a session that only reads): bytes of the file as the log shows them, past the
  // block cache, from any thread; 0 or the errno of a failed read.
  int read_shared(std::uint64_t offset, std::uint8_t* out, std::size_t n, std::size_t& got) const {
    return file_.read_shared(offset, out, n, got);
  }
  // Both copies of the state in the header pass their checksums (one that does not
  // was damaged; the other one is in use).
  bool both_states_valid() const { return both_states_valid_; }
  // The header's bytes outside its fields hold zeros, as every header is written.
  bool header_padding_zero() const { return header_padding_zero_; }

  // Takes a deleted slot (the chain's head) or the next number past the end, and
  // counts it live; the caller writes it next.
  std::uint32_t allocate();
  // The number allocate() would give now.
  std::uint32_t next_number() const {
    return state_.free_head != 0 && decl_.reclaim_attribute ? state_.free_head : state_.slot_count + 1;
  }
  void write(std::uint32_t n, const std::uint8_t* record);  // slot becomes live
  void remove(std::uint32_t n);                   // slot becomes deleted, chained
  void empty();                                   // no slots at all

  // The session's first change; mark_clean clears an open flag left by an earlier
  // version of the program (see above), once the keys are rebuilt.
  void mark_dirty();
  void mark_clean();
  // Writes the state (counts, chain head) where the log's commit takes it.
  void save_state();
  // Reads the state again as the file holds it (after the log gave up a step); false
  // when it cannot be read.
  bool reload();

  // Transactions.
  bool in_transaction() const { return in_txn_; }
  void begin_transaction();
  // Before images of slots that the commit will overwrite: (slot number, slot bytes).
  // Calls f(slot number, slot bytes) for each, in slot order.
  void before_images(const std::function<void(std::uint32_t, const std::uint8_t*)>& f);
  std::uint32_t transaction_start_count() const { return txn_start_.slot_count; }
  // Slots of the open transaction held for commit (their before images).
  std::size_t held_count() const { return held_.size(); }
  void commit_transaction();   // writes held slots and syncs
  void abandon_transaction();  // forgets held slots, cuts appended ones
  void sync() { file_.sync(); }

 private:
  void write_state();
  // The current one of the header's two state copies; false when neither is valid.
  bool take_state(const std::uint8_t* header);
  void write_slot(std::uint32_t n, const std::uint8_t* slot);
  void write_file(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
  void truncate_file(std::uint64_t size);
  void read_slot(std::uint32_t n, std::uint8_t* slot);
  // Sets the check of slot n's bytes (its checksum) after they changed.
  void seal_slot(std::uint32_t n, std::uint8_t* slot) const;
  void flush_appends();
  void check_writable();
  // The layout of the file's format (1: slots without their check).
  void set_version(std::uint32_t version);
  // Rewrites a file of format 1 as format 2 through the log (not committed here);
  // header is its header as read, rewritten.
  void upgrade(std::uint8_t* header);

  const FileDecl& decl_;
  OsFile file_;
  std::uint32_t version_ = 2;
  std::uint32_t slot_size_;
  State state_;
  std::uint64_t seq_ = 0;
  State saved_;              // the state the file holds (as read or last written)
  bool saved_known_ = false;
  bool read_only_ = false;
  bool dirty_this_session_ = false;
  bool both_states_valid_ = true;
  bool header_padding_zero_ = true;

  bool in_txn_ = false;
  State txn_start_;
  // Rewrites of slots that existed when the transaction began: slot number to the
  // offset of its image in held_pool_.
  std::unordered_map<std::uint32_t, std::size_t> held_;
  std::vector<std::uint8_t> held_pool_;
  std::vector<std::uint32_t> held_sorted() const;
  void clear_held() {
    held_.clear();
    held_pool_.clear();
  }
  // Reads bytes of the file as they are on disk, through the block cache.
  void read_cached(std::uint64_t offset, std::uint8_t* out, std::size_t n);
  std::uint32_t append_first_ = 0;                            // first slot in append_buf_
  std::vector<std::uint8_t> append_buf_;
  std::vector<std::uint8_t> slot_buf_;   // a slot read
  std::vector<std::uint8_t> write_buf_;  // a slot being written (write, remove)
  // Blocks of the data file kept in memory for reading; every write goes to the file
  // and into the cached copy.
  PageCache cache_;
};

}  // namespace talloway
