// Record, key and declaration encodings (see record_codec.h).
#include "files/record_codec.h"

#include <bit>
#include <cstring>

#include "base/bytes.h"

namespace talloway {
namespace {

// Only the ASCII letters a-z change; digits, spaces and bytes from 0x80 up pass through as they
// are. fold_text() uses this for its tail, so both must fold alike or a key byte would depend on
// its position.
inline std::uint8_t fold(std::uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 32) : c; }

// fold() of n bytes, eight at a time: a byte is lowered by 0x20 exactly when it is
// below 0x80, at least 'a' (0x61) and not above 'z' (0x7a). With the high bit set in
// every byte first, the subtractions never borrow across bytes.
void fold_text(const std::uint8_t* src, std::size_t n, std::uint8_t* out) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    std::uint64_t x;
    std::memcpy(&x, src + j, 8);
    // In each byte the high bit survives this subtraction when the low seven bits are at least
    // 0x61, and the next one when they are at least 0x7b. For 'b' (0x62), 0xe2 - 0x61 = 0x81 keeps
    // it and 0xe2 - 0x7b = 0x67 loses it, so the byte counts as lower case.
    const std::uint64_t at_least_a = (x | kHigh) - kOnes * 0x61;
    const std::uint64_t beyond_z = (x | kHigh) - kOnes * 0x7b;
    // The ~x term drops bytes that had their high bit set from the start: 0xe2 would otherwise
    // pass for 'b'.
    const std::uint64_t lower = at_least_a & ~beyond_z & ~x & kHigh;
    // Each marked byte holds 0x80, which shifted by two is 0x20, the distance from 'b' (0x62) to
    // 'B' (0x42).
    x -= lower >> 2;
    std::memcpy(out + j, &x, 8);
  }
  for (; j < n; ++j) out[j] = fold(src[j]);
}

}  // namespace

// form_key() advances by these same widths, so this is the room its output needs. The key index is
// not checked here.
std::size_t key_length(const FileDecl& decl, int key) {
  const KeyDecl& k = decl.keys[static_cast<std::size_t>(key)];
  std::size_t n = 0;
  for (int i = 0; i < k.component_count; ++i) n += decl.fields[k.components[i]].width;
  return n;
}

// Works field by field because the two layouts place fields differently. Bytes of the buffer that
// belong to no field are not carried over.
void encode_record(const FileDecl& decl, const void* buffer, std::uint8_t* stored) {
  const auto* b = static_cast<const std::uint8_t*>(buffer);
  for (const FieldDecl& f : decl.fields) {
    const std::uint8_t* src = b + f.buffer_offset;
    std::uint8_t* dst = stored + f.offset;
    switch (f.type) {
      case FieldType::String:
      case FieldType::DateText:
        std::memcpy(dst, src, f.width);
        break;
      case FieldType::Short: {
        // Numbers go through memcpy into a local, so the buffer's members need no particular
        // alignment.
        std::int16_t v;
        std::memcpy(&v, src, 2);
        bytes::put_u16(dst, static_cast<std::uint16_t>(v));
        break;
      }
      case FieldType::Long: {
        std::int32_t v;
        std::memcpy(&v, src, 4);
        bytes::put_u32(dst, static_cast<std::uint32_t>(v));
        break;
      }
      case FieldType::Real: {
        double v;
        std::memcpy(&v, src, 8);
        // The double travels as its bit pattern, not as a converted value, so decode_record()
        // gives back the same bits.
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        bytes::put_u64(dst, u);
        break;
      }
    }
  }
}

