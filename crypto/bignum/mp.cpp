/*
 * Implements the digit-array arithmetic that mp.h declares: byte conversion, addition,
 * subtraction, schoolbook multiplication, shifts, long division and the modular operations built
 * on them. Division normalises the divisor and then corrects each estimated quotient digit
 * upwards; MP_Mod, MP_ModMultiply, MP_Gcd and MP_ModInverse all go through it. MP_ModPower hands
 * nonzero exponents to MP_MontgomeryPower and keeps a two-bit window loop for the cases that
 * function declines. Every temporary is a fixed Scratch array sized for MP_MAX_DIGITS or double
 * that, and it is zeroed when it leaves scope, so nothing is allocated.
 */
#include "crypto/bignum/mp.h"

#include "crypto/bignum/montgomery.h"
#include "crypto/bytes/bytes.h"

namespace mordan {
namespace {

// Room for the product of two MP_MAX_DIGITS operands; the multiplication, quotient and
// modular-product scratch arrays are all sized by it.
constexpr uint32_t kProductDigits = 2 * MP_MAX_DIGITS;       // 66
// One digit more than a product, for the bits that MP_Divide's normalising shift pushes out of the
// top dividend digit.
constexpr uint32_t kDividendDigits = 2 * MP_MAX_DIGITS + 1;  // 67

// a = b + c·d over n digits; returns the carry digit.
inline MPDigit add_digit_multiply(MPDigit* a, const MPDigit* b, MPDigit c, const MPDigit* d, uint32_t n) noexcept {
    if (c == 0) return 0;
    uint64_t carry = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // This cannot overflow: at most (2^32−1) + (2^32−1) + (2^32−1)^2 = 2^64 − 1.
        const uint64_t sum = uint64_t(b[i]) + carry + uint64_t(c) * d[i];
        a[i] = static_cast<MPDigit>(sum);
        carry = sum >> 32;
    }
    return static_cast<MPDigit>(carry);
}

// Zeroes a fixed working array when it goes out of scope.
template <uint32_t N>
struct Scratch {
    MPDigit d[N];
    // Runs on every exit from the scope, so the intermediate digits of key operations do not
    // outlive the call.
    ~Scratch() { secure_zero(d, sizeof d); }
    operator MPDigit*() noexcept { return d; }
};

}  // namespace

void MP_FromBytes(MPDigit* a, uint32_t n, const unsigned char* bytes, uint32_t len) noexcept {
    // j counts the bytes still unread from the end, so the least significant bytes fill a[0]
    // first. Example: bytes 01 02 03 04 05 with n = 2 give a[0] = 0x02030405 and a[1] = 0x01.
    uint32_t i = 0, j = len;
    for (; i < n && j > 0; ++i) {
        MPDigit t = 0;
        for (uint32_t u = 0; j > 0 && u < 32; --j, u += 8) t |= MPDigit(bytes[j - 1]) << u;
        a[i] = t;
    }
    for (; i < n; ++i) a[i] = 0;
}

void MP_ToBytes(unsigned char* bytes, uint32_t len, const MPDigit* a, uint32_t n) noexcept {
    // Fills from the last byte backwards. Example: a[0] = 0x0A0B with len 3 gives the bytes 00 0A
    // 0B.
    uint32_t i = 0, j = len;
    for (; i < n && j > 0; ++i) {
        const MPDigit t = a[i];
        for (uint32_t u = 0; j > 0 && u < 32; --j, u += 8) bytes[j - 1] = static_cast<unsigned char>(t >> u);
    }
    for (; j > 0; --j) bytes[j - 1] = 0;
}

void MP_Zero(MPDigit* a, uint32_t n) noexcept {
    for (uint32_t i = 0; i < n; ++i) a[i] = 0;
}

void MP_Copy(MPDigit* a, const MPDigit* b, uint32_t n) noexcept {
    for (uint32_t i = 0; i < n; ++i) a[i] = b[i];
}

void MP_SetPowerOfTwo(MPDigit* a, uint32_t b, uint32_t n) noexcept {
    MP_Zero(a, n);
    // Example: b = 70 with n = 3 sets bit 6 of a[2].
    if (b >= MP_DIGIT_BITS * n) return;
    a[b / MP_DIGIT_BITS] = MPDigit(1) << (b % MP_DIGIT_BITS);
}

