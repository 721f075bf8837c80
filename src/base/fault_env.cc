// The misbehaving file system of the tests and the soak tool (see fault_env.h).
#include "base/fault_env.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace talloway {
namespace {

// Wraps another Env so that chosen file operations fail, fall short or end the process. open()
// puts a FaultFile around the real file; its changing calls ask a before_ hook of FaultEnv for an
// error or a shorter length, do the permitted part on the real file, then report to an after_
// hook. Those hooks keep undo records for unsynced changes, by absolute path, and fire a due kill
// or power cut. A sync drops its file's records, a rename moves them, and power_cut() plays them
// back.
constexpr std::size_t kSector = 512;

// May outlive the FaultEnv it refers to. active() therefore has to be asked before env_ is
// touched; it reads a flag that the file and the Env own jointly.
class FaultFile final : public EnvFile {
 public:
  FaultFile(FaultEnv& env, std::shared_ptr<bool> env_alive, std::unique_ptr<EnvFile> inner,
            std::string abs_path, bool scoped)
      : env_(env), env_alive_(std::move(env_alive)), inner_(std::move(inner)), abs_(std::move(abs_path)),
        scoped_(scoped) {}

  int read_at(std::uint64_t offset, void* buf, std::size_t n, std::size_t& got) override {
    return inner_->read_at(offset, buf, n, got);
  }

  int write_at(std::uint64_t offset, const void* buf, std::size_t n, std::size_t& written) override {
    return write(offset, false, buf, n, written);
  }
  int append(const void* buf, std::size_t n, std::size_t& written) override {
    return write(0, true, buf, n, written);
  }

  // A failed sync skips after_sync(), so the file's changes still count as unsynced and a later
  // power cut drops them.
  int sync() override {
    if (!active()) return inner_->sync();
    if (int err = env_.before_sync(abs_)) return err;
    int err = env_.skips_real_syncs() ? 0 : inner_->sync();
    if (err == 0) env_.after_sync(abs_);
    return err;
  }

  int size(std::uint64_t& out) override { return inner_->size(out); }

  int truncate(std::uint64_t size) override {
    if (!active()) return inner_->truncate(size);
    if (int err = env_.before_truncate(abs_, *inner_, size)) return err;
    std::uint64_t old = 0;
    inner_->size(old);
    std::vector<std::uint8_t> cut;
    // The bytes about to be cut off are read first, because they are gone after the truncate.
    // Growing a file loses nothing, so nothing is saved then.
    if (env_.tracking() && size < old) {
      cut.resize(old - size);
      std::size_t got = 0;
      inner_->read_at(size, cut.data(), cut.size(), got);
      cut.resize(got);
    }
    int err = inner_->truncate(size);
    if (err == 0) env_.after_truncate(abs_, old, size, std::move(cut));
    return err;
  }

  int lock(bool exclusive, bool wait) override { return inner_->lock(exclusive, wait); }
  int unlock() override { return inner_->unlock(); }
  bool regular() override { return (!active() || !env_.device(abs_)) && inner_->regular(); }
  const std::string& path() const override { return inner_->path(); }

 private:
  int write(std::uint64_t offset, bool at_end, const void* buf, std::size_t n, std::size_t& written) {
    written = 0;
    if (!active()) return at_end ? inner_->append(buf, n, written) : inner_->write_at(offset, buf, n, written);
    std::uint64_t old_size = 0;
    // Sizes cost an extra call and are fetched only when tracking or a full disk needs them.
    // Otherwise an append keeps offset 0, which is then not used.
    if (env_.needs_sizes()) {
      inner_->size(old_size);
      if (at_end) offset = old_size;  // files opened for appending, in this Env's use
    }
    std::size_t allowed = n;
    int err = env_.before_write(abs_, *inner_, offset, at_end, n, allowed);
    std::vector<std::uint8_t> old;
    // Saves what the write will cover inside the old size. With 1000 bytes in the file, 300
    // written at 900 save 100; the other 200 are undone by restoring the size.
    if (env_.tracking() && allowed > 0 && offset < old_size) {
      old.resize(static_cast<std::size_t>(std::min<std::uint64_t>(allowed, old_size - offset)));
      std::size_t got = 0;
      inner_->read_at(offset, old.data(), old.size(), got);
      old.resize(got);
    }
    int werr = 0;
    if (allowed > 0) werr = at_end ? inner_->append(buf, allowed, written) : inner_->write_at(offset, buf, allowed, written);
    // Runs after a failed write too, with the bytes really written: a partial write must be
    // undoable, and the operation has already been counted towards a kill or cut.
    env_.after_write(abs_, offset, buf, written, old_size, std::move(old));
    return werr ? werr : err;
  }

