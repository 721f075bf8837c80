// Read-ahead (ManagedFile::read_ahead) checked against the same operations without
// it, on the same files: a session with the hint must give every answer a session
// without it gives (each code, the error code left, pointer(), the bytes of the record
// buffer's fields, EOF and BOF, a damaged record and the one report of it, a damaged
// or unreadable key page or data block, a writer's changes still in the log). The
// runs without the hint are the oracle; three workers read ahead unless a test says
// otherwise.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <thread>

#include "base/env.h"
#include "base/fault_env.h"
#include "base/ordered_pipeline.h"
#include "files/data_file.h"
#include "files/indexed_file.h"
#include "files_fixture.h"

namespace talloway::testing {
namespace {

// One answer of the file manager: the operation, what it returned (1 or 0 for EOF
// and BOF, 0 for the operations that return nothing), the error code it left, the
// current record and the bytes of the record buffer's fields.
struct RaAnswer {
  std::string op;
  int code = 0;
  int error = 0;
  std::int32_t pointer = 0;
  std::string record;
  bool operator==(const RaAnswer&) const = default;
};

std::ostream& operator<<(std::ostream& o, const RaAnswer& a) {
  o << a.op << " -> " << a.code << " (error " << a.error << ", pointer " << a.pointer << ") [";
  for (unsigned char c : a.record) {
    if (c >= 32 && c < 127) {
      o << c;
    } else {
      const char* hex = "0123456789abcdef";
      o << "\\x" << hex[c >> 4] << hex[c & 15];
    }
  }
  return o << "]";
}

// The bytes of the fields in f's record buffer, in record order.
std::string record_bytes(const ManagedFile& f) {
  std::string out;
  const char* b = static_cast<const char*>(f.record_buffer());
  for (const FieldDecl& fd : f.decl().fields) out.append(b + fd.buffer_offset, fd.width);
  return out;
}

// Puts bytes taken by record_bytes back into f's record buffer.
void fill_record(ManagedFile& f, const std::string& bytes) {
  char* b = static_cast<char*>(f.record_buffer());
  std::size_t at = 0;
  for (const FieldDecl& fd : f.decl().fields) {
    std::memcpy(b + fd.buffer_offset, bytes.data() + at, fd.width);
    at += fd.width;
  }
}

// Changes the fields of key `key` in f's record buffer with change (each field's
// declaration and its bytes in the buffer).
void change_key_fields(ManagedFile& f, int key, const std::function<void(const FieldDecl&, char*)>& change) {
  const KeyDecl& k = f.decl().keys[std::size_t(key)];
  char* b = static_cast<char*>(f.record_buffer());
  for (int i = 0; i < k.component_count; ++i) {
    const FieldDecl& fd = f.decl().fields[k.components[i]];
    change(fd, b + fd.buffer_offset);
  }
}

// The key's fields set above every value a record can hold.
void past_every_value(ManagedFile& f, int key) {
  change_key_fields(f, key, [](const FieldDecl& fd, char* p) {
    switch (fd.type) {
      case FieldType::Short: {
        std::int16_t v = std::numeric_limits<std::int16_t>::max();
        std::memcpy(p, &v, sizeof v);
        break;
      }
      case FieldType::Long: {
        std::int32_t v = std::numeric_limits<std::int32_t>::max();
        std::memcpy(p, &v, sizeof v);
        break;
      }
      case FieldType::Real: {
        double v = std::numeric_limits<double>::max();
        std::memcpy(p, &v, sizeof v);
        break;
      }
      default:
        std::memset(p, 0xff, fd.width);
    }
  });
}

// The key's text fields in lower case (the key orders them as upper case).
void key_in_lower_case(ManagedFile& f, int key) {
  change_key_fields(f, key, [](const FieldDecl& fd, char* p) {
    if (fd.type != FieldType::String) return;
    for (std::size_t i = 0; i < fd.width; ++i)
      if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] + 32);
  });
}

// When a run gives the hint: never, before OPEN, or once the file is open (as the
// batch commands do).
enum class RaHint { kOff, kBeforeOpen, kAfterOpen };

// The operations on one file, each answer noted (the answers of several files may
// go to one list, each named by its file).
class RaTrace {
 public:
  RaTrace(ManagedFile& f, std::vector<RaAnswer>& answers, bool hinted, bool named = false)
      : f_(f), answers_(answers), hinted_(hinted), name_(named ? std::string(f.decl().name) + " " : "") {}
  ManagedFile& file() { return f_; }
  std::vector<RaAnswer>& answers() { return answers_; }
  Key key(int k) { return Key{&f_, k}; }
  // The same for another file of the session, opened now (with the hint when this
  // run gives it), its answers in the same list.
  RaTrace open_other(ManagedFile& g) {
    RaTrace t(g, answers_, hinted_, true);
    g.clear();
    int code = g.open();
    t.note("OPEN", code);
    if (hinted_) g.read_ahead(true);
    return t;
  }

  int next() { return note("NEXT", f_.next()); }
  int previous() { return note("PREVIOUS", f_.previous()); }
  bool eof() { return note("EOF", f_.eof() ? 1 : 0) != 0; }
  bool bof() { return note("BOF", f_.bof() ? 1 : 0) != 0; }
  void skip(std::int32_t n) {
    f_.skip(n);
    note("SKIP " + std::to_string(n), 0);
  }
  void set(int k) {
    f_.set(key(k));
    note("SET " + std::to_string(k), 0);
  }
  void set_from_buffer(int k) {
    f_.set_from_buffer(key(k));
    note("SET FROM BUFFER " + std::to_string(k), 0);
  }
  void set_from_buffer(int k, std::int32_t n) {
    f_.set_from_buffer(key(k), n);
    note("SET FROM BUFFER " + std::to_string(k) + ", " + std::to_string(n), 0);
  }
  int get_by_key(int k) { return note("GET BY KEY " + std::to_string(k), f_.get(key(k))); }
  int get_by_number(std::int32_t n) { return note("GET " + std::to_string(n), f_.get(n)); }
  int put() { return note("PUT", f_.put()); }
  int del() { return note("DELETE", f_.del()); }
  int add() { return note("ADD", f_.add()); }
  int reopen() {
    f_.close();
    return note("CLOSE, OPEN", f_.open());
  }
  // The program's own use of the buffer between operations: a blank record.
  void clear_buffer() {
    f_.clear();
    note("CLEAR", 0);
  }
  // In a run that gives the hint, takes it back (or gives it again); nothing else.
  void toggle_hint() {
    if (hinted_) f_.read_ahead(hint_on_ = !hint_on_);
    note("HINT", 0);
  }
  void fatal(const FatalReport& r) {
    answers_.push_back({"FATAL " + r.what + ": " + r.code_text + " / " + r.os_text, r.code, r.os_error, 0, ""});
  }

