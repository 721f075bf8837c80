// The device-error box (see device_error.h). It is drawn straight onto the screen
// over whatever is there and the covered cells are put back when it goes: it is the
// system's own prompt, not a window of the procedure that was printing.
#include "reports/device_error.h"

#include <cerrno>
#include <string>
#include <utility>

#include "screen/cells.h"
#include "screen/keys.h"
#include "screen/window.h"

namespace talloway {
namespace {

constexpr int kTop = 8, kLeft = 20, kRows = 10, kCols = 41;

DeviceErrorPrompt& prompt() {
  static DeviceErrorPrompt p = device_error_box;
  return p;
}

std::string framed(char left, char fill, char right, std::string_view text = {}) {
  std::string line(1, left);
  std::string inner(kCols - 2, fill);
  for (std::size_t i = 0; i < text.size() && i + 1 < inner.size(); ++i) inner[i + 1] = text[i];
  return line + inner + right;
}

}  // namespace

const char* printer_fault_text(int os_error) {
  // A full disk (or quota) is the paper running out; anything else is off-line.
  return os_error == ENOSPC || os_error == EDQUOT ? "Printer out of paper" : "Printer off-line";
}

DeviceErrorAnswer device_error_box(int os_error) {
  const CellScreen saved = the_screen();
  // Code page 437 double-line frame characters.
  const char tl = '\xC9', tr = '\xBB', bl = '\xC8', br = '\xBC', h = '\xCD', v = '\xBA';
  const std::string lines[kRows] = {
      framed(tl, h, tr),
      framed(v, ' ', v, "Error on Printer"),
      framed(v, ' ', v, printer_fault_text(os_error)),
      framed(v, ' ', v),
      framed(v, ' ', v, "Action:"),
      framed(v, ' ', v, "  (R)etry  - After correcting error"),
      framed(v, ' ', v, "  (A)bort  - End this program!"),
      framed(v, ' ', v, "  (F)ail   - Return error to program"),
      framed(v, ' ', v, "  (I)gnore - Error is not important"),
      framed(bl, h, br),
  };
  set_colours(15, 4);  // white on red
  for (int i = 0; i < kRows; ++i) show(kTop + i, kLeft, lines[i]);
  unset_colours();
  hide_cursor();
  DeviceErrorAnswer answer;
  for (;;) {
    refresh();
    int key = read_key();
    if (key == 'R' || key == 'r') { answer = DeviceErrorAnswer::Retry; break; }
    if (key == 'A' || key == 'a') { answer = DeviceErrorAnswer::Abort; break; }
    if (key == 'F' || key == 'f') { answer = DeviceErrorAnswer::Fail; break; }
    if (key == 'I' || key == 'i') { answer = DeviceErrorAnswer::Ignore; break; }
    field_beep();
  }
  the_screen() = saved;
  refresh();
  return answer;
}

DeviceErrorPrompt set_device_error_prompt(DeviceErrorPrompt p) {
  return std::exchange(prompt(), p ? std::move(p) : DeviceErrorPrompt(device_error_box));
}

DeviceErrorAnswer ask_device_error(int os_error) { return prompt()(os_error); }

}  // namespace talloway
