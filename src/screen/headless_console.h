// HeadlessConsole: the console of tests and in-process sessions. Keys come from a
// script; the screen stays in the cell model (the_screen()), of which each present
// keeps a copy; beeps are recorded with their lengths.
//
// The script is a queue. A key is either scripted (it arrives when it is read) or
// type-ahead (it is already waiting, so peek_key sees it while it is first in the
// queue). When the script is exhausted read_key throws ScriptExhausted, so a test
// never hangs on a session that wants more keys than it was given.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "screen/console.h"

namespace talloway {

struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("the key script is exhausted") {}
};

class HeadlessConsole : public Console {
 public:
  // Scripted keys, read one by one.
  void type(int key);
  void type(std::initializer_list<int> keys);
  // Each byte of a code page 437 (or ASCII) text as a character key.
  void type_text(std::string_view text);
  // Keys already waiting in the type-ahead buffer when they come first.
  void type_ahead(int key);
  void type_ahead(std::initializer_list<int> keys);
  void type_ahead_text(std::string_view text);
  // A Ctrl+Break press that happens when the script reaches this point: read_key
  // notes it and returns 0 (as a real console interrupted by the press does).
  void type_break();
  // A Ctrl+Break press noted right now.
  void press_break() { break_pending_ = true; }

  std::size_t keys_left() const { return script_.size() - next_; }
  const std::vector<int>& beeps() const { return beeps_; }  // milliseconds, in order
  void clear_beeps() { beeps_.clear(); }
  int presents() const { return presents_; }
  const CellScreen& last_presented() const { return last_; }

  void present(const CellScreen& screen) override;
  int read_key() override;
  int peek_key() override;
  void beep(int milliseconds) override;
  bool take_break() override;

 private:
  struct Entry {
    int key;
    bool waiting;
    bool is_break;
  };
  std::vector<Entry> script_;
  std::size_t next_ = 0;
  std::vector<int> beeps_;
  bool break_pending_ = false;
  int presents_ = 0;
  CellScreen last_{};
};

}  // namespace talloway
