// The check of an indexed file and the taking out of records (file_check.h).
#include "files/file_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "base/bytes.h"
#include "base/error.h"
#include "files/data_file.h"
#include "files/entry_sorter.h"
#include "files/file_engine.h"
#include "files/indexed_file.h"
#include "files/key_file.h"
#include "files/record_codec.h"
#include "files/wal.h"

namespace talloway {
namespace {

// 4 MiB shared by all keys of the file being checked: scan_slots divides it by the number of keys,
// so a file with four keys gives each sorter 1 MiB.
constexpr std::size_t kCheckSortBudget = 4u << 20;

// A TMPDIR that is set but empty counts as not set.
std::string temp_directory() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

// One check of one file. scan_slots goes first, because it fills status_, link_ and the sorters;
// check_chain then follows the deleted slots through status_ and link_, and check_keys drains the
// sorters against the key files. Results gather in out_, and nothing is written to the data or key
// files.
class Checker {
 public:
  Checker(const FileDecl& decl, FileCheck& out) : decl_(decl), out_(out) {}

  // Every problem is counted, but only the first kShownFindings are kept as text, so a badly
  // damaged file cannot fill memory with messages.
  void report(const std::string& file, const std::string& what) {
    ++out_.problems;
    if (out_.findings.size() < kShownFindings) out_.findings.push_back({file, what});
  }

  void run() {
    out_.name = decl_.name;
    const std::string dat = std::string(decl_.name) + ".DAT";
    DataFile data(decl_);
    int code = data.open(data_directory() + "/" + dat);
    // A missing file is not counted as a problem, so clean() stays true for it.
    if (code == kFileNotFound) {
      out_.outcome = FileCheck::Outcome::Missing;
      return;
    }
    if (code == kInvalidDataFile) {
      out_.header_damaged = true;
      report(dat, "header damaged: not a valid data file (--repair writes it afresh and counts the records)");
      return;
    }
    // A file opened read-only is good enough here, since the check only reads. Any other code ends
    // the check without adding a problem; clean() turns false through the outcome instead.
    if (code != 0 && code != kFileOpenedReadOnly) {
      out_.outcome = FileCheck::Outcome::CouldNotCheck;
      out_.why = dat + ": " + error_text_for(code);
      return;
    }
    if (!data.header_padding_zero()) {
      out_.header_padding_damaged = true;
      report(dat, "header damaged: bytes outside its fields are not zero");
    }
    if (!data.both_states_valid()) {
      out_.state_copy_damaged = true;
      report(dat, "header damaged: one of its two state copies fails its checksum");
    }
    scan_slots(data, dat);
    check_chain(data, dat);
    check_keys(data);
    data.close();
  }