MPDigit MP_Add(MPDigit* a, const MPDigit* b, const MPDigit* c, uint32_t n) noexcept {
    MPDigit carry = 0;
    for (uint32_t i = 0; i < n; ++i) {
        MPDigit ai = b[i] + carry;
        if (ai < carry) {
            ai = c[i];  // b[i] + carry wrapped to 0: the carry goes on
        } else {
            ai += c[i];
            // After c[i] is added, the sum is below c[i] exactly when the addition wrapped.
            carry = ai < c[i] ? 1 : 0;
        }
        a[i] = ai;
    }
    return carry;
}

MPDigit MP_Subtract(MPDigit* a, const MPDigit* b, const MPDigit* c, uint32_t n) noexcept {
    MPDigit borrow = 0;
    for (uint32_t i = 0; i < n; ++i) {
        MPDigit ai = b[i] - borrow;
        // b[i] − borrow wraps only when the borrow is 1 and b[i] is 0; the result is then all
        // ones, which exceeds MP_MAX_DIGIT − 1.
        if (ai > MP_MAX_DIGIT - borrow) {
            ai = MP_MAX_DIGIT - c[i];  // b[i] - borrow wrapped: the borrow goes on
        } else {
            ai -= c[i];
            // The difference exceeds MP_MAX_DIGIT − c[i] exactly when subtracting c[i] wrapped.
            borrow = ai > MP_MAX_DIGIT - c[i] ? 1 : 0;
        }
        a[i] = ai;
    }
    return borrow;
}

void MP_Multiply(MPDigit* a, const MPDigit* b, const MPDigit* c, uint32_t n) noexcept {
    Scratch<kProductDigits> t;
    // Only 2n digits are cleared and copied, so 2n must be at most 66. Building the product in t
    // is what lets a alias b or c.
    MP_Zero(t, 2 * n);
    const uint32_t b_digits = MP_Length(b, n);
    const uint32_t c_digits = MP_Length(c, n);
    // Row i adds b[i]·c starting at digit i, and its carry goes to digit i + c_digits, which is
    // still zero at that point. Leading zero digits of either factor are skipped.
    for (uint32_t i = 0; i < b_digits; ++i)
        t.d[i + c_digits] += add_digit_multiply(&t.d[i], &t.d[i], b[i], c, c_digits);
    MP_Copy(a, t, 2 * n);
}

MPDigit MP_ShiftLeft(MPDigit* a, const MPDigit* b, uint32_t s, uint32_t n) noexcept {
    // With s = 0 the carry is set to zero instead of shifting by 32, which C++ leaves undefined.
    if (s >= MP_DIGIT_BITS) return 0;
    MPDigit carry = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const MPDigit bi = b[i];
        a[i] = (bi << s) | carry;
        carry = s != 0 ? bi >> (MP_DIGIT_BITS - s) : 0;
    }
    return carry;
}

MPDigit MP_ShiftRight(MPDigit* a, const MPDigit* b, uint32_t s, uint32_t n) noexcept {
    if (s >= MP_DIGIT_BITS) return 0;
    MPDigit carry = 0;
    // Works from the top digit down, so each digit receives the bits that the digit above it
    // shifted out.
    for (uint32_t i = n; i-- > 0;) {
        const MPDigit bi = b[i];
        a[i] = (bi >> s) | carry;
        carry = s != 0 ? bi << (MP_DIGIT_BITS - s) : 0;
    }
    return carry;
}

