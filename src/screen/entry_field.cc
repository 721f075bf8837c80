// Entry fields with a picture: what a variable shows through its picture, and the
// editor that accept runs on a field. The field's text (FieldState::shown) is what
// the field shows on the screen, picture width, code page 437; completing the field
// reads it back through the picture into the variable. A field is never completed
// with a text it cannot read back, nor, when required, with a blank or zero value.
//
// Editing modes: text fields insert or overwrite at the cursor. Numbers and dates in
// insert mode work as a calculator: each digit enters at the units digit (the last
// digit of a date) and pushes the digits before it to the left; the first digit
// clears the field. In overwrite mode digits replace what is under the cursor.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/picture.h"
#include "screen/accept.h"
#include "screen/keys.h"
#include "screen/screen_state.h"

namespace talloway {
namespace screen_detail {
namespace {

double get_number(const VarRef& v) {
  switch (v.type) {
    case VarRef::Short: return *static_cast<const std::int16_t*>(v.ptr);
    case VarRef::Long: return *static_cast<const std::int32_t*>(v.ptr);
    case VarRef::Real: return *static_cast<const double*>(v.ptr);
    case VarRef::Byte: return *static_cast<const std::uint8_t*>(v.ptr);
    default: return 0;
  }
}

// False when the value does not fit the variable.
bool set_number(const VarRef& v, double x) {
  switch (v.type) {
    case VarRef::Short: {
      double r = std::round(x);
      if (r < -32768 || r > 32767) return false;
      *static_cast<std::int16_t*>(v.ptr) = static_cast<std::int16_t>(r);
      return true;
    }
    case VarRef::Long: {
      double r = std::round(x);
      if (r < -2147483648.0 || r > 2147483647.0) return false;
      *static_cast<std::int32_t*>(v.ptr) = static_cast<std::int32_t>(r);
      return true;
    }
    case VarRef::Real: *static_cast<double*>(v.ptr) = x; return true;
    case VarRef::Byte: {
      double r = std::round(x);
      if (r < 0 || r > 255) return false;
      *static_cast<std::uint8_t*>(v.ptr) = static_cast<std::uint8_t>(r);
      return true;
    }
    default: return false;
  }
}

bool is_number_var(const VarRef& v) {
  return v.type == VarRef::Short || v.type == VarRef::Long || v.type == VarRef::Real ||
         v.type == VarRef::Byte;
}

enum class Shape { Text, Number, Date };

Shape shape_of(const Item& it) {
  if (it.pic.kind == Picture::Date) return Shape::Date;
  if (it.pic.kind == Picture::Money || it.pic.kind == Picture::Count) return Shape::Number;
  if (it.pic.kind == Picture::None && is_number_var(it.var)) return Shape::Number;
  return Shape::Text;
}

bool is_blank(const std::string& s) {
  return s.find_first_not_of(' ') == std::string::npos;
}

// The digit positions of the date picture "mm/dd/yy".
constexpr int kDateDigits[6] = {0, 1, 3, 4, 6, 7};

std::uint8_t upper(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 'A');
  // The code page 437 letters that have a capital of their own.
  static constexpr std::uint8_t kPairs[][2] = {{0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90},
                                               {0x84, 0x8E}, {0x86, 0x8F}, {0x91, 0x92},
                                               {0x94, 0x99}, {0xA4, 0xA5}};
  for (const auto& p : kPairs)
    if (c == p[0]) return p[1];
  return c;
}

bool is_pad_sign(int k) {
  return k == KEY_PAD_PLUS || k == KEY_SHIFT_PAD_PLUS || k == KEY_PAD_MINUS || k == KEY_SHIFT_PAD_MINUS;
}
bool is_plus(int k) { return k == '+' || k == KEY_PAD_PLUS || k == KEY_SHIFT_PAD_PLUS; }
bool is_minus(int k) { return k == '-' || k == KEY_PAD_MINUS || k == KEY_SHIFT_PAD_MINUS; }

// Reads the shown text into a value without storing it.
bool read_value(const Item& it, const std::string& shown, double& value) {
  switch (shape_of(it)) {
    case Shape::Date: return read_picture(pic_date(), shown, value);
    case Shape::Number: return read_picture(it.pic, shown, value);
    case Shape::Text: return true;
  }
  return false;
}

bool store_value(const Item& it, const std::string& shown, double value, bool check_required) {
  if (shape_of(it) == Shape::Text) {
    if (check_required && (it.flags & F_REQUIRED) && is_blank(shown)) return false;
    if (it.var.type != VarRef::Text || !it.var.ptr) return true;  // nowhere to keep it
    char* p = static_cast<char*>(it.var.ptr);
    for (int i = 0; i < it.var.width; ++i)
      p[i] = i < static_cast<int>(shown.size()) ? shown[i] : ' ';
    return true;
  }
  if (check_required && (it.flags & F_REQUIRED) && value == 0) return false;
  return set_number(it.var, value);
}

// The text a field completes with: a left-justified text field loses its leading
// blanks.
std::string justified(const Item& it, std::string text) {
  if (shape_of(it) == Shape::Text && (it.flags & F_LEFT)) {
    std::size_t b = text.find_first_not_of(' ');
    std::size_t n = text.size();
    text = b == std::string::npos ? std::string() : text.substr(b);
    text.resize(n, ' ');
  }
  return text;
}

// The editor of one visit to an entry field.
class Editor {
 public:
  Editor(OpenWindow& w, FieldState& f)
      : f_(f), it_(w.item(f)), shape_(shape_of(it_)), width_(picture_width(it_)),
        original_(f.shown), s_(f.shown) {
    s_.resize(width_, ' ');
    auto& st = state();
    if (it_.flags & F_INSERT)
      st.insert_mode = true;
    else if (it_.flags & F_OVERWRITE)
      st.insert_mode = false;
    enter_mode(st.insert_mode);
  }