 private:
  int note(std::string op, int code) {
    answers_.push_back({name_ + op, code, error_code(), f_.pointer(), record_bytes(f_)});
    return code;
  }
  ManagedFile& f_;
  std::vector<RaAnswer>& answers_;
  bool hinted_;
  bool hint_on_ = true;
  std::string name_;
};

using RaScript = std::function<void(RaTrace&)>;

// NEXT until it answers 33 (at most `limit` times), with EOF asked now and then (far
// enough apart for a read-ahead to start again in between), and what the end
// answers. after(i), when given, runs after the i-th NEXT.
void read_on(RaTrace& t, int limit = 100000, const std::function<void(int)>& after = {}) {
  t.eof();
  for (int i = 1; i <= limit && t.next() != kRecordNotAvailable; ++i) {
    if (after) after(i);
    if (i % 211 == 0) t.eof();
  }
  t.eof();
  t.next();
  t.bof();
  t.previous();  // the last record
}

RaScript scan_key(int key) {
  return [key](RaTrace& t) {
    t.set(key);
    read_on(t);
  };
}

// Runs script on f, opened in a session that only reads (or as the writer), with the
// read-ahead hint or without; every answer, the last one the fatal report when the
// script ended through the fatal path.
std::vector<RaAnswer> run_session(ManagedFile& f, RaHint hint, bool read_only, const RaScript& script) {
  close_all_files();
  set_read_only_files(read_only);
  if (hint == RaHint::kBeforeOpen) f.read_ahead(true);
  std::vector<RaAnswer> answers;
  RaTrace t(f, answers, hint != RaHint::kOff);
  f.clear();  // every run starts from the same buffer
  try {
    int code = f.open();
    EXPECT_TRUE(code == kNoError || code == kFileOpenedReadOnly) << f.decl().name << " opened with " << code;
    if (hint == RaHint::kAfterOpen) f.read_ahead(true);
    if (f.is_open()) script(t);
  } catch (const FatalError& e) {
    t.fatal(e.report);
  }
  for (ManagedFile* g : ALL_FILES) g->read_ahead(false);
  close_all_files();
  set_read_only_files(false);
  return answers;
}
std::vector<RaAnswer> run_session(ManagedFile& f, bool hint, bool read_only, const RaScript& script) {
  return run_session(f, hint ? RaHint::kBeforeOpen : RaHint::kOff, read_only, script);
}

// The first answer that differs, if any.
void expect_same_answers(const std::vector<RaAnswer>& plain, const std::vector<RaAnswer>& ahead) {
  std::size_t n = std::min(plain.size(), ahead.size());
  for (std::size_t i = 0; i < n; ++i)
    if (!(plain[i] == ahead[i])) {
      ADD_FAILURE() << "answer " << i << " of " << plain.size() << " differs\n  without the hint: " << plain[i]
                    << "\n  with the hint:    " << ahead[i];
      return;
    }
  if (plain.size() != ahead.size())
    ADD_FAILURE() << plain.size() << " answers without the hint, " << ahead.size() << " with it; the first extra: "
                  << (plain.size() > n ? plain[n] : ahead[n]);
}

// The same script on the same file without the hint and with it (given before OPEN,
// and after it): the same answers. Returns those without it.
std::vector<RaAnswer> expect_hint_changes_nothing(ManagedFile& f, const RaScript& script, bool read_only = true) {
  std::vector<RaAnswer> plain = run_session(f, RaHint::kOff, read_only, script);
  for (RaHint hint : {RaHint::kBeforeOpen, RaHint::kAfterOpen}) {
    SCOPED_TRACE(hint == RaHint::kBeforeOpen ? "the hint before OPEN" : "the hint after OPEN");
    expect_same_answers(plain, run_session(f, hint, read_only, script));
  }
  return plain;
}

// The answers of reading records: the NEXTs that found one.
std::vector<RaAnswer> records_read(const std::vector<RaAnswer>& answers) {
  std::vector<RaAnswer> out;
  for (const RaAnswer& a : answers)
    if (a.op == "NEXT" && a.code == 0) out.push_back(a);
  return out;
}

// A random script of long stretches of NEXT broken by other operations on file f
// (records: answers whose buffers give key values that are there).
struct RaStep {
  enum Kind { kNext, kGetByKey, kGetMissing, kGetByNumber, kSkip, kPrevious, kEof, kBof, kSet, kSetFrom,
              kSetFromNumber, kReopen, kClear, kToggleHint } kind;
  int n = 0;           // NEXTs, a SKIP's count, PREVIOUSes, a record number
  int key = 0;
  std::size_t record = 0;  // index into the records
};

std::vector<RaStep> random_steps(std::uint32_t seed, std::size_t records, int keys, std::int32_t highest) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<RaStep> steps;
  steps.push_back({RaStep::kSet, 0, pick(0, keys - 1), 0});
  for (int i = 0; i < 70; ++i) {
    // Stretches short of the read-ahead's start, about at it, and well past it.
    constexpr int t = kReadAheadAfter;
    int len = std::array<int, 4>{pick(1, 20), pick(t - 2, t + 4), pick(t + 30, 2 * t), pick(t + 100, 4 * t)}[std::size_t(pick(0, 3))];
    steps.push_back({RaStep::kNext, len, 0, 0});
    // One other operation, now and then two (EOF, say, and then another).
    for (int other = pick(0, 2) == 0 ? 2 : 1; other > 0; --other) {
      RaStep s{static_cast<RaStep::Kind>(pick(1, 13)), 0, pick(0, keys - 1),
               records ? std::size_t(pick(0, int(records) - 1)) : 0};
      switch (s.kind) {
        case RaStep::kGetByNumber: s.n = pick(0, highest + 3); break;
        case RaStep::kSkip: s.n = pick(-60, 60); break;
        case RaStep::kPrevious: s.n = pick(1, 3); break;
        case RaStep::kReopen:
          if (pick(0, 2) != 0) s.kind = RaStep::kSet;  // now and then only
          break;
        default: break;
      }
      steps.push_back(s);
    }
  }
  return steps;
}

