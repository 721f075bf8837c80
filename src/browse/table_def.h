// TableDef: the constant definition of one browse table (its window, file, key, page
// size, row layout, locator and form). One mechanism (browse_table.h) runs every
// table from its definition; each table is one short definition file.
// Invariants: every field named here lies inside the file's record buffer and inside
// a page entry (kEntryBytes); the row layout's columns are window columns within the
// table area; locator_width 0 means the table has no locator.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/picture.h"
#include "files/file_engine.h"
#include "screen/screen_def.h"

namespace talloway {

// Bytes of a page entry's copy of the record: at least the largest record buffer.
constexpr std::size_t kEntryBytes = 160;

// A field of the file's record buffer, by its place and type in the C++ record.
struct BrowseField {
  std::uint16_t offset = 0;
  std::uint16_t size = 0;
  Stored type = Stored::Text;
};
#define BROWSE_FIELD(Record, Member)                               \
  ::talloway::BrowseField {                                        \
    offsetof(Record, Member), sizeof(Record::Member),              \
        ::talloway::stored_of<decltype(Record::Member)>()          \
  }

// A column of a row: its field shown through a picture (a date held as its text
// shows through the date picture as the date it reads as).
struct BrowseColumn {
  std::uint8_t col;       // window column of the first character
  BrowseField field;
  Picture pic;
};

constexpr const BrowseField& field_of(const BrowseField& f) { return f; }
constexpr const BrowseField& field_of(const BrowseColumn& c) { return c.field; }

// True when every field lies inside a page entry's copy of the record.
template <class Fields>
constexpr bool fits_entry(const Fields& fields) {
  for (const auto& f : fields) {
    const BrowseField& b = field_of(f);
    if (b.offset + b.size > kEntryBytes) return false;
  }
  return true;
}

struct TableDef {
  const ScreenDef* screen;        // the window; field 3 is the browse list
  ManagedFile* file;
  void* record_buffer;            // the file's record buffer (PLX, MNT, ...)
  const Key* key;
  std::uint8_t page_size;         // rows of the list
  std::uint8_t area_cols;         // width of the table area (the bar's width)
  std::uint8_t* current_row;      // the list's index variable
  std::span<const BrowseColumn> columns;  // the row layout
  std::span<const BrowseField> key_fields;  // copied back by KEY_FROM_ENTRY
  std::span<const BrowseField> hidden_fields;  // kept in an entry but not shown
  // Locator: window row and column of its first character, its width (0: none) and
  // the key field it feeds.
  std::uint8_t locator_row = 0, locator_col = 0, locator_width = 0;
  BrowseField locator_field{};
  void (*form)() = nullptr;       // the file's update form
  // Record filters of the one-record reading routines (null: every record counts).
  // They test the record just read into the record buffer.
  bool (*forward_filter)() = nullptr;
  bool (*backward_filter)() = nullptr;
  // True: the first page is built when field 1 completes rather than on opening,
  // and the table is never a look-up.
  bool page_on_first_field = false;
  // F2: a table of its own for the highlighted row, given the row's copy of
  // side_field (the maintenance history of its equipment); Esc there comes back to
  // this table as it was. nullptr: F2 beeps, as every key the list does not take.
  void (*side_table)(const unsigned char* value) = nullptr;
  BrowseField side_field{};
  // The key order shown backwards (the last record on the top row).
  bool reverse = false;
  // A range of the key (nullptr: the whole key): bound(false) puts the lowest key
  // value of the range into the record buffer, bound(true) the highest; in_range
  // tests the record just read. Reading stops at the first record outside it, so a
  // page costs its own records whatever the file holds around the range.
  void (*bound)(bool high) = nullptr;
  bool (*in_range)() = nullptr;
  // A table without a form (form nullptr) is read-only: Ins, Enter and Del do nothing
  // and an empty table stays open, empty, until Esc.
};

// Runs the browse table described by def: opens its window, runs its loop until the
// user leaves, and returns with ACTION as the table protocol says.
void run_browse_table(const TableDef& def);

}  // namespace talloway