  FieldEnd run() {
    for (;;) {
      draw();
      int k = wait_key();
      if (is_alerted(k)) {
        f_.shown = s_;
        draw_entry(f_, it_, false);
        return FieldEnd::Alerted;
      }
      if (k == KEY_ESC) {
        if (s_ != original_) {
          s_ = original_;
          enter_mode(insert_);
          continue;
        }
        return back();
      }
      if (k == KEY_UP || k == KEY_SHIFT_TAB) {
        s_ = original_;
        return back();
      }
      // Only Enter and Down (and the sign keys of numbers and dates) complete a
      // field; Tab is a key an entry field cannot use.
      if (k == KEY_ENTER || k == KEY_DOWN) {
        if (complete(0)) return FieldEnd::Forward;
        continue;
      }
      if (k == KEY_INS) {
        state().insert_mode = !insert_;
        if (shape_ == Shape::Text)
          insert_ = state().insert_mode;
        else
          enter_mode(state().insert_mode);
        continue;
      }
      bool done = false;
      bool ok = shape_ == Shape::Text ? text_key(k, done)
                : shape_ == Shape::Date ? date_key(k, done)
                                        : number_key(k, done);
      if (!ok) field_beep();
      if (done) return FieldEnd::Forward;
    }
  }

 private:
  // Starts editing what the field shows now in a mode.
  void enter_mode(bool insert) {
    insert_ = insert;
    calc_ = insert && shape_ != Shape::Text;
    fresh_ = true;
    offset_ = 0;
    switch (shape_) {
      case Shape::Text: pos_ = 0; break;
      case Shape::Date: pos_ = 0; break;
      case Shape::Number: {
        std::size_t nz = s_.find_first_not_of(' ');
        pos_ = nz == std::string::npos ? units_pos() : static_cast<int>(nz);
        break;
      }
    }
    ip_.clear();
    dp_.clear();
    in_dec_ = false;
    dates_.clear();
  }

  FieldEnd back() {
    f_.shown = original_;
    draw_entry(f_, it_, false);
    return FieldEnd::Backward;
  }

  bool is_money() const { return it_.pic.kind == Picture::Money; }
  int units_pos() const { return is_money() ? width_ - 5 : width_ - 1; }
  int point_pos() const { return width_ - 4; }
  int max_int_digits() const { return is_money() ? width_ - 4 : width_; }
  // The last position a typed digit may take in overwrite mode (money keeps its
  // sign position).
  int last_typed_pos() const { return is_money() ? width_ - 2 : width_ - 1; }