RaScript random_script(std::vector<RaStep> steps, std::vector<RaAnswer> records) {
  return [steps = std::move(steps), records = std::move(records)](RaTrace& t) {
    ManagedFile& f = t.file();
    auto fill = [&](const RaStep& s) {
      if (records.empty())
        f.clear();
      else
        fill_record(f, records[s.record].record);
    };
    for (const RaStep& s : steps) {
      switch (s.kind) {
        case RaStep::kNext:
          for (int i = 0; i < s.n; ++i) t.next();
          break;
        case RaStep::kGetByKey:
          fill(s);
          t.get_by_key(s.key);
          break;
        case RaStep::kGetMissing:
          fill(s);
          change_key_fields(f, s.key, [](const FieldDecl& fd, char* p) {
            if (fd.type == FieldType::String) p[0] = '~';  // above every letter and digit
          });
          t.get_by_key(s.key);
          break;
        case RaStep::kGetByNumber: t.get_by_number(s.n); break;
        case RaStep::kSkip: t.skip(s.n); break;
        case RaStep::kPrevious:
          for (int i = 0; i < s.n; ++i) t.previous();
          break;
        case RaStep::kEof: t.eof(); break;
        case RaStep::kBof: t.bof(); break;
        case RaStep::kSet: t.set(s.key); break;
        case RaStep::kSetFrom:
          fill(s);
          t.set_from_buffer(s.key);
          break;
        case RaStep::kSetFromNumber:
          fill(s);
          t.set_from_buffer(s.key, records.empty() ? 0 : records[s.record].pointer);
          break;
        case RaStep::kReopen:
          t.reopen();
          t.set(s.key);
          break;
        case RaStep::kClear: t.clear_buffer(); break;
        case RaStep::kToggleHint: t.toggle_hint(); break;
      }
    }
  };
}

// The records a damaged-record handler was told of.
std::vector<std::pair<std::string, std::int32_t>> g_ra_told;
void ra_tell(const std::string& file, std::int32_t record) { g_ra_told.emplace_back(file, record); }

// Passes every call on to another Env, but a read of the file named `name` that
// touches its bytes [from, to) fails with EIO, from any thread and every time.
class RaFailingReads final : public Env {
 public:
  RaFailingReads(Env& base, std::string name, std::uint64_t from, std::uint64_t to)
      : base_(base), name_("/" + std::move(name)), from_(from), to_(to) {}
  EnvSizes sizes() const override { return base_.sizes(); }
  int open(const std::string& path, int flags, int mode, std::unique_ptr<EnvFile>& out) override {
    int err = base_.open(path, flags, mode, out);
    if (err == 0 && path.size() >= name_.size() && path.compare(path.size() - name_.size(), name_.size(), name_) == 0)
      out = std::make_unique<File>(std::move(out), from_, to_);
    return err;
  }
  int open_unnamed(const std::string& dir, std::unique_ptr<EnvFile>& out) override {
    return base_.open_unnamed(dir, out);
  }
  std::unique_ptr<EnvFile> adopt(int fd) override { return base_.adopt(fd); }
  int rename(const std::string& from, const std::string& to) override { return base_.rename(from, to); }
  int remove(const std::string& path) override { return base_.remove(path); }
  int sync_directory(const std::string& dir) override { return base_.sync_directory(dir); }
  int stat(const std::string& path, EnvFileInfo& out) override { return base_.stat(path, out); }

 private:
  class File final : public EnvFile {
   public:
    File(std::unique_ptr<EnvFile> inner, std::uint64_t from, std::uint64_t to)
        : inner_(std::move(inner)), from_(from), to_(to) {}
    int read_at(std::uint64_t offset, void* buf, std::size_t n, std::size_t& got) override {
      if (n > 0 && offset < to_ && offset + n > from_) {
        got = 0;
        return EIO;
      }
      return inner_->read_at(offset, buf, n, got);
    }
    int write_at(std::uint64_t offset, const void* buf, std::size_t n, std::size_t& written) override {
      return inner_->write_at(offset, buf, n, written);
    }
    int append(const void* buf, std::size_t n, std::size_t& written) override {
      return inner_->append(buf, n, written);
    }
    int sync() override { return inner_->sync(); }
    int size(std::uint64_t& out) override { return inner_->size(out); }
    int truncate(std::uint64_t size) override { return inner_->truncate(size); }
    int lock(bool exclusive, bool wait) override { return inner_->lock(exclusive, wait); }
    int unlock() override { return inner_->unlock(); }
    bool regular() override { return inner_->regular(); }
    const std::string& path() const override { return inner_->path(); }

   private:
    std::unique_ptr<EnvFile> inner_;
    std::uint64_t from_, to_;
  };
  Env& base_;
  std::string name_;
  std::uint64_t from_, to_;
};

constexpr std::uint32_t kRaPage = 4096;

// The offset of the key page (a leaf: type 1) holding the entry of record `record`
// in the key file bytes b, whose entries are `width` bytes, the record number last;
// 0 when none does.
std::size_t leaf_holding(const std::vector<char>& b, std::uint32_t width, std::int32_t record) {
  auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(b[at]); };
  for (std::size_t page = kRaPage; page + kRaPage <= b.size(); page += kRaPage) {
    if (byte(page) != 1) continue;
    std::uint32_t count = byte(page + 2) | std::uint32_t(byte(page + 3)) << 8;
    for (std::uint32_t i = 0; i < count && 16 + (i + 1) * width <= kRaPage - 8; ++i) {
      std::size_t at = page + 16 + std::size_t(i) * width + width - 4;
      std::uint32_t n = std::uint32_t(byte(at)) << 24 | std::uint32_t(byte(at + 1)) << 16 |
                        std::uint32_t(byte(at + 2)) << 8 | byte(at + 3);
      if (n == static_cast<std::uint32_t>(record)) return page;
    }
  }
  return 0;
}

