// An Env for tests and the soak tool that passes every call on to another Env (the
// operating system's by default) and can make the file system misbehave, for the files
// whose paths start with a given prefix (all files when it is empty):
//   - fail the n-th operation of some kinds (writes, syncs, truncates, renames,
//     removals) with an errno, once or for a number of times;
//   - fill the disk from the n-th write on (a write that extends its file takes part
//     of its bytes, then fails with ENOSPC; one inside the file fails whole; a growing
//     truncate fails), or make the n-th sync and every later one fail with ENOSPC;
//   - accept a budget of bytes for some files, then fail a number of writes (a printer that runs out
//     of paper and is seen to): the write that crosses the budget takes what is left;
//   - kill the process right after the n-th changing operation;
//   - cut the power: every write not yet synced is lost, the last one torn (a prefix
//     of whole sectors reaches the disk), optionally leaving extended files at their
//     new size with zeros where the lost data was (as XFS or ext4 with
//     data=writeback can); at the n-th changing operation, or when asked.
// Renames, removals and new names count as durable at once (a journaling file
// system's ordered metadata), and files are never made to look like devices unless
// asked (pretend_devices).
//
// Only one thread may change files through it or set it up; reads (read_at of its
// files) keep no state and may come from several threads at once, as the read-ahead
// of the batch commands makes them. Counters start from 0 at reset().
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/env.h"

namespace talloway {

class FaultEnv : public Env {
 public:
  // Kinds of operation, for the counters and fail_nth.
  enum Op : unsigned { kWrite = 1, kSync = 2, kTruncate = 4, kRename = 8, kRemove = 16, kDirSync = 32 };
  static constexpr unsigned kChanges = kWrite | kTruncate | kRename | kRemove;

  explicit FaultEnv(Env& base = posix_env());
  ~FaultEnv() override;

  // Forgets every armed fault and the counters (unsynced writes stay tracked).
  void reset();
  // Only paths starting with prefix are affected and counted (relative paths are
  // taken from the working directory).
  void set_scope(const std::string& prefix);

  // The n-th operation (from 1, of the kinds in the mask, counted from now) fails with
  // err, and so do the next times - 1 of those kinds.
  void fail_nth(unsigned kinds, long nth, int err, long times = 1);
  void disk_full_at_write(long nth);
  void disk_full_at_sync(long nth);
  // Accepts budget bytes of writes to the files whose paths start with prefix, then
  // fails the next `times` of their writes with err (the write that crosses the
  // budget takes what is left of it).
  void byte_budget(const std::string& prefix, std::size_t budget, int err, long times = 1L << 40);
  // Raises SIGKILL right after the n-th changing operation (kChanges) from now.
  void kill_after(long nth);
  // Tracks writes not yet synced, so that a power cut can drop them; the
  // cut happens right after the n-th changing operation or sync from now (0: only
  // when power_cut() is called) and then raises SIGKILL.
  void track_unsynced(bool on);
  void power_cut_after(long nth, std::uint32_t seed, bool zero_tails);
  // Drops every write not yet synced now (the last torn, as above).
  void power_cut(std::uint32_t seed, bool zero_tails);
  // Files whose paths start with prefix report that they are not regular (a printer
  // device); empty: none.
  void pretend_devices(const std::string& prefix) { devices_ = prefix.empty() ? prefix : absolute(prefix); }
  // Files and directories whose paths start with prefix are on read-only media:
  // opening one for writing, making, renaming or removing one fails with EROFS.
  void read_only_media(const std::string& prefix) { read_only_ = prefix.empty() ? prefix : absolute(prefix); }
  void set_sizes(const EnvSizes& s) { sizes_ = s; }
  // Syncs are counted, checked against armed faults and end the tracking of unsynced
  // writes, but are not passed on to the disk: a test that only simulates power cuts
  // has no use for the real ones, which cost most of its time.
  void skip_real_syncs(bool on) { skip_syncs_ = on; }
  bool skips_real_syncs() const { return skip_syncs_; }
  EnvSizes sizes() const override { return sizes_; }

