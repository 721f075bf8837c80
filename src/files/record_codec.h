// Conversions driven by a file's declaration: the C++ record buffer to and from the
// stored record bytes (little-endian numbers, fixed-width text), key values formed
// from a stored record (a-z folded to A-Z, numbers in an order-preserving form so
// that memcmp orders them), and the declaration's own serialized form that every
// data file records in its header.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "files/declaration.h"

namespace talloway {

// Bytes of a key value (without the record number).
std::size_t key_length(const FileDecl& decl, int key);

void encode_record(const FileDecl& decl, const void* buffer, std::uint8_t* stored);
void decode_record(const FileDecl& decl, const std::uint8_t* stored, void* buffer);
void clear_buffer(const FileDecl& decl, void* buffer);

// The same two conversions, planned once for a declaration: on a little-endian
// machine a stored field and its member hold the same bytes, so each conversion is a
// few copies of runs of fields that lie side by side in both layouts.
class RecordCodec {
 public:
  explicit RecordCodec(const FileDecl& decl);
  void decode(const std::uint8_t* stored, void* buffer) const;
  void encode(const void* buffer, std::uint8_t* stored) const;

 private:
  struct Run {
    std::size_t stored, buffer, length;
  };
  const FileDecl& decl_;
  bool plain_ = false;  // the runs apply (little-endian machine)
  std::vector<Run> runs_;
};

// The key value of a stored record, key_length bytes at out.
void form_key(const FileDecl& decl, int key, const std::uint8_t* stored, std::uint8_t* out);

// The declaration as the data file records it; two declarations are the same exactly
// when these bytes are equal.
std::vector<std::uint8_t> serialize_declaration(const FileDecl& decl);

// True when the declaration is well formed (offsets contiguous, widths match types,
// key components valid).
bool declaration_valid(const FileDecl& decl);

}  // namespace talloway
