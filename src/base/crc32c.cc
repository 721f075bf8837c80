// CRC-32C: slicing-by-8 tables built once, and the SSE4.2 instruction on x86-64
// processors that have it (chosen at the first call).
#include "base/crc32c.h"

#include <array>
#include <cstring>

namespace talloway {
namespace {

constexpr std::uint32_t kPoly = 0x82F63B78u;  // reflected Castagnoli polynomial

// Row 0 holds the register after one byte has been shifted through it; row s holds the same
// followed by s zero bytes. For example, index 128 takes seven plain shifts to reach 1 and the
// eighth folds in the polynomial, so t[0][128] is kPoly itself.
struct Tables {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  Tables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? kPoly : 0);
      t[0][i] = c;
    }
    // Each row is built from the one before it and from row 0, so row 0 must be complete first.
    for (std::uint32_t i = 0; i < 256; ++i)
      for (std::size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

std::uint32_t portable(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
  const auto& t = tables().t;
  while (n >= 8) {
    std::uint32_t lo = c ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                            std::uint32_t(p[3]) << 24);
    // The first byte of the block has seven more to follow, hence row 7; the last has none, hence
    // row 0.
    c = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
        t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xff];
  return c;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TALLOWAY_CRC32C_SSE42 1
__attribute__((target("sse4.2"))) std::uint32_t hardware(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
  std::uint64_t c64 = c;
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    c64 = __builtin_ia32_crc32di(c64, w);
    p += 8;
    n -= 8;
  }
  c = static_cast<std::uint32_t>(c64);
  while (n--) c = __builtin_ia32_crc32qi(c, *p++);
  return c;
}
#endif

using Impl = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);

Impl choose() {
#ifdef TALLOWAY_CRC32C_SSE42
  // hardware holds SSE4.2 instructions whatever the build's target, so it may run only after this
  // check.
  if (__builtin_cpu_supports("sse4.2")) return hardware;
#endif
  return portable;
}

}  // namespace

// The two inversions cancel between chained calls, which is what lets a checksum be continued;
// with n of 0, crc comes back unchanged.
std::uint32_t crc32c_extend(std::uint32_t crc, const void* data, std::size_t n) {
  static const Impl impl = choose();
  return ~impl(~crc, static_cast<const std::uint8_t*>(data), n);
}

std::uint32_t crc32c_extend_portable(std::uint32_t crc, const void* data, std::size_t n) {
  return ~portable(~crc, static_cast<const std::uint8_t*>(data), n);
}

}  // namespace talloway