std::uint32_t entry_width(const FileDecl& d, int key) {
  const KeyDecl& k = d.keys[std::size_t(key)];
  std::uint32_t w = 4;
  for (int i = 0; i < k.component_count; ++i) w += d.fields[k.components[i]].width;
  return w;
}

std::size_t slot_offset(const FileDecl& d, std::int32_t record) {
  return DataFile::kHeaderSize + std::size_t(record - 1) * DataFile::slot_size_of(d);
}

std::string padded(int n, int width) {
  std::string s = std::to_string(n);
  return std::string(std::size_t(std::max(0, width - int(s.size()))), '0') + s;
}

class ReadAheadTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    set_sizes(false);
    sized_.skip_real_syncs(true);  // no power is cut here: syncs only cost time
    previous_handler_ = set_damaged_record_handler(ra_tell);
    g_ra_told.clear();
    set_default_pipeline_workers(3);

    // PLXAST empty; LOCATES a few records (one key page).
    ASSERT_EQ(PLXAST.create(), 0);
    ASSERT_EQ(LOCATES.create(), 0);
    for (const char* n : {"QUAY", "annex", "Depot", "BAY"}) ASSERT_NE(add_loc(n), 0);

    // TRANS: thousands of records added in a random order (their numbers do not follow
    // either key), many of each MASTNO + DESCNO value and pairs of REF values (one
    // in five in lower case); then every third record deleted, and every record of
    // one MASTNO and a run of REFs, which leaves under-full and empty key pages.
    const int count = sanitized() ? 1500 : 3000;
    std::vector<int> order(std::size_t(count), 0);
    for (int i = 0; i < count; ++i) order[std::size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(16));
    ASSERT_EQ(TRANS.create(), 0);
    begin_step();
    std::vector<int> made;  // by record number - 1: the i it was made from
    for (int i : order) {
      std::string ref = std::string(i % 5 == 0 ? "r" : "R") + padded(i / 2, 6);
      std::int32_t n = add_record(Entry{.mastno = "M" + std::to_string(i % 9),
                                        .mname = "NAME " + std::to_string(i),
                                        .descno = "D1",
                                        .mdesc = "WORK " + std::to_string(i % 13),
                                        .dat = 40000 + i,
                                        .ref = ref,
                                        .cost = i * 1.25});
      ASSERT_EQ(n, std::int32_t(made.size()) + 1);
      made.push_back(i);
    }
    for (std::int32_t n = 1; n <= count; ++n) {
      int i = made[std::size_t(n - 1)];
      if (n % 3 == 0 || i % 9 == 4 || (i / 2 >= 600 && i / 2 < 650)) {
        ASSERT_EQ(TRANS.get(n), 0);
        ASSERT_EQ(TRANS.del(), 0);
      }
    }
    ASSERT_EQ(commit_step(), 0);
    highest_ = count;
    live_ = TRANS.record_count();
    close_all_files();
    for (const char* n : {"TRANS.DAT", "TRANS.K01", "TRANS.K02"}) original_[n] = read_bytes(n);
  }
  void TearDown() override {
    close_all_files();
    for (ManagedFile* f : ALL_FILES) f->read_ahead(false);
    set_read_only_files(false);
    set_default_pipeline_workers(-1);
    set_damaged_record_handler(previous_handler_);
    FilesTest::TearDown();
  }
  // Key pages of at most five entries, so that the records make deep trees of many
  // leaves; a log that is never copied into the files while a writer works. With
  // small_caches, each file keeps only a few pages and blocks.
  void set_sizes(bool small_caches) {
    EnvSizes s{.key_node_entries = 5, .checkpoint_bytes = std::uint64_t(1) << 40};
    if (small_caches) {
      s.key_cache_pages = 2;
      s.data_cache_blocks = 2;
    }
    sized_.set_sizes(s);
  }
  void restore() {
    close_all_files();
    for (auto& [n, b] : original_) write_bytes(n, b);
  }
  // HISTORY with `count` records, made in the order of each of its keys.
  void make_history(int count) {
    ASSERT_EQ(HISTORY.create(), 0);
    begin_step();
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(add_record(History{.mastno = "E" + padded(i / 10, 4), .descno = "D" + std::to_string(i % 3),
                                   .dat = 40000 + i, .ref = "H" + std::to_string(i), .cost = i * 0.5,
                                   .procdat = 41000 + i}),
                i + 1);
    ASSERT_EQ(commit_step(), 0);
    close_all_files();
  }
  // The records of TRANS in the order of key `key`, read without the hint.
  std::vector<RaAnswer> trans_records(int key) { return records_read(run_session(TRANS, false, true, scan_key(key))); }

  FaultEnv sized_;
  ScopedEnv scoped_{sized_};
  std::map<std::string, std::vector<char>> original_;
  DamagedRecordHandler previous_handler_ = nullptr;
  std::int32_t highest_ = 0;  // TRANS: the highest record number
  std::int64_t live_ = 0;     // and the records there
};