  // The faults apply while the file is in the Env's scope and the Env still exists.
  bool active() const { return scoped_ && *env_alive_; }

  FaultEnv& env_;
  std::shared_ptr<bool> env_alive_;
  std::unique_ptr<EnvFile> inner_;
  std::string abs_;
  // Decided when the file is opened; a later set_scope() does not change it for files already
  // open.
  bool scoped_;
};

}  // namespace

FaultEnv::FaultEnv(Env& base) : base_(base) {}
FaultEnv::~FaultEnv() { *alive_ = false; }

void FaultEnv::reset() {
  writes_ = syncs_ = changes_ = failures_ = 0;
  counts_.clear();
  fail_kinds_ = 0;
  fail_nth_ = fail_times_ = 0;
  fail_err_ = 0;
  full_write_nth_ = full_sync_nth_ = 0;
  full_ = false;
  budget_on_ = false;
  budget_ = 0;
  kill_nth_ = cut_nth_ = 0;
  devices_.clear();
}

// An empty prefix must stay empty to mean all files, since absolute("") would give the working
// directory.
void FaultEnv::set_scope(const std::string& prefix) { scope_ = prefix.empty() ? prefix : absolute(prefix); }

// Works on the text alone: in /tmp, "./a" becomes "/tmp/a" and "." becomes "/tmp", but ".." and
// symbolic links are not resolved.
std::string FaultEnv::absolute(const std::string& path) const {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string p = path;
  while (p.rfind("./", 0) == 0) p.erase(0, 2);
  if (p == ".") p.clear();
  return p.empty() ? std::string(cwd) : std::string(cwd) + "/" + p;
}

// A plain text prefix, not a directory test: "/tmp/db" covers "/tmp/db/x" and also "/tmp/db.log".
bool FaultEnv::in_scope(const std::string& abs) const {
  return scope_.empty() || abs.compare(0, scope_.size(), scope_) == 0;
}

// One such rule is armed at a time, and a new call replaces it; err 0 disarms it. With nth 3 and
// times 2, the third and fourth matching operations fail and the fifth goes through.
void FaultEnv::fail_nth(unsigned kinds, long nth, int err, long times) {
  fail_kinds_ = err == 0 ? 0 : kinds;
  fail_nth_ = nth;
  fail_err_ = err;
  fail_times_ = times;
  counts_[kinds] = 0;
}

// Stored as an absolute count: after 10 writes, nth 3 gives 13, and before_write() counts a write
// before comparing.
void FaultEnv::disk_full_at_write(long nth) {
  full_write_nth_ = writes_ + nth;
  full_ = false;
}
void FaultEnv::disk_full_at_sync(long nth) {
  full_sync_nth_ = syncs_ + nth;
  full_ = false;
}

void FaultEnv::byte_budget(const std::string& prefix, std::size_t budget, int err, long times) {
  budget_on_ = true;
  budget_scope_ = absolute(prefix);
  budget_ = budget;
  budget_err_ = err;
  budget_times_ = times;
}

void FaultEnv::kill_after(long nth) { kill_nth_ = nth > 0 ? changes_ + nth : 0; }

void FaultEnv::track_unsynced(bool on) {
  track_ = on;
  if (!on) tracked_.clear();
}

void FaultEnv::power_cut_after(long nth, std::uint32_t seed, bool zero_tails) {
  track_unsynced(true);
  // Changes and syncs share one count here, unlike kill_after(), which counts changes only. With 4
  // changes and 1 sync so far, nth 2 gives 7.
  cut_nth_ = nth > 0 ? changes_ + syncs_ + nth : 0;
  cut_seed_ = seed;
  cut_zero_tails_ = zero_tails;
}

std::size_t FaultEnv::unsynced_writes() const {
  std::size_t n = 0;
  for (const auto& [path, t] : tracked_) n += t.undo.size();
  return n;
}

int FaultEnv::counted(unsigned kind) {
  // Counted before the fault is decided, so an operation made to fail still uses up its number.
  if (kind & kChanges) ++changes_;
  if (fail_kinds_ & kind) {
    long& c = counts_[fail_kinds_];
    ++c;
    if (c >= fail_nth_ && c < fail_nth_ + fail_times_) {
      ++failures_;
      return fail_err_;
    }
  }
  return 0;
}

void FaultEnv::after_change() {
  // SIGKILL cannot be caught, so no destructor or buffer flush runs afterwards.
  if (kill_nth_ > 0 && changes_ == kill_nth_) ::raise(SIGKILL);
  if (cut_nth_ > 0 && changes_ + syncs_ == cut_nth_) {
    power_cut(cut_seed_, cut_zero_tails_);
    ::raise(SIGKILL);
  }
}

