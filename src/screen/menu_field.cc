// Menu fields: a highlight bar over the menu's items. The bar starts on the item
// whose text equals the menu's text variable (the first item when none does);
// choosing an item copies its text into the variable and makes its number the
// chosen item. Leaving without a choice leaves the chosen item 0.
#include <cstdlib>

#include "screen/keys.h"
#include "screen/screen_state.h"

namespace talloway::screen_detail {
namespace {

bool overlaps(const MenuItemState& a, const MenuItemState& b) {
  return a.col < b.col + b.width && b.col < a.col + a.width;
}

// The nearest item in an earlier (dir < 0) or later (dir > 0) row whose columns
// overlap item h's; the earlier in item order wins a tie. -1 when there is none.
int vertical(const std::vector<MenuItemState>& items, int h, int dir) {
  int best = -1, best_dist = 0;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    int d = (items[i].row - items[h].row) * dir;
    if (d <= 0 || !overlaps(items[i], items[h])) continue;
    if (best < 0 || d < best_dist) best = i, best_dist = d;
  }
  return best;
}

// The nearest item on the same row to the left (dir < 0) or right (dir > 0); with
// none on that side, the farthest item on the other side. h itself when alone.
int sideways(const std::vector<MenuItemState>& items, int h, int dir) {
  int best = -1, best_dist = 0, far = -1, far_dist = 0;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    if (i == h || items[i].row != items[h].row) continue;
    int d = (items[i].col - items[h].col) * dir;
    if (d > 0 && (best < 0 || d < best_dist)) best = i, best_dist = d;
    if (d < 0 && (far < 0 || -d > far_dist)) far = i, far_dist = -d;
  }
  if (best >= 0) return best;
  return far >= 0 ? far : h;
}

std::uint8_t upper_key(int k) {
  return static_cast<std::uint8_t>(k >= 'a' && k <= 'z' ? k - 'a' + 'A' : k);
}

bool text_equals_var(const std::string& text, const VarRef& v) {
  if (v.type != VarRef::Text || !v.ptr) return false;
  const char* p = static_cast<const char*>(v.ptr);
  for (int i = 0; i < v.width; ++i) {
    char c = i < static_cast<int>(text.size()) ? text[i] : ' ';
    if (p[i] != c) return false;
  }
  for (int i = v.width; i < static_cast<int>(text.size()); ++i)
    if (text[i] != ' ') return false;
  return true;
}

void copy_text(const VarRef& v, const std::string& text) {
  if (v.type != VarRef::Text || !v.ptr) return;
  char* p = static_cast<char*>(v.ptr);
  for (int i = 0; i < v.width; ++i) p[i] = i < static_cast<int>(text.size()) ? text[i] : ' ';
}

}  // namespace

void update_menu(const OpenWindow& w, const FieldState& f) {
  if (f.bar >= 0 && f.bar < static_cast<int>(f.items.size())) copy_text(w.item(f).var, f.items[f.bar].text);
}

void draw_menu_item(const MenuItemState& m, bool highlighted) {
  put_text(m.row, m.col, m.text, highlighted ? m.highlight : m.attr);
}

FieldEnd run_menu(OpenWindow& w, FieldState& f) {
  const Item& it = w.item(f);
  auto& items = f.items;
  w.chosen = 0;
  if (items.empty()) return FieldEnd::Forward;
  int n = static_cast<int>(items.size());
  int h = 0;
  for (int i = 0; i < n; ++i)
    if (text_equals_var(items[i].text, it.var)) {
      h = i;
      break;
    }
  const bool wrap = it.flags & M_WRAP;
  auto choose = [&] {
    w.chosen = h + 1;
    copy_text(it.var, items[h].text);
    state().position = {items[h].row, items[h].col, items[h].width};
    return FieldEnd::Forward;
  };
  auto leave_back = [&] {
    draw_menu_item(items[h], false);
    f.bar = -1;
    return FieldEnd::Backward;
  };
  if (w.pass) return choose();

  for (;;) {
    if (f.bar >= 0 && f.bar < n && f.bar != h) draw_menu_item(items[f.bar], false);
    draw_menu_item(items[h], true);
    f.bar = h;
    state().position = {items[h].row, items[h].col, items[h].width};
    int k = wait_key();
    if (is_alerted(k)) return FieldEnd::Alerted;
    int to = h;
    switch (k) {
      case KEY_ENTER: return choose();
      case KEY_ESC: return leave_back();
      case KEY_UP:
        to = vertical(items, h, -1);
        if (to < 0) return leave_back();
        break;
      case KEY_DOWN:
        to = vertical(items, h, +1);
        if (to < 0) return wrap ? choose() : FieldEnd::Forward;
        break;
      case KEY_LEFT: to = sideways(items, h, -1); break;
      case KEY_RIGHT: to = sideways(items, h, +1); break;
      case KEY_HOME: to = 0; break;
      case KEY_END: to = n - 1; break;
      case KEY_TAB:
        if (h + 1 < n)
          to = h + 1;
        else if (wrap)
          to = 0;
        else
          return FieldEnd::Forward;
        break;
      case KEY_SHIFT_TAB:
        if (h > 0)
          to = h - 1;
        else if (wrap)
          to = n - 1;
        else
          return leave_back();
        break;
      default: {
        to = -1;
        if (k > 0 && k < 256) {
          std::uint8_t c = upper_key(k);
          for (int step = 1; step <= n && to < 0; ++step) {
            int i = (h + step) % n;
            const std::string& t = items[i].text;
            std::size_t b = t.find_first_not_of(' ');
            if (b != std::string::npos && static_cast<std::uint8_t>(t[b]) == c) to = i;
          }
        }
        if (to < 0) {
          field_beep();
          to = h;
        } else if (it.flags & M_CHOOSE_ON_LETTER) {
          draw_menu_item(items[h], false);
          h = to;
          draw_menu_item(items[h], true);
          f.bar = h;
          return choose();
        }
      }
    }
    if (to != h) {
      draw_menu_item(items[h], false);
      h = to;
    }
  }
}

}  // namespace talloway::screen_detail
