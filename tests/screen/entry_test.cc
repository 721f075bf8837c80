// Entry fields under accept: pictures, insert (calculator) and overwrite modes,
// Esc and Up, required fields, visited marks, completion passes.
#include <array>
#include <vector>

#include "base/date.h"
#include "base/picture.h"
#include "base/text.h"
#include "screen_fixture.h"

namespace talloway::testing {
namespace {

// These stand at namespace scope because kFormItems is constexpr and holds their addresses. Each
// entry field is tied to one of them, so a test sets a value here before display() and reads the
// stored result here after accept().
Str<10> g_name;
Str<1> g_reply;
double g_cost;
std::int32_t g_date;
std::int16_t g_count;
Str<6> g_code;

// Field 1 without picture, then five entry fields, then a last field without
// picture (7).
constexpr auto kFormItems = std::to_array<Item>({
    {.kind = ItemKind::NoPicture, .row = 1, .col = 2},
    {.kind = ItemKind::Entry, .row = 2, .col = 2, .attr = 0x1e, .var = {VarRef::Text, g_name.bytes.data(), 10}, .pic = pic_text(10)},
    {.kind = ItemKind::Entry, .row = 3, .col = 2, .attr = 0x1e, .var = {VarRef::Real, &g_cost, 8}, .pic = pic_money(12), .flags = F_INSERT},
    {.kind = ItemKind::Entry, .row = 4, .col = 2, .attr = 0x1e, .var = {VarRef::Long, &g_date, 4}, .pic = pic_date(), .flags = F_INSERT},
    {.kind = ItemKind::Entry, .row = 5, .col = 2, .attr = 0x1e, .var = {VarRef::Short, &g_count, 2}, .pic = pic_count(4), .flags = F_INSERT | F_FULL},
    {.kind = ItemKind::Entry, .row = 6, .col = 2, .attr = 0x1e, .var = {VarRef::Text, g_code.bytes.data(), 6}, .pic = pic_text(6), .flags = F_REQUIRED | F_UPPER | F_LEFT},
    {.kind = ItemKind::NoPicture, .row = 7, .col = 2},
});
// Item rows and columns count from one, while w.top() and w.left() give the window's first cell.
// The item at row 3, column 2 is therefore looked up at w.top() + 2, w.left() + 1.
constexpr ScreenDef kFormDef{8, 20, 0x1e, 0, kFormItems};

// The values are field numbers, that is, one-based positions in kFormItems. They start at 2
// because field 1 has no picture, and the order must follow the table.
enum { kName = 2, kCost, kDate, kCount, kCode, kLast };

class EntryTest : public ScreenTest {
 protected:
  // The form's variables outlive each test, so they are blanked here; otherwise a value stored by
  // one test would show up in the next one's fields.
  void SetUp() override {
    ScreenTest::SetUp();
    g_name.clear();
    g_cost = 0;
    g_date = 0;
    g_count = 0;
    g_code.clear();
    g_reply.clear();
  }
  // One accept on field n with keys; returns the field completed.
  int accept_on(int n, std::initializer_list<int> keys) {
    // The field completed can differ from n, since a key such as Up moves back within the same
    // accept. Keys that are not consumed stay queued for the next accept.
    select(n);
    con.type(keys);
    accept();
    return completed_field();
  }
};

TEST_F(EntryTest, MoneyInCalculatorModeAndSignKeys) {
  Window w(kFormDef);
  display();
  // There is no completing key in this script, so accept runs out of keys and throws
  // ScriptExhausted. That leaves the field in the middle of its edit, where the screen can be
  // examined.
  con.type({'1', '2', '3'});
  select(kCost);
  EXPECT_THROW(accept(), ScriptExhausted);
  // The twelve cells are five blanks, 123.00 and a last cell for the sign. The units digit 3 is
  // thus at offset 7, where the cursor is expected. The highlight comes from 0x1e: swapping the
  // halves gives 0xe1, and dropping the top bit gives 0x61.
  EXPECT_EQ(text_at(w.top() + 2, w.left() + 1, 12), "     123.00 ");
  EXPECT_EQ(the_screen().cursor_col, w.left() + 1 + 7);  // on the units digit
  EXPECT_EQ(attr(w.top() + 2, w.left() + 1), 0x61);       // highlight: swapped, no intensity

  EXPECT_EQ(accept_on(kCost, {'1', '2', '3', KEY_ENTER}), kCost);
  EXPECT_EQ(g_cost, 123.0);
  EXPECT_EQ(text_at(w.top() + 2, w.left() + 1, 12), "     123.00 ");
  EXPECT_EQ(attr(w.top() + 2, w.left() + 1), 0x1e);
  EXPECT_EQ(accept_on(kCost, {'5', '-'}), kCost);  // the sign completes at once
  EXPECT_EQ(g_cost, -5.0);
  EXPECT_EQ(accept_on(kCost, {'7', '.', '2', '5', KEY_PAD_PLUS}), kCost);
  EXPECT_EQ(g_cost, 7.25);
  // The x is refused with a beep, Backspace takes away the 4, and the 9 is then the whole value.
  EXPECT_EQ(accept_on(kCost, {'4', 'x', KEY_BACKSPACE, '9', KEY_ENTER}), kCost);
  EXPECT_EQ(g_cost, 9.0);
  // Beeps add up over the whole test, so a single entry also proves that none of the earlier keys
  // beeped.
  EXPECT_EQ(con.beeps(), std::vector<int>{160});  // the letter
}

TEST_F(EntryTest, DateInCalculatorModeFillsFromTheRight) {
  Window w(kFormDef);
  display();
  EXPECT_EQ(text_at(w.top() + 3, w.left() + 1, 8), "  /  /  ");
  // Digits enter at the right and push the earlier ones left, so six of them give 12/31/89. The
  // five digits 10105 in the next entry leave the first cell blank and read as 1/01/05. The
  // two-digit years 89 and 05 land in different centuries.
  EXPECT_EQ(accept_on(kDate, {'1', '2', '3', '1', '8', '9', KEY_ENTER}), kDate);
  EXPECT_EQ(g_date, day_number(1989, 12, 31));
  EXPECT_EQ(text_at(w.top() + 3, w.left() + 1, 8), "12/31/89");
  EXPECT_EQ(accept_on(kDate, {'1', '0', '1', '0', '5', KEY_PAD_MINUS}), kDate);
  EXPECT_EQ(g_date, day_number(2005, 1, 1));
  EXPECT_EQ(text_at(w.top() + 3, w.left() + 1, 8), " 1/01/05");
  // Not a valid date: no date.
  EXPECT_EQ(accept_on(kDate, {'1', '3', '0', '1', '0', '5', KEY_ENTER}), kDate);
  EXPECT_EQ(g_date, 0);
}

TEST_F(EntryTest, CountCompletesWhenItsFirstDigitPositionIsFilled) {
  Window w(kFormDef);
  // F_FULL ends the field when the fourth digit reaches the leftmost of its four cells, so no
  // Enter is queued. With 42 the left cells stay blank and Enter is needed.
  EXPECT_EQ(accept_on(kCount, {'1', '2', '3', '4'}), kCount);
  EXPECT_EQ(g_count, 1234);
  EXPECT_EQ(con.keys_left(), 0u);
  EXPECT_EQ(accept_on(kCount, {'4', '2', KEY_ENTER}), kCount);
  EXPECT_EQ(g_count, 42);
  EXPECT_EQ(text_at(w.top() + 4, w.left() + 1, 4), "  42");
}

TEST_F(EntryTest, EscRestoresAChangedFieldThenMovesBack) {
  Window w(kFormDef);
  g_name = "OLD";
  display();
  accept();  // field 1
  // Esc on a changed field only puts the old text back; accept does not return but waits for more
  // keys, hence the exception. The edit state survives the throw, so the next accept carries on in
  // the same field and sees it as unchanged.
  con.type({'N', 'E', 'W', KEY_ESC});
  EXPECT_THROW(accept(), ScriptExhausted);
  EXPECT_EQ(text_at(w.top() + 1, w.left() + 1, 10), "OLD       ");
  EXPECT_EQ(the_screen().cursor_col, w.left() + 1);
  con.type(KEY_ESC);  // unchanged now: back to field 1, which completes with Esc
  accept();
  EXPECT_EQ(completed_field(), 1);
  EXPECT_EQ(key_code(), KEY_ESC);
  EXPECT_EQ(g_name.trimmed(), "OLD");
}

TEST_F(EntryTest, UpDiscardsTheChangeAndMovesBackAtOnce) {
  Window w(kFormDef);
  g_name = "OLD";
  display();
  accept();
  accept_on(kName, {'X', KEY_ENTER});
  EXPECT_EQ(g_name.trimmed(), "XLD");  // overwrite mode by default
  // No select comes before this, so accept goes on to the field after kName. A single call then
  // spans two fields: Up leaves field 3 without completing it, and Enter completes field 2.
  con.type({'Z', 'Z', KEY_UP, KEY_ENTER});
  accept();  // field 3 edited then Up: back to field 2, then Enter there
  EXPECT_EQ(completed_field(), kName);
  EXPECT_EQ(text_at(w.top() + 1, w.left() + 1, 10), "XLD       ");
}

TEST_F(EntryTest, RequiredUpperLeftJustified) {
  Window w(kFormDef);
  // Enter comes first, while the field is blank, and is refused. The text then typed is a blank
  // followed by ab; F_UPPER and F_LEFT turn it into AB at the left edge, padded to the full six
  // characters.
  con.type({KEY_ENTER, ' ', 'a', 'b', KEY_ENTER});
  select(kCode);
  accept();
  EXPECT_EQ(completed_field(), kCode);
  EXPECT_EQ(g_code.view(), "AB    ");
  EXPECT_EQ(con.beeps(), std::vector<int>{160});  // Enter on the blank required field
}

TEST_F(EntryTest, EditingKeysInATextField) {
  struct Case {
    std::vector<int> keys;
    const char* result;
    int beeps;
  };
  // In the third row Left puts the cursor on the c and Ins switches to inserting, so b goes
  // between a and c. In the fifth, Left and Backspace have nowhere to go and F1 is not an alerted
  // key, which makes three beeps before q is taken.
  const Case cases[] = {
      {{'a', 'b', 'c', KEY_HOME, KEY_DEL, KEY_ENTER}, "bc", 0},
      {{'a', 'b', 'c', KEY_BACKSPACE, 'x', KEY_ENTER}, "abx", 0},
      {{'a', 'c', KEY_LEFT, KEY_INS, 'b', KEY_ENTER}, "abc", 0},
      {{'a', 'b', KEY_HOME, KEY_RIGHT, KEY_CTRL_END, KEY_ENTER}, "a", 0},
      {{KEY_LEFT, KEY_BACKSPACE, KEY_F1, 'q', KEY_ENTER}, "q", 3},
      {{'x', KEY_END, 'y', KEY_ENTER}, "xy", 0},
  };
  for (const auto& c : cases) {
    // SetUp runs once for the whole table, so every row has to reset the screen, the console with
    // its beeps, and the variable itself. The previous row's window is already gone by then, as it
    // ends with the loop body.
    reset_screen();
    con = SessionConsole();
    g_name.clear();
    Window w(kFormDef);
    for (int k : c.keys) con.type(k);
    select(kName);
    accept();
    std::string label;
    for (int k : c.keys) label += std::to_string(k) + " ";
    EXPECT_EQ(g_name.trimmed(), c.result) << label;
    EXPECT_EQ(static_cast<int>(con.beeps().size()), c.beeps) << label;
  }
}

TEST_F(EntryTest, SelectOverFieldsClearsTheirVisitedMarks) {
  Window w(kFormDef);
  // A value is needed here so that the required field completes on a bare Enter in the loop below.
  g_code = "X";
  display();
  accept();  // 1
  for (int n = kName; n <= kCode; ++n) {
    con.type(KEY_ENTER);
    accept();
  }
  // All visited. Complete field 2 again, then jump to field 6 and move back.
  accept_on(kName, {KEY_ENTER});
  // Jumping from field 2 to field 6 clears the marks of the fields between them. Up therefore
  // skips 5, 4 and 3 and lands on 2, which Enter completes; with the marks still set, it would
  // have stopped at field 5.
  select(kCode);
  con.type({KEY_UP, KEY_ENTER});
  accept();
  EXPECT_EQ(completed_field(), kName);
}

TEST_F(EntryTest, MovingBackFromTheFirstFieldBeeps) {
  Str<1> reply;
  const auto items = std::to_array<Item>({
      {.kind = ItemKind::Entry, .row = 1, .col = 1, .var = var(reply), .pic = pic_text(1)},
      {.kind = ItemKind::NoPicture, .row = 1, .col = 2},
  });
  // The definition refers to items, which in turn refers to the local reply, so both are declared
  // before the window that uses them.
  const ScreenDef def{2, 4, 0x1e, 0, items};
  Window w(def);
  con.type({KEY_ESC, 'y'});
  EXPECT_THROW(accept(), ScriptExhausted);
  EXPECT_EQ(con.beeps(), std::vector<int>{160});
  // A one-character field that does not complete when full: the cursor after it.
  EXPECT_EQ(the_screen().cursor_col, w.left() + 1);
  // The y typed before the exception is still in the field; Down completes it and only then is it
  // stored.
  con.type(KEY_DOWN);
  accept();
  EXPECT_EQ(completed_field(), 1);
  EXPECT_EQ(reply.view(), "y");
}

TEST_F(EntryTest, CtrlEnterThenACompletionPassReturnsEveryFieldInTurn) {
  Window w(kFormDef);
  alert_key(KEY_CTRL_ENTER);
  accept();  // 1
  con.type({'A', 'b', KEY_CTRL_ENTER});
  accept();
  EXPECT_EQ(completed_field(), kName);
  EXPECT_EQ(key_code(), KEY_CTRL_ENTER);
  EXPECT_TRUE(g_name.blank());  // typed, on the screen, not yet in the variable
  // An alerted key ends accept before the field is stored, so update() has to bring the typed text
  // into the variable before the pass begins.
  update();
  EXPECT_EQ(g_name.trimmed(), "Ab");
  // The required field must not be blank, or the pass would stop there and wait for a key.
  g_code = "Q";
  display(kCode, kCode);
  select(kName);
  start_completion_pass();
  EXPECT_EQ(key_code(), 0);
  for (int n = kName; n <= kLast; ++n) {
    accept();
    EXPECT_EQ(completed_field(), n);
    EXPECT_EQ(key_code(), 0);
  }
  EXPECT_EQ(con.keys_left(), 0u);
}

TEST_F(EntryTest, CompletionPassStopsAtABlankRequiredField) {
  Window w(kFormDef);
  select(kName);
  start_completion_pass();
  for (int n = kName; n < kCode; ++n) {
    accept();
    EXPECT_EQ(completed_field(), n);
  }
  // These keys are queued only now, so if an earlier field had waited for input, its accept would
  // have thrown. The blank required field is the first to read a key.
  con.type({'z', KEY_ENTER});
  accept();
  EXPECT_EQ(completed_field(), kCode);
  EXPECT_EQ(con.keys_left(), 0u);
  EXPECT_EQ(g_code.trimmed(), "Z");
  accept();  // the pass ended at the required field: last field as usual
  EXPECT_EQ(completed_field(), kLast);
}

TEST_F(EntryTest, NumberAndDateKeys) {
  struct Case {
    int field;
    double start;  // the variable's value before display
    std::vector<int> keys;
    double result;
    int beeps;
  };
  // Some rows traced: with Ins, 4 overwrites the 1 of 123 and gives 423, while End goes to the
  // last decimal, so 9 gives 123.09. The money picture has room for eight digits before the point,
  // so the ninth beeps and 12345678 remains. Backspace on 77 followed by 2 gives 2, not 72.
  const Case cases[] = {
      {kCost, 123, {KEY_INS, '4', KEY_ENTER}, 423, 0},        // overwrite from the first digit
      {kCost, 123, {KEY_INS, KEY_END, '9', KEY_ENTER}, 123.09, 0},
      {kCost, 123, {KEY_INS, '.', '5', KEY_ENTER}, 123.5, 0},
      {kCost, 0, {'.', '5', KEY_ENTER}, 0.5, 0},              // the point clears too
      {kCost, 0, {'1', '.', '4', '5', '6', KEY_ENTER}, 1.45, 1},  // two decimals only
      {kCost, 0, {'1', '.', '.', KEY_ENTER}, 1, 1},
      {kCost, 77, {'1', KEY_ESC, KEY_ENTER}, 77, 0},          // Esc brings the value back
      {kCost, 77, {KEY_BACKSPACE, '2', '-'}, -2, 0},
      {kCost, 77, {'a', ' ', KEY_ENTER}, 77, 2},              // not a digit: beeps
      {kCost, 0, {'1', '2', '3', '4', '5', '6', '7', '8', '9', KEY_ENTER}, 12345678, 1},
      {kCount, 5, {'-', KEY_ENTER}, 5, 1},                    // no sign position
      {kCount, 5, {'7', '+'}, 7, 0},
      {kDate, 0, {KEY_INS, '1', '2', '3', '1', '8', '9', KEY_ENTER}, double(day_number(1989, 12, 31)), 0},
      {kDate, 0, {'1', '2', '3', '1', '8', '9', '1', KEY_ENTER}, double(day_number(1989, 12, 31)), 1},
      {kDate, 0, {'1', '2', '3', KEY_BACKSPACE, '0', '1', '9', '0', KEY_ENTER}, double(day_number(1990, 12, 1)), 0},
      {kDate, double(day_number(2001, 2, 3)), {KEY_INS, KEY_END, '2', KEY_ENTER}, double(day_number(2002, 2, 3)), 0},
      {kDate, 0, {'/', KEY_ENTER}, 0, 1},
      // Keypad + and - complete a date as Enter does; the main + and - beep.
      {kDate, 0, {'1', '2', '3', '1', '8', '9', KEY_PAD_PLUS}, double(day_number(1989, 12, 31)), 0},
      {kDate, 0, {'1', '2', '3', '1', '8', '9', KEY_SHIFT_PAD_MINUS}, double(day_number(1989, 12, 31)), 0},
      {kDate, 0, {'1', '2', '3', '1', '8', '9', '+', '-', KEY_ENTER}, double(day_number(1989, 12, 31)), 2},
      // Tab completes no entry field: it beeps and the field goes on.
      {kCount, 5, {'7', KEY_TAB, KEY_ENTER}, 7, 1},
      {kDate, 0, {'1', '2', '3', '1', '8', '9', KEY_TAB, KEY_ENTER}, double(day_number(1989, 12, 31)), 1},
  };
  for (const auto& c : cases) {
    reset_screen();
    con = SessionConsole();
    // The start value goes into all three variables, whatever field the row tests. A day number
    // may not fit the short count, but that does no harm, because only the row's own field is
    // compared.
    g_cost = c.start;
    g_date = static_cast<std::int32_t>(c.start);
    g_count = static_cast<std::int16_t>(c.start);
    Window w(kFormDef);
    display();
    for (int k : c.keys) con.type(k);
    select(c.field);
    std::string label = "field " + std::to_string(c.field) + ":";
    for (int k : c.keys) label += " " + std::to_string(k);
    // Catching the exception here reports which keys failed to complete the field and lets the
    // remaining rows run.
    try {
      accept();
    } catch (const ScriptExhausted&) {
      ADD_FAILURE() << label << ": did not complete";
      continue;
    }
    double got = c.field == kCost ? g_cost : c.field == kDate ? g_date : g_count;
    EXPECT_DOUBLE_EQ(got, c.result) << label;
    EXPECT_EQ(static_cast<int>(con.beeps().size()), c.beeps) << label;
    EXPECT_EQ(completed_field(), c.field) << label;
  }
}

TEST_F(EntryTest, ARequiredDateRefusesADateThatIsNotValid) {
  std::int32_t day = 0;
  const auto items = std::to_array<Item>({
      {.kind = ItemKind::Entry, .row = 1, .col = 1, .var = var(day), .pic = pic_date(), .flags = F_REQUIRED | F_INSERT},
  });
  const ScreenDef def{1, 8, 0x1e, 0, items};
  Window w(def);
  con.type({'0', '2', '3', '0', '9', '9', KEY_ENTER});  // 30 February
  // Without F_REQUIRED an invalid date completes as 0. Here Enter beeps and the field stays open,
  // so accept runs out of keys with the cursor still showing.
  EXPECT_THROW(accept(), ScriptExhausted);
  EXPECT_EQ(day, 0);
  EXPECT_EQ(con.beeps(), std::vector<int>{160});
  EXPECT_TRUE(the_screen().cursor_visible);
}

TEST_F(EntryTest, ATextLongerThanTheFieldScrollsSideways) {
  Str<10> text;
  const auto items = std::to_array<Item>({
      {.kind = ItemKind::Entry, .row = 1, .col = 1, .cols = 4, .var = var(text), .pic = pic_text(10)},
  });
  const ScreenDef def{1, 6, 0x1e, 0, items};
  Window w(def);
  con.type_text("abcdef");
  EXPECT_THROW(accept(), ScriptExhausted);
  // Only four of the ten characters are visible. After six letters the cursor is at offset 6, so
  // the view has moved by three and shows d, e, f and the blank under the cursor, at the last
  // visible cell. Home moves the view back to abcd, and the stored text is complete either way.
  EXPECT_EQ(text_at(w.top(), w.left(), 6), "def   ");
  EXPECT_EQ(the_screen().cursor_col, w.left() + 3);
  con.type({KEY_HOME, KEY_ENTER});
  accept();
  EXPECT_EQ(text.view(), "abcdef    ");
  EXPECT_EQ(text_at(w.top(), w.left(), 6), "abcd  ");
}

}  // namespace
}  // namespace talloway::testing