 private:
  void scan_slots(DataFile& data, const std::string& dat) {
    const DataFile::State& st = data.state();
    const std::uint32_t count = st.slot_count;
    out_.slots = count;
    // One element more than there are slots, so that both vectors are indexed by record number
    // directly; element 0 is unused. The sum is made in size_t so that it cannot wrap at the
    // largest 32-bit count.
    status_.assign(std::size_t(count) + 1, 0);
    link_.assign(std::size_t(count) + 1, 0);
    const std::size_t nkeys = decl_.keys.size();
    shapes_ = key_shapes_of(decl_);
    std::vector<std::uint8_t> entry(4);
    for (std::size_t k = 0; k < nkeys; ++k) {
      sorters_.push_back(std::make_unique<EntrySorter>(shapes_[k].entry_width(), kCheckSortBudget / nkeys,
                                                       temp_directory()));
      // One buffer serves all keys in turn, so it grows to the widest entry.
      entry.resize(std::max<std::size_t>(entry.size(), shapes_[k].entry_width()));
    }
    const std::uint32_t ss = data.slot_size();
    // Slots are read about 1 MiB at a time: with 256-byte slots that is 4096 per read. The max
    // keeps a slot larger than 1 MiB from giving a chunk of 0, with which the loop would never
    // advance.
    const std::uint32_t chunk = std::max<std::uint32_t>(1, (1u << 20) / ss);
    std::vector<std::uint8_t> buf(std::size_t(chunk) * ss);
    for (std::uint32_t first = 1; first <= count; first += chunk) {
      // The last chunk may be short: with 10 slots and a chunk of 4, first goes 1, 5, 9 and the
      // last n is 2.
      std::uint32_t n = std::min(chunk, count - first + 1);
      data.read_slots(first, n, buf.data());
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* slot = &buf[std::size_t(i) * ss];
        const std::uint32_t r = first + i;
        if (slot[0] == DataFile::kDamaged) {
          status_[r] = 'X';
          ++out_.damaged;
          report(dat, "record " + std::to_string(r) + ": damaged (its slot fails its check)");
          // In buf the status byte of this slot is the damage mark, so the bytes as stored are
          // fetched separately for the record to be moved.
          std::vector<std::uint8_t> raw(ss);
          data.read_raw_slot(r, raw.data());
          move(r, "damaged", raw.data(), ss);
          continue;
        }
        status_[r] = slot[0];
        if (slot[0] == DataFile::kDeleted) {
          ++out_.deleted;
          // A deleted slot holds the number of the next deleted record right after its status
          // byte; 0 ends the chain.
          link_[r] = bytes::get_u32(slot + 1);
          continue;
        }
        ++out_.live;
        for (std::size_t k = 0; k < nkeys; ++k) {
          form_key(decl_, int(k), slot + 1, entry.data());
          // The record number follows the key value in big-endian form, so that memcmp orders
          // equal values by number: 255 (00 00 00 FF) comes before 258 (00 00 01 02).
          bytes::put_be32(entry.data() + shapes_[k].key_length, r);
          sorters_[k]->add(entry.data());
        }
      }
    }
    // (A damaged slot may have been a live record: the header may count it.)
    if (st.live_count < out_.live || st.live_count > out_.live + out_.damaged)
      report(dat, "header counts " + std::to_string(st.live_count) + " records, the file holds " +
                      std::to_string(out_.live));
  }

  // Follows the chain from the header's free_head through link_, without reading the file again.
  // It stops at the first link that cannot be followed.
  void check_chain(DataFile& data, const std::string& dat) {
    const DataFile::State& st = data.state();
    std::vector<bool> on_chain(status_.size(), false);
    std::uint32_t n = st.free_head, length = 0;
    bool whole = true;
    std::uint32_t from = 0;  // the record whose link leads on; 0: the header
    auto where = [&] { return from == 0 ? std::string("the header") : "record " + std::to_string(from); };
    while (n != 0) {
      // Must come before status_[n] is read, as n comes from the file and could index past the
      // end.
      if (n > st.slot_count) {
        report(dat, "deleted-record chain: " + where() + " leads to record " + std::to_string(n) +
                        ", past the last record");
        whole = false;
        break;
      }
      if (status_[n] != DataFile::kDeleted) {
        // A damaged slot was already reported by scan_slots. Its link is unknown, so the chain is
        // given up here without a second message.
        if (status_[n] != 'X')
          report(dat, "deleted-record chain: " + where() + " leads to record " + std::to_string(n) +
                          ", which is not deleted");
        whole = false;
        break;
      }
      // Ends the walk on a cycle; without it the loop would never finish.
      if (on_chain[n]) {
        report(dat, "deleted-record chain: " + where() + " leads back to record " + std::to_string(n) +
                        " (a cycle)");
        whole = false;
        break;
      }
      on_chain[n] = true;
      ++length;
      from = n;
      n = link_[n];
    }
    // After a broken walk the length says nothing about which deleted records are on the chain.
    if (!whole) return;
    // Every step marked a different deleted record, so length can only be equal to or less than
    // the deleted count, and the subtraction below cannot wrap.
    if (length != out_.deleted) {
      std::uint32_t first_off = 0;
      for (std::uint32_t r = 1; r < status_.size() && first_off == 0; ++r)
        if (status_[r] == DataFile::kDeleted && !on_chain[r]) first_off = r;
      report(dat, "deleted-record chain: " + std::to_string(out_.deleted - length) +
                      " deleted record(s) not on it (the first: record " + std::to_string(first_off) + ")");
    }
  }

