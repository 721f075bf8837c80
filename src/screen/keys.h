// Key codes: one 16-bit code per key press. Below 256 the character itself (code
// page 437); 256 to 290 the keys the procedures and fields act on; above 290 every
// other key (function keys, Ctrl or Alt with a letter or digit), which fields beep on.
#pragma once

namespace talloway {

enum KeyCode : int {
  KEY_NONE = 0,
  KEY_ESC = 256,
  KEY_ENTER = 257,
  KEY_BACKSPACE = 258,
  KEY_TAB = 259,
  KEY_PAD_STAR = 260,
  KEY_HOME = 261,
  KEY_UP = 262,
  KEY_PGUP = 263,
  KEY_PAD_MINUS = 264,
  KEY_LEFT = 265,
  KEY_RIGHT = 266,
  KEY_PAD_PLUS = 267,
  KEY_END = 268,
  KEY_DOWN = 269,
  KEY_PGDN = 270,
  KEY_INS = 271,
  KEY_DEL = 272,
  KEY_SHIFT_ESC = 273,
  KEY_SHIFT_ENTER = 274,
  KEY_SHIFT_BACKSPACE = 275,
  KEY_SHIFT_TAB = 276,
  KEY_SHIFT_PAD_MINUS = 277,
  KEY_SHIFT_PAD_PLUS = 278,
  KEY_CTRL_ESC = 279,
  KEY_CTRL_ENTER = 280,
  KEY_CTRL_BACKSPACE = 281,
  KEY_CTRL_PRTSC = 282,
  KEY_CTRL_HOME = 283,
  KEY_CTRL_PGUP = 284,
  KEY_CTRL_LEFT = 285,
  KEY_CTRL_RIGHT = 286,
  KEY_CTRL_END = 287,
  KEY_CTRL_PGDN = 288,
  KEY_SHIFT_SPACE = 289,
  KEY_CTRL_SPACE = 290,
  // Codes of our own above 290 (F2 is tested by the equipment and schedule tables).
  KEY_F1 = 291,          // F1..F12 are 291..302
  KEY_F2 = 292,          // the history of the highlighted equipment (equipment, schedule tables)
  KEY_ALT_A = 320,       // Alt+A..Alt+Z are 320..345
  KEY_CTRL_A = 350,      // Ctrl+letter (other than the control characters used above) 350..375
  KEY_OTHER = 400,       // any other key
};

}  // namespace talloway
