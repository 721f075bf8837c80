// IndexedFile: the operations of the file manager on one data file and its key
// files, driven by the file's declaration. A sequence is kept as a position between
// entries of one key (a probe entry, or one of the two ends), never as a pointer into
// a page, so that it survives any write: after each read the position is the entry
// just read, and the next read looks for the first entry beyond it.
#include "files/indexed_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "files/data_file.h"
#include "files/entry_sorter.h"
#include "base/error.h"
#include "base/fatal.h"
#include "base/ordered_pipeline.h"
#include "files/key_file.h"
#include "files/os_file.h"
#include "files/read_ahead.h"
#include "files/record_codec.h"
#include "files/transaction_internal.h"
#include "files/wal.h"

namespace talloway {
namespace {

std::vector<IndexedFile*>& open_files() {
  static auto* v = new std::vector<IndexedFile*>();
  return *v;
}

// The program may end (exit after a fatal report) while a file is read ahead: the
// workers are stopped and joined first, before the objects they read are destroyed.
void stop_read_aheads_at_exit() {
  for (IndexedFile* f : open_files()) f->read_ahead(false);
}

const char kBase36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

bool valid_dos_name(const char* name) {
  std::size_t n = std::strlen(name);
  if (n == 0 || n > 8) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = name[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '$';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::vector<KeyShape> key_shapes_of(const FileDecl& d) {
  std::vector<std::uint8_t> ser = serialize_declaration(d);
  std::uint64_t fp = bytes::checksum(ser.data(), ser.size());
  std::vector<KeyShape> shapes;
  for (std::size_t i = 0; i < d.keys.size(); ++i) {
    KeyShape s;
    s.key_length = static_cast<std::uint32_t>(key_length(d, static_cast<int>(i)));
    s.key_number = static_cast<std::uint32_t>(i);
    s.unique = d.keys[i].unique;
    s.fingerprint = fp ^ (0x9E3779B97F4A7C15ull * (i + 1));
    shapes.push_back(s);
  }
  return shapes;
}

std::string key_file_name(const FileDecl& d, std::size_t i) {
  std::string ext = "K";
  ext += kBase36[((i + 1) / 36) % 36];
  ext += kBase36[(i + 1) % 36];
  return std::string(d.name) + "." + ext;
}

void close_all_indexed_files() {
  transaction_reset();
  std::vector<IndexedFile*> files = open_files();
  for (IndexedFile* f : files) f->close();
  close_wal(!g_files_poisoned);
  g_files_poisoned = false;
}

void set_read_only_indexed_files(bool on) { set_read_only_session(on); }

struct IndexedFile::Impl final : TxnParticipant {
  enum class Pos { None, Both, BeforeFirst, AfterLast, At };

  explicit Impl(const FileDecl& d) : decl(d), data(d), codec(d), shapes(key_shapes_of(d)) {
    for (std::size_t i = 0; i < d.keys.size(); ++i) keys.push_back(std::make_unique<KeyFile>());
    stored.resize(d.record_width);
    old_stored.resize(d.record_width);
    std::size_t maxw = 4;
    for (const KeyShape& sh : shapes) maxw = std::max<std::size_t>(maxw, sh.entry_width());
    e1.resize(maxw + 4);  // room for a bulk load's tag
    e2.resize(maxw);
    e3.resize(maxw);
  }

  const FileDecl& decl;
  DataFile data;
  RecordCodec codec;
  std::vector<KeyShape> shapes;
  std::vector<std::unique_ptr<KeyFile>> keys;
  bool open = false;
  std::int32_t current = 0;

  int seq_key = -1;
  Pos pos = Pos::None;
  std::vector<std::uint8_t> probe;
  bool inclusive = false;

  // The bulk load under way: a sorter per key of (entry, tag) pairs, tag 0 for the
  // entries already there.
  std::vector<std::unique_ptr<EntrySorter>> load;
  bool load_write = false;
  std::uint32_t load_next = 0;  // the number of the next record checked, not written

  std::vector<std::uint8_t> stored, old_stored;
  std::vector<std::uint8_t> e1, e2, e3;  // entry scratch, each as wide as the widest key (e1 + 4)
  bool registered = false;  // with the open transaction

  // The read-ahead (read_ahead.h): asked for by the hint, started once NEXT has been
  // called kReadAheadAfter times in a row on a sequence of a file that nothing
  // changes, ended by any other operation but EOF (the sequence then stands after the
  // last record it gave, as if NEXT had read them all) or by the end of the key.
  bool ahead_wanted = false;
  int ahead_run = 0;           // NEXTs in a row, counted up to kReadAheadAfter
  bool ahead_blocked = false;  // it stopped on something amiss: not again until SET
  std::unique_ptr<ReadAhead> ahead;

  // Every operation but NEXT and EOF first ends the read-ahead; SET (reset) lets the
  // next sequence read ahead again.
  void end_ahead(bool reset = false) {
    ahead_run = 0;
    if (reset) ahead_blocked = false;
    if (!ahead) return;
    if (const std::uint8_t* e = ahead->last()) {
      probe.assign(e, e + width(seq_key));
      inclusive = false;
      pos = Pos::At;
    }
    ahead.reset();
  }

  // The read-ahead met something amiss: the ordinary reading goes on from the last
  // record it gave, and meets it.
  void give_up_ahead() {
    end_ahead();
    ahead_blocked = true;
  }

  bool may_read_ahead() const {
    return ahead_wanted && !ahead_blocked && open && seq_key >= 0 && (pos == Pos::Both || pos == Pos::At) &&
           data.read_only() && read_only_session() && read_ahead_workers() > 0;
  }

  // Two more than half the workers a pipeline of the batch commands gets, at most as
  // many and at most 5: a key whose order is not the data file's reads a block per
  // record, and then the workers, not NEXT, set the pace. None when the pipeline has
  // none (the batch commands run on one thread).
  static int read_ahead_workers() {
    const int pipeline = default_pipeline_workers();
    return std::min({pipeline, (pipeline + 1) / 2 + 2, 5});
  }

  // NEXT through the read-ahead: 0 or 33 answered, -1 when the ordinary reading is to
  // answer.
  int next_ahead(void* buffer) {
    if (!ahead) {
      if (ahead_run < kReadAheadAfter) ++ahead_run;
      if (ahead_run < kReadAheadAfter || !may_read_ahead()) return -1;
      const std::uint32_t w = width(seq_key);
      std::vector<std::uint8_t> zeros;
      const std::uint8_t* from = probe.data();
      bool incl = inclusive;
      if (pos == Pos::Both) {
        zeros.assign(w, 0);
        from = zeros.data();
        incl = true;
      }
      [[maybe_unused]] static const int at_exit = std::atexit(stop_read_aheads_at_exit);
      ahead = std::make_unique<ReadAhead>(*keys[std::size_t(seq_key)], w, shapes[std::size_t(seq_key)].key_length,
                                          data, decl.record_width, from, incl, read_ahead_workers());
    }
    const std::uint8_t *e = nullptr, *rec = nullptr;
    switch (ahead->next(e, rec)) {
      case ReadAhead::kGot:
        codec.decode(rec, buffer);
        current = static_cast<std::int32_t>(bytes::get_be32(e + shapes[std::size_t(seq_key)].key_length));
        set_error(0);
        return 0;
      case ReadAhead::kEnd:
        ahead.reset();
        pos = Pos::AfterLast;
        set_error(kRecordNotAvailable);
        return kRecordNotAvailable;
      case ReadAhead::kStop:
        break;
    }
    give_up_ahead();
    return -1;
  }

  std::string data_path() const { return data_directory() + "/" + decl.name + ".DAT"; }
  std::string key_path(std::size_t i) const { return data_directory() + "/" + key_file_name(decl, i); }
  std::string data_name() const { return std::string(decl.name) + ".DAT"; }
  std::uint32_t width(int k) const { return shapes[static_cast<std::size_t>(k)].entry_width(); }

  void entry_of(int k, const std::uint8_t* rec, std::uint32_t n, std::uint8_t* out) const {
    form_key(decl, k, rec, out);
    bytes::put_be32(out + shapes[static_cast<std::size_t>(k)].key_length, n);
  }

  // True when a record other than `self` holds this key value in unique key k.
  bool taken(int k, const std::uint8_t* rec, std::uint32_t self) {
    std::uint32_t kl = shapes[static_cast<std::size_t>(k)].key_length;
    std::uint8_t* p = e2.data();
    std::uint8_t* e = e3.data();
    entry_of(k, rec, 0, p);
    bool inclusive_probe = true;
    while (keys[static_cast<std::size_t>(k)]->seek_forward(p, inclusive_probe, e)) {
      if (std::memcmp(e, p, kl) != 0) return false;
      if (bytes::get_be32(e + kl) != self) return true;
      std::swap(p, e);
      inclusive_probe = false;
    }
    return false;
  }

  void close_files() {
    end_ahead(true);
    for (auto& k : keys) k->close();
    data.close();
    open = false;
    current = 0;
    seq_key = -1;
    pos = Pos::None;
    if (registered) transaction_forget(this);
    registered = false;
  }

  // Writes every key file afresh from the data file; true when a unique key met the
  // same value in two records (both are kept). The entries are sorted in bounded
  // memory (entry_sorter.h).
  bool rebuild_keys() {
    std::size_t nkeys = keys.size();
    std::vector<std::unique_ptr<EntrySorter>> sorters;
    for (std::size_t k = 0; k < nkeys; ++k)
      sorters.push_back(std::make_unique<EntrySorter>(width(int(k)), kSortBudget / nkeys, data_directory()));
    const std::uint32_t ss = data.slot_size();
    const std::uint32_t chunk = std::max<std::uint32_t>(1, (1u << 20) / ss);
    std::vector<std::uint8_t> buf(std::size_t(chunk) * ss);
    std::uint32_t count = data.slot_count();
    for (std::uint32_t first = 1; first <= count; first += chunk) {
      std::uint32_t n = std::min(chunk, count - first + 1);
      data.read_slots(first, n, buf.data());
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* slot = &buf[std::size_t(i) * ss];
        // A damaged record is in no key (reading it by number gives 81; the check
        // command finds it).
        if (slot[0] != DataFile::kLive) continue;
        for (std::size_t k = 0; k < nkeys; ++k) {
          entry_of(int(k), slot + 1, first + i, e1.data());
          sorters[k]->add(e1.data());
        }
      }
    }
    std::vector<std::uint8_t>().swap(buf);
    bool dup = false;
    for (std::size_t k = 0; k < nkeys; ++k) {
      EntrySorter& sorter = *sorters[k];
      sorter.finish();
      const std::uint32_t w = width(int(k));
      const std::uint32_t kl = shapes[k].key_length;
      bool have_prev = false;
      keys[k]->build(key_path(k), shapes[k], data.generation(), sorter.count(), [&](std::uint8_t* out) {
        if (!sorter.next(out)) return false;
        if (shapes[k].unique && have_prev && std::memcmp(e2.data(), out, kl) == 0) dup = true;
        std::memcpy(e2.data(), out, w);
        have_prev = true;
        return true;
      });
      sorters[k].reset();
    }
    // Keys and data counted once, together.
    if (Wal* w = current_wal(); w && !transaction_active()) {
      data.save_state();
      w->commit();
    }
    return dup;
  }

  // Before the first change of an operation: the crash stamp, and the open
  // transaction's journal entry for this file.
  void prepare_write() {
    data.mark_dirty();
    if (!registered && transaction_active()) {
      transaction_register(this);
      registered = true;
    }
  }

  const FileDecl& txn_decl() const override { return decl; }
  DataFile& txn_data() override { return data; }
  void txn_prepare_commit() override {
    data.commit_transaction();
    write_keys();
  }
  void txn_committed() override { registered = false; }

  // The changed key pages and headers, where the log's commit takes them.
  void write_keys() {
    for (auto& k : keys) k->flush(data.generation());
  }

  // The end of an ADD, PUT, DELETE or EMPTY: outside a step it is durable (record,
  // counts and every key change in one commit of the log) before the call returns.
  void finish_operation() {
    if (transaction_active()) return;
    write_keys();
    data.save_state();
    if (Wal* w = current_wal()) w->commit();
  }
  void txn_abandoned() override;
  std::string key_name(std::size_t i) const {
    std::string p = key_path(i);
    return p.substr(p.find_last_of('/') + 1);
  }

  // Reads the record of entry e of key k into rec and gives its number in n: 0, or 81
  // when the record is damaged (reported). A key entry for a record that is not there
  // means the key file is damaged.
  int record_of_entry(int k, const std::uint8_t* e, std::uint8_t* rec, std::uint32_t& n) {
    n = bytes::get_be32(e + shapes[static_cast<std::size_t>(k)].key_length);
    int code = data.read_record(n, rec);
    if (code == kDamagedRecord) return damaged(n);
    if (code != 0) {
      keys[static_cast<std::size_t>(k)]->invalidate();
      fatal_error(key_name(static_cast<std::size_t>(k)), kInvalidKeyFile, 0);
    }
    return 0;
  }

  // Reads record n for PUT, DELETE or GET: 0, 35 when it is not there, 81 when it is
  // damaged (reported).
  int read_number(std::uint32_t n, std::uint8_t* rec) {
    int code = data.read_record(n, rec);
    return code == kDamagedRecord ? damaged(n) : code;
  }

  // Record n failed its check: the code procedures get, told to the handler first.
  int damaged(std::uint32_t n) {
    current = 0;
    report_damaged_record(data_name(), static_cast<std::int32_t>(n));
    set_error(kDamagedRecord);
    return kDamagedRecord;
  }

  // The entry the next read in direction fwd would find; false when none.
  bool peek(bool fwd, std::uint8_t* out) {
    if (seq_key < 0) return false;
    KeyFile& kf = *keys[static_cast<std::size_t>(seq_key)];
    switch (pos) {
      case Pos::None: return false;
      case Pos::Both: return fwd ? kf.first(out) : kf.last(out);
      case Pos::BeforeFirst: return fwd ? kf.first(out) : false;
      case Pos::AfterLast: return fwd ? false : kf.last(out);
      case Pos::At:
        return fwd ? kf.seek_forward(probe.data(), inclusive, out) : kf.seek_backward(probe.data(), inclusive, out);
    }
    return false;
  }

  // Moves one entry in direction fwd; false (and at the end) when there is none.
  bool step(bool fwd, std::uint8_t* e) {
    if (!peek(fwd, e)) {
      if (seq_key >= 0 && pos != Pos::None) pos = fwd ? Pos::AfterLast : Pos::BeforeFirst;
      return false;
    }
    probe.assign(e, e + width(seq_key));
    inclusive = false;
    pos = Pos::At;
    return true;
  }
};

void IndexedFile::Impl::txn_abandoned() {
  registered = false;
  // The log holds the files as they were before the step: read them again.
  if (!data.reload()) fatal_error(data_name(), kInvalidDataFile, 0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    int c = keys[i]->open(key_path(i), shapes[i], data.generation(), data.read_only());
    if (c != 0) fatal_error(key_name(i), c, 0);
  }
  current = 0;
  seq_key = -1;
  pos = Pos::None;
}

IndexedFile::IndexedFile(const FileDecl& decl, void* record_buffer)
    : decl_(decl), buffer_(record_buffer), impl_(std::make_unique<Impl>(decl)) {}

IndexedFile::~IndexedFile() { close(); }

bool IndexedFile::is_open() const { return impl_->open; }
bool IndexedFile::read_only() const { return impl_->open && impl_->data.read_only(); }

namespace {
void register_open(IndexedFile* f) {
  auto& v = open_files();
  if (std::find(v.begin(), v.end(), f) == v.end()) v.push_back(f);
}
void unregister_open(IndexedFile* f) {
  auto& v = open_files();
  v.erase(std::remove(v.begin(), v.end(), f), v.end());
}
}  // namespace

int IndexedFile::open() {
  Impl& m = *impl_;
  if (m.open) {
    set_error(m.data.read_only() ? kFileOpenedReadOnly : 0);
    return error_code();
  }
  recover_files_once();
  int code = m.data.open(m.data_path());
  if (code != 0 && code != kFileOpenedReadOnly) {
    set_error(code);
    return code;
  }
  int data_code = code;
  if (m.data.needs_recovery()) {
    m.close_files();
    set_error(kKeyFileMustBeRebuilt);
    return kKeyFileMustBeRebuilt;
  }
  int key_code = 0;
  for (std::size_t i = 0; i < m.keys.size(); ++i) {
    int c = m.keys[i]->open(m.key_path(i), m.shapes[i], m.data.generation(), m.data.read_only());
    if (c == 0) continue;
    if (c == kInvalidKeyFile || key_code == 0 || (key_code == kKeyFileMustBeRebuilt && c != kKeyFileMustBeRebuilt))
      key_code = c == kInvalidKeyFile ? c : (key_code == kInvalidKeyFile ? key_code : c);
  }
  if (key_code != 0) {
    m.close_files();
    set_error(key_code);
    return key_code;
  }
  m.open = true;
  m.current = 0;
  m.seq_key = -1;
  m.pos = Impl::Pos::None;
  register_open(this);
  set_error(data_code);
  return data_code;
}

int IndexedFile::create() {
  Impl& m = *impl_;
  if (!valid_dos_name(decl_.name) || !declaration_valid(decl_)) {
    set_error(kInvalidFilename);
    return kInvalidFilename;
  }
  if (!decl_.create_attribute) {
    set_error(kNoCreateAttribute);
    return kNoCreateAttribute;
  }
  close();
  recover_files_once();
  {
    // Never replace a data file that another copy of the program holds.
    OsFile probe;
    if (probe.open(m.data_path(), O_RDWR) == 0 && !probe.try_lock()) {
      set_error(kAccessDenied);
      return kAccessDenied;
    }
  }
  int code = m.data.create(m.data_path());
  if (code != 0) {
    set_error(code);
    return code;
  }
  // The new, empty key files carry the new data file's generation.
  code = m.data.open(m.data_path());
  if (code != 0) {
    set_error(code);
    return code;
  }
  std::uint64_t generation = m.data.generation();
  m.data.close();
  for (std::size_t i = 0; i < m.keys.size(); ++i) m.keys[i]->build(m.key_path(i), m.shapes[i], generation, {});
  if (Wal* w = current_wal()) w->commit();
  for (auto& k : m.keys) k->close();
  return open();
}

int IndexedFile::build() {
  Impl& m = *impl_;
  close();
  recover_files_once();
  int code = m.data.open(m.data_path());
  if (code != 0) {
    if (code == kFileOpenedReadOnly) {
      m.data.close();
      fatal_error(m.data_name(), kAccessDenied, EACCES);
    }
    fatal_error(m.data_name(), code, 0);
  }
  m.data.mark_dirty();
  // The data file is the truth: its counts and deleted chain are taken from the slots.
  if (!m.data.recover_scan()) fatal_error(m.data_name(), kInvalidDataFile, 0);
  m.data.mark_clean();
  m.data.save_state();
  if (Wal* w = current_wal()) w->commit();
  bool dup = m.rebuild_keys();
  m.open = true;
  m.current = 0;
  m.seq_key = -1;
  m.pos = Impl::Pos::None;
  register_open(this);
  set_error(dup ? kDuplicateKey : 0);
  return error_code();
}

void IndexedFile::close() {
  Impl& m = *impl_;
  if (!m.open) {
    m.close_files();
    unregister_open(this);
    return;
  }
  if (!g_files_poisoned && !m.data.read_only() && !m.data.in_transaction() && !m.data.needs_recovery()) {
    // Clean close: the key files first, with the generation, then the data file's flag.
    bool dirty = m.data.state().open_flag != 0;
    if (dirty) {
      for (auto& k : m.keys) k->flush(m.data.generation());
      m.data.mark_clean();
    }
  }
  m.close_files();
  unregister_open(this);
  if (open_files().empty() && !transaction_active()) close_wal(!g_files_poisoned);
}

namespace {
// Opens a file that is not open yet, for an operation that needs it; a failure is fatal.
void ensure_open(IndexedFile& f, const char* op) {
  if (f.is_open()) return;
  int code = f.open();
  if (code != 0 && code != kFileOpenedReadOnly) fatal_error(op, code, 0);
}
}  // namespace

void IndexedFile::set(int key) {
  ensure_open(*this, "ERROR IN SET");
  impl_->end_ahead(true);
  Impl& m = *impl_;
  m.seq_key = key;
  m.pos = Impl::Pos::Both;
  set_error(0);
}

void IndexedFile::set_from_buffer(int key) {
  ensure_open(*this, "ERROR IN SET");
  impl_->end_ahead(true);
  Impl& m = *impl_;
  m.codec.encode(buffer_, m.stored.data());
  m.seq_key = key;
  m.probe.resize(m.width(key));
  m.entry_of(key, m.stored.data(), 0, m.probe.data());
  m.inclusive = true;
  m.pos = Impl::Pos::At;
  set_error(0);
}

void IndexedFile::set_from_buffer(int key, std::int32_t record_number) {
  ensure_open(*this, "ERROR IN SET");
  impl_->end_ahead(true);
  Impl& m = *impl_;
  m.codec.encode(buffer_, m.stored.data());
  m.seq_key = key;
  m.probe.resize(m.width(key));
  std::uint32_t n = record_number < 0 ? 0u : static_cast<std::uint32_t>(record_number);
  m.entry_of(key, m.stored.data(), n, m.probe.data());
  m.inclusive = true;
  m.pos = Impl::Pos::At;
  set_error(0);
}

namespace {
int read_step(IndexedFile::Impl& m, void* buffer, bool fwd) {
  if (!m.open || m.seq_key < 0) {
    set_error(kRecordNotAvailable);
    return kRecordNotAvailable;
  }
  std::uint8_t* e = m.e1.data();
  if (!m.step(fwd, e)) {
    set_error(kRecordNotAvailable);
    return kRecordNotAvailable;
  }
  std::uint32_t n = 0;
  if (m.record_of_entry(m.seq_key, e, m.stored.data(), n) != 0) return kDamagedRecord;
  m.codec.decode(m.stored.data(), buffer);
  m.current = static_cast<std::int32_t>(n);
  set_error(0);
  return 0;
}
}  // namespace

int IndexedFile::next() {
  Impl& m = *impl_;
  if (m.ahead_wanted) {
    if (int code = m.next_ahead(buffer_); code >= 0) return code;
  }
  return read_step(m, buffer_, true);
}
int IndexedFile::previous() {
  impl_->end_ahead();
  return read_step(*impl_, buffer_, false);
}

void IndexedFile::read_ahead(bool on) {
  Impl& m = *impl_;
  m.end_ahead(true);
  m.ahead_wanted = on;
}

void IndexedFile::skip(std::int32_t n) {
  impl_->end_ahead();
  Impl& m = *impl_;
  set_error(0);
  if (!m.open || m.seq_key < 0) return;
  bool fwd = n > 0;
  std::int64_t count = n > 0 ? n : -std::int64_t(n);
  for (std::int64_t i = 0; i < count; ++i)
    if (!m.step(fwd, m.e1.data())) break;
}

bool IndexedFile::eof() {
  Impl& m = *impl_;
  set_error(0);
  if (m.ahead) {
    switch (m.ahead->peek()) {
      case ReadAhead::kGot: return false;
      case ReadAhead::kEnd: return true;
      case ReadAhead::kStop:
        m.give_up_ahead();
        break;
    }
  }
  if (!m.open || m.data.live_count() == 0 || m.seq_key < 0) return true;
  return !m.peek(true, m.e1.data());
}

bool IndexedFile::bof() {
  impl_->end_ahead();
  Impl& m = *impl_;
  set_error(0);
  if (!m.open || m.data.live_count() == 0 || m.seq_key < 0) return true;
  return !m.peek(false, m.e1.data());
}

int IndexedFile::get_by_key(int key) {
  impl_->end_ahead();
  ensure_open(*this, "ERROR FROM GET");
  Impl& m = *impl_;
  m.codec.encode(buffer_, m.stored.data());
  std::uint32_t kl = m.shapes[std::size_t(key)].key_length;
  std::uint8_t* p = m.e2.data();
  std::uint8_t* e = m.e3.data();
  m.entry_of(key, m.stored.data(), 0, p);
  if (m.keys[std::size_t(key)]->seek_forward(p, true, e) && std::memcmp(p, e, kl) == 0) {
    std::uint32_t n = 0;
    if (m.record_of_entry(key, e, m.stored.data(), n) != 0) return kDamagedRecord;
    m.codec.decode(m.stored.data(), buffer_);
    m.current = static_cast<std::int32_t>(n);
    set_error(0);
    return 0;
  }
  m.current = 0;
  set_error(kRecordNotFound);
  return kRecordNotFound;
}

int IndexedFile::get_by_number(std::int32_t record_number) {
  impl_->end_ahead();
  ensure_open(*this, "ERROR FROM GET");
  Impl& m = *impl_;
  int code = record_number <= 0 ? kRecordNotFound
                                 : m.read_number(static_cast<std::uint32_t>(record_number), m.stored.data());
  if (code != 0) {
    m.current = 0;
    set_error(code);
    return code;
  }
  m.codec.decode(m.stored.data(), buffer_);
  m.current = record_number;
  set_error(0);
  return 0;
}

std::int32_t IndexedFile::pointer() const { return impl_->open ? impl_->current : 0; }

int IndexedFile::add() {
  impl_->end_ahead();
  ensure_open(*this, "ERROR IN ADD");
  Impl& m = *impl_;
  m.codec.encode(buffer_, m.stored.data());
  m.prepare_write();
  // Unique keys first: each insertion also checks that the value is free; a refusal
  // takes back what was entered, and nothing is written.
  std::uint32_t n = m.data.next_number();
  // A deleted slot taken again must pass its check (its link leads the chain on).
  if (n <= m.data.slot_count() && !m.data.slot_valid(n)) return m.damaged(n);
  std::size_t done = 0;
  for (; done < m.keys.size(); ++done) {
    if (!m.shapes[done].unique) continue;
    m.entry_of(int(done), m.stored.data(), n, m.e1.data());
    if (!m.keys[done]->insert_unique(m.e1.data())) break;
  }
  if (done < m.keys.size()) {
    for (std::size_t k = 0; k < done; ++k) {
      if (!m.shapes[k].unique) continue;
      m.entry_of(int(k), m.stored.data(), n, m.e1.data());
      m.keys[k]->erase(m.e1.data());
    }
    m.finish_operation();
    set_error(kDuplicateKey);
    return kDuplicateKey;
  }
  if (m.data.allocate() != n) fatal_error(m.data_name(), kInvalidDataFile, 0);
  m.data.write(n, m.stored.data());
  for (std::size_t k = 0; k < m.keys.size(); ++k) {
    if (m.shapes[k].unique) continue;
    m.entry_of(int(k), m.stored.data(), n, m.e1.data());
    m.keys[k]->insert(m.e1.data());
  }
  m.current = static_cast<std::int32_t>(n);
  m.finish_operation();
  set_error(0);
  return 0;
}

int IndexedFile::put() {
  impl_->end_ahead();
  Impl& m = *impl_;
  if (!m.open || m.current == 0) {
    set_error(kRecordNotAvailable);
    return kRecordNotAvailable;
  }
  std::uint32_t n = static_cast<std::uint32_t>(m.current);
  if (int code = m.read_number(n, m.old_stored.data()); code != 0) {
    if (code == kDamagedRecord) return code;
    m.current = 0;
    set_error(kRecordNotAvailable);
    return kRecordNotAvailable;
  }
  m.codec.encode(buffer_, m.stored.data());
  m.prepare_write();
  // Move the entries of every key whose value changed; a unique key whose new value
  // is taken puts every moved entry back, and the record stays as it was.
  std::size_t k = 0;
  bool refused = false;
  for (; k < m.keys.size(); ++k) {
    std::uint8_t* olde = m.e1.data();
    std::uint8_t* newe = m.e2.data();
    m.entry_of(int(k), m.old_stored.data(), n, olde);
    m.entry_of(int(k), m.stored.data(), n, newe);
    if (std::memcmp(olde, newe, m.width(int(k))) == 0) continue;
    m.keys[k]->erase(olde);
    if (!m.shapes[k].unique) {
      m.keys[k]->insert(newe);
    } else if (!m.keys[k]->insert_unique(newe)) {
      m.keys[k]->insert(olde);
      refused = true;
      break;
    }
  }
  if (refused) {
    for (std::size_t j = 0; j < k; ++j) {
      m.entry_of(int(j), m.old_stored.data(), n, m.e1.data());
      m.entry_of(int(j), m.stored.data(), n, m.e2.data());
      if (std::memcmp(m.e1.data(), m.e2.data(), m.width(int(j))) == 0) continue;
      m.keys[j]->erase(m.e2.data());
      m.keys[j]->insert(m.e1.data());
    }
    m.finish_operation();
    set_error(kDuplicateKey);
    return kDuplicateKey;
  }
  m.data.write(n, m.stored.data());
  m.finish_operation();
  set_error(0);
  return 0;
}

int IndexedFile::del() {
  impl_->end_ahead();
  Impl& m = *impl_;
  if (!m.open || m.current == 0) {
    set_error(kRecordNotAvailable);
    return kRecordNotAvailable;
  }
  std::uint32_t n = static_cast<std::uint32_t>(m.current);
  if (int code = m.read_number(n, m.old_stored.data()); code != 0) {
    if (code == kDamagedRecord) return code;
    m.current = 0;
    set_error(kRecordNotAvailable);
    return kRecordNotAvailable;
  }
  m.prepare_write();
  for (std::size_t k = 0; k < m.keys.size(); ++k) {
    m.entry_of(int(k), m.old_stored.data(), n, m.e1.data());
    m.keys[k]->erase(m.e1.data());
  }
  m.data.remove(n);
  m.current = 0;
  m.finish_operation();
  set_error(0);
  return 0;
}

void IndexedFile::empty() {
  impl_->end_ahead();
  ensure_open(*this, "ERROR IN EMPTY");
  Impl& m = *impl_;
  m.prepare_write();
  if (m.data.in_transaction()) {
    // Inside a transaction every record is deleted one by one, so that the step can
    // still be undone as a whole.
    for (std::uint32_t n = 1; n <= m.data.slot_count(); ++n)
      if (m.data.read_record(n, m.old_stored.data()) != kRecordNotFound) m.data.remove(n);
  } else {
    m.data.empty();
  }
  for (auto& k : m.keys) k->clear();
  m.current = 0;
  m.finish_operation();
  set_error(0);
}

bool IndexedFile::duplicate(int key) {
  impl_->end_ahead();
  ensure_open(*this, "ERROR IN SET");
  Impl& m = *impl_;
  set_error(0);
  if (!m.shapes[std::size_t(key)].unique) return false;
  m.codec.encode(buffer_, m.stored.data());
  return m.taken(key, m.stored.data(), static_cast<std::uint32_t>(m.current));
}

bool IndexedFile::duplicate_any() {
  impl_->end_ahead();
  ensure_open(*this, "ERROR IN SET");
  Impl& m = *impl_;
  set_error(0);
  m.codec.encode(buffer_, m.stored.data());
  for (std::size_t k = 0; k < m.keys.size(); ++k)
    if (m.shapes[k].unique && m.taken(int(k), m.stored.data(), static_cast<std::uint32_t>(m.current)))
      return true;
  return false;
}

void IndexedFile::cache(int key, double fraction) {
  set_error(0);
  if (key >= 0 && std::size_t(key) < impl_->keys.size())
    impl_->keys[std::size_t(key)]->set_cache_fraction(fraction);
}

std::int64_t IndexedFile::record_count() const { return impl_->open ? impl_->data.live_count() : 0; }

void IndexedFile::load_begin(bool write) {
  impl_->end_ahead();
  ensure_open(*this, "ERROR IN ADD");
  Impl& m = *impl_;
  m.load.clear();
  m.load_write = write;
  m.load_next = m.data.slot_count() + 1;
  if (write) m.prepare_write();
  const std::size_t nkeys = m.keys.size();
  for (std::size_t k = 0; k < nkeys; ++k) {
    const std::uint32_t w = m.width(int(k));
    m.load.push_back(std::make_unique<EntrySorter>(w + 4, kSortBudget / nkeys, data_directory()));
    // The entries already there go in with tag 0, so that the walk meets them too.
    std::vector<std::uint8_t> e(w + 4, 0), prev(w);
    KeyFile& kf = *m.keys[k];
    for (bool more = kf.first(e.data()); more; more = kf.seek_forward(prev.data(), false, e.data())) {
      std::memcpy(prev.data(), e.data(), w);
      bytes::put_be32(e.data() + w, 0);
      m.load.back()->add(e.data());
    }
  }
  m.current = 0;
  m.seq_key = -1;
  m.pos = Impl::Pos::None;
  set_error(0);
}

void IndexedFile::load_add(std::uint32_t tag) {
  Impl& m = *impl_;
  m.codec.encode(buffer_, m.stored.data());
  std::uint32_t n;
  if (m.load_write) {
    n = m.data.allocate();
    m.data.write(n, m.stored.data());
  } else {
    n = m.load_next++;
  }
  for (std::size_t k = 0; k < m.load.size(); ++k) {
    const std::uint32_t w = m.width(int(k));
    m.entry_of(int(k), m.stored.data(), n, m.e1.data());
    bytes::put_be32(m.e1.data() + w, tag);
    m.load[k]->add(m.e1.data());
  }
  set_error(0);
}

int IndexedFile::load_finish(bool build, LoadClash clash, void* context) {
  Impl& m = *impl_;
  bool taken = false;
  for (std::size_t k = 0; k < m.load.size(); ++k) {
    EntrySorter& sorter = *m.load[k];
    sorter.finish();
    const std::uint32_t w = m.width(int(k)), kl = m.shapes[k].key_length;
    const bool unique = m.shapes[k].unique;
    // Within a run of entries of one value: whether one was there before, and the tag
    // of the last new one.
    std::vector<std::uint8_t> e(w + 4), value(kl);
    bool in_run = false, old_in_run = false;
    std::uint32_t last_new = 0;
    auto step = [&]() -> bool {
      if (!sorter.next(e.data())) return false;
      if (!unique) return true;
      std::uint32_t tag = bytes::get_be32(e.data() + w);
      if (!in_run || std::memcmp(value.data(), e.data(), kl) != 0) {
        std::memcpy(value.data(), e.data(), kl);
        in_run = true;
        old_in_run = false;
        last_new = 0;
      }
      if (tag == 0) {
        if (last_new != 0) taken = true;
        old_in_run = true;
      } else {
        if (old_in_run) taken = true;
        if (last_new != 0) {
          taken = true;
          if (clash) clash(context, int(k), value.data(), last_new, tag);
        }
        last_new = tag;
      }
      return true;
    };
    if (m.load_write && build) {
      m.keys[k]->build(m.key_path(k), m.shapes[k], m.data.generation(), sorter.count(), [&](std::uint8_t* out) {
        if (!step()) return false;
        std::memcpy(out, e.data(), w);
        return true;
      });
    } else {
      while (step()) {
      }
    }
    m.load[k].reset();
  }
  m.load.clear();
  m.current = 0;
  m.seq_key = -1;
  m.pos = Impl::Pos::None;
  set_error(taken ? kDuplicateKey : 0);
  return error_code();
}

}  // namespace talloway