void MP_Divide(MPDigit* a, MPDigit* b, const MPDigit* c, uint32_t cn, const MPDigit* d, uint32_t dn) noexcept {
    const uint32_t dd = MP_Length(d, dn);
    if (dd == 0) return;

    // Normalise so that the top divisor digit has its top bit set.
    const uint32_t shift = MP_DIGIT_BITS - MP_DigitBits(d[dd - 1]);
    // Example: a top divisor digit of 0x00012345 has 17 bits, so the shift is 15 and the top digit
    // becomes at least 2^31.
    Scratch<kDividendDigits> cc;
    Scratch<MP_MAX_DIGITS> ddv;
    MP_Zero(cc, kDividendDigits);
    MP_Zero(ddv, MP_MAX_DIGITS);
    // Scaling both operands leaves the quotient unchanged. The dividend keeps the digit shifted
    // out of its top, and the remainder is shifted back at the end.
    cc.d[cn] = MP_ShiftLeft(cc, c, shift, cn);
    MP_ShiftLeft(ddv, d, shift, dd);
    const MPDigit t = ddv.d[dd - 1];

    MP_Zero(a, cn);
    // One quotient digit per position, starting from the highest position the divisor's dd digits
    // fit under. When cn < dd the loop does not run: the quotient is 0 and the remainder is c.
    for (int64_t i = int64_t(cn) - dd; i >= 0; --i) {
        // Estimate from the top two dividend digits over t + 1: never above the true digit.
        MPDigit ai;
        // When t is all ones, t + 1 would overflow a digit. Dividing the two-digit top by 2^32 is
        // the same as taking its top digit.
        if (t == MP_MAX_DIGIT) {
            ai = cc.d[i + dd];
        } else {
            const uint64_t top = (uint64_t(cc.d[i + dd]) << 32) | cc.d[i + dd - 1];
            ai = static_cast<MPDigit>(top / (uint64_t(t) + 1));
        }
        // MP_MultiplySubtract returns the borrow as a whole digit, which is taken from the digit
        // above the window.
        cc.d[i + dd] -= MP_MultiplySubtract(&cc.d[i], &cc.d[i], ai, ddv, dd);
        // Correct upwards while the partial remainder is still not below the divisor.
        while (cc.d[i + dd] != 0 || MP_Compare(&cc.d[i], ddv, dd) >= 0) {
            ++ai;
            cc.d[i + dd] -= MP_Subtract(&cc.d[i], &cc.d[i], ddv, dd);
        }
        a[i] = ai;
    }

    MP_Zero(b, dn);
    // Undoes the normalising shift over dd digits; digits of b above dd stay zero.
    MP_ShiftRight(b, cc, shift, dd);
}

void MP_Mod(MPDigit* a, const MPDigit* b, uint32_t bn, const MPDigit* c, uint32_t cn) noexcept {
    Scratch<kProductDigits> quotient;
    // The quotient goes to scratch and is discarded; a receives only the remainder.
    MP_Divide(quotient, a, b, bn, c, cn);
}

void MP_ModMultiply(MPDigit* a, const MPDigit* b, const MPDigit* c, const MPDigit* d, uint32_t n) noexcept {
    Scratch<kProductDigits> t;
    // The double-length product is reduced in a single division, so b and c need not be below d.
    MP_Multiply(t, b, c, n);
    MP_Mod(a, t, 2 * n, d, n);
}

void MP_ModPower(MPDigit* a, const MPDigit* b, const MPDigit* c, uint32_t cn, const MPDigit* d, uint32_t dn) noexcept {
    // Odd moduli (every RSA modulus and prime candidate) take the fast path; a zero exponent
    // gives 1 whatever the modulus, as below.
    if (MP_Length(c, cn) != 0 && MP_MontgomeryPower(a, b, c, cn, d, dn)) return;
    // b, b^2 mod d and b^3 mod d, so that the exponent is consumed two bits at a time.
    Scratch<MP_MAX_DIGITS> power1, power2, power3, t;
    // Indexed by a two-bit exponent group s = 1, 2 or 3 as powers[s − 1].
    MPDigit* powers[3] = {power1, power2, power3};
    MP_Copy(power1, b, dn);
    MP_ModMultiply(power2, power1, b, d, dn);
    MP_ModMultiply(power3, power2, b, d, dn);

    MP_Zero(t, dn);
    t.d[0] = 1;
    const uint32_t c_digits = MP_Length(c, cn);
    for (int64_t i = int64_t(c_digits) - 1; i >= 0; --i) {
        MPDigit ci = c[i];
        uint32_t ci_bits = MP_DIGIT_BITS;
        // The top digit is nonzero, so this loop ends. Example: ci = 5 becomes 0x50000000 with
        // ci_bits = 4.
        if (i == int64_t(c_digits) - 1) {
            while ((ci >> 30) == 0) {
                ci <<= 2;
                ci_bits -= 2;
            }
        }
        // Each step squares twice (t becomes t^4) and then multiplies by b^s for the next two
        // bits. Tracing the exponent 5 = 01 01: t goes 1 → b → b^4·b = b^5.
        for (uint32_t j = 0; j < ci_bits; j += 2, ci <<= 2) {
            MP_ModMultiply(t, t, t, d, dn);
            MP_ModMultiply(t, t, t, d, dn);
            const uint32_t s = ci >> 30;
            if (s != 0) MP_ModMultiply(t, t, powers[s - 1], d, dn);
        }
    }
    MP_Copy(a, t, dn);
}