  std::string describe_target(std::uint32_t r) const {
    // The range test comes first because r is read from a key file and may be any number.
    if (r == 0 || r >= status_.size()) return "past the last record";
    if (status_[r] == DataFile::kDeleted) return "which is deleted";
    return "which holds another value";
  }

  void check_keys(DataFile& data) {
    for (std::size_t k = 0; k < decl_.keys.size(); ++k) {
      const KeyShape& shape = shapes_[k];
      const std::string kname = key_file_name(decl_, k);
      const std::uint32_t w = shape.entry_width(), kl = shape.key_length;
      EntrySorter& expected = *sorters_[k];
      expected.finish();
      std::vector<std::uint8_t> prev(w), cur(w);
      // Unique keys: no two records with the same value; the later one is to move.
      if (shape.unique) {
        bool have = false;
        while (expected.next(cur.data())) {
          // prev stays on the first record of a group of equal values. If records 5, 9 and 12
          // share one, the reports pair 5 with 9 and 5 with 12, and 9 and 12 are to move while 5
          // stays.
          if (have && std::memcmp(prev.data(), cur.data(), kl) == 0) {
            std::uint32_t a = bytes::get_be32(prev.data() + kl), b = bytes::get_be32(cur.data() + kl);
            report(kname, "records " + std::to_string(a) + " and " + std::to_string(b) +
                              " hold the same value '" + shown_key(cur.data(), kl) + "' of a unique key");
            move_live(data, b, "the same value of unique key " + kname + " as record " + std::to_string(a));
          } else {
            std::swap(prev, cur);
          }
          have = true;
        }
        // The pass above used up the entries; the merge below needs them from the start.
        expected.rewind();
      }
      // The key file against the records, both ways, in one merge of two ordered walks.
      std::vector<CheckFinding> merged;
      std::uint64_t merged_count = 0;
      auto note = [&](const std::string& what) {
        ++merged_count;
        if (merged.size() < kShownFindings) merged.push_back({kname, what});
      };
      bool have_exp = expected.next(cur.data());
      auto missing = [&](const std::uint8_t* e) {
        std::uint32_t r = bytes::get_be32(e + kl);
        note("record " + std::to_string(r) + " has no entry (value '" + shown_key(e, kl) + "')");
      };
      std::uint64_t walked = 0;
      bool structure_bad = false;
      int code = KeyFile::verify(
          data_directory() + "/" + kname, shape, data.generation(),
          [&](const std::uint8_t* e) {
            ++walked;
            // Expected entries that sort before the one walked can no longer turn up, so they are
            // missing. With A, B, D expected and A, C, D in the file, meeting C reports B as
            // missing and then C as an entry too many.
            while (have_exp && std::memcmp(cur.data(), e, w) < 0) {
              missing(cur.data());
              have_exp = expected.next(cur.data());
            }
            if (have_exp && std::memcmp(cur.data(), e, w) == 0) {
              have_exp = expected.next(cur.data());
              return;
            }
            std::uint32_t r = bytes::get_be32(e + kl);
            // Damaged records gave no expected entry, so an entry for one is no new finding.
            if (r != 0 && r < status_.size() && status_[r] == 'X') return;  // the damaged record, reported
            note("an entry '" + shown_key(e, kl) + "' for record " + std::to_string(r) + ", " + describe_target(r));
          },
          [&](const std::string& what) {
            structure_bad = true;
            report(kname, what);
          });
      // Pushed before the early continue, so that key_entries keeps one element per key, in key
      // order.
      out_.key_entries.push_back(walked);
      if (code != 0 || structure_bad) {
        if (code == 0)
          report(kname, "its entries were not compared with the records (the file is to be rebuilt)");
        continue;
      }
      // What is still expected after the last entry of the key file is missing from it.
      while (have_exp) {
        missing(cur.data());
        have_exp = expected.next(cur.data());
      }
      // Adds the full count, not the number of texts kept: 100 missing entries add 100 problems,
      // though at most 40 are shown.
      out_.problems += merged_count;
      for (CheckFinding& f : merged)
        if (out_.findings.size() < kShownFindings) out_.findings.push_back(std::move(f));
    }
  }