TEST_F(ReadAheadTest, ReadingToTheEndFromEveryKindOfStartAnswersAsWithoutTheHint) {
  struct FileKey {
    ManagedFile* file;
    int key;
  };
  const FileKey keys[] = {{&PLXAST, 0}, {&PLXAST, 1}, {&LOCATES, 0}, {&TRANS, 0}, {&TRANS, 1}};
  enum Start { kSet, kMiddle, kMiddleInLowerCase, kMiddleWithNumber, kAfterTheLast, kPastTheEnd };
  const char* start_names[] = {"SET",
                               "SET at a middle value",
                               "SET at it in lower case",
                               "SET at a middle value and number",
                               "SET at the last value, after its number",
                               "SET past every value"};
  for (bool small_caches : {false, true}) {
    set_sizes(small_caches);
    for (const FileKey& fk : keys) {
      ManagedFile& f = *fk.file;
      const int key = fk.key;
      std::vector<RaAnswer> in_order = records_read(run_session(f, false, true, scan_key(key)));
      if (&f == &TRANS) {
        ASSERT_EQ(std::int64_t(in_order.size()), live_);
      }
      RaAnswer middle, last;
      if (in_order.empty()) {
        f.clear();
        middle.record = last.record = record_bytes(f);
      } else {
        middle = in_order[in_order.size() / 2];
        last = in_order.back();
      }
      for (Start start : {kSet, kMiddle, kMiddleInLowerCase, kMiddleWithNumber, kAfterTheLast, kPastTheEnd}) {
        SCOPED_TRACE(std::string(f.decl().name) + " key " + std::to_string(key + 1) + ", " + start_names[start] +
                     (small_caches ? ", small caches" : ""));
        auto script = [&, start](RaTrace& t) {
          fill_record(f, middle.record);
          switch (start) {
            case kSet: t.set(key); break;
            case kMiddle: t.set_from_buffer(key); break;
            case kMiddleInLowerCase:
              key_in_lower_case(f, key);
              t.set_from_buffer(key);
              break;
            case kMiddleWithNumber: t.set_from_buffer(key, middle.pointer); break;
            case kAfterTheLast:
              fill_record(f, last.record);
              t.set_from_buffer(key, last.pointer + 1);
              break;
            case kPastTheEnd:
              past_every_value(f, key);
              t.set_from_buffer(key);
              break;
          }
          read_on(t);
        };
        std::vector<RaAnswer> plain = expect_hint_changes_nothing(f, script);
        if (start == kSet) {
          EXPECT_EQ(records_read(plain), in_order);
        }
        if (start == kPastTheEnd || start == kAfterTheLast) {
          EXPECT_TRUE(records_read(plain).empty());
        }
        if (HasFailure()) return;
      }
    }
  }
}

TEST_F(ReadAheadTest, NextsBrokenByOtherOperationsAnswerAsWithoutTheHint) {
  const std::vector<RaAnswer> records = trans_records(1);
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RaScript script = random_script(random_steps(seed, records.size(), 2, highest_), records);
    std::vector<RaAnswer> plain = expect_hint_changes_nothing(TRANS, script);
    EXPECT_GT(records_read(plain).size(), 3000u) << "the script reads little";
    if (HasFailure()) return;
  }
  // The few records of LOCATES, where every stretch runs into the end.
  const std::vector<RaAnswer> few = records_read(run_session(LOCATES, false, true, scan_key(0)));
  expect_hint_changes_nothing(LOCATES, random_script(random_steps(4, few.size(), 1, 5), few));
}

// EOF after every number of NEXTs in a row (from the first that may read ahead on,
// so at every place between the records read ahead), then another operation that
// takes the sequence on from where it stands.
TEST_F(ReadAheadTest, EofAtEveryPlaceThenAnotherOperationAnswersAsWithoutTheHint) {
  const std::vector<RaAnswer> records = trans_records(1);
  const int most = std::min<int>(kReadAheadAfter + 160, int(records.size()) - 5);
  const std::function<void(RaTrace&, int)> then[] = {
      [](RaTrace& t, int) { t.previous(); },
      [](RaTrace& t, int) { t.skip(1); },
      [](RaTrace& t, int) { t.bof(); },
      [&records](RaTrace& t, int p) { t.get_by_number(records[std::size_t(p) / 2].pointer); },
  };
  const char* names[] = {"PREVIOUS", "SKIP 1", "BOF", "GET"};
  for (std::size_t op = 0; op < std::size(then); ++op) {
    SCOPED_TRACE(std::string("EOF, then ") + names[op]);
    expect_hint_changes_nothing(TRANS, [&](RaTrace& t) {
      for (int p = kReadAheadAfter - 2; p <= most; ++p) {
        t.set(1);
        for (int i = 0; i < p; ++i) t.next();
        t.eof();
        // Time for the workers to go on reading ahead before the next operation.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        then[op](t, p);
        for (int i = 0; i < 3; ++i) t.next();
      }
    });
    if (HasFailure()) return;
  }
}