void decode_record(const FileDecl& decl, const std::uint8_t* stored, void* buffer) {
  auto* b = static_cast<std::uint8_t*>(buffer);
  for (const FieldDecl& f : decl.fields) {
    const std::uint8_t* src = stored + f.offset;
    std::uint8_t* dst = b + f.buffer_offset;
    switch (f.type) {
      case FieldType::String:
      case FieldType::DateText:
        std::memcpy(dst, src, f.width);
        break;
      case FieldType::Short: {
        auto v = static_cast<std::int16_t>(bytes::get_u16(src));
        std::memcpy(dst, &v, 2);
        break;
      }
      case FieldType::Long: {
        auto v = static_cast<std::int32_t>(bytes::get_u32(src));
        std::memcpy(dst, &v, 4);
        break;
      }
      case FieldType::Real: {
        std::uint64_t u = bytes::get_u64(src);
        double v;
        std::memcpy(&v, &u, 8);
        std::memcpy(dst, &v, 8);
        break;
      }
    }
  }
}

// Keeps a reference to the declaration, which must outlive the codec. On a machine that is not
// little-endian it returns with plain_ false, and both conversions go field by field.
RecordCodec::RecordCodec(const FileDecl& decl) : decl_(decl) {
  if constexpr (std::endian::native != std::endian::little) return;
  for (const FieldDecl& f : decl.fields) {
    // The bytes the field-by-field conversion moves: the text's width, or the number.
    std::size_t n = f.width;
    if (f.type == FieldType::Short) n = 2;
    if (f.type == FieldType::Long) n = 4;
    if (f.type == FieldType::Real) n = 8;
    if (!runs_.empty()) {
      Run& r = runs_.back();
      // A run grows only if the field follows on in both layouts. Text of 5 bytes at 0 in both,
      // then a Long stored at 5 but held at 8 in the buffer, gives two runs: {0, 0, 5} and {5, 8,
      // 4}.
      if (r.stored + r.length == f.offset && r.buffer + r.length == f.buffer_offset) {
        r.length += n;
        continue;
      }
    }
    runs_.push_back({f.offset, f.buffer_offset, n});
  }
  plain_ = true;
}

void RecordCodec::decode(const std::uint8_t* stored, void* buffer) const {
  if (!plain_) return decode_record(decl_, stored, buffer);
  // A record is a run or two (a record buffer pads before its numbers): each copied
  // inline, not through a call.
  auto* b = static_cast<char*>(buffer);
  const auto* from = reinterpret_cast<const char*>(stored);
  for (const Run& r : runs_) bytes::copy_short(b + r.buffer, from + r.stored, r.length);
}

void RecordCodec::encode(const void* buffer, std::uint8_t* stored) const {
  if (!plain_) return encode_record(decl_, buffer, stored);
  const auto* b = static_cast<const std::uint8_t*>(buffer);
  for (const Run& r : runs_) std::memcpy(stored + r.stored, b + r.buffer, r.length);
}

// Text is blanked with spaces, not zero bytes, and numbers become 0. Padding between members keeps
// whatever it held.
void clear_buffer(const FileDecl& decl, void* buffer) {
  auto* b = static_cast<std::uint8_t*>(buffer);
  for (const FieldDecl& f : decl.fields) {
    std::uint8_t* dst = b + f.buffer_offset;
    switch (f.type) {
      case FieldType::String:
      case FieldType::DateText:
        std::memset(dst, ' ', f.width);
        break;
      case FieldType::Short: {
        std::int16_t v = 0;
        std::memcpy(dst, &v, 2);
        break;
      }
      case FieldType::Long: {
        std::int32_t v = 0;
        std::memcpy(dst, &v, 4);
        break;
      }
      case FieldType::Real: {
        double v = 0;
        std::memcpy(dst, &v, 8);
        break;
      }
    }
  }
}