  // A record is listed once, with the first reason found, even when it clashes in several unique
  // keys.
  void move(std::uint32_t r, const std::string& reason, const std::uint8_t* slot, std::uint32_t ss) {
    if (!moving_.insert(r).second) return;
    out_.to_move.push_back({r, reason, std::vector<std::uint8_t>(slot, slot + ss)});
  }
  // The slot is read again, since the scan kept only one chunk in memory at a time.
  void move_live(DataFile& data, std::uint32_t r, const std::string& reason) {
    std::vector<std::uint8_t> slot(data.slot_size());
    data.read_slots(r, 1, slot.data());
    move(r, reason, slot.data(), data.slot_size());
  }

  const FileDecl& decl_;
  FileCheck& out_;
  std::vector<std::uint8_t> status_;  // per record: 'L', 'D', or 'X' damaged
  std::vector<std::uint32_t> link_;   // per deleted record: the next on the chain
  std::vector<KeyShape> shapes_;
  std::vector<std::unique_ptr<EntrySorter>> sorters_;
  std::set<std::uint32_t> moving_;
};

}  // namespace

std::string shown_key(const std::uint8_t* value, std::size_t length) {
  while (length > 0 && value[length - 1] == ' ') --length;
  std::string s;
  for (std::size_t i = 0; i < length; ++i) {
    std::uint8_t c = value[i];
    // Backslash and quote are escaped too, so that an escape cannot be confused with text and the
    // quotes around the value in a message stay clear: AB' followed by blanks gives AB\x27.
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s;
}

FileCheck check_indexed_file(const FileDecl& decl) {
  FileCheck out;
  Checker(decl, out).run();
  // Records were gathered in the order of discovery, the damaged ones first and then those of each
  // unique key, so they are put in number order here.
  std::sort(out.to_move.begin(), out.to_move.end(),
            [](const RecordToMove& a, const RecordToMove& b) { return a.number < b.number; });
  return out;
}

int probe_for_writing(const FileDecl& decl) {
  DataFile data(decl);
  int code = data.open(data_directory() + "/" + decl.name + ".DAT");
  data.close();
  return code;
}

int rewrite_data_header(const FileDecl& decl) {
  // The file is not opened first, because open() is what refuses a header that is not valid.
  DataFile data(decl);
  return data.rewrite_header(data_directory() + "/" + decl.name + ".DAT");
}

int take_out_records(const FileDecl& decl, const std::vector<std::uint32_t>& numbers) {
  DataFile data(decl);
  int code = data.open(data_directory() + "/" + decl.name + ".DAT");
  // Any code but 0 stops before a change is made, a file opened read-only included.
  if (code != 0) {
    data.close();
    return code;
  }
  for (std::uint32_t n : numbers)
    if (n >= 1 && n <= data.slot_count()) data.remove(n);
  // Both state copies, so that one found damaged is written afresh too.
  data.save_state();
  data.save_state();
  // The commit comes after the removals and both state writes, so that they reach the log
  // together.
  if (Wal* w = current_wal()) w->commit();
  data.close();
  return 0;
}

}  // namespace talloway
