// The browse-table mechanism: the page buffer, the one-record and one-page reading
// routines, the drawing routines, the locator step and the loop that every table of
// the system runs, driven by its TableDef.
// Invariants: only one page of records is held; every page is read from a remembered
// row (key value and record number) or from an end of the key order, never by
// counting from the start of the file; every NEXT (PREVIOUS) is preceded by an EOF
// (BOF) test; ACTION is put back to the value the table was entered with at the top
// of every turn.
#include <algorithm>
#include <limits>
#include <cstring>
#include <string>

#include "browse/page_buffer.h"
#include "browse/read_count.h"
#include "browse/table_def.h"
#include "base/error.h"
#include "base/picture.h"
#include "domain/shared_vars.h"
#include "forms/form_protocol.h"
#include "screen/accept.h"
#include "screen/accept_loop.h"
#include "screen/keys.h"
#include "screen/window.h"

namespace talloway {

namespace {

std::uint64_t g_records_read = 0;

bool is_locator_char(int k) { return k >= 32 && k <= 254; }

void display_text(int row, int col, const std::string& text);

class BrowseTable {
 public:
  explicit BrowseTable(const TableDef& def)
      : d_(def),
        file_(*def.file),
        key_(*def.key),
        buffer_(static_cast<unsigned char*>(def.record_buffer)),
        n_(def.page_size) {}

  void run();

 private:
  // --- the record buffer and entries ---
  std::uint8_t& row() { return *d_.current_row; }
  PageEntry entry_from_record();
  void key_from_entry(const PageEntry& e);
  std::string format_column(const BrowseColumn& c, const PageEntry& e) const;

  // --- reading ---
  // A record that fails its check is shown in the program-stop box; the table goes
  // on past it.
  static int shown(int code) {
    if (code == kDamagedRecord) program_stop(error_text());
    return code;
  }
  int counted_next() { ++g_records_read; return shown(file_.next()); }
  int counted_previous() { ++g_records_read; return shown(file_.previous()); }
  // The table's own order: the key's, or the key's backwards.
  int read_on() { return d_.reverse ? counted_previous() : counted_next(); }
  int read_back() { return d_.reverse ? counted_next() : counted_previous(); }
  bool at_end() { return d_.reverse ? file_.bof() : file_.eof(); }
  bool at_start() { return d_.reverse ? file_.eof() : file_.bof(); }
  bool outside_range() { return d_.in_range && !d_.in_range(); }
  void set_before_first();
  void set_after_last();
  void open_side_table();
  int counted_get(std::int32_t rec) { ++g_records_read; return shown(file_.get(rec)); }
  void read_row();
  void row_on();
  void row_back();
  void after_last_row();
  void before_first_row();
  void top_page();
  void bottom_page();
  void page_on();
  void page_back();
  void go_to_target();
  void keep_page();

  // --- drawing ---
  void draw_row(const PageEntry& e);
  void draw_page();
  void blank_area() { blank(area_row_, area_col_, n_, d_.area_cols); }
  void scroll_area(int n) { scroll(area_row_, area_col_, n_, d_.area_cols, n); }

  // --- the loop ---
  bool call_form(int action);
  void automatic_add();
  bool locator_step(int key);  // true: the turn ends here
  bool key_action(int key);    // true: leave the table
  void show_locator();
  void set_locator_field();

  const TableDef& d_;
  ManagedFile& file_;
  const Key& key_;
  unsigned char* buffer_;
  const int n_;

