// The update form protocol: the one cycle that every update form runs. A form is a
// constant FormDef (its window, its file, its control fields, its duplicate tests and
// the hooks that are its own); run_form() does the rest.
//
// Field numbering every form keeps: field 1 is the invisible first field (no picture),
// fields 2 .. last_field - 1 are the form's own, last_field is the invisible last
// field (no picture) and last_field + 1 is the delete-confirmation pause field, the
// last item of the window.
//
// On return ACTION is 0 if and only if the form issued its file operation and the
// file manager took it; otherwise the form was abandoned (or its write refused) and
// ACTION still holds 1, 2 or 3. form_reached_its_write() tells the two apart.
//
// A change or delete of a record that another user changed or deleted since it was
// read (code 90, only on a database shared by several users) is refused: the form
// stays open, shows the record as it now is (read again by its number) and says
// "CHANGED BY ANOTHER USER" on its message line, or "DELETED BY ANOTHER USER" when
// the record is gone (every further write is then refused the same way; only leaving
// the form is left).
#pragma once
#include <span>

#include "files/file_engine.h"
#include "screen/screen_def.h"

namespace talloway {

// A field whose completion tests its file's key for a duplicate value.
struct DuplicateTest {
  int field;
  const Key* key;
};

struct FormDef {
  const ScreenDef* screen;
  ManagedFile* file;
  int last_field;                           // the confirmation field is last_field + 1
  std::span<const DuplicateTest> duplicate_tests{};
  // After the window opens, before the first display.
  void (*preload)() = nullptr;
  // The refresh step's own part: computes the display-only values and the copies the
  // record takes from them (the protocol then shows everything).
  void (*refresh)() = nullptr;
  // A completed field of the form's own (look-ups, range checks); not called for the
  // control fields nor for fields with a duplicate test.
  void (*field_completed)(int field) = nullptr;
  // Just before ADD, PUT or DELETE.
  void (*before_write)() = nullptr;
  // On Enter at the delete confirmation, before the last field is selected, inside
  // the step that the DELETE ends. False when another user changed what it deletes
  // (code 90 left): the step is given up and nothing is deleted.
  bool (*before_delete)() = nullptr;
};

void run_form(const FormDef& form);

// Whether the form that returned last reached its last field and issued its file
// operation, whether the file manager took it or refused it (the program-stop box
// or the message line showed why). A table rebuilds its page after such a form, since its file may have
// changed under it; only a form the user abandoned leaves the page as it was.
bool form_reached_its_write();

// Helpers for the forms' hooks.

// When the key value formed from the buffer is already taken: "CREATES DUPLICATE
// ENTRY" on the message line, the field selected again and the alarm. True when the
// value is a duplicate.
bool refuse_duplicate(const Key& key, int field);

// Calls a browse table as a look-up (ACTION 4) and puts ACTION back. True when the
// user picked a record (it is then in that table's record buffer).
bool look_up(void (*table)());

// MESSAGE centred in its 30 characters (an odd spare blank goes in front).
void centre_message();

}  // namespace talloway