// Components are laid end to end in the key's order without separators. Their fixed widths let
// memcmp decide on the first component before it reaches the next.
void form_key(const FileDecl& decl, int key, const std::uint8_t* stored, std::uint8_t* out) {
  const KeyDecl& k = decl.keys[static_cast<std::size_t>(key)];
  for (int i = 0; i < k.component_count; ++i) {
    const FieldDecl& f = decl.fields[k.components[i]];
    const std::uint8_t* src = stored + f.offset;
    switch (f.type) {
      case FieldType::String:
      case FieldType::DateText:
        fold_text(src, f.width, out);
        break;
      case FieldType::Short: {
        // Flipping the sign bit and storing the high byte first makes byte order follow numeric
        // order: -1 becomes 7f ff, 0 becomes 80 00 and 1 becomes 80 01.
        std::uint16_t v = bytes::get_u16(src) ^ 0x8000u;
        out[0] = static_cast<std::uint8_t>(v >> 8);
        out[1] = static_cast<std::uint8_t>(v);
        break;
      }
      case FieldType::Long: {
        bytes::put_be32(out, bytes::get_u32(src) ^ 0x80000000u);
        break;
      }
      case FieldType::Real: {
        std::uint64_t u = bytes::get_u64(src);
        // Negative values have all bits inverted, since a larger magnitude must sort lower; others
        // only gain the top bit. So -2.0 starts 3f ff, -1.0 starts 40 0f and 1.0 starts bf f0.
        // Negative zero sorts just below zero, as a different key.
        u = (u & 0x8000000000000000ull) ? ~u : (u | 0x8000000000000000ull);
        for (int j = 0; j < 8; ++j) out[j] = static_cast<std::uint8_t>(u >> (56 - 8 * j));
        break;
      }
    }
    out += f.width;
  }
}

// buffer_offset is left out, so moving a member within the program's buffer does not change these
// bytes.
std::vector<std::uint8_t> serialize_declaration(const FileDecl& decl) {
  std::vector<std::uint8_t> out;
  auto put_str = [&](const char* s) {
    std::size_t n = std::strlen(s);
    // The length in front keeps neighbouring names apart: "AB", "C" and "A", "BC" give different
    // bytes.
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), s, s + n);
  };
  auto put16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  put_str(decl.name);
  put_str(decl.prefix);
  put16(decl.record_width);
  out.push_back(decl.create_attribute ? 1 : 0);
  out.push_back(decl.reclaim_attribute ? 1 : 0);
  put16(static_cast<std::uint16_t>(decl.fields.size()));
  for (const FieldDecl& f : decl.fields) {
    put_str(f.name);
    out.push_back(static_cast<std::uint8_t>(f.type));
    put16(f.offset);
    put16(f.width);
  }
  put16(static_cast<std::uint16_t>(decl.keys.size()));
  for (const KeyDecl& k : decl.keys) {
    put_str(k.name);
    out.push_back(k.unique ? 1 : 0);
    out.push_back(k.component_count);
    for (int i = 0; i < k.component_count; ++i) out.push_back(k.components[i]);
  }
  return out;
}

bool declaration_valid(const FileDecl& decl) {
  std::uint32_t at = 0;
  for (const FieldDecl& f : decl.fields) {
    // Each field must start where the previous one ended, which rules out gaps, overlaps and
    // fields listed out of order.
    if (f.offset != at) return false;
    switch (f.type) {
      case FieldType::Short: if (f.width != 2) return false; break;
      case FieldType::Long: if (f.width != 4) return false; break;
      case FieldType::Real: if (f.width != 8) return false; break;
      case FieldType::DateText: if (f.width != 8) return false; break;
      case FieldType::String: if (f.width == 0) return false; break;
    }
    at += f.width;
  }
  if (at != decl.record_width) return false;
  // Key files are numbered from 1 in two base-36 digits (key_file_path() in transaction.cc). The
  // 1295th key gets "ZZ"; one more would wrap round to "00".
  if (decl.keys.size() > 36 * 36 - 1) return false;
  for (const KeyDecl& k : decl.keys) {
    // Checked before the loop below, which reads as many components as the count says.
    if (k.component_count == 0 || k.component_count > 4) return false;
    for (int i = 0; i < k.component_count; ++i)
      if (k.components[i] >= decl.fields.size()) return false;
  }
  return true;
}

}  // namespace talloway
