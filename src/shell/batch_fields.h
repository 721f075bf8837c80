// The six files as the batch commands see them, and the text form of each field
// in CSV, driven by the files' declarations (one mechanism for every file), in the
// data forms of the pictures (base/picture.h):
//   STRING      the text without trailing blanks, code page 437 shown as UTF-8
//   SHORT       a decimal integer
//   LONG        a date (every LONG field is a day number): YYYY-MM-DD, empty for 0
//   REAL        money: two decimals ("12.50"); a value that two decimals would not
//               give back exactly (a running sum such as 0.1 + 0.2) is written with
//               all the digits it needs, so that nothing is lost
//   date text   the 8 stored characters mm/dd/yy without trailing blanks
// Reading a field back checks it and reports why it is refused.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/picture.h"
#include "files/declaration.h"
#include "files/file_engine.h"

namespace talloway {

struct BatchFile {
  ManagedFile* file;
  void* buffer;           // the file's record buffer
  const char* csv_name;   // "PLXAST.csv"
};
extern const BatchFile BATCH_FILES[6];  // in the order start-up opens them

// The CSV text of a field of the record in buffer; quote says whether it is text.
std::string field_to_text(const FieldDecl& field, const void* buffer, bool& quote);

// Writes the field's CSV text at out as CsvWriter writes field_to_text's: text
// quoted with its quotes doubled, numbers and dates as they are; returns the end.
// Without a string made for each field (export and due --csv write millions of
// them): out has room for csv_field_room(field) bytes, a record laid field after
// field for csv_record_room of its fields (commas and CRLF included).
char* put_csv_field(char* out, const FieldDecl& field, const void* buffer);
std::size_t csv_field_room(const FieldDecl& field);
std::size_t csv_record_room(std::span<const FieldDecl> fields);
// Appends the CSV line (CRLF ended) of the record in buffer: its fields in the order
// given by indexes into fields, or all of them in order when there are none.
void append_csv_record(std::string& out, std::span<const FieldDecl> fields, const void* buffer,
                       std::span<const int> order = {});

// Puts text into the field of the record in buffer. False with the reason when the
// text is not a value of the field.
bool field_from_text(const FieldDecl& field, std::string_view text, void* buffer,
                     std::string& why);

// Reads a date given as YYYY-MM-DD or as mm/dd/yy; 0 with the reason when it is
// not a date of 1801-2099.
std::int32_t read_date_option(std::string_view text, std::string& why);

}  // namespace talloway
