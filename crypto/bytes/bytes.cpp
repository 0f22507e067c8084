/*
 * Out-of-line byte helpers: zeroing through explicit_bzero so the compiler keeps the write, memset
 * with the value cut to a byte, a forward byte copy and an unsigned byte comparison.
 */
#include "crypto/bytes/bytes.h"

#include <cstring>

namespace mordan {

void secure_zero(void* p, std::size_t n) noexcept {
    if (n != 0) explicit_bzero(p, n);
}

void mem_set(void* buffer, int32_t value, uint32_t len) noexcept {
    if (len != 0) std::memset(buffer, value & 0xFF, len);
}

void mem_copy(void* destination, const void* source, uint32_t len) noexcept {
    // Byte by byte from the first upwards, so overlapping ranges behave as the interface says.
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    // Because the copy runs forwards, a destination one byte above the source spreads the first
    // byte through the whole range.
    for (uint32_t k = 0; k < len; ++k) d[k] = s[k];
}

int32_t mem_compare(const void* first, const void* second, uint32_t len) noexcept {
    const auto* a = static_cast<const unsigned char*>(first);
    const auto* b = static_cast<const unsigned char*>(second);
    for (uint32_t k = 0; k < len; ++k)
        if (a[k] != b[k]) return int32_t(a[k]) - int32_t(b[k]);
    return 0;
}

}  // namespace mordan
