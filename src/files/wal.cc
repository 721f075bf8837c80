// The write-ahead log of a data directory (see wal.h): the pages of the open step in
// memory (or spilled to the log), the index of committed pages, commit, abandon,
// checkpoint, and the scan that reads a log back at start-up.
#include "files/wal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "files/indexed_file.h"
#include "files/os_file.h"
#include "files/transaction_internal.h"

namespace talloway {
namespace {

constexpr char kMagic[16] = {'T', 'A', 'L', 'L', 'O', 'W', 'A', 'Y', '-', 'W', 'A', 'L', '\r', '\n', 0x1a, 0};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kHeaderSize = 32;
constexpr std::uint32_t kRecHeader = 32;
constexpr std::uint32_t kFrameRec = 1, kCommitRec = 2, kNameRec = 3, kTruncRec = 4;
constexpr std::size_t kSpillPages = 16384;          // 64 MiB of changed pages in memory at most
constexpr std::uint64_t kCheckpointBytes = 32u << 20;  // a log this long is checkpointed
// The log is made longer ahead of its commits, with zeros, this much at a time, and
// keeps its length when it is emptied: a commit then writes over bytes the file
// already has, and its sync carries no change of the file's size (on ext4 half the
// cost of a small commit's sync).
constexpr std::uint64_t kGrowBytes = 4u << 20;
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

std::uint32_t padded(std::uint32_t n) { return (n + 7u) & ~7u; }
std::uint64_t record_size(std::uint32_t len) { return kRecHeader + padded(len) + 8; }

// Appends one record to out.
void put_record(std::vector<std::uint8_t>& out, std::uint32_t salt, std::uint32_t type, std::uint64_t seq,
                std::uint32_t a, std::uint32_t b, const std::uint8_t* payload, std::uint32_t len) {
  std::size_t at = out.size();
  out.resize(at + record_size(len), 0);
  std::uint8_t* r = &out[at];
  bytes::put_u32(r, type);
  bytes::put_u32(r + 4, salt);
  bytes::put_u64(r + 8, seq);
  bytes::put_u32(r + 16, a);
  bytes::put_u32(r + 20, b);
  bytes::put_u32(r + 24, len);
  if (len) std::memcpy(r + kRecHeader, payload, len);
  std::size_t body = kRecHeader + padded(len);
  bytes::put_u64(r + body, bytes::checksum(r, body, salt));
}

struct FileState {
  std::string name;
  EnvFile* base = nullptr;
  bool base_known = false;
  std::uint64_t base_size = 0;      // the file's own size when first seen
  bool has_size = false;            // a commit gave its size
  std::uint64_t size = 0;
  std::uint64_t floor = kNone;      // committed truncations: bytes of the file past it are stale
  std::unordered_map<std::uint32_t, std::uint64_t> committed;  // page -> payload offset in the log
  bool declared = false;            // its name record is in the log

  // The open step.
  bool touched = false;
  std::uint64_t txn_size = 0;
  std::uint64_t txn_floor = kNone;
  bool txn_declared = false;
  bool txn_spilled = false;
  std::unordered_map<std::uint32_t, std::unique_ptr<std::uint8_t[]>> dirty;
  std::unordered_map<std::uint32_t, std::uint64_t> pending;  // spilled pages of the step

  void clear_step() {
    touched = false;
    txn_floor = kNone;
    txn_declared = false;
    txn_spilled = false;
    dirty.clear();
    pending.clear();
  }
};

std::unique_ptr<Wal>& the_wal() {
  static auto* w = new std::unique_ptr<Wal>();
  return *w;
}
std::string& wal_dir() {
  static auto* d = new std::string();
  return *d;
}

}  // namespace

struct Wal::Impl {
  std::string dir, path;
  bool read_only = false;
  std::unique_ptr<EnvFile> log;        // nullptr: a reader with no log present
  std::unique_ptr<EnvFile> dir_lock;   // a reader's shared lock of the directory
  std::uint32_t salt = 0;
  std::uint64_t seq = 1;    // the number of the next step
  std::uint64_t end = kHeaderSize;      // end of the last commit
  std::uint64_t write_end = kHeaderSize;  // end of what the open step spilled
  std::uint64_t log_size = 0;             // the log file's length (zeros or old records past write_end)
  std::uint32_t step_frames = 0;          // frames the open step spilled
  std::uint64_t scanned_commits = 0;      // commit records the scan read
  std::vector<FileState> files;
  std::size_t dirty_pages = 0;
  std::vector<std::uint8_t> buf;
  // Page buffers given back, for the next changed pages (a long step reuses the same
  // few megabytes instead of allocating and freeing a page at a time).
  std::vector<std::unique_ptr<std::uint8_t[]>> spare;