void MP_ModInverse(MPDigit* a, const MPDigit* b, const MPDigit* c, uint32_t n) noexcept {
    Scratch<MP_MAX_DIGITS> x, y, r, s, q, m, w0;
    Scratch<kProductDigits> product;
    MP_Zero(x, n);
    x.d[0] = 1;
    MP_Zero(y, n);
    MP_Copy(r, b, n);
    MP_Copy(s, c, n);
    // This is extended Euclid on coefficient magnitudes. x and y advance by x + q·y, and sign says
    // whether x stands for +x or −x in x·b ≡ ±1 mod c. Example: b = 3, c = 7 ends with x = 2 and a
    // negative sign, giving 7 − 2 = 5, and 3·5 = 15 ≡ 1 mod 7.
    int sign = 1;
    while (!MP_IsZero(s, n)) {
        MP_Divide(q, m, r, n, s, n);
        MP_Multiply(product, q, y, n);
        // Only the low n digits of the 2n-digit product are added.
        MP_Add(w0, x, product, n);
        MP_Copy(x, y, n);
        MP_Copy(y, w0, n);
        MP_Copy(r, s, n);
        MP_Copy(s, m, n);
        sign = -sign;
    }
    if (sign < 0)
        MP_Subtract(a, c, x, n);
    else
        MP_Copy(a, x, n);
}

void MP_Gcd(MPDigit* a, const MPDigit* b, const MPDigit* c, uint32_t n) noexcept {
    Scratch<MP_MAX_DIGITS> g, u, t;
    MP_Copy(g, b, n);
    MP_Copy(u, c, n);
    // Euclid's algorithm. When c is zero the result is b, and gcd(0, 0) is 0.
    while (!MP_IsZero(u, n)) {
        MP_Mod(t, g, n, u, n);
        MP_Copy(g, u, n);
        MP_Copy(u, t, n);
    }
    MP_Copy(a, g, n);
}

int MP_Compare(const MPDigit* b, const MPDigit* c, uint32_t n) noexcept {
    // Compares from the most significant digit down, so the first difference decides the result.
    for (uint32_t i = n; i-- > 0;) {
        if (b[i] > c[i]) return 1;
        if (b[i] < c[i]) return -1;
    }
    return 0;
}

int MP_IsZero(const MPDigit* b, uint32_t n) noexcept {
    for (uint32_t i = 0; i < n; ++i)
        if (b[i] != 0) return 0;
    return 1;
}

uint32_t MP_Length(const MPDigit* b, uint32_t n) noexcept {
    for (uint32_t i = n; i-- > 0;)
        if (b[i] != 0) return i + 1;
    return 0;
}

MPDigit MP_MultiplySubtract(MPDigit* a, const MPDigit* b, MPDigit c, const MPDigit* d, uint32_t n) noexcept {
    if (c == 0) return 0;
    MPDigit borrow = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // This cannot overflow: (2^32−1)^2 + (2^32−1) = 2^64 − 2^32, so high is at most 2^32 − 2
        // and the increment below still fits in a digit.
        const uint64_t product = uint64_t(c) * d[i] + borrow;
        const MPDigit low = static_cast<MPDigit>(product);
        MPDigit high = static_cast<MPDigit>(product >> 32);
        const MPDigit bi = b[i];
        const MPDigit ai = bi - low;
        // The subtraction wrapped, so one more is borrowed from the next digit.
        if (ai > bi) ++high;
        a[i] = ai;
        borrow = high;
    }
    return borrow;
}

uint32_t MP_DigitBits(MPDigit a) noexcept {
    // Example: 5 gives 3, 0x80000000 gives 32, and 0 gives 0.
    uint32_t bits = 0;
    while (a != 0) {
        ++bits;
        a >>= 1;
    }
    return bits;
}

void MP_DigitProduct(MPDigit x, MPDigit y, MPDigit* high, MPDigit* low) noexcept {
    // From 16-bit halves, without double-digit arithmetic.
    const MPDigit x_high = x >> 16, x_low = x & 0xFFFF, y_high = y >> 16, y_low = y & 0xFFFF;
    MPDigit t0 = x_low * y_low;
    MPDigit t1 = x_low * y_high;
    const MPDigit middle = x_high * y_low;
    MPDigit u = x_high * y_high;
    // A wrap of the middle sum loses 2^32 at weight 2^16, which is 2^48, or bit 16 of the high
    // digit.
    if ((t1 += middle) < middle) u += MPDigit(1) << 16;
    const MPDigit shifted = t1 << 16;
    // A wrap of the low digit carries one into the high digit.
    if ((t0 += shifted) < shifted) ++u;
    u += t1 >> 16;
    *high = u;
    *low = t0;
}

}  // namespace mordan