  PageBuffer page_;
  std::int32_t target_ = 0;
  bool found_ = false;
  std::int16_t saved_action_ = 0;
  bool records_ = true;
  std::string locator_;    // the locator's text as shown, locator_width characters
  int locator_length_ = 0;  // characters typed into it
  int area_row_ = 0, area_col_ = 0;
  int win_top_ = 0, win_left_ = 0;
};

PageEntry BrowseTable::entry_from_record() {
  PageEntry e;
  auto copy = [&](const BrowseField& f) {
    std::memcpy(e.image.data() + f.offset, buffer_ + f.offset, f.size);
  };
  for (const auto& c : d_.columns) copy(c.field);
  for (const auto& f : d_.key_fields) copy(f);
  for (const auto& f : d_.hidden_fields) copy(f);
  e.record = file_.pointer();
  return e;
}

void BrowseTable::key_from_entry(const PageEntry& e) {
  for (const auto& f : d_.key_fields)
    std::memcpy(buffer_ + f.offset, e.image.data() + f.offset, f.size);
}

std::string BrowseTable::format_column(const BrowseColumn& c, const PageEntry& e) const {
  const Held value = held_at(c.field.type, e.image.data() + c.field.offset, c.field.size);
  return format_picture(c.pic, value);
}

// READ_ROW: GET the record of the current row's entry by its number. A current row
// without an entry reads as record 0, which leaves the not-found error.
void BrowseTable::read_row() {
  int r = row();
  counted_get(r >= 1 && r <= page_.size() ? page_.at(r).record : 0);
}

void BrowseTable::row_on() {
  found_ = false;
  while (!at_end()) {
    int code = read_on();
    if (code == kDamagedRecord) continue;
    if (code != 0) return;
    if (outside_range()) return;
    if (d_.forward_filter && !d_.forward_filter()) continue;
    found_ = true;
    page_.append(entry_from_record());
    if (page_.size() > n_) page_.delete_first();
    return;
  }
}

void BrowseTable::row_back() {
  found_ = false;
  while (!at_start()) {
    int code = read_back();
    if (code == kDamagedRecord) continue;
    if (code != 0) return;
    if (outside_range()) return;
    if (d_.backward_filter && !d_.backward_filter()) continue;
    found_ = true;
    page_.insert_front(entry_from_record());
    if (page_.size() > n_) page_.delete_last();
    return;
  }
}

// The two positioning routines and KEEP_PAGE run only on a page that holds rows (the
// loop adds a record first when it is empty); on an empty one they fall back to the
// start of the key order rather than read outside the page.
void BrowseTable::after_last_row() {
  if (page_.empty()) return set_before_first();
  const PageEntry& e = page_.at(page_.size());
  key_from_entry(e);
  file_.set_from_buffer(key_, d_.reverse ? e.record - 1 : e.record + 1);
}

void BrowseTable::before_first_row() {
  if (page_.empty()) return set_before_first();
  const PageEntry& e = page_.at(1);
  key_from_entry(e);
  file_.set_from_buffer(key_, d_.reverse ? e.record + 1 : e.record - 1);
}

// SET the key so that reading on in the table's order gives its first record (and
// reading back, for set_after_last, its last). Without a range SET of the key alone
// serves both ends in either order.
void BrowseTable::set_before_first() {
  if (!d_.bound) return file_.set(key_);
  d_.bound(d_.reverse);
  if (d_.reverse) file_.set_from_buffer(key_, std::numeric_limits<std::int32_t>::max());
  else file_.set_from_buffer(key_, 0);
}

void BrowseTable::set_after_last() {
  if (!d_.bound) return file_.set(key_);
  d_.bound(!d_.reverse);
  if (d_.reverse) file_.set_from_buffer(key_, 0);
  else file_.set_from_buffer(key_, std::numeric_limits<std::int32_t>::max());
}

void BrowseTable::top_page() {
  blank_area();
  page_.clear();
  set_before_first();
  for (int i = 0; i < n_; ++i) {
    row_on();
    if (!found_) break;
  }
  row() = 1;
  draw_page();
}

void BrowseTable::bottom_page() {
  blank_area();
  page_.clear();
  set_after_last();
  // The current row counts down from N: N - k after k records.
  row() = static_cast<std::uint8_t>(n_);
  while (row() > 0) {
    row_back();
    if (!found_) break;
    --row();
  }
  draw_page();
}

void BrowseTable::page_on() {
  int remembered = page_.size();
  for (int i = 0; i < n_; ++i) {
    row_on();
    if (!found_) {
      if (remembered == 0) {
        bottom_page();
        return;
      }
      break;
    }
  }
  draw_page();
}

void BrowseTable::page_back() {
  for (int i = 0; i < n_; ++i) {
    row_back();
    if (!found_) break;
  }
  draw_page();
}

void BrowseTable::go_to_target() {
  file_.set_from_buffer(key_, target_);
  if (target_ == 0) {
    counted_next();
    target_ = file_.pointer();
    file_.skip(-1);
  }
  page_.clear();
  page_on();
}

void BrowseTable::keep_page() {
  if (page_.empty()) return top_page();
  const PageEntry& e = page_.at(1);
  key_from_entry(e);
  file_.set_from_buffer(key_, e.record);
  page_.clear();
  page_on();
}

// Shows a value the way a screen variable is displayed: unlike a show operation, it
// leaves the current position where it was, so that a form opened afterwards is
// still placed from the highlighted row.
void display_text(int row, int col, const std::string& text) {
  const Position kept = current_position();
  show(row, col, text);
  set_current_position(kept.row, kept.col, kept.width);
}

void BrowseTable::draw_row(const PageEntry& e) {
  int screen_row = area_row_ + row() - 1;
  for (const auto& c : d_.columns) display_text(screen_row, win_left_ + c.col - 1, format_column(c, e));
}

void BrowseTable::draw_page() {
  std::uint8_t before = row();
  int noted = 0;
  for (int i = 1; i <= page_.size(); ++i) {
    row() = static_cast<std::uint8_t>(i);
    draw_row(page_.at(i));
    if (page_.at(i).record == target_) noted = i;
  }
  row() = noted != 0 ? static_cast<std::uint8_t>(noted) : before;
  target_ = 0;
  file_.clear();
}

// Calls the file's form with an action. The list's index variable is kept across
// the call, since the form may open other tables. True when the form reached its
// write, taken or refused: the file may have changed under the page (a look-up
// from the form can delete records), so the page is read again. A form the user
// abandoned leaves the page as it was.
bool BrowseTable::call_form(int action) {
  std::uint8_t kept_row = row();
  ACTION = static_cast<std::int16_t>(action);
  d_.form();
  row() = kept_row;
  return form_reached_its_write();
}

void BrowseTable::automatic_add() {
  file_.clear();
  counted_get(0);
  call_form(1);
  target_ = file_.pointer();
  top_page();
  if (page_.empty()) {
    records_ = false;
    select(1);
  }
}

void BrowseTable::show_locator() {
  display_text(win_top_ + d_.locator_row - 1, win_left_ + d_.locator_col - 1, locator_);
}

// The key field the locator feeds := the locator's text without trailing blanks,
// blank-filled to the field's width.
void BrowseTable::set_locator_field() {
  std::string text = locator_;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  unsigned char* p = buffer_ + d_.locator_field.offset;
  std::memset(p, ' ', d_.locator_field.size);
  std::memcpy(p, text.data(), std::min<std::size_t>(text.size(), d_.locator_field.size));
}

bool BrowseTable::locator_step(int key) {
  const std::size_t width = d_.locator_width;
  if (is_locator_char(key)) {
    if (locator_length_ < d_.locator_width) {
      locator_.resize(static_cast<std::size_t>(locator_length_));
      locator_.push_back(static_cast<char>(key));
      locator_.resize(width, ' ');
      ++locator_length_;
    }
  } else if (key == KEY_BACKSPACE) {
    if (locator_length_ > 0) {
      --locator_length_;
      locator_.resize(static_cast<std::size_t>(locator_length_));
      locator_.resize(width, ' ');
    }
  } else {
    locator_length_ = 0;
    locator_.assign(width, ' ');
  }
  show_locator();
  place_cursor(win_top_ + d_.locator_row - 1, win_left_ + d_.locator_col - 1 + locator_length_);
  set_locator_field();

  // A burst of typing costs one search: wait for its last character.
  int waiting = peek_key();
  if (is_locator_char(waiting) || waiting == KEY_BACKSPACE) return true;

  if (locator_length_ > 0) {
    set_locator_field();
    file_.set_from_buffer(key_);
    counted_next();
    // The NEXT's error text, taken before EOF is asked (which leaves its own).
    const bool next_found_nothing = !error_text().empty();
    if (file_.eof() && next_found_nothing) {
      // Nothing at or after the typed text: the last record of the key order.
      file_.set(key_);
      counted_previous();
    }
    target_ = file_.pointer();
    file_.skip(-1);
    page_.clear();
    page_on();
  }
  return false;
}

// F2: the side table of the highlighted row. The locator, the page, the bar and the
// cursor are as they were when it returns; its window closing gives the screen back.
void BrowseTable::open_side_table() {
  const int r = row();
  if (r < 1 || r > page_.size()) return;
  const PageEntry e = page_.at(r);
  const std::int16_t kept_action = ACTION;
  ACTION = 0;  // the side table is never a look-up
  d_.side_table(e.image.data() + d_.side_field.offset);
  ACTION = kept_action;
  row() = static_cast<std::uint8_t>(r);
  if (d_.locator_width > 0)
    place_cursor(win_top_ + d_.locator_row - 1, win_left_ + d_.locator_col - 1 + locator_length_);
  else
    hide_cursor();
}

bool BrowseTable::key_action(int key) {
  if (!d_.form && (key == KEY_INS || key == KEY_ENTER || key == KEY_CTRL_ENTER || key == KEY_DEL))
    return false;  // a read-only table
  switch (key) {
    case KEY_INS:
      file_.clear();
      counted_get(0);
      if (call_form(1)) {
        target_ = file_.pointer();
        go_to_target();
      }
      break;
    case KEY_ENTER:
    case KEY_CTRL_ENTER:
      read_row();
      if (ACTION == 4 && key == KEY_ENTER) {
        ACTION = 0;
        return true;
      }
      if (error_text().empty() && !call_form(2)) break;
      target_ = file_.pointer();
      go_to_target();
      break;
    case KEY_DEL:
      read_row();
      if (error_text().empty() && call_form(3)) {
        std::uint8_t remembered = row();
        keep_page();
        row() = remembered;
      }
      break;
    case KEY_DOWN:
      after_last_row();
      row_on();
      if (found_) {
        scroll_area(field_height(3));
        draw_row(page_.at(page_.size()));
      }
      break;
    case KEY_PGDN:
      after_last_row();
      page_on();
      break;
    case KEY_CTRL_PGDN:
      bottom_page();
      row() = static_cast<std::uint8_t>(page_.size());
      break;
    case KEY_UP:
      before_first_row();
      row_back();
      if (found_) {
        scroll_area(-field_height(3));
        draw_row(page_.at(1));
      }
      break;
    case KEY_PGUP:
      before_first_row();
      page_back();
      break;
    case KEY_CTRL_PGUP:
      top_page();
      row() = 1;
      break;
    default:
      break;
  }
  return false;
}

void BrowseTable::run() {
  const bool has_locator = d_.locator_width > 0;
  saved_action_ = ACTION;
  Window window(*d_.screen);
  hide_cursor();
  display();  // display-only variables of the window (the history's equipment number)
  win_top_ = window.top();
  win_left_ = window.left();
  row() = 1;
  FieldPos origin = field_position(3);
  area_row_ = origin.row;
  area_col_ = origin.col;
  records_ = true;
  locator_.assign(d_.locator_width, ' ');
  file_.cache(key_, 0.25);

  if (!d_.page_on_first_field) {
    if (ACTION == 4) {
      target_ = file_.pointer();
      if (target_ == 0) {
        file_.set_from_buffer(key_);
        counted_next();
        target_ = file_.pointer();
      }
      go_to_target();
    } else {
      top_page();
    }
  }

  for (;;) {
    ACTION = saved_action_;
    accept_screen(d_.side_table ? KEY_F2 : 0);
    MESSAGE.clear();
    const int key = key_code();
    const int field = completed_field();

    if (key == KEY_CTRL_ESC) break;
    if (key == KEY_CTRL_ENTER && field != 3) {
      accept_whole_screen();
      continue;
    }
    if (field == 1) {
      if (key == KEY_ESC || !records_) break;
      if (d_.page_on_first_field) {
        top_page();
        records_ = true;
      }
      continue;
    }
    if (field == 2) {
      if (key == KEY_ESC) {
        select(1);
        if (has_locator) {
          locator_length_ = 0;
          locator_.assign(d_.locator_width, ' ');
          show_locator();
          hide_cursor();
        }
      } else {
        select(3);
        if (has_locator) {
          locator_length_ = 0;  // the old text stays on screen until the next character
          place_cursor(win_top_ + d_.locator_row - 1, win_left_ + d_.locator_col - 1);
        }
      }
      continue;
    }
    if (field == 3) {
      if (page_.empty() && d_.form) {
        automatic_add();
        continue;
      }
      int k = key;
      if (list_found_no_row()) {
        // Records whose shown fields are all blank (a damaged or foreign file): the
        // list found no row for its bar and took no key, so acting on the last key
        // again would turn without end. The table takes the next key itself.
        k = read_key();
        if (k == KEY_ESC || k == KEY_CTRL_ESC) break;
      }
      if (k == KEY_F2 && d_.side_table) {
        open_side_table();
        continue;
      }
      if (has_locator && locator_step(k)) continue;
      if (key_action(k)) break;
    }
  }
  page_.clear();
}

}  // namespace

void run_browse_table(const TableDef& def) {
  BrowseTable table(def);
  table.run();
}

std::uint64_t browse_records_read() { return g_records_read; }

}  // namespace talloway
