// Bands: the pieces a report prints. A band is a constant definition (BandDef): its
// lines with their lengths, the fixed texts at their columns and the fields filled in
// each time it prints. From it the band's template is laid out once, following the
// printer conventions of every report:
//   page heading   LF LF LF CR, title line, LF LF CR, column heading(s) separated by
//                  LF CR, LF CR, rule line, CR LF CR
//   body band      leading blank lines "LF CR" each, text lines separated by LF CR,
//                  then CR LF, one more LF per trailing blank line, then CR
//   0-line band    the text line (if any) and a bare CR: the next band overprints it
//   page footing   CR LF LF LF CR
// A band's line count is the number of LFs in its template. Trailing blanks of every
// line are part of the template and are sent.
//
// Band (the runtime object) holds the template text with its band variables, which
// live in the text: assigning one keeps the value (rounded to the picture) and its
// columns show it whenever the text is looked at; reading one gives back the value
// as printed. Each field's place in the text is worked out once, and filling lays the
// values straight into it through the picture module. A money variable too
// large for its picture prints as "*" but keeps its rounded value, so a total that
// overflowed goes on from its true sum and shows again once it fits.
//
// A band's print can also be captured: the bytes of its record fields' sources and its
// variables' values, taken where the band prints, from which another Band of the same
// definition (on another thread) lays the same text later. A band whose text could
// depend on more than that (a field without a picture, whose width varies, or band
// variables laid over one another, whose order then counts) is not capturable.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/picture.h"
#include "base/text.h"

namespace talloway {

// Where a field's value comes from.
struct Source {
  enum Kind : std::uint8_t { None, Text, Short, Long, Real, Var };
  Kind kind = None;
  const void* ptr = nullptr;   // Text/Short/Long/Real: the variable (a record field)
  std::uint8_t index = 0;      // Var: the band variable's number
};
template <std::size_t N>
constexpr Source src(const Str<N>& s) { return {Source::Text, s.bytes.data(), 0}; }
constexpr Source src(const std::int16_t& v) { return {Source::Short, &v, 0}; }
constexpr Source src(const std::int32_t& v) { return {Source::Long, &v, 0}; }
constexpr Source src(const double& v) { return {Source::Real, &v, 0}; }
constexpr Source band_var(int index) { return {Source::Var, nullptr, static_cast<std::uint8_t>(index)}; }

// A field: line (1-based within the band), column (1-based), picture, source.
struct BandField {
  std::uint8_t line, col;
  Picture pic;
  Source source;
};

// Fixed text at a line and column; a text of one character with repeat > 1 is a run
// of that character (rule lines).
struct BandText {
  std::uint8_t line, col;
  std::string_view text;
  std::uint8_t repeat = 1;
};

struct BandDef {
  enum Shape : std::uint8_t { Heading, Body, ZeroLine, Footing, Raw };
  Shape shape = Body;
  // Length of every line of the band, in order; 0 for a blank line. A heading lists
  // its 7 or 8 lines (1-3 and 5 blank); a 0-line band has at most one line.
  std::span<const std::uint8_t> lines{};
  std::span<const BandText> texts{};
  std::span<const BandField> fields{};
  std::string_view raw{};  // Raw: the template as given
};

// Field helpers for the band tables.
template <std::size_t N>
constexpr BandField f_text(int line, int col, const Str<N>& s) {
  return {static_cast<std::uint8_t>(line), static_cast<std::uint8_t>(col), pic_text(static_cast<int>(N)), src(s)};
}
constexpr BandField f_money(int line, int col, int width, const double& v) {
  return {static_cast<std::uint8_t>(line), static_cast<std::uint8_t>(col), pic_money(width), src(v)};
}
constexpr BandField f_date(int line, int col, const std::int32_t& v) {
  return {static_cast<std::uint8_t>(line), static_cast<std::uint8_t>(col), pic_date(), src(v)};
}
constexpr BandField f_count(int line, int col, const std::int16_t& v) {
  return {static_cast<std::uint8_t>(line), static_cast<std::uint8_t>(col), pic_count(4), src(v)};
}
constexpr BandField v_money(int line, int col, int width, int index) {
  return {static_cast<std::uint8_t>(line), static_cast<std::uint8_t>(col), pic_money(width), band_var(index)};
}
constexpr BandField v_date(int line, int col, int index) {
  return {static_cast<std::uint8_t>(line), static_cast<std::uint8_t>(col), pic_date(), band_var(index)};
}

// A definition's template as laid out: its fixed texts and band variables at zero,
// record fields blank. Exposed for tests.
std::string layout_template(const BandDef& def);

class Band {
 public:
  explicit Band(const BandDef& def);

  const BandDef& def() const { return *def_; }
  int line_count() const { return line_count_; }

  // Fills the record fields from their sources; band variables stay as assigned.
  void fill();
  // The template with its fields as last filled and assigned.
  const std::string& text() const {
    if (vars_changed_) show_vars();
    return text_;
  }