// A writer in another process, as the screen program beside the readers: it opens
// TRANS, then makes one round of changes (change(round), round from 1, false when one
// was refused) each time round() asks, all committed when round() returns; end() lets
// it close the files and waits for it (so does the destructor, however a test ends).
class RaWriter {
 public:
  RaWriter(const std::function<bool(int)>& change, const std::function<void()>& start = {}) {
    int command[2], done[2];
    if (::pipe(command) != 0 || ::pipe(done) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(command[1]);
      ::close(done[0]);
      set_fatal_handler([](const FatalReport&) { _exit(3); });
      if (start) start();
      if (TRANS.open() != 0) _exit(2);
      char c = 0;
      for (int round = 1; ::read(command[0], &c, 1) == 1; ++round)
        if (!change(round) || ::write(done[1], &c, 1) != 1) _exit(4);
      close_all_files();
      _exit(0);
    }
    ::close(command[0]);
    ::close(done[1]);
    to_ = command[1];
    from_ = done[0];
  }
  ~RaWriter() { end(); }
  bool round() {
    char c = 'c';
    return pid_ > 0 && ::write(to_, &c, 1) == 1 && ::read(from_, &c, 1) == 1;
  }
  // True when the writer ended well.
  bool end() {
    if (pid_ > 0) {
      ::close(to_);
      ::close(from_);
      ::waitpid(pid_, &status_, 0);
      pid_ = 0;
    }
    return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int status_ = -1;
};

// A writer (another process, still at work) has committed changes that lie only in
// the directory's log; a reader with the hint reads what one without it reads, and
// that is what the writer wrote.
TEST_F(ReadAheadTest, AWritersChangesStillInTheLogAreReadAsWithoutTheHint) {
  const std::vector<RaAnswer> before = trans_records(1);
  // Changes all through both keys: one step of PUTs (new costs, REFs that move the
  // record along the key), then single DELETEs and ADDs.
  RaWriter writer([this](int) {
    begin_step();
    for (std::int32_t n = 1; n <= highest_; n += 7) {
      if (TRANS.get(n) != 0) continue;
      TRN.COST = -n;
      if (n % 2) TRN.REF = "Q" + padded(n, 6);
      if (TRANS.put() != 0) return false;
    }
    if (commit_step() != 0) return false;
    for (std::int32_t n = 2; n <= highest_; n += 11)
      if (TRANS.get(n) == 0 && TRANS.del() != 0) return false;
    for (int i = 0; i < 300; ++i)
      if (add_trn("M" + std::to_string(i % 4), "D1", "R" + padded(i * 5, 6) + "W") == 0) return false;
    return true;
  });
  ASSERT_TRUE(writer.round()) << "the writer stopped before its changes were made";
  ASSERT_GT(read_bytes("TALLOWAY.WAL").size(), 0u) << "the changes wait in the log";

  std::vector<RaAnswer> seen[2];
  for (int key : {0, 1}) {
    SCOPED_TRACE("key " + std::to_string(key + 1));
    seen[key] = records_read(expect_hint_changes_nothing(TRANS, scan_key(key)));
  }
  std::vector<RaAnswer> records = seen[1];
  expect_hint_changes_nothing(TRANS, random_script(random_steps(5, records.size(), 2, highest_ + 300), records));
  ASSERT_TRUE(writer.end());

  // What the writer wrote, read now that it has ended.
  EXPECT_NE(seen[1], before);
  for (int key : {0, 1}) EXPECT_EQ(seen[key], records_read(run_session(TRANS, false, false, scan_key(key))));
}

// A writer (another process) commits more changes while readers read: a reader
// with the hint, like one without, reads the files as they stood when it opened them,
// however the log grows (and is copied into the files between the readers).
TEST_F(ReadAheadTest, AReaderKeepsToWhatWasCommittedWhenItOpenedWhileTheWriterGoesOn) {
  // Rounds of a step of PUTs through both keys, then single ADDs and DELETEs.
  RaWriter writer(
      [this](int round) {
        begin_step();
        for (std::int32_t n = round; n <= highest_; n += 13) {
          if (TRANS.get(n) != 0) continue;
          TRN.COST = -1000.0 * round - n;
          TRN.REF = "C" + padded(round, 3) + padded(n, 5);
          if (TRANS.put() != 0) return false;
        }
        if (commit_step() != 0) return false;
        for (int i = 0; i < 40; ++i)
          if (add_trn("M" + std::to_string(i % 9), "D1", "R" + padded(i * 37 + round, 6)) == 0) return false;
        for (std::int32_t n = 2 * round; n <= highest_; n += 97)
          if (TRANS.get(n) == 0 && TRANS.del() != 0) return false;
        return true;
      },
      [this] {
        EnvSizes s = sized_.sizes();
        s.checkpoint_bytes = 64 * 1024;  // copied into the files whenever no reader is there
        sized_.set_sizes(s);
      });
  ASSERT_TRUE(writer.round());

  // The scan of a key, with two rounds of the writer's changes on the way.
  auto interrupted = [&](int key) {
    return [&writer, key](RaTrace& t) {
      t.set(key);
      read_on(t, 100000, [&writer](int i) {
        if (i == 100 || i == kReadAheadAfter + 150) {  // before the read-ahead and while it reads
          EXPECT_TRUE(writer.round());
        }
      });
    };
  };
  std::vector<RaAnswer> first;
  for (RaHint hint : {RaHint::kBeforeOpen, RaHint::kAfterOpen, RaHint::kOff}) {
    for (int key : {0, 1}) {
      SCOPED_TRACE((hint == RaHint::kOff ? "without the hint" : hint == RaHint::kBeforeOpen ? "the hint before OPEN"
                                                                                           : "the hint after OPEN") +
                   std::string(", key ") + std::to_string(key + 1));
      const std::vector<RaAnswer> now = run_session(TRANS, RaHint::kOff, true, scan_key(key));
      expect_same_answers(now, run_session(TRANS, hint, true, interrupted(key)));
      if (first.empty()) {
        first = now;
      } else if (key == 0) {
        EXPECT_NE(records_read(now), records_read(first)) << "the writer changed nothing";
      }
      if (HasFailure()) return;
    }
  }
  EXPECT_TRUE(writer.end());
}

// Two files read side by side in one session, as the reports read them: NEXTs on one,
// GETs and NEXTs on the other between them.
TEST_F(ReadAheadTest, TwoFilesReadSideBySideAnswerAsWithoutTheHint) {
  const int count = 2000;
  ASSERT_NO_FATAL_FAILURE(make_history(count));
  for (int key : {0, 1}) {
    SCOPED_TRACE("TRANS key " + std::to_string(key + 1));
    auto script = [key, count](RaTrace& t) {
      RaTrace h = t.open_other(HISTORY);
      t.set(key);
      h.set(1);
      for (int i = 0; i < 5000 && t.next() == 0; ++i) {
        h.get_by_number(t.file().pointer() % (count + 5) + 1);  // a lookup in the other file
        if (i % 3 == 0) h.next();
        if (i % 500 == 499) h.set(i % 1000 == 999 ? 0 : 2);
      }
      read_on(h);
      read_on(t);
    };
    std::vector<RaAnswer> plain = expect_hint_changes_nothing(TRANS, script);
    EXPECT_GT(plain.size(), 3000u);
  }
}

TEST_F(ReadAheadTest, ADamagedRecordHalfWayIsMetAtTheSamePlaceAndReportedOnce) {
  const std::vector<RaAnswer> in_order = trans_records(1);
  const std::int32_t damaged = in_order[in_order.size() / 2].pointer;
  std::vector<char> b = original_["TRANS.DAT"];
  b[slot_offset(TRANS_DECL, damaged) + 1] ^= 0x01;
  write_bytes("TRANS.DAT", b);
  for (int key : {0, 1}) {
    SCOPED_TRACE("key " + std::to_string(key + 1));
    g_ra_told.clear();
    std::vector<RaAnswer> plain = run_session(TRANS, false, true, scan_key(key));
    auto told_plain = g_ra_told;
    g_ra_told.clear();
    std::vector<RaAnswer> ahead = run_session(TRANS, true, true, scan_key(key));
    expect_same_answers(plain, ahead);
    EXPECT_EQ(told_plain, (std::vector<std::pair<std::string, std::int32_t>>{{"TRANS.DAT", damaged}}));
    EXPECT_EQ(g_ra_told, told_plain);
    // The damage lies far from the start: the read-ahead is at work when it is met.
    auto at = std::find_if(plain.begin(), plain.end(), [](const RaAnswer& a) { return a.code == kDamagedRecord; });
    ASSERT_NE(at, plain.end());
    EXPECT_GT(at - plain.begin(), kReadAheadAfter + 40);
    EXPECT_EQ(records_read(plain).size(), in_order.size() - 1);
  }
}

// A record deleted behind the keys' back (its slot sound, marked deleted, its key
// entries left): the records before it, then the same fatal report.
TEST_F(ReadAheadTest, AKeyEntryForARecordThatIsNotThereEndsAfterTheSameRecords) {
  const std::vector<RaAnswer> in_order = trans_records(1);
  const std::int32_t gone = in_order[in_order.size() / 2].pointer;
  std::vector<char> b = original_["TRANS.DAT"];
  const std::uint32_t ss = DataFile::slot_size_of(TRANS_DECL);
  auto* slot = reinterpret_cast<std::uint8_t*>(&b[slot_offset(TRANS_DECL, gone)]);
  slot[0] = 'D';
  DataFile::seal(static_cast<std::uint32_t>(gone), slot, ss);
  for (int key : {0, 1}) {
    SCOPED_TRACE("key " + std::to_string(key + 1));
    std::vector<RaAnswer> runs[2];
    for (bool hint : {false, true}) {
      restore();  // a key file found not to agree is marked for its rebuild
      write_bytes("TRANS.DAT", b);
      runs[hint] = run_session(TRANS, hint, true, scan_key(key));
    }
    expect_same_answers(runs[0], runs[1]);
    ASSERT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[0].back().op.rfind("FATAL", 0), 0u) << runs[0].back();
    EXPECT_GT(int(records_read(runs[0]).size()), kReadAheadAfter + 40);
  }
}

