// Multi-precision integers for RSA: non-negative values held as arrays of 32-bit digits,
// least significant first, with the digit count passed to every operation. Nothing is
// allocated; the operations report no errors, and their preconditions (counts within
// MP_MAX_DIGITS, 66 for double-length operands; nonzero moduli; coprime arguments for the
// inverse) are the caller's to keep.
#pragma once

#include <cstdint>

namespace mordan {

using MPDigit = uint32_t;

constexpr uint32_t MP_MAX_DIGITS = 33;  // 1056 bits
constexpr uint32_t MP_DIGIT_BITS = 32;
constexpr MPDigit MP_MAX_DIGIT = 0xFFFFFFFFu;

// Big-endian byte string (its last 4·n bytes) into n digits; missing digits are zero.
void MP_FromBytes(MPDigit* a, uint32_t n, const unsigned char* bytes, uint32_t len) noexcept;
// n digits into a big-endian byte string of len bytes; front bytes beyond the digits are zero,
// digits that do not fit are dropped.
void MP_ToBytes(unsigned char* bytes, uint32_t len, const MPDigit* a, uint32_t n) noexcept;

void MP_Zero(MPDigit* a, uint32_t n) noexcept;
void MP_Copy(MPDigit* a, const MPDigit* b, uint32_t n) noexcept;
// a = 2^b over n digits; zero when b >= 32·n.
void MP_SetPowerOfTwo(MPDigit* a, uint32_t b, uint32_t n) noexcept;

// a = b + c; returns the carry (0 or 1). a may alias b or c.
MPDigit MP_Add(MPDigit* a, const MPDigit* b, const MPDigit* c, uint32_t n) noexcept;
// a = b - c mod 2^(32n); returns the borrow (0 or 1). a may alias b or c.
MPDigit MP_Subtract(MPDigit* a, const MPDigit* b, const MPDigit* c, uint32_t n) noexcept;
// a (2n digits) = b · c (n digits each). a may alias b or c.
void MP_Multiply(MPDigit* a, const MPDigit* b, const MPDigit* c, uint32_t n) noexcept;
// a = b << s over n digits; returns the bits shifted out. s >= 32: nothing written, 0.
MPDigit MP_ShiftLeft(MPDigit* a, const MPDigit* b, uint32_t s, uint32_t n) noexcept;
// a = b >> s over n digits; returns the bits shifted out (as the high s bits). s >= 32: nothing written, 0.
MPDigit MP_ShiftRight(MPDigit* a, const MPDigit* b, uint32_t s, uint32_t n) noexcept;
// a = c div d (cn digits, cn <= 66), b = c mod d (dn digits). d zero: nothing written.
void MP_Divide(MPDigit* a, MPDigit* b, const MPDigit* c, uint32_t cn, const MPDigit* d, uint32_t dn) noexcept;
// a (cn digits) = b mod c; bn <= 66. a may alias b.
void MP_Mod(MPDigit* a, const MPDigit* b, uint32_t bn, const MPDigit* c, uint32_t cn) noexcept;
// a = b · c mod d, all n digits. a may alias any operand.
void MP_ModMultiply(MPDigit* a, const MPDigit* b, const MPDigit* c, const MPDigit* d, uint32_t n) noexcept;
// a = b^c mod d; a, b, d have dn digits, c has cn. c may be the same array as d.
void MP_ModPower(MPDigit* a, const MPDigit* b, const MPDigit* c, uint32_t cn, const MPDigit* d, uint32_t dn) noexcept;
// a = b^-1 mod c, for gcd(b, c) = 1.
void MP_ModInverse(MPDigit* a, const MPDigit* b, const MPDigit* c, uint32_t n) noexcept;
// a = gcd(b, c).
void MP_Gcd(MPDigit* a, const MPDigit* b, const MPDigit* c, uint32_t n) noexcept;
// 1, -1 or 0 comparing b and c as unsigned n-digit values.
int MP_Compare(const MPDigit* b, const MPDigit* c, uint32_t n) noexcept;
int MP_IsZero(const MPDigit* b, uint32_t n) noexcept;
// Index of the highest nonzero digit plus one; 0 for zero.
uint32_t MP_Length(const MPDigit* b, uint32_t n) noexcept;
// a = b - c·d over n digits; returns the borrow as a whole digit. c == 0: nothing written, 0.
MPDigit MP_MultiplySubtract(MPDigit* a, const MPDigit* b, MPDigit c, const MPDigit* d, uint32_t n) noexcept;
// Significant bits of a digit, 0 to 32.
uint32_t MP_DigitBits(MPDigit a) noexcept;
// Full 64-bit product of two digits as high and low digits.
void MP_DigitProduct(MPDigit x, MPDigit y, MPDigit* high, MPDigit* low) noexcept;

}  // namespace mordan
