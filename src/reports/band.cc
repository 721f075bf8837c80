// Band layout and filling. The layout follows the conventions in band.h; fields and
// fixed texts are written into their line at their column, cut at the line's end.
// A band variable assigned is formatted once, when the text is next looked at.
// A capture is the record fields' source bytes, in runs copied in one piece (the
// fields of one record buffer lie close together), then every band variable's value.
#include "reports/band.h"

#include <algorithm>
#include <cstring>


namespace talloway {
namespace {

struct Layout {
  std::string text;
  std::vector<std::size_t> line_start;  // per line (index 0 = line 1); npos for none
};

constexpr std::size_t kNone = std::string::npos;

void add_line(Layout& out, std::uint8_t length) {
  out.line_start.push_back(length ? out.text.size() : kNone);
  out.text.append(length, ' ');
}

Layout lay_out(const BandDef& def) {
  Layout out;
  const auto& lines = def.lines;
  switch (def.shape) {
    case BandDef::Raw:
      out.text = std::string(def.raw);
      break;
    case BandDef::Footing:
      out.text = "\r\n\n\n\r";
      break;
    case BandDef::ZeroLine:
      if (!lines.empty()) add_line(out, lines[0]);
      out.text += '\r';
      break;
    case BandDef::Heading: {
      // Lines 1-3 blank, 4 the title, 5 blank, then the column headings and the rule.
      for (int i = 0; i < 3; ++i) out.line_start.push_back(kNone);
      out.text = "\n\n\n\r";
      add_line(out, lines.size() > 3 ? lines[3] : 0);
      out.text += "\n\n\r";
      out.line_start.push_back(kNone);
      for (std::size_t i = 5; i < lines.size(); ++i) {
        if (i > 5) out.text += "\n\r";
        add_line(out, lines[i]);
      }
      out.text += "\r\n\r";
      break;
    }
    case BandDef::Body: {
      std::size_t first = 0, last = lines.size();
      while (first < last && lines[first] == 0) ++first;
      while (last > first && lines[last - 1] == 0) --last;
      for (std::size_t i = 0; i < first; ++i) {
        out.line_start.push_back(kNone);
        out.text += "\n\r";
      }
      for (std::size_t i = first; i < last; ++i) {
        if (i > first) out.text += "\n\r";
        add_line(out, lines[i]);
      }
      out.text += "\r\n";
      for (std::size_t i = last; i < lines.size(); ++i) {
        out.line_start.push_back(kNone);
        out.text += '\n';
      }
      out.text += '\r';
      break;
    }
  }
  return out;
}

// A field's value as held, from its source (a text field as wide as its picture: the
// record field is at least as wide).
// The source is read at from (its variable, or its copy in a capture).
Held held_of(const BandField& f, const void* from) {
  switch (f.source.kind) {
    case Source::Text: return held_text(std::string_view(static_cast<const char*>(from), f.pic.width));
    case Source::Short: return held_at(Stored::Short, from, 2);
    case Source::Long: return held_at(Stored::Long, from, 4);
    case Source::Real: return held_at(Stored::Real, from, 8);
    case Source::Var:
    case Source::None: break;
  }
  return held_text({});
}

// The bytes of a record field's source that filling reads.
std::size_t source_size(const BandField& f) {
  switch (f.source.kind) {
    case Source::Text: return f.pic.width;
    case Source::Short: return 2;
    case Source::Long: return 4;
    case Source::Real: return 8;
    case Source::Var:
    case Source::None: break;
  }
  return 0;
}

// The columns a field's picture lays from its place (room columns left on its line).
std::size_t laid_width(const Picture& pic, std::size_t room) {
  std::size_t w = pic.width;
  if (pic.kind == Picture::Date) w = 8;
  if (pic.kind == Picture::Money && w < 5) w = 5;
  if (pic.kind == Picture::Count && w < 1) w = 1;
  return w < room ? w : room;
}

// Sources closer than this are copied as one run (the padding of a record buffer).
constexpr std::size_t kCaptureGap = 8;

// How a record field is laid (Band::Place::Lay): what format_picture_into would do
// for it, taken straight to the picture's own formatter.
Band::Place::Lay lay_of(const BandField& f, std::size_t room) {
  const Source::Kind s = f.source.kind;
  switch (f.pic.kind) {
    case Picture::Text: return s == Source::Text && f.pic.width <= room ? Band::Place::Text : Band::Place::General;
    case Picture::Date: return s == Source::Long && room >= 8 ? Band::Place::Date : Band::Place::General;
    case Picture::Money:
      return s == Source::Real && f.pic.width >= 5 && f.pic.width <= room ? Band::Place::Money : Band::Place::General;
    case Picture::Count:
      return s == Source::Short && f.pic.width >= 1 && f.pic.width <= room ? Band::Place::Count
                                                                           : Band::Place::General;
    case Picture::None: break;
  }
  return Band::Place::General;
}

}  // namespace

Band::Band(const BandDef& def) : def_(&def) {
  Layout l = lay_out(def);
  text_ = std::move(l.text);
  line_start_ = std::move(l.line_start);
  line_count_ = static_cast<int>(std::count(text_.begin(), text_.end(), '\n'));
  // Each line ends at the next control character (or the end of the template).
  for (std::size_t start : line_start_) {
    std::size_t end = start == kNone ? kNone : text_.find_first_of("\r\n", start);
    line_end_.push_back(end == std::string::npos ? text_.size() : end);
  }
  for (const BandText& t : def.texts) {
    std::string s = t.repeat > 1 ? std::string(t.repeat, t.text.empty() ? ' ' : t.text[0])
                                 : std::string(t.text);
    put(BandField{t.line, t.col, pic_text(static_cast<int>(s.size())), Source{}}, s);
  }
  int vars = 0;
  for (const BandField& f : def.fields)
    if (f.source.kind == Source::Var) vars = std::max(vars, f.source.index + 1);
  vars_.assign(static_cast<std::size_t>(vars), Var{});
  for (const BandField& f : def.fields) {
    Place place{0, 0, &f};
    const bool shown = place_of(f, place);
    if (f.source.kind == Source::Var) {
      if (shown) format_picture_into(f.pic, held_real(0.0), &text_[place.at], place.room);
      Var& v = vars_[f.source.index];
      if (v.place.field == nullptr) {
        v.place = shown ? place : Place{0, 0, &f};
        v.money = f.pic.kind == Picture::Money;
      }
    } else if (f.source.kind != Source::None && shown) {
      place.lay = lay_of(f, place.room);
      record_fields_.push_back(place);
    }
  }
  plan_capture();
}

void Band::plan_capture() {
  // Fields without a picture vary in width, and band variables laid over one another
  // show the one assigned last: either makes the text depend on earlier prints.
  std::vector<std::pair<std::size_t, std::size_t>> var_spans;
  for (const BandField& f : def_->fields) {
    if (f.pic.kind == Picture::None) capturable_ = false;
    Place place{0, 0, &f};
    if (f.source.kind == Source::Var && place_of(f, place))
      var_spans.emplace_back(place.at, place.at + laid_width(f.pic, place.room));
  }
  std::sort(var_spans.begin(), var_spans.end());
  for (std::size_t i = 1; i < var_spans.size(); ++i)
    if (var_spans[i].first < var_spans[i - 1].second) capturable_ = false;

  // The sources' bytes in address order, joined into runs.
  std::vector<Piece> spans;
  for (const Place& p : record_fields_)
    spans.push_back({static_cast<const char*>(p.field->source.ptr), static_cast<std::uint32_t>(source_size(*p.field))});
  std::sort(spans.begin(), spans.end(), [](const Piece& a, const Piece& b) { return a.from < b.from; });
  for (const Piece& s : spans) {
    if (!pieces_.empty()) {
      Piece& last = pieces_.back();
      const char* end = last.from + last.size;
      if (s.from <= end + kCaptureGap) {
        if (s.from + s.size > end) last.size = static_cast<std::uint32_t>(s.from + s.size - last.from);
        continue;
      }
    }
    pieces_.push_back(s);
  }
  for (Place& p : record_fields_) {
    const char* from = static_cast<const char*>(p.field->source.ptr);
    std::size_t at = 0;
    for (const Piece& piece : pieces_) {
      if (from >= piece.from && from < piece.from + piece.size) {
        p.captured_at = static_cast<std::uint32_t>(at + static_cast<std::size_t>(from - piece.from));
        break;
      }
      at += piece.size;
    }
  }
  few_runs_ = vars_.empty() && !pieces_.empty() && pieces_.size() <= 2;
  one_var_ = pieces_.empty() && vars_.size() == 1;
  if (few_runs_) {
    first_run_ = pieces_[0];
    if (pieces_.size() == 2) second_run_ = pieces_[1];
  }
  vars_captured_at_ = 0;
  for (const Piece& piece : pieces_) vars_captured_at_ += piece.size;
  capture_size_ = vars_captured_at_ + vars_.size() * sizeof(double);
}

bool Band::place_of(const BandField& f, Place& place) const {
  if (f.line < 1 || f.line > line_start_.size()) return false;
  const std::size_t start = line_start_[f.line - 1u];
  if (start == kNone) return false;
  const std::size_t end = line_end_[f.line - 1u];
  const std::size_t at = start + f.col - 1u;
  if (at >= end) return false;
  place.at = static_cast<std::uint32_t>(at);
  place.room = static_cast<std::uint32_t>(end - at);
  return true;
}

void Band::put(const BandField& f, std::string_view formatted) {
  Place place{};
  if (!place_of(f, place) || formatted.empty()) return;
  std::memcpy(&text_[place.at], formatted.data(), std::min<std::size_t>(formatted.size(), place.room));
}

void Band::fill() {
  // Variables assigned before the fill show first, as if laid when assigned.
  if (vars_changed_) show_vars();
  lay_record_fields<false>(nullptr);
}

template <bool Captured>
void Band::lay_record_fields(const char* in) {
  char* text = text_.data();
  for (const Place& p : record_fields_) {
    const BandField& f = *p.field;
    const void* from = Captured ? static_cast<const void*>(in + p.captured_at) : f.source.ptr;
    char* out = text + p.at;
    switch (p.lay) {
      case Place::Text: bytes::copy_short(out, static_cast<const char*>(from), f.pic.width); break;
      case Place::Date:
        format_date_into(static_cast<std::int32_t>(held_at(Stored::Long, from, 4).number), out);
        break;
      case Place::Money: format_money_into(held_at(Stored::Real, from, 8).number, f.pic.width, out); break;
      case Place::Count:
        format_count_into(static_cast<long>(held_at(Stored::Short, from, 2).number), f.pic.width, out);
        break;
      case Place::General: format_picture_into(f.pic, held_of(f, from), out, p.room); break;
    }
  }
}

void Band::capture_any(char* out) const {
  // The runs are short (a few fields of a record): copied inline, not through a call.
  for (const Piece& piece : pieces_) {
    bytes::copy_short(out, piece.from, piece.size);
    out += piece.size;
  }
  // A band has a variable or two: a call to copy them would cost more than the copy.
  for (Var& v : vars_) {
    const double value = v.current();
    std::memcpy(out, &value, sizeof value);
    out += sizeof value;
  }
}

void Band::fill_captured(const char* in) {
  if (!vars_.empty()) {
    // Every variable is laid: which ones changed since is not known here, and laying
    // one again lays the same text.
    const char* values = in + vars_captured_at_;
    for (Var& v : vars_) {
      std::memcpy(&v.value, values, sizeof v.value);
      values += sizeof v.value;
      // The money totals follow the values only if this Band is set or added to again.
      v.stale = false;
      v.changed = true;
    }
    money_behind_ = true;
    show_vars();
  }
  lay_record_fields<true>(in);
}

void Band::show_vars() const {
  char* text = text_.data();
  for (Var& v : vars_) {
    if (!v.changed) continue;
    v.changed = false;
    const Place& p = v.place;
    if (p.room != 0) format_picture_into(p.field->pic, held_real(v.current()), text + p.at, p.room);
  }
  vars_changed_ = false;
}

std::string layout_template(const BandDef& def) { return Band(def).text(); }

}  // namespace talloway
