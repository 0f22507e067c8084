#pragma once
// The constants of the check line that closes every flat text table. The writer and the verifier
// use these values; they must never change, since a package written by one release is read by
// the next. Most divisors are 1 and most accumulators count every position, so that a single
// altered character changes at least one digit wherever it stands.
#include <array>
#include <cstdint>

namespace korvel::package {

// One of the five accumulators: it adds p * (c + sumando) once for each of its two classes
// (positions p divisible by clase1, and by clase2) that holds the position, and its final value
// is divided by `divisor` before its last digit is taken.
struct AcumuladorSuma {
    int16_t clase1;
    int16_t clase2;
    int16_t sumando;
    int16_t divisor;
};

inline constexpr std::array<AcumuladorSuma, 5> kAcumuladoresSuma = {{
    {1, 2, 1, 1},
    {1, 3, 3, 1},
    {1, 5, 7, 2},
    {2, 7, 5, 1},
    {3, 4, 11, 3},
}};

}  // namespace korvel::package
