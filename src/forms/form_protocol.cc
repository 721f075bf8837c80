// The update form cycle shared by the five forms. Each turn: centre MESSAGE, refresh
// (unless a completion pass is moving forward between fields), alert Ctrl+Esc and
// Ctrl+Enter, accept, then act on the key and the completed field. The only ways
// out are an abandon (Ctrl+Esc, or Esc reaching field 1) and the last field, which
// writes the record.
#include "forms/form_protocol.h"

#include <string>

#include "files/error.h"
#include "files/shared_vars.h"
#include "screen/accept.h"
#include "screen/keys.h"
#include "screen/window.h"

namespace talloway {

void centre_message() {
  std::string_view text = MESSAGE.view();
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    MESSAGE.clear();
    return;
  }
  std::size_t last = text.find_last_not_of(' ');
  std::string_view core = text.substr(first, last - first + 1);
  std::size_t lead = (MESSAGE.size() - core.size() + 1) / 2;
  MESSAGE = std::string(lead, ' ') + std::string(core);
}

bool refuse_duplicate(const Key& key, int field) {
  if (!key.file->duplicate(key)) return false;
  MESSAGE = "CREATES DUPLICATE ENTRY";
  select(field);
  beep();
  return true;
}

bool look_up(void (*table)()) {
  std::int16_t kept = ACTION;
  ACTION = 4;
  table();
  bool picked = ACTION == 0;
  ACTION = kept;
  return picked;
}

namespace {

void set_action_message() {
  switch (ACTION) {
    case 1: MESSAGE = "Record will be Added"; break;
    case 2: MESSAGE = "Record will be Changed"; break;
    case 3: MESSAGE = "Press Enter to Delete"; break;
    default: break;
  }
}

// The file operation of the last field. True when the file manager took it.
bool write_record(const FormDef& form) {
  if (form.before_write) form.before_write();
  switch (ACTION) {
    case 1: form.file->add(); break;
    case 2: form.file->put(); break;
    case 3: form.file->del(); break;
    default: return false;  // nothing was asked of the form: nothing is written
  }
  if (!error_text().empty()) {
    // The write was refused (a key value taken meanwhile): the file is unchanged, so
    // the form ends as an abandoned one and the table keeps its page.
    program_stop(error_text());
    return false;
  }
  return true;
}

const DuplicateTest* duplicate_test_of(const FormDef& form, int field) {
  for (const DuplicateTest& t : form.duplicate_tests)
    if (t.field == field) return &t;
  return nullptr;
}

}  // namespace

void run_form(const FormDef& form) {
  Window window(*form.screen);
  hide_cursor();
  if (form.preload) form.preload();
  display();
  const int confirm_field = form.last_field + 1;

  for (;;) {
    centre_message();
    // Between the fields of a completion pass (key code 0, moving forward) the refresh
    // is skipped; it runs on every other turn.
    bool passing_forward = completed_field() != 1 && key_code() == KEY_NONE &&
                           selected_field() > completed_field();
    if (!passing_forward) {
      if (form.refresh) form.refresh();
      display();
    }

    clear_alerts();
    alert_key(KEY_CTRL_ENTER);
    alert_key(KEY_CTRL_ESC);
    accept();

    if (key_code() == KEY_CTRL_ESC) return;
    set_action_message();
    if (key_code() == KEY_CTRL_ENTER) {
      update();
      select(completed_field());
      start_completion_pass();
      continue;
    }

    const int field = completed_field();
    if (field == 1) {
      if (key_code() == KEY_ESC) return;
      if (ACTION == 3) select(confirm_field);
    } else if (field == form.last_field) {
      if (!write_record(form)) return;
      ACTION = 0;
      return;
    } else if (field == confirm_field) {
      if (key_code() == KEY_ENTER) {
        if (form.before_delete) form.before_delete();
        select(form.last_field);
      } else {
        beep();
      }
    } else if (const DuplicateTest* test = duplicate_test_of(form, field)) {
      refuse_duplicate(*test->key, field);
    } else if (form.field_completed) {
      form.field_completed(field);
    }
  }
}

}  // namespace talloway