  // Completes with the text shown; sign: +1 or -1 makes the value positive or
  // negative, 0 leaves it.
  bool complete(int sign) {
    std::string text = justified(it_, s_);
    double value = 0;
    if (!read_value(it_, text, value)) {
      field_beep();
      return false;
    }
    if (sign > 0) value = std::fabs(value);
    if (sign < 0) value = -std::fabs(value);
    if (!store_value(it_, text, value, true)) {
      field_beep();
      return false;
    }
    f_.shown = entry_text(it_);
    draw_entry(f_, it_, false);
    return true;
  }

  void draw() {
    int fw = f_.width;
    int cursor_pos = pos_;
    if (shape_ == Shape::Text) {
      if (pos_ < offset_) offset_ = pos_;
      int limit = pos_ == width_ ? fw : fw - 1;
      if (pos_ - offset_ > limit) offset_ = pos_ - limit;
      if (offset_ < 0) offset_ = 0;
      cursor_pos = pos_ - offset_;
    } else if (calc_) {
      if (shape_ == Shape::Date) {
        cursor_pos = 7;
      } else if (in_dec_) {
        cursor_pos = std::min(width_ - 3 + static_cast<int>(dp_.size()), width_ - 2);
      } else {
        cursor_pos = units_pos();
      }
    } else if (shape_ == Shape::Date) {
      cursor_pos = pos_ < 6 ? kDateDigits[pos_] : 8;
    }
    f_.shown = s_;
    draw_entry(f_, it_, true, offset_);
    place_cursor(f_.row, f_.col + cursor_pos);
  }

  // After a move or a typed character: complete when full.
  bool past_end_completes(bool& done) {
    if (it_.flags & F_FULL) {
      if (complete(0)) done = true;
    }
    return true;
  }

  bool text_key(int k, bool& done) {
    auto ch = static_cast<std::uint8_t>(k);
    if (k == KEY_SHIFT_SPACE) k = ' ', ch = ' ';
    if (k >= 32 && k <= 255) {
      if (it_.flags & F_UPPER) ch = upper(ch);
      if (pos_ >= width_) return false;
      if (insert_) {
        if (s_[width_ - 1] != ' ') return false;  // no room: nothing is pushed out
        s_.insert(s_.begin() + pos_, static_cast<char>(ch));
        s_.resize(width_);
      } else {
        s_[pos_] = static_cast<char>(ch);
      }
      ++pos_;
      if (pos_ == width_) return past_end_completes(done);
      return true;
    }
    switch (k) {
      case KEY_LEFT: if (pos_ == 0) return false; --pos_; return true;
      case KEY_RIGHT:
        if (pos_ >= width_) return false;
        ++pos_;
        if (pos_ == width_) return past_end_completes(done);
        return true;
      case KEY_HOME: pos_ = 0; return true;
      case KEY_END: {
        std::size_t e = s_.find_last_not_of(' ');
        pos_ = e == std::string::npos ? 0 : std::min(static_cast<int>(e) + 1, width_ - 1);
        return true;
      }
      case KEY_BACKSPACE:
        if (pos_ == 0) return false;
        --pos_;
        s_.erase(s_.begin() + pos_);
        s_.resize(width_, ' ');
        return true;
      case KEY_DEL:
        if (pos_ >= width_) return false;
        s_.erase(s_.begin() + pos_);
        s_.resize(width_, ' ');
        return true;
      case KEY_CTRL_END:  // clear from the cursor to the end
        if (pos_ >= width_) return false;
        for (int i = pos_; i < width_; ++i) s_[i] = ' ';
        return true;
      case KEY_CTRL_LEFT: {  // to the start of the word before the cursor
        if (pos_ == 0) return false;
        int p = pos_ - 1;
        while (p > 0 && s_[p] == ' ') --p;
        while (p > 0 && s_[p - 1] != ' ') --p;
        pos_ = p;
        return true;
      }
      case KEY_CTRL_RIGHT: {  // to the start of the next word
        int p = pos_;
        while (p < width_ && s_[p] != ' ') ++p;
        while (p < width_ && s_[p] == ' ') ++p;
        if (p >= width_ || p == pos_) return false;
        pos_ = p;
        return true;
      }
      default: return false;
    }
  }