  // Band variables, numbered by Source::index (one out of range is none: set does
  // nothing, read gives 0). A report sets them for every record: these stay inline. A
  // money variable is kept as a MoneyTotal, which gives what rounding after every
  // step gives; its value as a double is worked out when it is read.
  void set_var(int index, double value) {
    if (index < 0 || static_cast<std::size_t>(index) >= vars_.size()) return;
    Var& v = vars_[static_cast<std::size_t>(index)];
    if (v.place.field == nullptr) return;
    // A money total started again at 0, as a report does for every group, is laid as 0
    // at once: 0 needs no rounding, and laying it again costs less than working out the
    // value the variable held.
    if (!v.money || std::bit_cast<std::uint64_t>(value) != 0) {
      // The variable holds what its picture prints: money to the cent.
      if (v.money) value = round_money(value);
      // The same value (to the bit) shows the same text: nothing to lay again.
      if (std::bit_cast<std::uint64_t>(v.current()) == std::bit_cast<std::uint64_t>(value)) return;
    }
    if (money_behind_) catch_up_money();
    if (v.money) v.total.set_rounded(value);
    v.value = value;
    v.stale = false;
    v.changed = true;
    vars_changed_ = true;
  }
  double var(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= vars_.size()) return 0;
    return vars_[static_cast<std::size_t>(index)].current();
  }
  // Adds an amount to a money variable, rounding after the addition as a total held
  // in its printed form is.
  void add_to_var(int index, double amount) {
    if (index < 0 || static_cast<std::size_t>(index) >= vars_.size()) return;
    Var& v = vars_[static_cast<std::size_t>(index)];
    if (!v.money) return set_var(index, v.current() + amount);
    if (money_behind_) catch_up_money();
    v.total.add(amount);
    v.stale = true;
    v.changed = true;
    vars_changed_ = true;
  }

  // Capturing a print (see the head of this file). capture writes capture_size()
  // bytes at out: what fill() would read now. fill_captured lays, from such bytes,
  // the text fill() would have laid, whatever this Band printed before.
  bool capturable() const { return capturable_; }
  // Whether filling reads any source besides the band variables.
  bool reads_sources() const { return !record_fields_.empty(); }
  std::size_t capture_size() const { return capture_size_; }
  void capture(char* out) const {
    // The usual band, a group heading or a detail line, captures a run or two of one
    // record's fields and no variable: copied here, where the band prints, without a
    // call or a loop.
    if (few_runs_) {
      bytes::copy_short(out, first_run_.from, first_run_.size);
      if (second_run_.size != 0)
        bytes::copy_short(out + first_run_.size, second_run_.from, second_run_.size);
      return;
    }
    // A total line: one variable and no field of a record.
    if (one_var_) {
      const double value = vars_[0].current();
      std::memcpy(out, &value, sizeof value);
      return;
    }
    capture_any(out);
  }
  void fill_captured(const char* in);

  // Where a field is laid: its first column's offset in the text and the columns
  // left on its line from there.
  struct Place {
    std::uint32_t at;
    std::uint32_t room;
    const BandField* field;
    std::uint32_t captured_at = 0;  // record fields: the source's offset in a capture
    // The usual fields, laid without going through the general formatter: a record
    // text as wide as its text picture, a date, money or a count from the record
    // number of its kind, each with room for all of it. General: anything else.
    enum Lay : std::uint8_t { General, Text, Date, Money, Count } lay = General;
  };

 private:
  void put(const BandField& f, std::string_view formatted);
  bool place_of(const BandField& f, Place& place) const;
  void show_vars() const;
  void plan_capture();
  void capture_any(char* out) const;
  // Lays the record fields, their sources read where they are (Captured false) or
  // from a capture at in.
  template <bool Captured>
  void lay_record_fields(const char* in);

  // A run of source bytes a capture copies in one piece.
  struct Piece {
    const char* from;
    std::uint32_t size;
  };

  const BandDef* def_;
  mutable std::string text_;
  std::vector<std::size_t> line_start_;  // offset of each line's column 1 in text_
  std::vector<std::size_t> line_end_;    // offset just past each line's last column
  std::vector<Place> record_fields_;     // the fields filled from their sources
  // A band variable: its value, and the first field of it with where it shows (field
  // nullptr: no field is the variable; room 0: the field is off its line). One record
  // a variable: a report sets and adds to them for every record it reads.
  struct Var {
    double value = 0;
    MoneyTotal total;      // a money variable's value (the others: unused)
    Place place{0, 0, nullptr};
    bool money = false;    // its first field is money
    bool stale = false;    // value is behind total
    bool changed = false;  // to be laid in the text
    // The value, worked out from the total when it is behind it.
    double current() {
      if (stale) {
        value = total.value();
        stale = false;
      }
      return value;
    }
  };
  mutable std::vector<Var> vars_;
  // After fill_captured the values are in the Vars' value alone (a Band a capture is
  // filled on is seldom set again): the totals take them up before they change.
  bool money_behind_ = false;
  void catch_up_money() {
    for (Var& v : vars_)
      if (v.money) v.total.set_rounded(v.value);
    money_behind_ = false;
  }
  mutable bool vars_changed_ = false;
  int line_count_ = 0;
  bool capturable_ = true;
  std::vector<Piece> pieces_;     // the record fields' sources, in capture order
  // One or two pieces and no variable: the pieces, the second of size 0 when alone.
  bool few_runs_ = false;
  bool one_var_ = false;  // no piece, and one variable
  Piece first_run_{nullptr, 0}, second_run_{nullptr, 0};
  std::size_t vars_captured_at_ = 0;
  std::size_t capture_size_ = 0;
};

}  // namespace talloway
