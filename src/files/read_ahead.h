// ReadAhead: the records of one key's sequence, read forward by worker threads ahead of
// the NEXT that wants them, for a file that nothing changes meanwhile (a session that
// only reads: the files as they stood when it began).
//
// The leaves of the key are listed once, from the inner pages (KeyFile::leaf_pages).
// They are cut into pieces of a few leaves; each worker takes the next piece, reads
// its leaves and the record slots their entries name, and leaves the entries and the
// stored records in one of a ring of buffers. The program's thread takes the pieces in
// order. At most a ring of pieces is read ahead, so memory stays flat. What is left of
// the key in one piece is not read ahead (no thread would read beside the program's):
// next() answers kStop at once, and the ordinary reading goes on.
//
// Invariants:
//   - the entries given are those that seek_forward would give one after another from
//     the start, in the same order, each with its record's stored bytes as
//     DataFile::read_record would give them;
//   - nothing is given past the first thing a worker finds amiss (a page that fails its
//     checks or cannot be read, leaves out of order or off their chain, an entry out of
//     order, a slot that is not a sound live record): next() answers kStop there, and
//     the caller goes on with the ordinary reading from the last entry given, which
//     meets the same thing and answers it as it always does;
//   - the workers block every signal, end the program never, and are stopped and
//     joined by the destructor, wherever they are.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace talloway {

class KeyFile;
class DataFile;

class ReadAhead {
 public:
  // Reads key (entry width, key value length) of data (records of record_width bytes)
  // forward from the first entry >= probe (> when !inclusive), with workers threads (1
  // or more). key and data stay open and unchanged until this is destroyed.
  ReadAhead(const KeyFile& key, std::uint32_t entry_width, std::uint32_t key_length, const DataFile& data,
            std::uint32_t record_width, const std::uint8_t* probe, bool inclusive, int workers);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  enum Answer { kGot, kEnd, kStop };
  // The next entry and its stored record (valid until the next call): kGot; kEnd after
  // the last entry of the key; kStop where the ordinary reading must take over (and
  // every later call answers kStop). Within a piece, inline: a command reads every
  // record through here.
  Answer next(const std::uint8_t*& entry, const std::uint8_t*& stored) {
    if (left_ == 0) return next_piece(entry, stored);
    entry = next_entry_;
    stored = next_stored_;
    next_entry_ += entry_width_;
    next_stored_ += record_width_;
    --left_;
    return kGot;
  }
  // What next() would answer, without moving.
  Answer peek();
  // The last entry next() gave (nullptr before the first), valid until the next call.
  const std::uint8_t* last() const;

  struct Impl;

 private:
  // next() where the piece being given has nothing left: the next piece's first.
  Answer next_piece(const std::uint8_t*& entry, const std::uint8_t*& stored);
  // Tells the Impl how far next() went in the piece it gives; the piece the Impl has
  // come to, from where it stands, as the one next() gives.
  void sync() const;
  void take_cursor();

  std::unique_ptr<Impl> impl_;
  // The piece being given (the program's thread's own): the next entry and record, and
  // how many are left in the piece, those included (0: ask the Impl).
  const std::uint8_t* next_entry_ = nullptr;
  const std::uint8_t* next_stored_ = nullptr;
  std::uint32_t left_ = 0;
  const std::uint32_t entry_width_, record_width_;
};

}  // namespace talloway