  std::unique_ptr<std::uint8_t[]> new_page() {
    if (spare.empty()) return std::make_unique<std::uint8_t[]>(kWalPage);
    auto p = std::move(spare.back());
    spare.pop_back();
    return p;
  }
  void give_back(std::unique_ptr<std::uint8_t[]> p) {
    if (spare.size() < 4096) spare.push_back(std::move(p));
  }
  void give_back_all(FileState& f) {
    for (auto& [page, d] : f.dirty) give_back(std::move(d));
    f.dirty.clear();
  }

  FileState& file(int id) { return files[static_cast<std::size_t>(id)]; }

  int id_of(const std::string& name) {
    for (std::size_t i = 0; i < files.size(); ++i)
      if (files[i].name == name) return static_cast<int>(i);
    files.emplace_back();
    files.back().name = name;
    return static_cast<int>(files.size() - 1);
  }

  [[noreturn]] void fail(int err) { fatal_error(kWalName, err == ENOSPC || err == EDQUOT ? 39 : 29, err); }

  void know_base(FileState& f) {
    if (f.base_known) return;
    std::uint64_t s = 0;
    if (f.base) {
      if (int err = f.base->size(s)) fatal_error(f.name, 30, err);
    } else {
      EnvFileInfo info;
      if (env().stat(dir + "/" + f.name, info) == 0) s = info.size;
    }
    f.base_size = s;
    f.base_known = true;
  }
  std::uint64_t committed_size(FileState& f) {
    know_base(f);
    return f.has_size ? f.size : f.base_size;
  }
  std::uint64_t view_size(FileState& f) { return f.touched ? f.txn_size : committed_size(f); }
  std::uint64_t base_limit(FileState& f) {
    know_base(f);
    return std::min(f.base_size, f.floor);
  }

  // A read that fails is fatal, or with failed its errno goes there instead (the first
  // one; the bytes then are not to be used).
  void read_log(std::uint64_t at, std::uint8_t* out, std::size_t n, int* failed = nullptr) {
    std::size_t got = 0;
    if (int err = log->read_at(at, out, n, got)) {
      if (!failed) fatal_error(kWalName, 30, err);
      if (*failed == 0) *failed = err;
    }
    if (got < n) std::memset(out + got, 0, n - got);
  }

