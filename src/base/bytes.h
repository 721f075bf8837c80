// Byte-by-byte encoding of integers in the file manager's files (little-endian for
// stored fields and headers, big-endian where memcmp order matters), and the page and
// header checksum. Nothing here casts a struct onto a file buffer.
#pragma once
#include <cstddef>
#include <bit>
#include <cstdint>
#include <cstring>

namespace talloway::bytes {

inline void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t get_u32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline void put_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline void put_be32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
inline std::uint32_t get_be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// A 64-bit checksum of a byte range (multiply-mix over 8-byte words); detects damaged
// headers and pages. Not cryptographic.
inline std::uint64_t checksum(const std::uint8_t* p, std::size_t n, std::uint64_t seed = 0x9E3779B97F4A7C15ull) {
  std::uint64_t h = seed ^ (n * 0xff51afd7ed558ccdull);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    h ^= w;
    h *= 0x100000001b3ull * 0x9E3779B97F4A7C15ull | 1;
    h ^= h >> 29;
  }
  std::uint64_t w = 0;
  for (std::size_t k = 0; i < n; ++i, ++k) w |= std::uint64_t(p[i]) << (8 * k);
  h ^= w;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 32;
  return h;
}

// Copies n bytes (a field's width, a record's run: a few dozen at most) without a
// library call: two overlapping moves of a fixed size cover every n from 4 to 128.
inline void copy_short(char* out, const char* in, std::size_t n) {
  if (n > 32 && n <= 64) {
    std::memcpy(out, in, 32);
    std::memcpy(out + n - 32, in + n - 32, 32);
  } else if (n >= 16 && n <= 32) {
    std::memcpy(out, in, 16);
    std::memcpy(out + n - 16, in + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
  } else if (n <= 128) {
    std::memcpy(out, in, 64);
    std::memcpy(out + n - 64, in + n - 64, 64);
  } else {
    std::memcpy(out, in, n);
  }
}

}  // namespace talloway::bytes
