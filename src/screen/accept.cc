// The accept cycle of the open window: which field runs next, the visited marks,
// moves back, completion passes, alerted keys; and the operations around accept
// (select, key code, chosen item, display, update, field geometry).
//
// Invariants: the selected field is 1..count+1 (count+1: none after the last field,
// and accept takes the last field again); a field without picture is never visited;
// accept returns only after a forward completion or an alerted key.
#include "screen/accept.h"

#include <algorithm>
#include <cstdlib>

#include "screen/cp437.h"
#include "screen/keys.h"
#include "screen/screen_state.h"

namespace talloway {

using namespace screen_detail;

namespace screen_detail {

FieldEnd run_pause(OpenWindow& w, FieldState& f) {
  if (w.pass) return FieldEnd::Forward;
  const Item& it = w.item(f);
  std::string t = utf8_to_cp437(it.text);
  put_text(f.row, f.col, t, f.highlight);
  int k = wait_key();
  put_text(f.row, f.col, t, f.attr);
  if (is_alerted(k)) return FieldEnd::Alerted;
  if (k == KEY_ESC || k == KEY_UP) return FieldEnd::Backward;
  return FieldEnd::Forward;
}

}  // namespace screen_detail

void accept() {
  state().list_found_no_row = false;
  OpenWindow* wp = top_window();
  if (!wp) return;
  if (wp->fields.empty()) {  // nothing to edit: wait for a key, so that a loop never spins
    wait_key();
    return;
  }
  OpenWindow& w = *wp;
  const int count = w.count();
  int n = std::clamp(w.selected, 1, count);
  if (w.completed != 0 && std::abs(n - w.completed) >= 2) {
    // A select jumped over fields: those strictly between lose their marks.
    for (int i = std::min(n, w.completed) + 1; i < std::max(n, w.completed); ++i)
      w.fields[i - 1].visited = false;
  }
  for (;;) {
    FieldState& f = w.fields[n - 1];
    if (f.kind != ItemKind::NoPicture) f.visited = true;
    state().position = {f.row, f.col, f.width};
    FieldEnd e = FieldEnd::Forward;
    switch (f.kind) {
      case ItemKind::Entry: e = run_entry(w, f); break;
      case ItemKind::Menu: e = run_menu(w, f); break;
      case ItemKind::List: e = run_list(w, f); break;
      case ItemKind::Pause: e = run_pause(w, f); break;
      default: e = FieldEnd::Forward; break;  // without picture: completes at once
    }
    if (e != FieldEnd::Backward) {
      if (e == FieldEnd::Alerted && f.kind == ItemKind::Menu) w.chosen = 0;
      w.completed = n;
      w.selected = n + 1;
      if (n == count) w.pass = false;
      return;
    }
    const Item& it = w.item(f);
    int to = 0;
    if (it.prev >= 1 && it.prev <= count) {
      to = it.prev;
    } else {
      for (int i = n - 1; i >= 1 && !to; --i)
        if (w.fields[i - 1].visited) to = i;
      if (!to) to = 1;
    }
    if (n == 1) field_beep();  // moving back from the window's first field
    n = to;
  }
}

int completed_field() {
  OpenWindow* w = top_window();
  return w ? w->completed : 0;
}

int selected_field() {
  OpenWindow* w = top_window();
  return w ? w->selected : 0;
}

void select(int n) {
  OpenWindow* w = top_window();
  if (!w) return;
  w->selected = std::clamp(n, 1, std::max(w->count(), 1));
  w->pass = false;
}

void select_relative(int k) {
  OpenWindow* w = top_window();
  if (!w) return;
  w->selected = std::clamp(w->completed + k, 1, std::max(w->count(), 1));
  w->pass = false;
}

void start_completion_pass() {
  OpenWindow* w = top_window();
  if (w) w->pass = true;
  state().key_code = 0;
}

int key_code() { return state().key_code; }
bool list_found_no_row() { return state().list_found_no_row; }
void clear_key_code() { state().key_code = 0; }

int chosen_item() {
  OpenWindow* w = top_window();
  return w ? w->chosen : 0;
}

void alert_key(int code) { alert_range(code, code); }

void alert_range(int first, int last) {
  auto& a = state().alerts;
  if (a.size() < 16) a.push_back({std::min(first, last), std::max(first, last)});
}

void clear_alerts() { state().alerts.clear(); }

namespace {

// Display-only variables, drawn at every repetition of the groups they are in.
void display_items(const OpenWindow& w, std::size_t from, std::size_t to, int dr, int dc) {
  const auto& items = w.def->items;
  for (std::size_t i = from; i < to; ++i) {
    const Item& it = items[i];
    if (it.kind == ItemKind::RepeatBegin) {
      std::size_t end = i + 1;
      for (int depth = 1; end < to; ++end) {
        if (items[end].kind == ItemKind::RepeatBegin) ++depth;
        if (items[end].kind == ItemKind::RepeatEnd && --depth == 0) break;
      }
      for (int d = 0; d < std::max<int>(it.rows, 1); ++d)
        for (int a = 0; a < std::max<int>(it.cols, 1); ++a)
          display_items(w, i + 1, end, dr + d * it.step_down, dc + a * it.step_across);
      i = end;
      continue;
    }
    if (it.kind != ItemKind::Display) continue;
    int row = w.top + it.row - 1 + dr, col = w.left + it.col - 1 + dc;
    std::uint8_t a = it.attr >= 0 ? static_cast<std::uint8_t>(it.attr) : attr_at(row, col);
    std::string s = format_value(it.var, it.pic);
    s.resize(picture_width(it), ' ');
    put_text(row, col, s, a);
  }
}

void display_field(FieldState& f, const Item& it) {
  if (f.kind != ItemKind::Entry) return;
  f.shown = entry_text(it);
  draw_entry(f, it, false);
}

}  // namespace

void display() {
  OpenWindow* w = top_window();
  if (!w) return;
  for (auto& f : w->fields) display_field(f, w->item(f));
  display_items(*w, 0, w->def->items.size(), 0, 0);
}

void display(int first, int last) {
  OpenWindow* w = top_window();
  if (!w) return;
  for (int n = std::max(first, 1); n <= std::min(last, w->count()); ++n)
    display_field(w->fields[n - 1], w->item(w->fields[n - 1]));
}

void update() { update(1, 0x7fff); }

void update(int first, int last) {
  OpenWindow* w = top_window();
  if (!w) return;
  for (int n = std::max(first, 1); n <= std::min(last, w->count()); ++n) {
    FieldState& f = w->fields[n - 1];
    if (f.kind == ItemKind::Entry) store_entry(w->item(f), f.shown, false);
    if (f.kind == ItemKind::Menu) update_menu(*w, f);
  }
}

FieldPos field_position(int n) {
  OpenWindow* w = top_window();
  if (!w || n < 1 || n > w->count()) return {0, 0};
  return {w->fields[n - 1].row, w->fields[n - 1].col};
}

int field_height(int n) {
  OpenWindow* w = top_window();
  if (!w || n < 1 || n > w->count()) return 0;
  return 1;  // one row for every field; a list's bar is one row high
}

}  // namespace talloway