  // Bytes [offset, offset + n) of the file itself, zeros past what is valid of it.
  void read_base(FileState& f, std::uint64_t offset, std::uint8_t* out, std::size_t n, int* failed = nullptr) {
    std::uint64_t limit = base_limit(f);
    std::size_t valid = offset >= limit ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, limit - offset));
    std::size_t got = 0;
    if (valid > 0) {
      int err = f.base ? f.base->read_at(offset, out, valid, got) : EBADF;
      if (err != 0) {
        if (!failed) fatal_error(f.name, 30, err);
        if (*failed == 0) *failed = err;
      }
    }
    if (got < n) std::memset(out + got, 0, n - got);
  }

  // The file's bytes as the log shows them; failed as for read_log.
  std::size_t read(int id, std::uint64_t offset, std::uint8_t* out, std::size_t n, int* failed = nullptr) {
    FileState& f = file(id);
    std::uint64_t size = view_size(f);
    if (offset >= size) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - offset));
    std::size_t done = 0;
    // A run of bytes that come from the file itself, read in one go.
    std::uint64_t run_at = 0;
    std::size_t run_len = 0;
    auto flush_run = [&] {
      if (run_len) read_base(f, run_at, out + (run_at - offset), run_len, failed);
      run_len = 0;
    };
    while (done < n) {
      std::uint64_t pos = offset + done;
      std::uint32_t p = static_cast<std::uint32_t>(pos / kWalPage);
      std::size_t in = static_cast<std::size_t>(pos % kWalPage);
      std::size_t take = std::min<std::size_t>(n - done, kWalPage - in);
      std::uint8_t* dst = out + done;
      bool from_base = false;
      if (auto d = f.dirty.find(p); d != f.dirty.end()) {
        std::memcpy(dst, d->second.get() + in, take);
      } else if (auto s = f.pending.find(p); s != f.pending.end()) {
        read_log(s->second + in, dst, take, failed);
      } else if (std::uint64_t(p) * kWalPage >= f.txn_floor) {
        std::memset(dst, 0, take);
      } else if (auto c = f.committed.find(p); c != f.committed.end()) {
        read_log(c->second + in, dst, take, failed);
      } else {
        from_base = true;
      }
      if (from_base) {
        if (run_len == 0) run_at = pos;
        run_len += take;
      } else {
        flush_run();
      }
      done += take;
    }
    flush_run();
    return n;
  }

  void touch(FileState& f) {
    if (f.touched) return;
    f.txn_size = committed_size(f);
    f.touched = true;
  }

  std::uint8_t* dirty_page(int id, std::uint32_t p, bool whole) {
    FileState& f = file(id);
    auto it = f.dirty.find(p);
    if (it != f.dirty.end()) return it->second.get();
    auto page = new_page();
    if (whole) {
      std::memset(page.get(), 0, kWalPage);
    } else {
      std::size_t got = read(id, std::uint64_t(p) * kWalPage, page.get(), kWalPage);
      if (got < kWalPage) std::memset(page.get() + got, 0, kWalPage - got);
    }
    std::uint8_t* d = page.get();
    f.dirty.emplace(p, std::move(page));
    ++dirty_pages;
    return d;
  }

  void write(int id, std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
    if (read_only) fatal_error(file(id).name, kAccessDenied, EBADF);
    FileState& f = file(id);
    touch(f);
    std::size_t done = 0;
    while (done < n) {
      std::uint64_t pos = offset + done;
      std::uint32_t p = static_cast<std::uint32_t>(pos / kWalPage);
      std::size_t in = static_cast<std::size_t>(pos % kWalPage);
      std::size_t take = std::min<std::size_t>(n - done, kWalPage - in);
      std::uint8_t* d = dirty_page(id, p, in == 0 && take == kWalPage);
      std::memcpy(d + in, data + done, take);
      done += take;
    }
    f.txn_size = std::max(f.txn_size, offset + n);
    std::size_t limit = env().sizes().step_pages;
    if (dirty_pages > (limit ? limit : kSpillPages)) spill();
  }

  void truncate(int id, std::uint64_t size) {
    if (read_only) fatal_error(file(id).name, kAccessDenied, EBADF);
    FileState& f = file(id);
    touch(f);
    if (size < f.txn_size) {
      std::uint32_t first_gone = static_cast<std::uint32_t>((size + kWalPage - 1) / kWalPage);
      for (auto it = f.dirty.begin(); it != f.dirty.end();) {
        if (it->first >= first_gone) {
          give_back(std::move(it->second));
          it = f.dirty.erase(it);
          --dirty_pages;
        } else {
          ++it;
        }
      }
      bool had_pending = false;
      for (auto it = f.pending.begin(); it != f.pending.end();) {
        if (it->first >= first_gone) {
          it = f.pending.erase(it);
          had_pending = true;
        } else {
          ++it;
        }
      }
      if (size % kWalPage != 0) {
        // The page the new end falls in: bytes past the end read as zeros again.
        std::uint32_t p = static_cast<std::uint32_t>(size / kWalPage);
        std::uint8_t* d = dirty_page(id, p, false);
        std::size_t in = static_cast<std::size_t>(size % kWalPage);
        std::memset(d + in, 0, kWalPage - in);
      }
      if (had_pending || f.txn_spilled) {
        // Spilled pages of this step past the new end must not come back at a replay.
        std::vector<std::uint8_t> rec;
        std::uint8_t payload[8];
        bytes::put_u64(payload, size);
        put_record(rec, salt, kTruncRec, seq, static_cast<std::uint32_t>(id), 0, payload, 8);
        append_spill(rec);
      }
      f.txn_floor = std::min(f.txn_floor, std::uint64_t(first_gone) * kWalPage);
    }
    f.txn_size = size;
  }

  // The log file, made when the first page must go into it.
  void ensure_log() {
    if (log) return;
    if (int err = env().open(path, O_RDWR | O_CREAT, 0644, log)) fail(err);
    if (int err = log->lock(true, false)) {
      log.reset();
      fatal_error(kWalName, kAccessDenied, err);
    }
    std::uint64_t size = 0;
    log->size(size);
    if (size > 0)
      if (int err = log->truncate(0)) fail(err);
    write_header(fresh_salt(salt));
    sync_directory(dir);
    end = write_end = kHeaderSize;
    log_size = kHeaderSize;
  }

  // Zeros past the end of what is written, to the next multiple of kGrowBytes, once
  // the log has reached its length. Synced with the commit that follows; a failure
  // (a full disk) only leaves the log shorter.
  void grow_ahead() {
    log_size = std::max(log_size, write_end);
    if (write_end + kGrowBytes / 8 < log_size) return;
    std::uint64_t to = ((write_end + kGrowBytes / 8) / kGrowBytes + 1) * kGrowBytes;
    if (to <= log_size) return;
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(to - log_size), 0);
    std::size_t w = 0;
    int err = log->write_at(log_size, zeros.data(), zeros.size(), w);
    log_size += err ? w : zeros.size();
  }

  void append_spill(const std::vector<std::uint8_t>& rec) {
    ensure_log();
    std::size_t w = 0;
    if (int err = log->write_at(write_end, rec.data(), rec.size(), w)) fail(err);
    write_end += rec.size();
    log_size = std::max(log_size, write_end);
  }

  void name_record(std::vector<std::uint8_t>& out, int id) {
    FileState& f = file(id);
    if (f.declared || f.txn_declared) return;
    put_record(out, salt, kNameRec, seq, static_cast<std::uint32_t>(id), 0,
               reinterpret_cast<const std::uint8_t*>(f.name.data()), static_cast<std::uint32_t>(f.name.size()));
    f.txn_declared = true;
  }

  // Writes the frames of the changed pages of every file into out, to go into the log
  // at write_end, moving them into `into` (pending or committed). A long run of frames
  // goes into the log as it grows (kFramesAhead bytes at a time), so that out never
  // holds a second copy of all the step's pages; they count only once the commit
  // record after them is there, as spilled frames do.
  void frames(std::vector<std::uint8_t>& out, bool to_pending) {
    constexpr std::size_t kFramesAhead = 256u << 10;
    for (std::size_t i = 0; i < files.size(); ++i) {
      FileState& f = files[i];
      if (f.dirty.empty()) continue;
      name_record(out, static_cast<int>(i));
      std::vector<std::uint32_t> pages;
      pages.reserve(f.dirty.size());
      for (auto& [p, d] : f.dirty) pages.push_back(p);
      std::sort(pages.begin(), pages.end());
      for (std::uint32_t p : pages) {
        if (out.size() >= kFramesAhead) {
          append_spill(out);
          out.clear();
        }
        std::uint64_t payload_at = write_end + out.size() + kRecHeader;
        put_record(out, salt, kFrameRec, seq, static_cast<std::uint32_t>(i), p, f.dirty[p].get(), kWalPage);
        f.pending[p] = payload_at;
        ++step_frames;
      }
      give_back_all(f);
      if (to_pending) f.txn_spilled = true;
    }
    dirty_pages = 0;
  }

  void spill() {
    ensure_log();
    buf.clear();
    frames(buf, true);
    append_spill(buf);
    buf.clear();
  }

  static std::uint64_t checkpoint_limit() {
    std::uint64_t limit = env().sizes().checkpoint_bytes;
    return limit ? limit : kCheckpointBytes;
  }

  bool has_changes() const {
    for (const FileState& f : files)
      if (f.touched) return true;
    return false;
  }

  void commit() {
    if (!has_changes()) return;
    ensure_log();
    buf.clear();
    frames(buf, false);
    std::vector<std::uint8_t> list;
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      FileState& f = files[i];
      if (!f.touched) continue;
      std::uint8_t e[24];
      bytes::put_u32(e, static_cast<std::uint32_t>(i));
      bytes::put_u32(e + 4, 0);
      bytes::put_u64(e + 8, f.txn_size);
      bytes::put_u64(e + 16, f.txn_floor);
      list.insert(list.end(), e, e + 24);
      ++count;
    }
    put_record(buf, salt, kCommitRec, seq, step_frames, count, list.data(), static_cast<std::uint32_t>(list.size()));
    std::size_t w = 0;
    if (int err = log->write_at(write_end, buf.data(), buf.size(), w)) fail(err);
    write_end += buf.size();
    grow_ahead();
    if (int err = log->sync()) fatal_error(kWalName, 29, err);
    end = write_end;
    buf.clear();
    for (FileState& f : files) {
      if (!f.touched) continue;
      apply(f, f.txn_floor, f.txn_size);
      for (auto& [p, at] : f.pending) f.committed[p] = at;
      if (f.txn_declared) f.declared = true;
      f.clear_step();
    }
    ++seq;
    step_frames = 0;
  }

  void apply(FileState& f, std::uint64_t floor, std::uint64_t size) {
    if (floor != kNone) {
      for (auto it = f.committed.begin(); it != f.committed.end();)
        it = std::uint64_t(it->first) * kWalPage >= floor ? f.committed.erase(it) : std::next(it);
      f.floor = std::min(f.floor, floor);
    }
    f.size = size;
    f.has_size = true;
  }

  void abandon() {
    for (FileState& f : files) {
      give_back_all(f);
      f.clear_step();
    }
    dirty_pages = 0;
    step_frames = 0;
    if (log && write_end != end && log->truncate(end) == 0) log_size = end;  // best effort: nothing after end counts
    write_end = end;
    ++seq;
  }

  // Reads the log back: every committed step into the index. Returns 0, or the offset
  // of damage found before a later commit (a step that was committed cannot be read).
  std::uint64_t scan() {
    std::uint64_t r = scan_records();
    std::vector<std::uint8_t>().swap(ahead);  // the log changes from here on
    ahead_len = 0;
    return r;
  }
  std::uint64_t scan_records() {
    std::uint64_t size = 0;
    if (int err = log->size(size)) fatal_error(kWalName, 30, err);
    std::uint8_t h[kHeaderSize];
    std::size_t got = 0;
    if (size < kHeaderSize || log->read_at(0, h, kHeaderSize, got) != 0 || got < kHeaderSize ||
        std::memcmp(h, kMagic, 16) != 0 || bytes::get_u32(h + 16) != kVersion ||
        bytes::get_u64(h + 24) != bytes::checksum(h, 24)) {
      // No valid header: nothing was ever committed in it unless records follow.
      return size > kHeaderSize ? kHeaderSize : kNone;
    }
    salt = bytes::get_u32(h + 20);
    struct Item {
      int file;
      std::uint32_t page;
      std::uint64_t at;
    };
    std::vector<Item> group;
    std::vector<std::pair<int, std::uint64_t>> truncs;
    std::uint64_t group_seq = 0;
    std::uint64_t pos = kHeaderSize;
    std::vector<std::uint8_t> rec;
    bool bad = false;
    while (pos + kRecHeader + 8 <= size) {
      if (!read_record(pos, size, rec)) {
        bad = true;
        break;
      }
      std::uint32_t type = bytes::get_u32(&rec[0]);
      std::uint64_t s = bytes::get_u64(&rec[8]);
      std::uint32_t a = bytes::get_u32(&rec[16]), b = bytes::get_u32(&rec[20]), len = bytes::get_u32(&rec[24]);
      if (s != group_seq) {
        group.clear();
        truncs.clear();
        group_seq = s;
      }
      const std::uint8_t* payload = &rec[kRecHeader];
      if (type == kNameRec) {
        while (files.size() <= a) files.emplace_back();
        files[a].name.assign(reinterpret_cast<const char*>(payload), len);
        files[a].declared = true;
      } else if (type == kFrameRec) {
        if (a >= files.size() || files[a].name.empty()) {
          bad = true;
          break;
        }
        group.push_back({static_cast<int>(a), b, pos + kRecHeader});
      } else if (type == kTruncRec) {
        std::uint64_t to = bytes::get_u64(payload);
        std::uint64_t first_gone = (to + kWalPage - 1) / kWalPage;
        group.erase(std::remove_if(group.begin(), group.end(),
                                   [&](const Item& it) { return it.file == int(a) && it.page >= first_gone; }),
                    group.end());
        truncs.push_back({static_cast<int>(a), to});
      } else if (type == kCommitRec) {
        if (len != b * 24u) {
          bad = true;
          break;
        }
        for (std::uint32_t i = 0; i < b; ++i) {
          const std::uint8_t* e = payload + i * 24;
          std::uint32_t fid = bytes::get_u32(e);
          if (fid >= files.size() || files[fid].name.empty()) {
            bad = true;
            break;
          }
        }
        if (bad) break;
        for (std::uint32_t i = 0; i < b; ++i) {
          const std::uint8_t* e = payload + i * 24;
          FileState& f = files[bytes::get_u32(e)];
          apply(f, bytes::get_u64(e + 16), bytes::get_u64(e + 8));
        }
        for (const Item& it : group) files[static_cast<std::size_t>(it.file)].committed[it.page] = it.at;
        group.clear();
        truncs.clear();
        end = pos + record_size(len);
        seq = s + 1;
        ++scanned_commits;
      } else {
        bad = true;
        break;
      }
      pos += record_size(len);
    }
    write_end = end;
    if (bad) {
      // Torn tail, or damage inside what was committed: a valid commit record of a
      // later step tells them apart. The step the bad record belongs to (seq) may show
      // its own commit record: one sync writes a step's records and its commit record,
      // and a power cut before that sync returned can keep any of them and lose
      // others, so that step was never acknowledged. A later step was only written
      // after this one's sync had returned: its commit means this one was committed.
      // (Read a block at a time: past the tail lie the zeros and old records of a log
      // used again, up to its whole length.)
      constexpr std::size_t kBlock = 1u << 20;
      std::vector<std::uint8_t> block;
      for (std::uint64_t from = pos + 8; from + kRecHeader + 8 <= size; from += kBlock) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock + 8, size - from)), g = 0;
        block.resize(want);
        if (log->read_at(from, block.data(), want, g) != 0) break;
        for (std::size_t i = 0; i + 8 <= g && i < kBlock; i += 8) {
          if (bytes::get_u32(&block[i]) != kCommitRec || bytes::get_u32(&block[i + 4]) != salt) continue;
          if (read_record(from + i, size, rec) && bytes::get_u64(&rec[8]) > seq) return pos;
        }
        if (g < want) break;
      }
    }
    return 0;
  }

  // Bytes [pos, pos + n) of the log, in a read-ahead buffer of 1 MiB (the scan at
  // start reads the log front to back: a read of the file per record would be most
  // of a start's time); nullptr when the log is shorter. Valid until the next call.
  std::vector<std::uint8_t> ahead;
  std::uint64_t ahead_at = 0;
  std::size_t ahead_len = 0;
  const std::uint8_t* log_span(std::uint64_t pos, std::size_t n) {
    if (pos < ahead_at || pos + n > ahead_at + ahead_len) {
      ahead.resize(std::max<std::size_t>(n, 1u << 20));
      std::size_t got = 0;
      ahead_at = pos;
      ahead_len = 0;
      if (log->read_at(pos, ahead.data(), ahead.size(), got) != 0) return nullptr;
      ahead_len = got;
      if (got < n) return nullptr;
    }
    return ahead.data() + (pos - ahead_at);
  }

  // The record at pos, checked; rec receives its header, and its payload unless it is
  // a page (whose place in the log is all the index keeps).
  bool read_record(std::uint64_t pos, std::uint64_t size, std::vector<std::uint8_t>& rec) {
    const std::uint8_t* h = log_span(pos, kRecHeader);
    if (!h) return false;
    std::uint32_t type = bytes::get_u32(h);
    std::uint32_t len = bytes::get_u32(h + 24);
    if (bytes::get_u32(h + 4) != salt || type < kFrameRec || type > kTruncRec) return false;
    if ((type == kFrameRec && len != kWalPage) || len > (1u << 20)) return false;
    std::uint64_t total = record_size(len);
    if (pos + total > size) return false;
    const std::uint8_t* r = log_span(pos, static_cast<std::size_t>(total));
    if (!r) return false;
    std::size_t body = kRecHeader + padded(len);
    if (bytes::get_u64(r + body) != bytes::checksum(r, body, salt)) return false;
    rec.assign(r, r + (type == kFrameRec ? kRecHeader : total));
    return true;
  }

  void write_header(std::uint32_t new_salt) {
    salt = new_salt;
    std::uint8_t h[kHeaderSize] = {};
    std::memcpy(h, kMagic, 16);
    bytes::put_u32(h + 16, kVersion);
    bytes::put_u32(h + 20, salt);
    bytes::put_u64(h + 24, bytes::checksum(h, 24));
    std::size_t w = 0;
    if (int err = log->write_at(0, h, kHeaderSize, w)) fail(err);
    if (int err = log->sync()) fatal_error(kWalName, 29, err);
  }

  static std::uint32_t fresh_salt(std::uint32_t old) {
    std::uint32_t s = static_cast<std::uint32_t>(std::time(nullptr)) * 2654435761u ^
                      static_cast<std::uint32_t>(::getpid()) * 40503u ^ (old + 0x9E3779B9u);
    return s == old ? s + 1 : s;
  }

  bool checkpoint(bool wait) {
    if (!read_only && !log) return !has_changes();
    if (read_only || has_changes()) return false;
    bool any = false;
    for (FileState& f : files) any = any || !f.committed.empty() || f.has_size || f.floor != kNone;
    if (!any && end == kHeaderSize) return true;
    // Readers hold the directory shared while they read.
    std::unique_ptr<EnvFile> lock;
    if (env().open(dir, O_RDONLY | O_DIRECTORY, 0, lock) != 0) return false;
    if (lock->lock(true, wait) != 0) return false;
    // Pages are copied in runs: pages one after another in the file whose frames lie
    // one after another in the log (as a spill or commit writes them) are read in one
    // piece and written in one piece, up to kCopyPages at a time.
    constexpr std::size_t kCopyPages = 64;
    const std::uint64_t stride = record_size(kWalPage);
    std::vector<std::uint8_t> span((kCopyPages - 1) * stride + kWalPage), pages_out(kCopyPages * kWalPage);
    for (FileState& f : files) {
      if (f.committed.empty() && !f.has_size && f.floor == kNone) continue;
      std::unique_ptr<EnvFile> out;
      if (env().open(dir + "/" + f.name, O_RDWR | O_CREAT, 0644, out) != 0) return false;
      std::uint64_t now = 0;
      if (out->size(now) != 0) return false;
      if (!f.base_known) {
        f.base_size = now;
        f.base_known = true;
      }
      std::uint64_t limit = std::min(f.base_size, f.floor), size = committed_size(f);
      // Stale bytes past the valid part go first, so that what is not written reads as zeros.
      if (now > limit && out->truncate(limit) != 0) return false;
      std::vector<std::uint32_t> pages;
      for (auto& [p, at] : f.committed) pages.push_back(p);
      std::sort(pages.begin(), pages.end());
      for (std::size_t i = 0; i < pages.size();) {
        const std::uint32_t first = pages[i];
        const std::uint64_t at = std::uint64_t(first) * kWalPage;
        if (at >= size) {
          ++i;
          continue;
        }
        const std::uint64_t from = f.committed[first];
        std::size_t k = 1;
        while (k < kCopyPages && i + k < pages.size() && pages[i + k] == first + k &&
               std::uint64_t(first + k) * kWalPage < size && f.committed[pages[i + k]] == from + k * stride)
          ++k;
        // Every page whole but the file's last, which ends at its size.
        const std::size_t bytes_out =
            static_cast<std::size_t>(std::min<std::uint64_t>(k * kWalPage, size - at));
        const std::size_t want = static_cast<std::size_t>((k - 1) * stride) + (bytes_out - (k - 1) * kWalPage);
        std::size_t got = 0;
        if (log->read_at(from, span.data(), want, got) != 0 || got < want) return false;
        for (std::size_t j = 0; j < k; ++j) {
          const std::size_t n = std::min<std::size_t>(kWalPage, bytes_out - j * kWalPage);
          std::memcpy(&pages_out[j * kWalPage], &span[j * stride], n);
        }
        std::size_t w = 0;
        if (out->write_at(at, pages_out.data(), bytes_out, w) != 0) return false;
        i += k;
      }
      std::uint64_t after = 0;
      if (out->size(after) != 0 || (after != size && out->truncate(size) != 0)) return false;
      if (out->sync() != 0) return false;
    }
    // Every file holds what the log held: the log starts again under a new salt (synced),
    // so that none of its old records, which stay in place until written over, can be
    // taken for new ones: they fail the salt check as the zeros past them do. Until the
    // new header is durable the old log, whose pages the files now hold, is read again.
    // (Past this point the files are complete: a failure to write the header is fatal,
    // and the log read again at the next start holds nothing the files lack.)
    write_header(fresh_salt(salt));
    end = write_end = kHeaderSize;
    // A log that a long step made much longer than the checkpoints keep it is cut back
    // (best effort: the next commit's sync makes it durable; a longer log only costs the
    // start's search past its tail).
    std::uint64_t keep = checkpoint_limit() + kGrowBytes;
    if (log_size > keep && log->truncate(keep) == 0) log_size = keep;
    for (FileState& f : files) {
      f.committed.clear();
      f.has_size = false;
      f.floor = kNone;
      f.declared = false;
      f.base_known = false;
    }
    return true;
  }
};

