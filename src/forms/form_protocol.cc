// The update form cycle shared by the five forms. Each turn: centre MESSAGE, refresh
// (unless a completion pass is moving forward between fields), alert Ctrl+Esc and
// Ctrl+Enter, accept, then act on the key and the completed field. The only ways
// out are an abandon (Ctrl+Esc, or Esc reaching field 1) and the last field, which
// writes the record.
#include "forms/form_protocol.h"

#include <exception>

#include "files/file_engine.h"

#include <string>

#include "base/error.h"
#include "base/fatal.h"
#include "domain/shared_vars.h"
#include "screen/accept.h"
#include "screen/accept_loop.h"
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
  if (table == nullptr) fatal({"LOOK-UP TABLE NOT REGISTERED", 0, "", 0, ""});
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

// How the last field's file operation went.
enum class Write {
  Taken,    // the file manager took it
  Refused,  // refused for good (a key value taken): the stop box said why
  Again,    // another user changed or deleted the record meanwhile: the form shows
            // the record as it now is and stays open
};

// The record of a change or delete was changed or deleted by another user since it
// was read (code 90): the form reads it again by its number and shows it as it now
// is, with the refusal on its message line; a record gone says so. The cursor goes
// back to the first field of the form's own (to the confirmation for a delete). True
// when the record is still there.
bool show_record_as_it_now_is(const FormDef& form, std::int32_t number, int confirm_field) {
  bool there = ACTION != 1 && number != 0 && form.file->get(number) == kNoError;
  if (there && form.preload) form.preload();
  MESSAGE = there || ACTION == 1 ? "CHANGED BY ANOTHER USER" : "DELETED BY ANOTHER USER";
  select(ACTION == 3 ? confirm_field : 2);
  beep();
  return there;
}

// The file operation of the last field.
Write write_record(const FormDef& form, std::int32_t number, int confirm_field, bool& gone) {
  if (form.before_write) form.before_write();
  if (gone) {  // nothing left to change or delete: refused again
    show_record_as_it_now_is(form, 0, confirm_field);
    return Write::Again;
  }
  switch (ACTION) {
    case 1: form.file->add(); break;
    case 2: form.file->put(); break;
    case 3: form.file->del(); break;
    default: return Write::Refused;  // nothing was asked of the form: nothing is written
  }
  if (error_code() == kChangedByAnotherUser) {
    gone = !show_record_as_it_now_is(form, number, confirm_field) && ACTION != 1;
    return Write::Again;
  }
  if (!error_text().empty()) {
    // The write was refused (a key value taken): nothing was written, so ACTION stays
    // as it was and no caller takes the record for written; the table still rebuilds
    // its page (form_reached_its_write).
    program_stop(error_text());
    return Write::Refused;
  }
  return Write::Taken;
}

const DuplicateTest* duplicate_test_of(const FormDef& form, int field) {
  for (const DuplicateTest& t : form.duplicate_tests)
    if (t.field == field) return &t;
  return nullptr;
}

}  // namespace

// A delete with a preparation of its own (the equipment's schedules) is one atomic
// step with the record's DELETE: the step begins at the confirmation and ends with the
// last field's DELETE. A form that returns without reaching it gives the step up, so
// the preparation is undone as well. When the program is ending (an exception on its
// way out), the step is left open: the files are closed as after a crash, and the next
// start undoes it.
class DeleteStep {
 public:
  ~DeleteStep() {
    if (open_ && std::uncaught_exceptions() == 0) abandon_step();
  }
  void begin() {
    begin_step();
    open_ = true;
  }
  // Commits the step when the DELETE was taken, gives it up otherwise. False when
  // the commit was refused (the database's connection lost under the step and
  // another user's change found when it was made again): nothing was deleted.
  bool end(bool deleted) {
    if (!open_) return true;
    open_ = false;
    if (deleted) return commit_step() == kNoError;
    abandon_step();
    return true;
  }

 private:
  bool open_ = false;
};

namespace {

bool g_reached_write = false;  // of the form that returned last

// The cycle; true when the form reached its last field and issued its write.
bool form_cycle(const FormDef& form) {
  DeleteStep delete_step;
  Window window(*form.screen);
  hide_cursor();
  if (form.preload) form.preload();
  display();
  const int confirm_field = form.last_field + 1;
  // The record the form changes or deletes, by number: read again when another user
  // changed it meanwhile.
  const std::int32_t number = ACTION == 1 ? 0 : form.file->pointer();
  bool issued = false;  // a write was issued (and refused): the table's page is stale
  bool gone = false;    // the record was deleted by another user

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

    accept_screen();

    if (key_code() == KEY_CTRL_ESC) return issued;
    set_action_message();
    if (key_code() == KEY_CTRL_ENTER) {
      accept_whole_screen();
      continue;
    }

    const int field = completed_field();
    if (field == 1) {
      if (key_code() == KEY_ESC) return issued;
      if (ACTION == 3) select(confirm_field);
    } else if (field == form.last_field) {
      issued = true;
      Write w = write_record(form, number, confirm_field, gone);
      if (!delete_step.end(w == Write::Taken)) {
        w = Write::Again;
        gone = !show_record_as_it_now_is(form, number, confirm_field);
      }
      if (w == Write::Again) continue;
      if (w == Write::Taken) ACTION = 0;
      return true;
    } else if (field == confirm_field) {
      if (key_code() == KEY_ENTER) {
        if (form.before_delete && !gone) {
          delete_step.begin();
          if (!form.before_delete()) {
            // Another user changed what the preparation deletes: the step is given up.
            delete_step.end(false);
            issued = true;
            if (!show_record_as_it_now_is(form, number, confirm_field)) gone = true;
            continue;
          }
        }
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

}  // namespace

void run_form(const FormDef& form) {
  g_reached_write = false;
  const bool reached = form_cycle(form);
  g_reached_write = reached;  // set after any form called from this one has returned
}

bool form_reached_its_write() { return g_reached_write; }

}  // namespace talloway