  // Calculator text of a number.
  void calc_text() {
    double v = ip_.empty() ? 0 : std::strtod(ip_.c_str(), nullptr);
    if (!dp_.empty()) v += std::strtod(("0." + dp_).c_str(), nullptr);
    if (is_money())
      s_ = format_money(v, width_);
    else
      s_ = format_count(static_cast<long>(v), width_);
    s_.resize(width_, ' ');
  }

  bool number_key(int k, bool& done) {
    if (is_plus(k) || is_minus(k)) {
      int sign = is_plus(k) ? 1 : -1;
      if (sign < 0 && !is_money() && it_.pic.kind != Picture::None) return false;  // no sign position
      if (complete(sign)) done = true;
      return true;
    }
    bool digit = k >= '0' && k <= '9';
    if (calc_) {
      if (digit || k == '.') {
        if (fresh_) {
          ip_.clear();
          dp_.clear();
          in_dec_ = false;
          fresh_ = false;
        }
        if (k == '.') {
          if (!is_money() || in_dec_) { calc_text(); return false; }
          in_dec_ = true;
        } else if (in_dec_) {
          if (dp_.size() >= 2) return false;
          dp_ += static_cast<char>(k);
        } else {
          if (static_cast<int>(ip_.size()) >= max_int_digits()) return false;
          ip_ += static_cast<char>(k);
        }
        calc_text();
        if (!is_money() && static_cast<int>(ip_.size()) == max_int_digits())
          return past_end_completes(done);
        return true;
      }
      switch (k) {
        case KEY_BACKSPACE:
          if (fresh_) {
            fresh_ = false;
          } else if (in_dec_) {
            if (dp_.empty())
              in_dec_ = false;
            else
              dp_.pop_back();
          } else {
            if (ip_.empty()) return false;
            ip_.pop_back();
          }
          calc_text();
          return true;
        case KEY_DEL:
        case KEY_CTRL_END:
          fresh_ = false;
          ip_.clear();
          dp_.clear();
          in_dec_ = false;
          calc_text();
          return true;
        default: return false;
      }
    }
    // Overwrite mode: digits replace the characters of the text as shown; the point
    // stays in its place, and typing it moves the cursor to the first decimal.
    if (k == '.' && is_money()) {
      s_[point_pos()] = '.';
      pos_ = point_pos() + 1;
      return true;
    }
    if (digit) {
      if (is_money() && pos_ == point_pos()) ++pos_;
      if (pos_ > last_typed_pos()) return false;
      s_[pos_] = static_cast<char>(k);
      ++pos_;
      if (pos_ > last_typed_pos()) return past_end_completes(done);
      return true;
    }
    switch (k) {
      case KEY_LEFT: if (pos_ == 0) return false; --pos_; return true;
      case KEY_RIGHT:
        if (pos_ > last_typed_pos()) return false;
        ++pos_;
        if (pos_ > last_typed_pos()) return past_end_completes(done);
        return true;
      case KEY_HOME: pos_ = 0; return true;
      case KEY_END: pos_ = last_typed_pos(); return true;
      case KEY_BACKSPACE:
        if (pos_ == 0) return false;
        --pos_;
        s_[pos_] = ' ';
        return true;
      case KEY_DEL:
        if (pos_ > last_typed_pos()) return false;
        s_[pos_] = ' ';
        return true;
      case KEY_CTRL_END:
        for (int i = pos_; i <= last_typed_pos(); ++i) s_[i] = ' ';
        return true;
      default: return false;
    }
  }

  void date_calc_text() {
    s_ = "  /  /  ";
    int n = static_cast<int>(dates_.size());
    for (int i = 0; i < n; ++i) s_[kDateDigits[6 - n + i]] = dates_[i];
    s_.resize(width_, ' ');
  }