Wal::Wal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Wal::~Wal() = default;
bool Wal::read_only() const { return impl_->read_only; }

int Wal::attach(const std::string& name, EnvFile* base) {
  int id = impl_->id_of(name);
  FileState& f = impl_->file(id);
  f.base = base;
  f.base_known = false;
  return id;
}

void Wal::detach(int id) {
  FileState& f = impl_->file(id);
  if (f.base) impl_->know_base(f);  // the size stays known for a checkpoint
  f.base = nullptr;
}

std::size_t Wal::read(int id, std::uint64_t offset, void* buf, std::size_t n) {
  return impl_->read(id, offset, static_cast<std::uint8_t*>(buf), n);
}
int Wal::read_shared(int id, std::uint64_t offset, void* buf, std::size_t n, std::size_t& got) const {
  int failed = 0;
  got = impl_->read(id, offset, static_cast<std::uint8_t*>(buf), n, &failed);
  return failed;
}
void Wal::write(int id, std::uint64_t offset, const void* buf, std::size_t n) {
  impl_->write(id, offset, static_cast<const std::uint8_t*>(buf), n);
}
std::uint64_t Wal::size(int id) { return impl_->view_size(impl_->file(id)); }
void Wal::truncate(int id, std::uint64_t size) { impl_->truncate(id, size); }
void Wal::commit() {
  if (impl_->read_only) return;
  impl_->commit();
  if (impl_->end > Impl::checkpoint_limit() && !transaction_active()) impl_->checkpoint(false);
}
void Wal::abandon() { impl_->abandon(); }
bool Wal::has_changes() const { return impl_->has_changes(); }
bool Wal::checkpoint(bool wait) { return impl_->checkpoint(wait); }

