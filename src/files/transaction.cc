// Multi-file steps: begin, commit and abandon over the directory's log (wal.h), and
// the undoing of a journal TALLOWAY.JNL that an earlier version of the program left
// behind when it was stopped in a step (see transaction.h).
//
// That journal is a sequence of records, each a type (u32), a payload length (u32),
// the payload and a checksum of the three. Type 1 names a data file taking part
// (name, slot size, record count at the start of the step); type 2 is the before
// image of one slot (index of the type-1 record, slot number, slot bytes). Reading
// stops at the first record that is incomplete or fails its checksum.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/env.h"
#include "base/error.h"
#include "files/indexed_file.h"
#include "files/os_file.h"
#include "files/transaction.h"
#include "files/transaction_internal.h"
#include "files/wal.h"

namespace talloway {
namespace {

constexpr const char* kJournalName = "TALLOWAY.JNL";

struct TxnState {
  int depth = 0;
  std::vector<TxnParticipant*> participants;
};

TxnState& txn() {
  static auto* s = new TxnState();
  return *s;
}

std::string journal_path() { return data_directory() + "/" + kJournalName; }

std::string key_file_path(const std::string& data_name, int i) {
  static const char b36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string ext = ".K";
  ext += b36[((i + 1) / 36) % 36];
  ext += b36[(i + 1) % 36];
  return data_directory() + "/" + data_name + ext;
}

}  // namespace

bool transaction_active() { return txn().depth > 0; }
bool in_transaction() { return transaction_active(); }

void begin_transaction() {
  TxnState& t = txn();
  if (t.depth++ == 0) t.participants.clear();
  set_error(0);
}

void transaction_reset() {
  TxnState& t = txn();
  t.depth = 0;
  t.participants.clear();
  if (Wal* w = current_wal()) w->abandon();
}

void transaction_register(TxnParticipant* p) {
  TxnState& t = txn();
  if (std::find(t.participants.begin(), t.participants.end(), p) != t.participants.end()) return;
  p->txn_data().begin_transaction();
  t.participants.push_back(p);
}

void transaction_forget(TxnParticipant* p) {
  auto& v = txn().participants;
  v.erase(std::remove(v.begin(), v.end(), p), v.end());
}

int commit_transaction() {
  TxnState& t = txn();
  set_error(0);
  if (t.depth == 0) return 0;
  if (--t.depth > 0) return 0;
  // Every change of every file of the step goes into the log, which one sync makes
  // durable as a whole.
  for (TxnParticipant* p : t.participants) p->txn_prepare_commit();
  if (Wal* w = current_wal()) w->commit();
  std::vector<TxnParticipant*> done;
  done.swap(t.participants);
  for (TxnParticipant* p : done) p->txn_committed();
  return 0;
}

void abandon_transaction() {
  TxnState& t = txn();
  set_error(0);
  if (t.depth == 0) return;
  t.depth = 0;
  std::vector<TxnParticipant*> done;
  done.swap(t.participants);
  if (Wal* w = current_wal()) w->abandon();
  for (TxnParticipant* p : done) p->txn_abandoned();
  set_error(0);
}

void recover_files() {
  if (transaction_active() || read_only_session()) return;
  OsFile j;
  if (j.open(journal_path(), O_RDWR) != 0) return;
  j.set_name(kJournalName);
  std::uint64_t size = j.size();
  std::vector<std::uint8_t> all(size);
  if (size > 0) all.resize(j.read_at(0, all.data(), size));
  struct FileRec {
    std::string name;
    int keys = 0;
    std::uint32_t slot_size = 0, start_count = 0;
    OsFile f;
    bool present = false;
  };
  struct Image {
    std::uint32_t file, slot;
    std::size_t at, len;
  };
  std::vector<FileRec> files;
  std::vector<Image> images;
  std::size_t at = 0;
  while (at + 16 <= all.size()) {
    std::uint32_t type = bytes::get_u32(&all[at]);
    std::uint32_t len = bytes::get_u32(&all[at + 4]);
    if (len > all.size() - at - 16) break;
    if (bytes::get_u64(&all[at + 8 + len]) != bytes::checksum(&all[at], 8 + len)) break;
    const std::uint8_t* p = &all[at + 8];
    if (type == 1 && len >= 1 && len >= 1u + p[0] + 1 + 8) {
      FileRec r;
      r.name.assign(reinterpret_cast<const char*>(p + 1), p[0]);
      r.keys = p[1 + p[0]];
      r.slot_size = bytes::get_u32(p + 2 + p[0]);
      r.start_count = bytes::get_u32(p + 6 + p[0]);
      files.push_back(std::move(r));
    } else if (type == 2 && len >= 8) {
      std::uint32_t i = bytes::get_u32(p), n = bytes::get_u32(p + 4);
      if (i < files.size() && len - 8 == files[i].slot_size && n >= 1 && n <= files[i].start_count)
        images.push_back({i, n, at + 16, len - 8});
    }
    at += 16 + len;
  }
  // Every data file of the step must be ours to change before anything is undone;
  // otherwise the journal stays for a later start-up.
  for (FileRec& r : files) {
    std::string path = data_directory() + "/" + r.name + ".DAT";
    int err = r.f.open(path, O_RDWR);
    if (err == ENOENT) continue;
    if (err != 0 || !r.f.try_lock()) return;
    r.f.set_name(r.name + ".DAT");
    r.present = true;
  }
  for (FileRec& r : files) {
    if (!r.present) continue;
    std::uint64_t keep = 4096 + std::uint64_t(r.start_count) * r.slot_size;
    if (r.f.size() > keep) r.f.truncate(keep);
  }
  for (const Image& im : images) {
    FileRec& r = files[im.file];
    if (r.present) r.f.write_at(4096 + std::uint64_t(im.slot - 1) * r.slot_size, &all[im.at], im.len);
  }
  for (FileRec& r : files) {
    if (!r.present) continue;
    r.f.sync();
    // The key files may hold the step's changes: remove them so that OPEN asks for a
    // rebuild.
    for (int k = 0; k < r.keys; ++k) {
      std::string kp = key_file_path(r.name, k);
      int err = env().remove(kp);
      if (err != 0 && err != ENOENT) fatal_error(r.name + ".DAT", code_for_errno(err), err);
    }
  }
  sync_directory(data_directory());
  j.truncate(0);
  j.sync();
  j.close();
  env().remove(journal_path());
}

void recover_files_once() {
  if (transaction_active() || read_only_session()) return;
  EnvFileInfo st;
  if (env().stat(journal_path(), st) == 0) recover_files();
}

}  // namespace talloway
