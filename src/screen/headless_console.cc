// The scripted console of tests.
#include "screen/headless_console.h"

namespace talloway {

// Entries are only appended; reading moves next_ and erases nothing, so keys can be added between
// reads.
void HeadlessConsole::type(int key) { script_.push_back({key, false, false}); }
void HeadlessConsole::type(std::initializer_list<int> keys) {
  for (int k : keys) type(k);
}
void HeadlessConsole::type_text(std::string_view text) {
  // Where char is signed, byte 0x81 would become -127 without the cast instead of 129.
  for (char c : text) type(static_cast<unsigned char>(c));
}
void HeadlessConsole::type_ahead(int key) { script_.push_back({key, true, false}); }
void HeadlessConsole::type_ahead(std::initializer_list<int> keys) {
  for (int k : keys) type_ahead(k);
}
void HeadlessConsole::type_ahead_text(std::string_view text) {
  for (char c : text) type_ahead(static_cast<unsigned char>(c));
}
void HeadlessConsole::type_break() { script_.push_back({0, false, true}); }

void HeadlessConsole::present(const CellScreen& screen) {
  ++presents_;
  last_ = screen;
}

int HeadlessConsole::read_key() {
  if (next_ >= script_.size()) throw ScriptExhausted();
  // Advancing first consumes a break entry too; its flag then stays set until take_break.
  const Entry& e = script_[next_++];
  if (e.is_break) {
    break_pending_ = true;
    return 0;
  }
  return e.key;
}

int HeadlessConsole::peek_key() {
  if (next_ >= script_.size()) return 0;
  const Entry& e = script_[next_];
  // Only the head counts: after type('a') and type_ahead('b'), this gives 0 until 'a' is read,
  // then 'b'.
  return e.waiting && !e.is_break ? e.key : 0;
}

void HeadlessConsole::beep(int milliseconds) { beeps_.push_back(milliseconds); }

bool HeadlessConsole::take_break() {
  // Reading clears the flag, so two breaks before one call count as one.
  bool b = break_pending_;
  break_pending_ = false;
  return b;
}

}  // namespace talloway
