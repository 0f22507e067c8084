// Byte helpers shared by every primitive of the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mordan {

// Zeroes n bytes in a way the compiler may not drop (used for keys, contexts, temporaries).
void secure_zero(void* p, std::size_t n) noexcept;

// Zeroes a whole object (a context record, a fixed array of digits).
template <class T>
inline void wipe(T& object) noexcept {
    secure_zero(&object, sizeof object);
}

// Sets len bytes to the low 8 bits of value.
void mem_set(void* buffer, int32_t value, uint32_t len) noexcept;
// Copies len bytes from the first upwards.
void mem_copy(void* destination, const void* source, uint32_t len) noexcept;
// Difference of the first unequal bytes (as unsigned 0..255), or 0.
int32_t mem_compare(const void* first, const void* second, uint32_t len) noexcept;

// Big-endian 32-bit load and store.
inline uint32_t load_be32(const unsigned char* p) noexcept {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void store_be32(unsigned char* p, uint32_t v) noexcept {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
// Little-endian 32-bit load and store.
inline uint32_t load_le32(const unsigned char* p) noexcept {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void store_le32(unsigned char* p, uint32_t v) noexcept {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace mordan