// A key page that fails its checks, and pages of the key and data files that cannot
// be read: the same records before it, then the same fatal report.
TEST_F(ReadAheadTest, ADamagedOrUnreadablePageHalfWayEndsAfterTheSameRecords) {
  // HISTORY's records are made in the order of its keys, so that the data block of
  // the middle record is not read before the middle of a scan either.
  const int count = 2000;
  ASSERT_NO_FATAL_FAILURE(make_history(count));
  const std::map<std::string, std::vector<char>> history = {
      {"HISTORY.DAT", read_bytes("HISTORY.DAT")}, {"HISTORY.K01", read_bytes("HISTORY.K01")},
      {"HISTORY.K02", read_bytes("HISTORY.K02")}, {"HISTORY.K03", read_bytes("HISTORY.K03")}};
  const std::int32_t middle = count / 2;

  struct Case {
    std::string what;
    ManagedFile* file;
    int key;
    std::string file_name;  // the file damaged or unreadable
    bool unreadable;        // else damaged
    std::size_t at;         // the page (or slot) there
    std::size_t length;
    int workers = 3;
  };
  std::vector<Case> cases;
  for (int key : {0, 1}) {
    const std::string name = "TRANS.K0" + std::to_string(key + 1);
    const std::vector<RaAnswer> in_order = trans_records(key);
    std::size_t page = leaf_holding(original_[name], entry_width(TRANS_DECL, key), in_order[in_order.size() / 2].pointer);
    ASSERT_NE(page, 0u) << name;
    cases.push_back({name + ": a damaged leaf", &TRANS, key, name, false, page, kRaPage});
    cases.push_back({name + ": an unreadable leaf", &TRANS, key, name, true, page, kRaPage});
  }
  for (int key : {0, 1, 2}) {
    const std::string name = "HISTORY.K0" + std::to_string(key + 1);
    std::size_t page = leaf_holding(history.at(name), entry_width(HISTORY_DECL, key), middle);
    ASSERT_NE(page, 0u) << name;
    cases.push_back({name + ": an unreadable leaf", &HISTORY, key, name, true, page, kRaPage});
  }
  // A record that cannot be read, at several places: what fails is every record that
  // shares a block of the data file with it, from the first such record on.
  for (std::int32_t record : {middle, 800, 1400})
    for (int workers : {1, 3})
      cases.push_back({"HISTORY.DAT: record " + std::to_string(record) + " unreadable, " + std::to_string(workers) +
                           " worker(s)",
                       &HISTORY, 1, "HISTORY.DAT", true, slot_offset(HISTORY_DECL, record),
                       DataFile::slot_size_of(HISTORY_DECL), workers});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_default_pipeline_workers(c.workers);
    auto prepare = [&] {
      restore();
      for (auto& [n, b] : history) write_bytes(n, b);
      if (!c.unreadable) {
        std::vector<char> b = read_bytes(c.file_name);
        b[c.at + 16 + 3] ^= 0x20;  // in the first entry
        write_bytes(c.file_name, b);
      }
    };
    RaFailingReads failing(sized_, c.file_name, c.unreadable ? c.at : 0, c.unreadable ? c.at + c.length : 0);
    ScopedEnv scoped(failing);
    prepare();
    const std::vector<RaAnswer> plain = run_session(*c.file, false, true, scan_key(c.key));
    prepare();
    const std::vector<RaAnswer> ahead = run_session(*c.file, true, true, scan_key(c.key));
    expect_same_answers(plain, ahead);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain.back().op.rfind("FATAL", 0), 0u) << plain.back();
    EXPECT_GT(int(records_read(plain).size()), kReadAheadAfter + 40) << "the fault is met before the read-ahead is at work";
  }
}

TEST_F(ReadAheadTest, WithoutWorkersTheHintChangesNothing) {
  set_default_pipeline_workers(0);
  for (int key : {0, 1}) {
    SCOPED_TRACE("key " + std::to_string(key + 1));
    expect_hint_changes_nothing(TRANS, scan_key(key));
  }
  const std::vector<RaAnswer> records = trans_records(0);
  expect_hint_changes_nothing(TRANS, random_script(random_steps(6, records.size(), 2, highest_), records));
}

