// CRC-32C (the Castagnoli polynomial, as iSCSI, ext4 and SSE4.2's crc32 instruction
// compute it): the check of every record slot and of the data files' headers.
// crc32c_extend(crc32c(a), b) == crc32c(a followed by b). The instruction is used
// where the processor has it, a table of 8 x 256 entries otherwise; both give the
// same values.
#pragma once
#include <cstddef>
#include <cstdint>

namespace talloway {

std::uint32_t crc32c_extend(std::uint32_t crc, const void* data, std::size_t n);
inline std::uint32_t crc32c(const void* data, std::size_t n) { return crc32c_extend(0, data, n); }

// The table version alone (to test the two against each other).
std::uint32_t crc32c_extend_portable(std::uint32_t crc, const void* data, std::size_t n);

}  // namespace talloway