  // Keypad + and - complete a date as Enter does; the main + and - are keys a date
  // cannot use.
  bool date_key(int k, bool& done) {
    if (is_pad_sign(k)) {
      if (complete(0)) done = true;
      return true;
    }
    bool digit = k >= '0' && k <= '9';
    if (calc_) {
      if (digit) {
        if (fresh_) {
          dates_.clear();
          fresh_ = false;
        }
        if (dates_.size() >= 6) return false;
        dates_ += static_cast<char>(k);
        date_calc_text();
        if (dates_.size() == 6) return past_end_completes(done);
        return true;
      }
      switch (k) {
        case KEY_BACKSPACE:
          if (fresh_)
            fresh_ = false, dates_.clear();
          else if (dates_.empty())
            return false;
          else
            dates_.pop_back();
          date_calc_text();
          return true;
        case KEY_DEL:
        case KEY_CTRL_END:
          fresh_ = false;
          dates_.clear();
          date_calc_text();
          return true;
        default: return false;
      }
    }
    if (digit) {
      if (pos_ >= 6) return false;
      s_[kDateDigits[pos_]] = static_cast<char>(k);
      ++pos_;
      if (pos_ == 6) return past_end_completes(done);
      return true;
    }
    switch (k) {
      case KEY_LEFT: if (pos_ == 0) return false; --pos_; return true;
      case KEY_RIGHT:
        if (pos_ >= 6) return false;
        ++pos_;
        if (pos_ == 6) return past_end_completes(done);
        return true;
      case KEY_HOME: pos_ = 0; return true;
      case KEY_END: pos_ = 5; return true;
      case KEY_BACKSPACE:
        if (pos_ == 0) return false;
        --pos_;
        s_[kDateDigits[pos_]] = ' ';
        return true;
      case KEY_DEL:
        if (pos_ >= 6) return false;
        s_[kDateDigits[pos_]] = ' ';
        return true;
      case KEY_CTRL_END:
        for (int i = pos_; i < 6; ++i) s_[kDateDigits[i]] = ' ';
        return true;
      default: return false;
    }
  }

  FieldState& f_;
  const Item& it_;
  Shape shape_;
  int width_;
  std::string original_;
  std::string s_;
  int pos_ = 0;
  int offset_ = 0;
  bool insert_ = false;
  bool calc_ = false;
  bool fresh_ = true;
  std::string ip_, dp_;  // calculator: integer digits, decimals
  bool in_dec_ = false;
  std::string dates_;    // calculator: date digits typed
};

}  // namespace

int picture_width(const Item& it) {
  // Never less than the picture's layout needs, so that editing stays in the text.
  switch (it.pic.kind) {
    case Picture::Date: return 8;
    case Picture::Money: return it.pic.width == 0 ? 12 : std::max<int>(it.pic.width, 5);
    case Picture::Count: return it.pic.width == 0 ? 4 : it.pic.width;
    case Picture::Text:
      if (it.pic.width > 0) return it.pic.width;
      break;
    case Picture::None: break;
  }
  if (it.var.type == VarRef::Text) return std::max<int>(it.var.width, 1);
  return it.cols > 0 ? it.cols : 1;
}

std::string entry_text(const Item& it) {
  std::string s = format_value(it.var, it.pic);
  s.resize(picture_width(it), ' ');
  return s;
}

void draw_entry(const FieldState& f, const Item& it, bool editing, int offset) {
  (void)it;
  std::uint8_t a = editing ? f.highlight : f.attr;
  for (int i = 0; i < f.width; ++i) {
    int k = offset + i;
    char c = k < static_cast<int>(f.shown.size()) ? f.shown[k] : ' ';
    put_cell(f.row, f.col + i, static_cast<std::uint8_t>(c), a);
  }
}

bool store_entry(const Item& it, const std::string& shown, bool check_required) {
  double value = 0;
  if (!read_value(it, shown, value)) return false;
  return store_value(it, shown, value, check_required);
}

FieldEnd run_entry(OpenWindow& w, FieldState& f) {
  const Item& it = w.item(f);
  if (w.pass) {
    if (store_entry(it, justified(it, f.shown), true)) {
      f.shown = entry_text(it);
      draw_entry(f, it, false);
      return FieldEnd::Forward;
    }
    w.pass = false;  // a blank required field: the pass stops and the field is edited
  }
  Editor e(w, f);
  return e.run();
}

}  // namespace screen_detail

std::string format_value(const VarRef& v, const Picture& p) {
  Held held;
  switch (v.type) {
    case VarRef::None: return {};
    case VarRef::Text:
      held = v.ptr ? held_text(std::string_view(static_cast<const char*>(v.ptr), v.width)) : held_text({});
      break;
    case VarRef::Real: held = held_real(screen_detail::get_number(v)); break;
    default: held = held_whole(screen_detail::get_number(v)); break;
  }
  return format_picture(p, held);
}

}  // namespace talloway
