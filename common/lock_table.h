#pragma once
// The substitution table shared by the database header lock and the coder of the package's flat
// text tables: 257 entries indexed by a byte code 0..256. Entries 1..255 of the locking table are
// a permutation of 1..255 that keeps 10, 13 and 32 in place (coded text never holds a line end,
// and trimming blanks loses nothing); entries 0 and 256 are 0. The unlocking table is its inverse.
// The values must never change: files locked or coded by one release are read by the next.
#include <array>
#include <cstdint>

namespace korvel::common {

inline constexpr std::array<int16_t, 257> kTablaBloqueo = {
    0,   231, 224, 140, 137, 122, 52,  143, 237, 40,  10,  54,  173, 13,  165, 246, 178, 177, 95,  225, 172, 150,
    204, 164, 152, 167, 82,  37,  74,  233, 210, 119, 32,  147, 221, 62,  199, 171, 15,  202, 128, 193, 222, 45,
    34,  190, 49,  247, 118, 169, 230, 4,   141, 3,   235, 110, 182, 215, 33,  163, 121, 46,  218, 70,  90,  217,
    78,  92,  129, 131, 188, 255, 42,  23,  88,  166, 18,  252, 200, 39,  50,  187, 245, 112, 44,  254, 48,  228,
    101, 208, 94,  195, 102, 30,  2,   227, 97,  89,  186, 232, 211, 176, 91,  130, 106, 156, 27,  59,  6,   183,
    197, 191, 125, 68,  9,   136, 99,  229, 86,  238, 159, 239, 250, 51,  123, 185, 36,  66,  249, 142, 24,  20,
    138, 126, 57,  98,  213, 43,  157, 26,  144, 109, 174, 241, 206, 170, 107, 38,  160, 100, 242, 145, 124, 83,
    162, 243, 79,  135, 168, 179, 16,  69,  223, 22,  7,   133, 41,  84,  104, 113, 21,  236, 201, 253, 151, 108,
    146, 120, 12,  47,  96,  85,  1,   115, 161, 214, 251, 11,  207, 203, 77,  184, 189, 244, 29,  181, 127, 198,
    64,  8,   216, 194, 155, 81,  19,  61,  114, 5,   80,  196, 93,  67,  180, 153, 205, 226, 65,  148, 63,  17,
    31,  139, 28,  134, 212, 58,  234, 117, 60,  76,  175, 25,  56,  75,  240, 71,  73,  53,  158, 55,  87,  248,
    72,  116, 35,  14,  154, 220, 103, 192, 209, 219, 111, 132, 149, 105, 0,
};

namespace detail {
constexpr std::array<int16_t, 257> invert(const std::array<int16_t, 257>& t) {
    std::array<int16_t, 257> inv{};
    for (int c = 1; c <= 255; ++c) inv[t[c]] = static_cast<int16_t>(c);
    return inv;
}
}  // namespace detail

inline constexpr std::array<int16_t, 257> kTablaDesbloqueo = detail::invert(kTablaBloqueo);

}  // namespace korvel::common
