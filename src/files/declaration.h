// A file's declaration: its DOS name, record prefix, fields (type, offset and width in
// the stored record, and where the field lives in the C++ record buffer) and keys
// (components, uniqueness), plus the two file attributes. One generic engine
// (IndexedFile) is driven by these tables; the five files are five declarations.
// Invariants: fields are in record order, offsets are contiguous from 0 and add up
// to record_width; key components name fields of the same file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace talloway {

enum class FieldType : std::uint8_t {
  String = 1,    // STRING(n): n bytes of code page 437, blank padded
  Short = 2,     // signed 16-bit, little-endian
  Long = 3,      // signed 32-bit, little-endian; dates are day numbers
  Real = 4,      // IEEE 754 double, little-endian; money
  DateText = 5,  // STRING(8) holding a date in its mm/dd/yy display form
};

struct FieldDecl {
  const char* name;            // without prefix: "MASTNO"
  FieldType type;
  std::uint16_t offset;        // byte offset in the stored record
  std::uint16_t width;         // bytes in the stored record
  std::size_t buffer_offset;   // offsetof the member in the C++ record buffer
  bool day_number = false;     // a LONG that holds a date (base/date.h); not recorded
                               // in the data file, read by engines that type columns
};

struct KeyDecl {
  const char* name;            // without prefix: "MNTNDX"
  std::uint8_t components[4];  // field indexes (0-based) in key order
  std::uint8_t component_count;
  bool unique;
};

struct FileDecl {
  const char* name;            // "PLXAST"; the data file is NAME.DAT, keys NAME.K01, NAME.K02
  const char* prefix;          // "PLX"
  std::uint16_t record_width;  // bytes per stored record
  std::span<const FieldDecl> fields;
  std::span<const KeyDecl> keys;
  bool create_attribute;       // may be created when missing
  bool reclaim_attribute;      // deleted records' space is reused by later additions
};

}  // namespace talloway