void Wal::commit_page_now(int id, std::uint32_t page, const std::uint8_t* data) {
  Impl& m = *impl_;
  if (m.read_only) return;
  if (!m.log) {
    if (env().open(m.path, O_RDWR | O_CREAT, 0644, m.log) != 0 || m.log->lock(true, false) != 0) {
      m.log.reset();
      return;
    }
    std::size_t w = 0;
    std::uint8_t h[kHeaderSize] = {};
    m.salt = Impl::fresh_salt(m.salt);
    std::memcpy(h, kMagic, 16);
    bytes::put_u32(h + 16, kVersion);
    bytes::put_u32(h + 20, m.salt);
    bytes::put_u64(h + 24, bytes::checksum(h, 24));
    if (m.log->truncate(0) != 0 || m.log->write_at(0, h, kHeaderSize, w) != 0) return;
    m.end = m.write_end = kHeaderSize;
    m.log_size = kHeaderSize;
  }
  FileState& f = m.file(id);
  std::vector<std::uint8_t> out;
  bool declared_here = false;
  if (!f.declared) {
    put_record(out, m.salt, kNameRec, m.seq, static_cast<std::uint32_t>(id), 0,
               reinterpret_cast<const std::uint8_t*>(f.name.data()), static_cast<std::uint32_t>(f.name.size()));
    declared_here = true;
  }
  std::uint64_t payload_at = m.end + out.size() + kRecHeader;
  put_record(out, m.salt, kFrameRec, m.seq, static_cast<std::uint32_t>(id), page, data, kWalPage);
  std::uint8_t e[24];
  bytes::put_u32(e, static_cast<std::uint32_t>(id));
  bytes::put_u32(e + 4, 0);
  std::uint64_t size = std::max<std::uint64_t>(m.committed_size(f), std::uint64_t(page + 1) * kWalPage);
  bytes::put_u64(e + 8, size);
  bytes::put_u64(e + 16, kNone);
  put_record(out, m.salt, kCommitRec, m.seq, 1, 1, e, 24);
  std::size_t w = 0;
  if (m.log->write_at(m.end, out.data(), out.size(), w) != 0 || m.log->sync() != 0) return;
  m.end += out.size();
  m.write_end = m.end;
  ++m.seq;
  f.committed[page] = payload_at;
  f.size = size;
  f.has_size = true;
  if (declared_here) f.declared = true;
}

