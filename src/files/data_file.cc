// The data file: header, state copies, slots, deleted-slot chain, crash stamp and
// the held writes of a transaction (see data_file.h).
#include "files/data_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/bytes.h"
#include "base/crc32c.h"
#include "base/env.h"
#include "base/error.h"
#include "files/file_engine.h"
#include "files/record_codec.h"
#include "files/transaction_internal.h"
#include "files/wal.h"

namespace talloway {
namespace {

constexpr char kMagic[16] = {'T', 'A', 'L', 'L', 'O', 'W', 'A', 'Y', '-', 'D', 'A', 'T', '\r', '\n', 0x1a, 0};
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kVersion1 = 1;  // no slot checksums; opened as it is, upgraded by a writer
constexpr std::uint32_t kHeaderCrcAt = 40;
constexpr std::uint32_t kStateA = 64, kStateB = 128, kStateSize = 64;
constexpr std::uint32_t kDeclAt = 256;
constexpr std::uint32_t kHeaderSize_ = DataFile::kHeaderSize;
constexpr std::size_t kAppendBuffer = 1 << 20;

// A missing file is 2 when its directory is there, 3 (path not found) when not.
int missing_code(const std::string& path) {
  EnvFileInfo st;
  return env().stat(directory_of(path), st) == 0 && st.directory ? kFileNotFound : kPathNotFound;
}

std::string base_name(const std::string& path) {
  auto p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

void encode_state(const DataFile::State& s, std::uint64_t seq, std::uint8_t* out) {
  std::memset(out, 0, kStateSize);
  bytes::put_u64(out, seq);
  bytes::put_u32(out + 8, s.slot_count);
  bytes::put_u32(out + 12, s.free_head);
  bytes::put_u32(out + 16, s.live_count);
  bytes::put_u32(out + 20, s.open_flag);
  bytes::put_u64(out + 24, s.generation);
  bytes::put_u64(out + 56, bytes::checksum(out, 56));
}

// The header's own check (format 2): CRC-32C of the bytes before it and of the
// declaration.
std::uint32_t header_crc(const std::uint8_t* h) {
  std::uint32_t len = std::min<std::uint32_t>(bytes::get_u32(&h[28]), kHeaderSize_ - kDeclAt);
  return crc32c_extend(crc32c(h, kHeaderCrcAt), h + kDeclAt, len);
}

bool decode_state(const std::uint8_t* in, DataFile::State& s, std::uint64_t& seq) {
  if (bytes::get_u64(in + 56) != bytes::checksum(in, 56)) return false;
  seq = bytes::get_u64(in);
  s.slot_count = bytes::get_u32(in + 8);
  s.free_head = bytes::get_u32(in + 12);
  s.live_count = bytes::get_u32(in + 16);
  s.open_flag = bytes::get_u32(in + 20);
  s.generation = bytes::get_u64(in + 24);
  return true;
}

// The fixed part of a header (magic, version, sizes, the declaration and its
// checksums) for slots of slot_size bytes; h is kHeaderSize bytes, the states apart.
void encode_header(std::uint8_t* h, std::uint32_t slot_size, const std::vector<std::uint8_t>& decl) {
  std::memset(h, 0, kStateA);
  std::memset(h + kDeclAt, 0, kHeaderSize_ - kDeclAt);
  std::memcpy(h, kMagic, 16);
  bytes::put_u32(&h[16], kVersion);
  bytes::put_u32(&h[20], DataFile::kHeaderSize);
  bytes::put_u32(&h[24], slot_size);
  bytes::put_u32(&h[28], static_cast<std::uint32_t>(decl.size()));
  std::memcpy(&h[kDeclAt], decl.data(), decl.size());
  bytes::put_u64(&h[32], bytes::checksum(&h[kDeclAt], decl.size(), slot_size));
  bytes::put_u32(&h[kHeaderCrcAt], header_crc(h));
}

// A generation no earlier key file of this name can carry.
std::uint64_t fresh_generation() {
  return (std::uint64_t(::time(nullptr)) << 20) ^ (std::uint64_t(::getpid()) << 2) ^ 1;
}

}  // namespace

constexpr std::uint32_t kBlock = DataFile::kReadBlock;
constexpr std::size_t kCacheBlocks = 16384;  // 128 MiB at most

DataFile::DataFile(const FileDecl& decl)
    : decl_(decl), slot_size_(slot_size_of(decl)), slot_buf_(slot_size_), write_buf_(slot_size_), cache_(file_, kBlock) {
  cache_.set_capacity(kCacheBlocks);
}

void DataFile::write_file(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  file_.write_at(offset, data, n);
  cache_.write_through(offset, data, n);
}

void DataFile::truncate_file(std::uint64_t size) {
  cache_.clear();
  file_.truncate(size);
}

int DataFile::open(const std::string& path) {
  close();
  cache_.clear();
  std::size_t blocks = env().sizes().data_cache_blocks;
  cache_.set_capacity(blocks ? blocks : kCacheBlocks);
  read_only_ = false;
  dirty_this_session_ = false;
  const bool reader = read_only_session();
  int err = reader ? EACCES : file_.open(path, O_RDWR);
  if (err == EACCES || err == EROFS || err == EPERM) {
    int rerr = file_.open(path, O_RDONLY);
    if (rerr == 0) read_only_ = true;
    else if (reader) err = rerr;
  }
  if (!file_.is_open()) return err == ENOENT ? missing_code(path) : code_for_errno(err);
  file_.set_name(base_name(path));
  // A writer excludes other writers; a reader shares the files with one.
  if (!reader && !file_.try_lock()) {
    close();
    return kAccessDenied;
  }
  // Every read and write from here goes through the directory's log. A file this
  // session cannot write is read as the log shows it.
  Wal* wal = nullptr;
  if (!read_only_) {
    int werr = 0;
    wal = wal_for_writing(werr);
    if (!wal) {
      close();
      return werr == EWOULDBLOCK ? kAccessDenied : code_for_errno(werr);
    }
  } else {
    wal = wal_for_reading();
  }
  if (wal) file_.log_through(wal);
  std::uint64_t size = file_.size();
  std::vector<std::uint8_t> h(kHeaderSize);
  if (size < kHeaderSize || file_.read_at(0, h.data(), kHeaderSize) != kHeaderSize ||
      std::memcmp(h.data(), kMagic, 16) != 0 ||
      (bytes::get_u32(&h[16]) != kVersion && bytes::get_u32(&h[16]) != kVersion1) ||
      bytes::get_u32(&h[20]) != kHeaderSize) {
    close();
    return kInvalidDataFile;
  }
  std::uint32_t decl_len = bytes::get_u32(&h[28]);
  if (decl_len > kHeaderSize - kDeclAt ||
      bytes::get_u64(&h[32]) != bytes::checksum(&h[kDeclAt], decl_len, bytes::get_u32(&h[24]))) {
    close();
    return kInvalidDataFile;
  }
  set_version(bytes::get_u32(&h[16]));
  if (version_ >= 2 && bytes::get_u32(&h[kHeaderCrcAt]) != header_crc(h.data())) {
    close();
    return kInvalidDataFile;
  }
  std::vector<std::uint8_t> want = serialize_declaration(decl_);
  if (bytes::get_u32(&h[24]) != slot_size_ || decl_len != want.size() ||
      std::memcmp(&h[kDeclAt], want.data(), decl_len) != 0) {
    std::string name = file_.name();
    close();
    fatal_error(name, kInvalidDeclaration, 0);
  }
  if (!take_state(h.data())) {
    close();
    return kInvalidDataFile;
  }
  // Bytes of the header outside its fields hold zeros (no reader looks at them; the
  // check command reports any that do not).
  auto zeros = [&](std::size_t from, std::size_t to) {
    return std::all_of(h.begin() + std::ptrdiff_t(from), h.begin() + std::ptrdiff_t(to),
                       [](std::uint8_t b) { return b == 0; });
  };
  header_padding_zero_ = zeros(kHeaderCrcAt + 4, kStateA) && zeros(kStateB + kStateSize, kDeclAt) &&
                         zeros(kDeclAt + decl_len, kHeaderSize);
  // Nothing else waits in the log for a commit (the upgrade below commits alone).
  const bool log_clean = wal && !read_only_ && !transaction_active() && !wal->has_changes();
  std::uint64_t slots_on_disk = (size - kHeaderSize) / slot_size_;
  if (state_.open_flag == 0) {
    if (slots_on_disk < state_.slot_count || state_.free_head > state_.slot_count ||
        state_.live_count > state_.slot_count) {
      close();
      return kInvalidDataFile;
    }
  } else {
    if (slots_on_disk > 0x7fffffffu) {
      close();
      return kInvalidDataFile;
    }
    // Left open by a writer that stopped: the slots are the truth.
    if (!recover_scan()) {
      close();
      return kInvalidDataFile;
    }
  }
  // A file of the first format gets its checks at the first open for writing, in one
  // commit of the log of its own (never inside a step, or with other changes pending).
  if (version_ == kVersion1 && log_clean) {
    upgrade(h.data());
    wal->commit();
  }
  return read_only_ ? kFileOpenedReadOnly : 0;
}

void DataFile::set_version(std::uint32_t version) {
  version_ = version;
  slot_size_ = decl_.record_width + (version >= 2 ? 1u + kSlotCheck : 1u);
  slot_buf_.assign(slot_size_, 0);
  write_buf_.assign(slot_size_, 0);
}

void DataFile::upgrade(std::uint8_t* header) {
  const std::uint32_t old_size = slot_size_;
  set_version(kVersion);
  const std::uint32_t new_size = slot_size_;
  const std::uint32_t count = state_.slot_count;
  // Every slot moves up (a slot of the new format is longer): from the last one down,
  // a piece at a time, each piece read whole before its new place is written. The new
  // places of slots n.. start at or after the old places of slots n.., so nothing is
  // overwritten before it was read. Only the log sees these writes until its commit:
  // a power cut before it leaves the file as it was.
  const std::uint32_t chunk = static_cast<std::uint32_t>(std::max<std::size_t>(1, kAppendBuffer / new_size));
  std::vector<std::uint8_t> in(std::size_t(chunk) * old_size), out(std::size_t(chunk) * new_size);
  for (std::uint32_t hi = count; hi >= 1;) {
    std::uint32_t lo = hi >= chunk ? hi - chunk + 1 : 1;
    std::uint32_t n = hi - lo + 1;
    std::size_t want = std::size_t(n) * old_size;
    if (file_.read_at(kHeaderSize + std::uint64_t(lo - 1) * old_size, in.data(), want) != want)
      fatal_error(file_.name(), kInvalidDataFile, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint8_t* slot = &out[std::size_t(i) * new_size];
      std::memcpy(slot, &in[std::size_t(i) * old_size], old_size);
      seal_slot(lo + i, slot);
    }
    file_.write_at(slot_offset(lo), out.data(), std::size_t(n) * new_size);
    hi = lo - 1;
  }
  cache_.clear();
  std::uint64_t end = kHeaderSize + std::uint64_t(count) * new_size;
  if (file_.size() > end) file_.truncate(end);
  encode_header(header, new_size, serialize_declaration(decl_));
  file_.write_at(0, header, kStateA);
  file_.write_at(kDeclAt, header + kDeclAt, kHeaderSize - kDeclAt);
  write_state();
}

bool DataFile::recover_scan() {
  std::uint64_t size = file_.size();
  if (size < kHeaderSize) return false;
  std::uint64_t slots = (size - kHeaderSize) / slot_size_;
  // A file left open: every whole slot on disk counts, but a run of slots at the end
  // that fail their check (zeros or a torn write a power cut left past the last
  // commit) were never written. Otherwise the committed count stands, and slots past
  // it were never written either.
  const bool left_open = state_.open_flag != 0;
  if (!left_open) slots = std::min<std::uint64_t>(slots, state_.slot_count);
  if (slots > 0x7ffffffeu) return false;
  std::uint32_t count = static_cast<std::uint32_t>(slots);
  std::uint32_t live = 0, prev_deleted = 0, last_valid = 0;
  const std::uint32_t chunk = static_cast<std::uint32_t>(std::max<std::size_t>(1, kAppendBuffer / slot_size_));
  std::vector<std::uint8_t> buf(std::size_t(chunk) * slot_size_);
  // One pass: count the live slots and chain the deleted ones from the highest number
  // down (each links to the deleted slot below it), rewriting a piece of the file
  // only where a link differs. A damaged slot is neither (reading it gives 81).
  for (std::uint32_t first = 1; first <= count; first += chunk) {
    std::uint32_t n = std::min(chunk, count - first + 1);
    std::size_t want = std::size_t(n) * slot_size_;
    if (file_.read_at(slot_offset(first), buf.data(), want) != want) return false;
    bool changed = false;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint8_t* slot = &buf[std::size_t(i) * slot_size_];
      if (!slot_checks(first + i, slot)) continue;
      last_valid = first + i;
      if (slot[0] == kLive) {
        ++live;
      } else if (bytes::get_u32(slot + 1) != prev_deleted) {
        bytes::put_u32(slot + 1, prev_deleted);
        seal_slot(first + i, slot);
        changed = true;
      }
      if (slot[0] == kDeleted) prev_deleted = first + i;
    }
    if (changed && !read_only_) write_file(slot_offset(first), buf.data(), want);
  }
  if (left_open) count = last_valid;
  if (!read_only_ && size != kHeaderSize + std::uint64_t(count) * slot_size_)
    truncate_file(kHeaderSize + std::uint64_t(count) * slot_size_);
  state_.slot_count = count;
  state_.live_count = live;
  state_.free_head = prev_deleted;
  return true;
}

int DataFile::create(const std::string& path) {
  std::string tmp = path + ".new";
  OsFile f;
  int err = f.open(tmp, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (err != 0) return err == ENOENT ? kPathNotFound : code_for_errno(err);
  f.set_name(base_name(path));
  std::vector<std::uint8_t> h(kHeaderSize, 0);
  encode_header(h.data(), slot_size_of(decl_), serialize_declaration(decl_));
  State s;
  s.generation = fresh_generation();
  encode_state(s, 1, &h[kStateA]);
  encode_state(s, 0, &h[kStateB]);
  f.write_at(0, h.data(), h.size());
  f.sync();
  f.close();
  // Nothing in the directory's log may still stand for the file being replaced.
  int werr = 0;
  if (Wal* wal = wal_for_writing(werr)) wal->checkpoint(true);
  if ((err = env().rename(tmp, path)) != 0) {
    env().remove(tmp);
    return code_for_errno(err);
  }
  sync_directory(directory_of(path));
  return 0;
}

int DataFile::rewrite_header(const std::string& path) {
  close();
  OsFile f;
  int err = f.open(path, O_RDWR);
  if (err != 0) return err == ENOENT ? missing_code(path) : code_for_errno(err);
  f.set_name(base_name(path));
  if (!f.try_lock()) return kAccessDenied;
  int werr = 0;
  Wal* wal = wal_for_writing(werr);
  if (!wal) return werr == EWOULDBLOCK ? kAccessDenied : code_for_errno(werr);
  f.log_through(wal);
  std::uint64_t size = f.size();
  if (size < kHeaderSize || (size - kHeaderSize) / slot_size_ > 0x7ffffffeu) return kInvalidDataFile;
  // Slots of the first format (without checks) would be read at the wrong places: a
  // file whose length fits only them is left alone.
  const std::uint64_t body = size - kHeaderSize, old_slot = decl_.record_width + 1u;
  if (body % slot_size_ != 0 && body % old_slot == 0) return kInvalidDataFile;
  std::vector<std::uint8_t> h(kHeaderSize, 0);
  encode_header(h.data(), slot_size_, serialize_declaration(decl_));
  State s;
  s.generation = fresh_generation();
  s.open_flag = 1;
  s.slot_count = static_cast<std::uint32_t>((size - kHeaderSize) / slot_size_);
  encode_state(s, 1, &h[kStateA]);
  encode_state(s, 0, &h[kStateB]);
  f.write_at(0, h.data(), kHeaderSize);
  wal->commit();
  return 0;
}

void DataFile::close() {
  cache_.clear();
  file_.close();
  if (version_ != kVersion) set_version(kVersion);
  in_txn_ = false;
  clear_held();
  append_buf_.clear();
  dirty_this_session_ = false;
}

void DataFile::check_writable() {
  if (read_only_) fatal_error(file_.name(), kAccessDenied, EBADF);
}

void DataFile::write_state() {
  std::uint8_t out[kStateSize];
  ++seq_;
  encode_state(state_, seq_, out);
  write_file((seq_ & 1) ? kStateA : kStateB, out, kStateSize);
  saved_ = state_;
  saved_known_ = true;
}

void DataFile::mark_dirty() {
  if (dirty_this_session_) return;
  check_writable();
  // A new generation, committed with the first change of the session together with
  // the key files' headers: a key file copied back from before it no longer passes.
  state_.generation += 1;
  dirty_this_session_ = true;
}

void DataFile::mark_clean() {
  if (state_.open_flag != 0 && !read_only_) {
    // Left by an earlier version of the program that did not close it: its counts and
    // keys have been rebuilt, and the log now keeps them in step.
    state_.open_flag = 0;
    write_state();
  }
  dirty_this_session_ = false;
}

void DataFile::save_state() {
  // A state the file already holds is not written again (a PUT changes no count):
  // the operation's commit then carries one page fewer.
  if (saved_known_ && state_.slot_count == saved_.slot_count && state_.free_head == saved_.free_head &&
      state_.live_count == saved_.live_count && state_.open_flag == saved_.open_flag &&
      state_.generation == saved_.generation)
    return;
  write_state();
}

bool DataFile::reload() {
  cache_.clear();
  clear_held();
  append_buf_.clear();
  in_txn_ = false;
  std::vector<std::uint8_t> h(kHeaderSize);
  return file_.read_at(0, h.data(), kHeaderSize) == kHeaderSize && take_state(h.data());
}

bool DataFile::take_state(const std::uint8_t* header) {
  State a, b;
  std::uint64_t sa = 0, sb = 0;
  bool va = decode_state(header + kStateA, a, sa);
  bool vb = decode_state(header + kStateB, b, sb);
  both_states_valid_ = va && vb;
  if (!va && !vb) return false;
  if (va && (!vb || sa >= sb)) {
    state_ = a;
    seq_ = sa;
  } else {
    state_ = b;
    seq_ = sb;
  }
  saved_ = state_;
  saved_known_ = true;
  return true;
}

void DataFile::read_slot(std::uint32_t n, std::uint8_t* slot) {
  if (in_txn_) {
    if (!held_.empty()) {
      auto it = held_.find(n);
      if (it != held_.end()) {
        std::memcpy(slot, &held_pool_[it->second], slot_size_);
        return;
      }
    }
    if (n >= append_first_ && n < append_first_ + append_buf_.size() / slot_size_) {
      std::memcpy(slot, &append_buf_[std::size_t(n - append_first_) * slot_size_], slot_size_);
      return;
    }
  }
  std::uint64_t at = slot_offset(n);
  if (at + slot_size_ > kHeaderSize + std::uint64_t(state_.slot_count) * slot_size_ && !in_txn_)
    fatal_error(file_.name(), kInvalidDataFile, 0);
  read_cached(at, slot, slot_size_);
}

void DataFile::read_cached(std::uint64_t at, std::uint8_t* out, std::size_t n) {
  cache_.trim();
  std::size_t done = 0;
  while (done < n) {
    std::uint64_t off = at + done;
    std::uint32_t block = static_cast<std::uint32_t>(off / kBlock);
    std::size_t in_block = static_cast<std::size_t>(off % kBlock);
    std::size_t take = std::min<std::size_t>(n - done, kBlock - in_block);
    std::memcpy(out + done, cache_.get(block) + in_block, take);
    done += take;
  }
}

std::vector<std::uint32_t> DataFile::held_sorted() const {
  std::vector<std::uint32_t> v;
  v.reserve(held_.size());
  for (auto& [n, at] : held_) v.push_back(n);
  std::sort(v.begin(), v.end());
  return v;
}

void DataFile::read_slots(std::uint32_t n, std::uint32_t count, std::uint8_t* out) {
  if (in_txn_) {
    for (std::uint32_t i = 0; i < count; ++i) read_slot(n + i, out + std::size_t(i) * slot_size_);
  } else {
    std::size_t want = std::size_t(count) * slot_size_;
    if (file_.read_at(slot_offset(n), out, want) != want) fatal_error(file_.name(), kInvalidDataFile, 0);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* slot = out + std::size_t(i) * slot_size_;
    if (!slot_checks(n + i, slot)) slot[0] = kDamaged;
  }
}

// Format 2: the slot's last 4 bytes are the CRC-32C of its record number (4 bytes,
// little-endian) and of the bytes before them, so that a slot written to the wrong
// place fails too.
static std::uint32_t slot_crc(std::uint32_t n, const std::uint8_t* slot, std::uint32_t covered) {
  std::uint8_t number[4];
  bytes::put_u32(number, n);
  return crc32c_extend(crc32c(number, 4), slot, covered);
}

bool DataFile::slot_checks(std::uint32_t n, const std::uint8_t* slot) const {
  if (slot[0] != kLive && slot[0] != kDeleted) return false;
  if (version_ < 2) return true;
  const std::uint32_t covered = slot_size_ - kSlotCheck;
  return bytes::get_u32(slot + covered) == slot_crc(n, slot, covered);
}

void DataFile::seal_slot(std::uint32_t n, std::uint8_t* slot) const {
  if (version_ >= 2) seal(n, slot, slot_size_);
}

void DataFile::seal(std::uint32_t n, std::uint8_t* slot, std::uint32_t slot_size) {
  const std::uint32_t covered = slot_size - kSlotCheck;
  bytes::put_u32(slot + covered, slot_crc(n, slot, covered));
}

bool DataFile::slot_valid(std::uint32_t n) {
  if (n == 0 || n > state_.slot_count) return false;
  read_slot(n, slot_buf_.data());
  return slot_checks(n, slot_buf_.data());
}

int DataFile::read_record(std::uint32_t n, std::uint8_t* record) {
  if (n == 0 || n > state_.slot_count) return kRecordNotFound;
  std::uint8_t* slot = slot_buf_.data();
  read_slot(n, slot);
  if (!slot_checks(n, slot)) return kDamagedRecord;
  if (slot[0] == kDeleted) return kRecordNotFound;
  std::memcpy(record, slot + 1, decl_.record_width);
  return 0;
}

void DataFile::write_slot(std::uint32_t n, const std::uint8_t* slot) {
  check_writable();
  mark_dirty();
  if (in_txn_) {
    if (n <= txn_start_.slot_count) {
      auto [it, fresh] = held_.emplace(n, held_pool_.size());
      if (fresh) held_pool_.resize(held_pool_.size() + slot_size_);
      std::memcpy(&held_pool_[it->second], slot, slot_size_);
      return;
    }
    std::uint32_t buffered = static_cast<std::uint32_t>(append_buf_.size() / slot_size_);
    if (n >= append_first_ && n < append_first_ + buffered) {
      std::memcpy(&append_buf_[std::size_t(n - append_first_) * slot_size_], slot, slot_size_);
      return;
    }
    if (n == append_first_ + buffered) {
      append_buf_.insert(append_buf_.end(), slot, slot + slot_size_);
      if (append_buf_.size() >= kAppendBuffer) flush_appends();
      return;
    }
  }
  write_file(slot_offset(n), slot, slot_size_);
}

void DataFile::flush_appends() {
  if (append_buf_.empty()) return;
  file_.write_at(slot_offset(append_first_), append_buf_.data(), append_buf_.size());
  cache_.write_allocate(slot_offset(append_first_), append_buf_.data(), append_buf_.size());
  append_first_ += static_cast<std::uint32_t>(append_buf_.size() / slot_size_);
  append_buf_.clear();
}

std::uint32_t DataFile::allocate() {
  std::uint32_t n;
  if (state_.free_head != 0 && decl_.reclaim_attribute) {
    n = state_.free_head;
    std::vector<std::uint8_t>& slot = slot_buf_;
    read_slot(n, slot.data());
    if (!slot_checks(n, slot.data())) {
      // (ADD looks first and answers 81; a bulk load has no code to give back.)
      report_damaged_record(file_.name(), static_cast<std::int32_t>(n));
      fatal_error(file_.name(), kDamagedRecord, 0);
    }
    std::uint32_t next = bytes::get_u32(&slot[1]);
    if (slot[0] != kDeleted || next > state_.slot_count) fatal_error(file_.name(), kInvalidDataFile, 0);
    state_.free_head = next;
  } else {
    if (state_.slot_count >= 0x7ffffffeu) fatal_error(file_.name(), 39, 0);
    n = ++state_.slot_count;
  }
  ++state_.live_count;
  return n;
}

void DataFile::write(std::uint32_t n, const std::uint8_t* record) {
  std::vector<std::uint8_t>& slot = write_buf_;
  slot[0] = kLive;
  std::memcpy(slot.data() + 1, record, decl_.record_width);
  seal_slot(n, slot.data());
  write_slot(n, slot.data());
}

void DataFile::remove(std::uint32_t n) {
  std::vector<std::uint8_t>& slot = write_buf_;
  std::fill(slot.begin(), slot.end(), 0);
  slot[0] = kDeleted;
  bytes::put_u32(&slot[1], state_.free_head);
  seal_slot(n, slot.data());
  write_slot(n, slot.data());
  state_.free_head = n;
  if (state_.live_count > 0) --state_.live_count;
}

void DataFile::empty() {
  check_writable();
  mark_dirty();
  truncate_file(kHeaderSize);
  state_.slot_count = 0;
  state_.free_head = 0;
  state_.live_count = 0;
  write_state();
}

void DataFile::begin_transaction() {
  in_txn_ = true;
  txn_start_ = state_;
  append_first_ = state_.slot_count + 1;
  append_buf_.clear();
  clear_held();
}

void DataFile::before_images(const std::function<void(std::uint32_t, const std::uint8_t*)>& f) {
  std::vector<std::uint8_t> old(slot_size_);
  for (std::uint32_t n : held_sorted()) {
    read_cached(slot_offset(n), old.data(), slot_size_);
    f(n, old.data());
  }
}

void DataFile::commit_transaction() {
  flush_appends();
  // Write the held slots in runs: neighbouring slots (and the bytes between them, as
  // they are) go out in one write.
  std::vector<std::uint32_t> order = held_sorted();
  std::vector<std::uint8_t> run;
  std::uint64_t run_at = 0;
  auto flush_run = [&] {
    if (!run.empty()) write_file(run_at, run.data(), run.size());
    run.clear();
  };
  for (std::uint32_t n : order) {
    std::uint64_t at = slot_offset(n);
    if (!run.empty()) {
      std::uint64_t end = run_at + run.size();
      if (at >= end && at - end <= 4096 && run.size() < (1u << 20)) {
        std::size_t gap = static_cast<std::size_t>(at - end);
        run.resize(run.size() + gap);
        if (gap) read_cached(end, run.data() + run.size() - gap, gap);
      } else {
        flush_run();
      }
    }
    if (run.empty()) run_at = at;
    const std::uint8_t* img = &held_pool_[held_.at(n)];
    run.insert(run.end(), img, img + slot_size_);
  }
  flush_run();
  clear_held();
  in_txn_ = false;
  write_state();
  file_.sync();
}

void DataFile::abandon_transaction() {
  clear_held();
  append_buf_.clear();
  in_txn_ = false;
  state_.slot_count = txn_start_.slot_count;
  state_.free_head = txn_start_.free_head;
  state_.live_count = txn_start_.live_count;
  std::uint64_t keep = kHeaderSize + std::uint64_t(state_.slot_count) * slot_size_;
  if (file_.size() > keep) truncate_file(keep);
  write_state();
}

}  // namespace talloway