int FaultEnv::before_write(const std::string& path, EnvFile& inner, std::uint64_t offset, bool, std::size_t n,
                           std::size_t& allowed) {
  allowed = n;
  ++writes_;
  if (int err = counted(kWrite)) {
    allowed = 0;
    return err;
  }
  if (full_write_nth_ > 0 && writes_ >= full_write_nth_) full_ = true;
  // full_ can also be set by a full sync; without an armed write fault, that alone does not refuse
  // writes.
  if (full_ && full_write_nth_ > 0 && n > 0) {
    // What a full disk refuses is new space.
    std::uint64_t size = 0;
    inner.size(size);
    std::size_t inside = offset >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, size - offset));
    if (n <= inside) {
      allowed = 0;  // in place: whole or not at all
    } else {
      // The part inside the file is kept and half of the new space is granted: 300 bytes at 900 in
      // a file of 1000 give 100 + 200 / 2 = 200.
      allowed = inside + (n - inside) / 2;
    }
    ++failures_;
    return ENOSPC;
  }
  bool budgeted = budget_on_ && path.compare(0, budget_scope_.size(), budget_scope_) == 0;
  // With a budget of 100, a first write of 60 leaves 40; a second of 60 gets those 40 and the
  // error. Once the failures are used up, writes pass whole again.
  if (budgeted && n > budget_) {
    if (budget_times_ > 0) {
      --budget_times_;
      allowed = budget_;
      budget_ = 0;
      ++failures_;
      return budget_err_;
    }
  } else if (budgeted) {
    budget_ -= n;
  }
  return 0;
}

void FaultEnv::after_write(const std::string& path, std::uint64_t offset, const void* buf, std::size_t n,
                           std::uint64_t old_size, std::vector<std::uint8_t>&& old_bytes) {
  if (track_ && n > 0) {
    Undo u;
    u.offset = offset;
    u.old_size = old_size;
    u.old_bytes = std::move(old_bytes);
    const auto* p = static_cast<const std::uint8_t*>(buf);
    u.new_bytes.assign(p, p + n);
    u.order = ++order_;
    tracked_[path].undo.push_back(std::move(u));
  }
  // Comes after the record is stored, so that a cut due at this very write can undo or tear it.
  after_change();
}

int FaultEnv::before_sync(const std::string&) {
  ++syncs_;
  if (int err = counted(kSync)) return err;
  if (full_sync_nth_ > 0 && syncs_ >= full_sync_nth_) {
    full_ = true;
    ++failures_;
    return ENOSPC;
  }
  return 0;
}

void FaultEnv::after_sync(const std::string& path) {
  // Dropped before the cut below is tested, so data whose sync just succeeded survives a cut due
  // at that sync.
  if (track_) tracked_.erase(path);
  if (cut_nth_ > 0 && changes_ + syncs_ == cut_nth_) {
    power_cut(cut_seed_, cut_zero_tails_);
    ::raise(SIGKILL);
  }
}

int FaultEnv::before_truncate(const std::string&, EnvFile& inner, std::uint64_t size) {
  if (int err = counted(kTruncate)) {
    // The triggers compare for equality, so a kill or cut due at this number would be missed if a
    // failed truncate did not check.
    after_change();
    return err;
  }
  std::uint64_t old = 0;
  inner.size(old);
  if (full_ && size > old) {
    after_change();
    return ENOSPC;
  }
  return 0;
}

void FaultEnv::after_truncate(const std::string& path, std::uint64_t old_size, std::uint64_t,
                              std::vector<std::uint8_t>&& cut) {
  if (track_) {
    Undo u;
    u.offset = old_size - cut.size();
    u.old_size = old_size;
    u.old_bytes = std::move(cut);
    u.order = ++order_;
    tracked_[path].undo.push_back(std::move(u));
  }
  after_change();
}