namespace {

bool g_read_only_session = false;

std::unique_ptr<Wal> open_wal(bool read_only, int& err_out) {
  err_out = 0;
  auto impl = std::make_unique<Wal::Impl>();
  Wal::Impl& m = *impl;
  m.dir = data_directory();
  m.path = m.dir + "/" + kWalName;
  m.read_only = read_only;
  if (read_only) {
    // Held for the whole session: no checkpoint changes the files under a reader.
    if (env().open(m.dir, O_RDONLY | O_DIRECTORY, 0, m.dir_lock) == 0) m.dir_lock->lock(false, true);
    int err = env().open(m.path, O_RDONLY, 0, m.log);
    if (err != 0) return std::make_unique<Wal>(std::move(impl));  // no log: the files as they are
  } else {
    // A log is made at the first commit; one that is there (a session that did not
    // end cleanly) is read now.
    int err = env().open(m.path, O_RDWR, 0644, m.log);
    if (err == ENOENT) return std::make_unique<Wal>(std::move(impl));
    if (err == 0) err = m.log->lock(true, false);  // EWOULDBLOCK: another writer has it
    if (err != 0) {
      err_out = err;
      return nullptr;
    }
  }
  std::uint64_t damage = m.scan();
  if (damage != 0 && damage != kNone) {
    fatal_error(kWalName, kDamagedLog, 0);
  }
  if (!read_only) {
    std::uint64_t size = 0;
    m.log->size(size);
    if (damage == kNone || size < kHeaderSize) {
      if (size > 0)
        if (int err = m.log->truncate(0)) m.fail(err);
      m.write_header(Wal::Impl::fresh_salt(m.salt));
      sync_directory(m.dir);
      m.end = m.write_end = kHeaderSize;
    } else if (size > m.end) {
      // The torn tail of a step that never committed.
      if (int err = m.log->truncate(m.end)) m.fail(err);
      if (int err = m.log->sync()) fatal_error(kWalName, 29, err);
    }
    if (m.log->size(m.log_size) != 0) m.log_size = m.end;
  } else if (damage == kNone) {
    m.log.reset();
  }
  return std::make_unique<Wal>(std::move(impl));
}

}  // namespace