  long writes() const { return writes_; }
  long syncs() const { return syncs_; }
  long changes() const { return changes_; }
  long failures() const { return failures_; }  // operations made to fail
  bool disk_full_hit() const { return full_; }
  std::size_t unsynced_writes() const;

  // Env.
  int open(const std::string& path, int flags, int mode, std::unique_ptr<EnvFile>& out) override;
  int open_unnamed(const std::string& dir, std::unique_ptr<EnvFile>& out) override;
  std::unique_ptr<EnvFile> adopt(int fd) override;
  int rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& path) override;
  int sync_directory(const std::string& dir) override;
  int stat(const std::string& path, EnvFileInfo& out) override;

  struct Undo {
    std::uint64_t offset = 0;
    std::uint64_t old_size = 0;
    std::vector<std::uint8_t> old_bytes;  // what the write covered inside the old size
    std::vector<std::uint8_t> new_bytes;  // what it wrote (empty for a truncate)
    std::uint64_t order = 0;
  };
  struct Tracked {
    std::vector<Undo> undo;  // unsynced changes, oldest first
  };

  // For the files (not for outside use).
  bool in_scope(const std::string& path) const;
  // Each returns an errno to fail the call with, or 0 to let it go on; `allowed` may
  // cut a write short (disk full, budget).
  int before_write(const std::string& path, EnvFile& inner, std::uint64_t offset, bool at_end,
                   std::size_t n, std::size_t& allowed);
  void after_write(const std::string& path, std::uint64_t offset, const void* buf, std::size_t n,
                   std::uint64_t old_size, std::vector<std::uint8_t>&& old_bytes);
  int before_sync(const std::string& path);
  void after_sync(const std::string& path);
  int before_truncate(const std::string& path, EnvFile& inner, std::uint64_t size);
  void after_truncate(const std::string& path, std::uint64_t old_size, std::uint64_t size,
                      std::vector<std::uint8_t>&& cut);
  bool tracking() const { return track_; }
  bool needs_sizes() const { return track_ || full_write_nth_ > 0; }
  bool device(const std::string& abs) const {
    return !devices_.empty() && abs.compare(0, devices_.size(), devices_) == 0;
  }

 private:
  int counted(unsigned kind);  // counts one operation; the errno of an armed fault
  void after_change();         // kill or cut when due
  std::string absolute(const std::string& path) const;

  Env& base_;
  // Cleared when this Env is destroyed: a file opened through it that is still open
  // afterwards (a test that ended early) then passes every call straight through.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::string scope_;
  long writes_ = 0, syncs_ = 0, changes_ = 0, failures_ = 0;
  std::map<unsigned, long> counts_;
  unsigned fail_kinds_ = 0;
  long fail_nth_ = 0, fail_times_ = 0;
  int fail_err_ = 0;
  long full_write_nth_ = 0, full_sync_nth_ = 0;
  bool full_ = false;
  bool budget_on_ = false;
  std::string budget_scope_;
  std::size_t budget_ = 0;
  int budget_err_ = 0;
  long budget_times_ = 0;
  long kill_nth_ = 0;
  long cut_nth_ = 0;
  std::uint32_t cut_seed_ = 0;
  bool cut_zero_tails_ = false;
  bool track_ = false;
  std::string devices_;
  EnvSizes sizes_;
  bool skip_syncs_ = false;
  std::string read_only_;
  bool on_read_only(const std::string& abs) const {
    return !read_only_.empty() && abs.compare(0, read_only_.size(), read_only_) == 0;
  }
  std::uint64_t order_ = 0;
  std::map<std::string, Tracked> tracked_;  // by absolute path
};

// Installs an Env for the lifetime of the scope, then the one before it again.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env& e) : old_(set_env(&e)) {}
  ~ScopedEnv() { set_env(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* old_;
};

}  // namespace talloway