// The same seed and the same records give the same tear, so a run can be repeated.
void FaultEnv::power_cut(std::uint32_t seed, bool zero_tails) {
  std::mt19937 rng(seed);
  // The write in progress when the power went: the last unsynced one of all.
  std::string last_path;
  std::uint64_t last_order = 0;
  for (const auto& [path, t] : tracked_)
    if (!t.undo.empty() && t.undo.back().order > last_order && !t.undo.back().new_bytes.empty()) {
      last_order = t.undo.back().order;
      last_path = path;
    }
  for (auto& [path, t] : tracked_) {
    if (t.undo.empty()) continue;
    std::unique_ptr<EnvFile> f;
    // Opened through the base Env, so the repair is neither counted nor made to fail, and without
    // O_CREAT, so a removed file does not come back.
    if (base_.open(path, O_RDWR, 0644, f) != 0) continue;  // removed since
    std::uint64_t size_now = 0;
    f->size(size_now);
    std::size_t w = 0;
    // Newest first, because a later record's old bytes may be data from an earlier unsynced write.
    // Going backwards ends at the content and size before the first of them.
    for (auto it = t.undo.rbegin(); it != t.undo.rend(); ++it) {
      if (!it->old_bytes.empty()) f->write_at(it->offset, it->old_bytes.data(), it->old_bytes.size(), w);
      std::uint64_t sz = 0;
      f->size(sz);
      if (sz != it->old_size) f->truncate(it->old_size);
    }
    if (path == last_path) {
      const Undo& u = t.undo.back();
      std::size_t sectors = (u.new_bytes.size() + kSector - 1) / kSector;
      // A write of 1200 bytes spans 3 sectors, so 0 to 3 are kept; 3 would be 1536 bytes and is
      // clipped to 1200. Sectors are counted from the start of the write.
      std::size_t keep = std::min(u.new_bytes.size(), (rng() % (sectors + 1)) * kSector);
      if (keep > 0) f->write_at(u.offset, u.new_bytes.data(), keep, w);
    }
    if (zero_tails) {
      std::uint64_t sz = 0;
      f->size(sz);
      // Growing by truncate fills with zeros: a file of 3000 bytes undone to 1000 gets 2000 zero
      // bytes.
      if (sz < size_now) f->truncate(size_now);
    }
    f->sync();
  }
  tracked_.clear();
}

int FaultEnv::open(const std::string& path, int flags, int mode, std::unique_ptr<EnvFile>& out) {
  // Tested before the base Env is called, so nothing is created or emptied. The access mode is a
  // value under O_ACCMODE, not a single bit, hence the mask.
  if (on_read_only(absolute(path)) && ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)))) return EROFS;
  std::unique_ptr<EnvFile> inner;
  int err = base_.open(path, flags, mode, inner);
  if (err != 0) return err;
  std::string abs = absolute(path);
  bool scoped = in_scope(abs);
  if (scoped && (flags & O_TRUNC) && track_) tracked_.erase(abs);  // a new file's content counts from here
  out = std::make_unique<FaultFile>(*this, alive_, std::move(inner), abs, scoped);
  return 0;
}

int FaultEnv::open_unnamed(const std::string& dir, std::unique_ptr<EnvFile>& out) {
  if (on_read_only(absolute(dir))) return EROFS;
  std::unique_ptr<EnvFile> inner;
  int err = base_.open_unnamed(dir, inner);
  if (err != 0) return err;
  std::string abs = absolute(dir) + "/(unnamed)";
  // Left out of the faults while tracking, since power_cut() reopens files by path and this
  // made-up one leads to no file.
  out = std::make_unique<FaultFile>(*this, alive_, std::move(inner), abs, in_scope(abs) && !track_);
  return 0;
}

// Handed back without a FaultFile, so no faults or counts apply to it.
std::unique_ptr<EnvFile> FaultEnv::adopt(int fd) { return base_.adopt(fd); }

int FaultEnv::rename(const std::string& from, const std::string& to) {
  std::string af = absolute(from), at = absolute(to);
  if (on_read_only(af) || on_read_only(at)) return EROFS;
  bool scoped = in_scope(af) || in_scope(at);
  if (scoped) {
    if (int err = counted(kRename)) {
      after_change();
      return err;
    }
  }
  int err = base_.rename(from, to);
  if (err == 0 && track_) {
    auto it = tracked_.find(af);
    if (it != tracked_.end()) {
      // The unsynced records follow the content to its new name and replace those of the file
      // overwritten there. Without records to move, the target's old ones are dropped, or a cut
      // would write them into the wrong file.
      Tracked t = std::move(it->second);
      tracked_.erase(it);
      tracked_[at] = std::move(t);
    } else {
      tracked_.erase(at);
    }
  }
  if (scoped) after_change();
  return err;
}

int FaultEnv::remove(const std::string& path) {
  std::string abs = absolute(path);
  if (on_read_only(abs)) return EROFS;
  bool scoped = in_scope(abs);
  if (scoped) {
    if (int err = counted(kRemove)) {
      after_change();
      return err;
    }
  }
  int err = base_.remove(path);
  if (err == 0 && track_) tracked_.erase(abs);
  if (scoped) after_change();
  return err;
}

int FaultEnv::sync_directory(const std::string& dir) {
  // The added slash lets a directory match a scope that ends in one. A directory sync can be
  // failed through kDirSync but advances neither syncs_ nor changes_, so it triggers no kill or
  // cut.
  if (in_scope(absolute(dir) + "/")) {
    if (int err = counted(kDirSync)) return err;
  }
  return skip_syncs_ ? 0 : base_.sync_directory(dir);
}

int FaultEnv::stat(const std::string& path, EnvFileInfo& out) { return base_.stat(path, out); }

}  // namespace talloway