LogInspection inspect_log() {
  LogInspection out;
  Wal::Impl m;
  m.dir = data_directory();
  m.path = m.dir + "/" + kWalName;
  m.read_only = true;
  int err = env().open(m.path, O_RDONLY, 0, m.log);
  if (err == ENOENT) return out;
  out.present = true;
  if (err != 0) {
    out.error = err;
    return out;
  }
  m.log->size(out.size);
  std::uint64_t damage = m.scan();
  out.commits = m.scanned_commits;
  if (damage != 0 && damage != kNone) {
    out.damaged = true;
    out.damage_at = damage;
  } else if (damage == 0) {
    out.tail_bytes = out.size > m.end ? out.size - m.end : 0;
  }
  return out;
}

void set_read_only_session(bool on) { g_read_only_session = on; }
bool read_only_session() { return g_read_only_session; }

Wal* wal_for_writing(int& err) {
  err = 0;
  std::unique_ptr<Wal>& w = the_wal();
  if (w && wal_dir() == data_directory()) {
    if (w->read_only()) err = EACCES;
    return w->read_only() ? nullptr : w.get();
  }
  if (w) close_wal(false);
  w = open_wal(false, err);
  if (w) wal_dir() = data_directory();
  return w.get();
}

Wal* wal_for_reading() {
  std::unique_ptr<Wal>& w = the_wal();
  if (w && wal_dir() == data_directory()) return w.get();
  if (w) close_wal(false);
  int err = 0;
  w = open_wal(true, err);
  if (w) wal_dir() = data_directory();
  return w.get();
}

Wal* current_wal() { return the_wal().get(); }

void close_wal(bool clean) {
  std::unique_ptr<Wal>& w = the_wal();
  if (!w) return;
  Wal::Impl& m = w->impl();
  // A log with nothing committed in it (a session that changed nothing, or ended
  // through the fatal path before its first commit) goes too.
  bool empty = !m.read_only && m.log && m.end == kHeaderSize && m.write_end == kHeaderSize;
  if (!m.read_only && m.log && !m.has_changes() && (empty || (clean && m.checkpoint(false)))) {
    m.log.reset();
    env().remove(m.path);
    sync_directory(m.dir);
  }
  w.reset();
  wal_dir().clear();
}

}  // namespace talloway
