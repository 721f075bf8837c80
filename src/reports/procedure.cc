// The report procedure shape (see procedure.h).
#include "reports/procedure.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "reports/printer.h"
#include "screen/keys.h"
#include "screen/window.h"

namespace talloway {
namespace {

class Run {
 public:
  explicit Run(const ReportProcedure& p)
      : p_(p), report_(*p.report), detail_(*p.detail) {
    if (p.report_total) report_total_.emplace(*p.report_total);
    if (p.group_heading) group_heading_.emplace(*p.group_heading);
    if (p.group_total) group_total_.emplace(*p.group_total);
    reread_ = grouped() && (!captured_ || (group_total_ && group_total_->reads_sources()));
    // The totals with the band each goes to (one without its band is none).
    for (const TotalDef& t : p.totals) {
      Band* band = t.where == TotalDef::Group ? (group_total_ ? &*group_total_ : nullptr)
                                              : (report_total_ ? &*report_total_ : nullptr);
      if (band) totals_.push_back({band, t.var, t.amount, t.where});
    }
    if (captured_) report_.date_headings(p_.heading_date_var);
  }

  void run() {
    ManagedFile& file = *p_.file;
    end_of_data_ = false;
    file.clear();
    for (const Total& t : totals_)
      if (t.where == TotalDef::Report) t.band->set_var(t.var, 0);
    printer_reset();
    file.set(*p_.key);
    next_record();
    set_heading_date();
    report_.open();
    if (grouped() && !start_group()) return;
    while (!end_of_data_) {
      if (reread_) pointer_ = file.pointer();
      report_.print(detail_);
      if (stopped()) return;
      add_amounts();
      next_record();
      set_heading_date();
      if (grouped() && !end_of_data_ && group_changed()) {
        if (!end_group() || !start_group()) return;
      }
    }
    if (grouped() && !end_group()) return;
    if (report_total_) {
      report_.print(*report_total_);
      if (stopped()) return;
    }
    report_.close();
  }

 private:
  bool grouped() const { return p_.group_field != nullptr; }

  void next_record() {
    ManagedFile& file = *p_.file;
    for (;;) {
      // With the bands captured (a batch run), where nothing reads the file after the
      // report, NEXT itself finds the end of data: the same records, one look-up less.
      if (!captured_ && file.eof()) {
        end_of_data_ = true;
        return;
      }
      const int code = file.next();
      // A record that fails its check is shown in the program-stop box and left out.
      if (code == kDamagedRecord) {
        program_stop(error_text());
        continue;
      }
      if (captured_ && code != 0) {
        end_of_data_ = true;
        return;
      }
      if (p_.computed) p_.computed(detail_);
      if (!p_.filter || p_.filter()) return;
    }
  }

  // (A batch run dates each heading as it prints instead: only a heading shows the date.)
  void set_heading_date() {
    if (!captured_ && p_.heading_date_var >= 0 && report_.heading())
      report_.heading()->set_var(p_.heading_date_var, today());
  }

  // Reads every waiting key; true (after closing the report) when one was Ctrl+Esc. A
  // batch run (the bands captured) has no keyboard: no key can be waiting.
  bool stopped() {
    if (captured_) return false;
    while (peek_key() != 0) {
      if (read_key() == KEY_CTRL_ESC) {
        report_.close();
        return true;
      }
    }
    return false;
  }

  double amount(const Source& s) const {
    switch (s.kind) {
      case Source::Real: return *static_cast<const double*>(s.ptr);
      case Source::Short: return *static_cast<const std::int16_t*>(s.ptr);
      case Source::Long: return *static_cast<const std::int32_t*>(s.ptr);
      case Source::Var: return detail_.var(s.index);
      default: return 0;
    }
  }

  void add_amounts() {
    for (const Total& t : totals_) t.band->add_to_var(t.var, amount(t.amount));
  }

  // Asked after every record: a group field is a few bytes, compared without a call.
  bool group_changed() const {
    const char* a = saved_group_.data();
    const char* b = p_.group_field;
    const std::size_t n = p_.group_width;
    if (n >= 8 && n <= 16) return load<std::uint64_t>(a) != load<std::uint64_t>(b) ||
                                  load<std::uint64_t>(a + n - 8) != load<std::uint64_t>(b + n - 8);
    if (n >= 4 && n < 8) return load<std::uint32_t>(a) != load<std::uint32_t>(b) ||
                                load<std::uint32_t>(a + n - 4) != load<std::uint32_t>(b + n - 4);
    return std::memcmp(a, b, n) != 0;
  }
  template <class Word>
  static Word load(const char* p) {
    Word v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  bool start_group() {
    for (const Total& t : totals_)
      if (t.where == TotalDef::Group) t.band->set_var(t.var, 0);
    if (group_heading_) {
      report_.print(*group_heading_);
      if (stopped()) return false;
    }
    bytes::copy_short(saved_group_.data(), p_.group_field, p_.group_width);
    return true;
  }

  bool end_group() {
    ManagedFile& file = *p_.file;
    // GET, then SKIP -1 and NEXT, leave the file and the record buffer as they found
    // them; in between, the group total sees the group's last record. In a batch run a
    // group total that shows nothing of the record goes without them.
    if (reread_) file.get(pointer_);
    if (group_total_) {
      report_.print(*group_total_);
      if (stopped()) return false;
    }
    if (reread_) {
      file.skip(-1);
      file.next();
    }
    return true;
  }

  const ReportProcedure& p_;
  Report report_;
  Band detail_;
  std::optional<Band> report_total_, group_heading_, group_total_;
  const bool captured_ = band_capture() != nullptr;
  // Ending a group reads its last record again (and so each record's number is kept).
  bool reread_ = false;
  bool end_of_data_ = false;
  std::int32_t pointer_ = 0;
  std::array<char, 255> saved_group_{};  // the group field as the group began
  // The definition's totals that have their band, worked out once (a report adds to
  // them for every record).
  struct Total {
    Band* band;
    std::uint8_t var;
    Source amount;
    TotalDef::Where where;
  };
  std::vector<Total> totals_;
};

}  // namespace

void run_report(const ReportProcedure& proc) {
  try {
    Run run(proc);
    run.run();
  } catch (...) {
    // The program is ending (Abort in the device-error box, or a fatal error).
    printer_abandon_job();
    throw;
  }
  printer_end_job();
}

}  // namespace talloway