// The hint outside a session that only reads: NEXTs with PUT, DELETE and ADD between
// them, and the files they leave.
TEST_F(ReadAheadTest, AWriterWithTheHintAnswersAsWithout) {
  for (int key : {0, 1}) {
    SCOPED_TRACE("key " + std::to_string(key + 1));
    auto script = [key](RaTrace& t) {
      t.set(key);
      for (int i = 1; i < 6000 && t.next() != kRecordNotAvailable; ++i) {
        if (t.answers().back().code != 0) continue;
        if (i % 37 == 5) {
          TRN.COST = -i;
          t.put();
        } else if (i % 53 == 7) {
          TRN.REF = "S" + std::to_string(i);  // moves the record on along the REF key
          TRN.MASTNO = "M8";                  // and along the other
          t.put();
        } else if (i % 41 == 3) {
          t.del();
        } else if (i % 61 == 9) {
          std::string ref = "R" + padded(i, 6) + "A";
          TRN.REF = ref;
          t.add();
        }
      }
      for (int k : {0, 1}) {
        t.set(k);
        read_on(t);
      }
    };
    restore();
    std::vector<RaAnswer> plain = run_session(TRANS, false, false, script);
    restore();
    std::vector<RaAnswer> ahead = run_session(TRANS, true, false, script);
    expect_same_answers(plain, ahead);
    EXPECT_GT(std::int64_t(records_read(plain).size()), 2 * live_);
    // And what they left, read again by a reader.
    std::vector<RaAnswer> left = trans_records(1);
    restore();
    run_session(TRANS, false, false, script);
    EXPECT_EQ(trans_records(1), left);
  }
}

// Waits for child process pid to end, at most `limit`: true with its status, or false
// when it had to be killed (or cannot be waited for).
bool child_ended(pid_t pid, std::chrono::seconds limit, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

// A reader that is now and then much slower than the workers: they fill the ring and
// sleep, now for a while and now until they are woken, as the reader frees it. Each key
// is read, with 1, 2 and 5 workers, at a pace that changes every few dozen records. The reader gets every answer
// it gets without the hint; a wake lost would leave it waiting for good, so each reading
// runs in a child process that must end in time.
TEST_F(ReadAheadTest, AReaderSlowerThanTheWorkersGetsEveryAnswerInTime) {
  auto paced = [](int key) -> RaScript {
    return [key](RaTrace& t) {
      t.set(key);
      read_on(t, 100000, [](int i) {
        switch ((i / 61) % 4) {
          case 1: std::this_thread::sleep_for(std::chrono::microseconds(20)); break;
          case 2: if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(400)); break;
          case 3: if (i % 61 == 60) std::this_thread::sleep_for(std::chrono::milliseconds(30)); break;
          default: break;
        }
      });
    };
  };
  for (int key : {0, 1}) {
    const std::vector<RaAnswer> plain = run_session(TRANS, false, true, scan_key(key));
    ASSERT_GT(int(records_read(plain).size()), kReadAheadAfter + 500);
    for (int pipeline : {1, 2, 5}) {  // 1, 2 and 5 workers reading ahead
      SCOPED_TRACE("key " + std::to_string(key + 1) + ", pipeline workers " + std::to_string(pipeline));
      set_default_pipeline_workers(pipeline);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const std::vector<RaAnswer> ahead = run_session(TRANS, true, true, paced(key));
        std::size_t i = 0;
        while (i < plain.size() && i < ahead.size() && plain[i] == ahead[i]) ++i;
        if (i == plain.size() && i == ahead.size()) _exit(0);
        std::ostringstream o;
        o << "answer " << i << " of " << plain.size() << " (" << ahead.size() << " with the hint) differs";
        if (i < plain.size() && i < ahead.size()) o << "\n  without the hint: " << plain[i] << "\n  with the hint:    " << ahead[i];
        std::fprintf(stderr, "%s\n", o.str().c_str());
        _exit(1);
      }
      int status = 0;
      ASSERT_TRUE(child_ended(pid, std::chrono::seconds(30), status)) << "the reading did not end within 30 s";
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the answers differ (see above)";
    }
  }
}

// What is left of the key once the read-ahead would begin fits in one piece (no worker
// starts: NEXT reads it), or just does not: the same answers either way, to the end.
TEST_F(ReadAheadTest, ALastStretchInOnePieceOrTwoAnswersAsWithoutTheHint) {
  // Leaves of at most five entries, pieces of eight leaves: 24 records left fit in one
  // piece (seven leaves here), 64 do not.
  for (int left : {24, 64}) {
    SCOPED_TRACE(std::to_string(left) + " records left");
    make_history(kReadAheadAfter + left);
    auto script = [](RaTrace& t) {
      t.set(0);
      while (t.next() != kRecordNotAvailable) {
      }
      t.previous();
      t.next();
    };
    const std::vector<RaAnswer> plain = expect_hint_changes_nothing(HISTORY, script);
    EXPECT_EQ(int(records_read(plain).size()), kReadAheadAfter + left);
  }
}

// The program ends (exit after a fatal report) while a file is read ahead: its
// workers are stopped and joined on the way out, and the exit code is the fatal
// path's, neither a hang nor a crash.
TEST_F(ReadAheadTest, TheProgramEndsAsItShouldWhileAFileIsReadAhead) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    install_default_fatal_handler();  // the report on stderr, then exit(255)
    set_read_only_files(true);
    TRANS.read_ahead(true);
    TRANS.set(Key{&TRANS, 0});
    for (int i = 0; i < kReadAheadAfter + 20; ++i)
      if (TRANS.next() != 0) _exit(3);
    fatal(FatalReport{"PLXAST.K01", 38, "INVALID KEY FILE", 0, "", false});
  }
  int status = 0;
  ASSERT_TRUE(child_ended(pid, std::chrono::seconds(10), status)) << "the program did not end within 10 s";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

}  // namespace
}  // namespace talloway::testing
