// Multi-precision integers: the byte conversions, carries and borrows, division (including
// the all-ones normalised divisor), modular arithmetic, against an independent reference.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/bignum/mp.h"
#include "toolkit_support.h"

using namespace mordan;
using namespace toolkit_test;

namespace {

using Digits = std::vector<MPDigit>;

Digits random_digits(size_t n, uint32_t seed, size_t significant) {
    const Bytes b = pseudo_random(4 * n, seed);
    Digits d(n, 0);
    for (size_t i = 0; i < significant && i < n; ++i)
        d[i] =
            MPDigit(b[4 * i]) | MPDigit(b[4 * i + 1]) << 8 | MPDigit(b[4 * i + 2]) << 16 | MPDigit(b[4 * i + 3]) << 24;
    return d;
}

// Reference arithmetic, written independently of the code under test.
Digits ref_multiply(const Digits& a, const Digits& b) {
    Digits r(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < b.size(); ++j) {
            const unsigned __int128 t = (unsigned __int128)a[i] * b[j] + r[i + j] + carry;
            r[i + j] = MPDigit(t);
            carry = uint64_t(t >> 32);
        }
        for (size_t k = i + b.size(); carry != 0 && k < r.size(); ++k) {
            const uint64_t t = uint64_t(r[k]) + carry;
            r[k] = MPDigit(t);
            carry = t >> 32;
        }
    }
    return r;
}
Digits ref_add(Digits a, const Digits& b) {
    uint64_t carry = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const uint64_t t = uint64_t(a[i]) + (i < b.size() ? b[i] : 0) + carry;
        a[i] = MPDigit(t);
        carry = t >> 32;
    }
    return a;
}
bool ref_less(const Digits& a, const Digits& b) {
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = n; i-- > 0;) {
        const MPDigit x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}
Digits resized(Digits d, size_t n) {
    d.resize(n, 0);
    return d;
}
unsigned __int128 as_u128(const MPDigit* d, size_t n) {
    unsigned __int128 v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 32) | d[i];
    return v;
}

}  // namespace

TEST(Bignum, byte_conversions) {
    // 130 bytes into 32 digits: the first two bytes are ignored.
    Bytes long_string = pseudo_random(130, 1);
    Digits a(32);
    MP_FromBytes(a.data(), 32, long_string.data(), 130);
    Bytes back(128);
    MP_ToBytes(back.data(), 128, a.data(), 32);
    EXPECT_EQ(back, Bytes(long_string.begin() + 2, long_string.end()));
    // 3 bytes into 2 digits.
    const Bytes three = {0x12, 0x34, 0x56};
    Digits b(2, 0xDEAD);
    MP_FromBytes(b.data(), 2, three.data(), 3);
    EXPECT_EQ(b[0], 0x123456u);
    EXPECT_EQ(b[1], 0u);
    // 1 into 4 bytes; a 2-digit value into 5 bytes.
    Bytes four(4, 0xEE);
    const MPDigit one[1] = {1};
    MP_ToBytes(four.data(), 4, one, 1);
    EXPECT_EQ(to_hex(four), "00000001");
    const MPDigit two_digits[2] = {0x11223344, 0xAABBCCDD};
    Bytes five(5);
    MP_ToBytes(five.data(), 5, two_digits, 2);
    EXPECT_EQ(to_hex(five), "dd11223344");
}

TEST(Bignum, carries_borrows_and_shifts) {
    MPDigit a[1], max[1] = {0xFFFFFFFF}, one[1] = {1}, zero[1] = {0};
    EXPECT_EQ(MP_Add(a, max, one, 1), 1u);
    EXPECT_EQ(a[0], 0u);
    EXPECT_EQ(MP_Subtract(a, zero, one, 1), 1u);
    EXPECT_EQ(a[0], 0xFFFFFFFFu);
    // A carry running through a string of all-ones digits, and a borrow through zeros.
    MPDigit x[3] = {0xFFFFFFFF, 0xFFFFFFFF, 5}, y[3] = {1, 0, 0}, r[3];
    EXPECT_EQ(MP_Add(r, x, y, 3), 0u);
    EXPECT_EQ(r[0], 0u);
    EXPECT_EQ(r[1], 0u);
    EXPECT_EQ(r[2], 6u);
    EXPECT_EQ(MP_Subtract(r, r, y, 3), 0u);
    EXPECT_EQ(r[2], 5u);
    EXPECT_EQ(r[0], 0xFFFFFFFFu);
    // Shifts return the bits pushed out, and refuse 32 or more.
    MPDigit s[2] = {0x80000001, 0x40000000}, t[2] = {7, 7};
    EXPECT_EQ(MP_ShiftLeft(t, s, 2, 2), 1u);
    EXPECT_EQ(t[0], 4u);
    EXPECT_EQ(t[1], 2u);
    EXPECT_EQ(MP_ShiftRight(t, s, 1, 2), 0x80000000u);
    EXPECT_EQ(t[0], 0x40000000u);
    EXPECT_EQ(t[1], 0x20000000u);
    MPDigit untouched[2] = {9, 9};
    EXPECT_EQ(MP_ShiftLeft(untouched, s, 32, 2), 0u);
    EXPECT_EQ(MP_ShiftRight(untouched, s, 40, 2), 0u);
    EXPECT_EQ(untouched[0], 9u);
    // Compare is unsigned; lengths and digit bits.
    const MPDigit hi[1] = {0x80000000}, lo[1] = {0x7FFFFFFF};
    EXPECT_EQ(MP_Compare(hi, lo, 1), 1);
    EXPECT_EQ(MP_Compare(lo, hi, 1), -1);
    const MPDigit padded[4] = {5, 0, 7, 0};
    EXPECT_EQ(MP_Length(padded, 4), 3u);
    EXPECT_EQ(MP_Length(zero, 1), 0u);
    EXPECT_EQ(MP_DigitBits(0), 0u);
    EXPECT_EQ(MP_DigitBits(1), 1u);
    EXPECT_EQ(MP_DigitBits(0x80000000), 32u);
    MPDigit p2[2];
    MP_SetPowerOfTwo(p2, 64, 2);
    EXPECT_TRUE(MP_IsZero(p2, 2));
    MP_SetPowerOfTwo(p2, 33, 2);
    EXPECT_EQ(p2[0], 0u);
    EXPECT_EQ(p2[1], 2u);
}

TEST(Bignum, digit_product_and_multiply_subtract) {
    for (uint32_t seed = 0; seed < 200; ++seed) {
        const Digits v = random_digits(2, seed, 2);
        MPDigit high, low;
        MP_DigitProduct(v[0], v[1], &high, &low);
        const uint64_t expected = uint64_t(v[0]) * v[1];
        EXPECT_EQ(high, MPDigit(expected >> 32));
        EXPECT_EQ(low, MPDigit(expected));
    }
    MPDigit high, low;
    MP_DigitProduct(0xFFFFFFFF, 0xFFFFFFFF, &high, &low);
    EXPECT_EQ(high, 0xFFFFFFFEu);
    EXPECT_EQ(low, 1u);
    // b - c·d with the borrow returned as a whole digit.
    MPDigit a[2], b[2] = {0, 0}, d[2] = {0xFFFFFFFF, 1};
    // 3·d = 5·2^32 + 0xFFFFFFFD fits in two digits, so 0 - 3·d borrows 1 from the next one.
    EXPECT_EQ(MP_MultiplySubtract(a, b, 3, d, 2), 1u);
    EXPECT_EQ(a[0], 3u);
    EXPECT_EQ(a[1], 0xFFFFFFFAu);
    const MPDigit big_b[2] = {0, 0}, big_d[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(MP_MultiplySubtract(a, big_b, 0xFFFFFFFF, big_d, 2), 0xFFFFFFFFu);  // (2^32-1)(2^64-1)
    MPDigit keep[2] = {4, 4};
    EXPECT_EQ(MP_MultiplySubtract(keep, b, 0, d, 2), 0u);
    EXPECT_EQ(keep[0], 4u);
}

TEST(Bignum, division_matches_the_reference_over_many_shapes) {
    uint32_t seed = 1;
    for (size_t cn : {1u, 2u, 5u, 17u, 33u, 66u}) {
        for (size_t dn : {1u, 2u, 3u, 16u, 33u}) {
            for (int round = 0; round < 6; ++round, ++seed) {
                const Digits c = random_digits(cn, seed, cn - (round % 2));
                Digits d = random_digits(dn, seed + 1000, dn - (round == 3 ? 1 : 0));
                if (round == 4) d[dn - 1] = 0xFFFFFFFF;  // all-ones top digit: the estimate is the dividend digit
                if (round == 5) d[dn - 1] = 1;           // large normalising shift
                if (MP_IsZero(d.data(), uint32_t(dn))) d[0] = 3;
                Digits q(cn, 0xAAAAAAAA), r(dn, 0xBBBBBBBB);
                MP_Divide(q.data(), r.data(), c.data(), uint32_t(cn), d.data(), uint32_t(dn));
                EXPECT_TRUE(ref_less(r, d)) << cn << "/" << dn << " round " << round;
                const Digits back = ref_add(ref_multiply(q, d), r);
                EXPECT_EQ(resized(back, cn + dn), resized(c, cn + dn)) << cn << "/" << dn << " round " << round;
            }
        }
    }
}

TEST(Bignum, division_edge_cases) {
    // All-ones divisor with a dividend that fills every digit.
    const MPDigit c[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE}, d[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    MPDigit q[3], r[2];
    MP_Divide(q, r, c, 3, d, 2);
    EXPECT_EQ(as_u128(q, 3), (unsigned __int128)0xFFFFFFFFu);
    EXPECT_EQ(as_u128(r, 2), (unsigned __int128)0xFFFFFFFEu);  // c = 0xFFFFFFFF·d + 0xFFFFFFFE
    // Fewer significant digits than the divisor: quotient 0, remainder the dividend.
    const MPDigit small[3] = {42, 0, 0}, big[2] = {1, 1};
    MP_Divide(q, r, small, 3, big, 2);
    EXPECT_TRUE(MP_IsZero(q, 3));
    EXPECT_EQ(r[0], 42u);
    EXPECT_EQ(r[1], 0u);
    // A zero divisor writes nothing.
    const MPDigit zero[2] = {0, 0};
    MPDigit qq[3] = {7, 7, 7}, rr[2] = {8, 8};
    MP_Divide(qq, rr, c, 3, zero, 2);
    EXPECT_EQ(qq[0], 7u);
    EXPECT_EQ(rr[0], 8u);
}

TEST(Bignum, modular_operations_on_small_values) {
    struct Case {
        uint64_t b, c, m;
    };
    const Case cases[] = {{2, 10, 1000},
                          {3, 0, 7},
                          {5, 1, 3},
                          {0xFFFFFFFFFFFFull, 65537, 0xFFFFFFFFFFFFFFC5ull},
                          {123456789, 987654321, 1000000007},
                          {7, 0xFFFFFFFFFFFFFFFFull, 0x100000001ull}};
    for (const auto& k : cases) {
        MPDigit b[2] = {MPDigit(k.b), MPDigit(k.b >> 32)}, e[2] = {MPDigit(k.c), MPDigit(k.c >> 32)},
                m[2] = {MPDigit(k.m), MPDigit(k.m >> 32)}, a[2];
        MP_ModPower(a, b, e, 2, m, 2);
        unsigned __int128 result = 1, base = k.b % k.m;
        for (uint64_t x = k.c; x; x >>= 1) {
            if (x & 1) result = result * base % k.m;
            base = base * base % k.m;
        }
        if (k.c == 0) result = 1;  // the exponent 0 gives 1 whatever the modulus
        EXPECT_EQ(as_u128(a, 2), result) << k.b << "^" << k.c << " mod " << k.m;
        MP_ModMultiply(a, b, e, m, 2);
        EXPECT_EQ(as_u128(a, 2), (unsigned __int128)k.b * k.c % k.m);
    }
    // Exponent 1 gives b mod d.
    MPDigit b[1] = {100}, one[1] = {1}, d[1] = {7}, a[1];
    MP_ModPower(a, b, one, 1, d, 1);
    EXPECT_EQ(a[0], 2u);
    // The exponent and the modulus may be the same array.
    MPDigit p[1] = {1000003}, two[1] = {2};
    MP_ModPower(a, two, p, 1, p, 1);
    EXPECT_EQ(a[0], 2u);  // Fermat: 2^p = 2 mod p for a prime p
}

// The power by square-and-multiply over MP_ModMultiply, which divides: the long way round,
// against which the fast exponentiation must give the same digits.
Digits power_by_division(Digits b, const Digits& e, const Digits& m) {
    const uint32_t n = uint32_t(m.size());
    Digits result(n, 0);
    result[0] = 1;
    if (MP_IsZero(e.data(), uint32_t(e.size()))) return result;
    MP_Mod(b.data(), b.data(), n, m.data(), n);
    for (size_t i = e.size() * 32; i-- > 0;) {
        MP_ModMultiply(result.data(), result.data(), result.data(), m.data(), n);
        if ((e[i / 32] >> (i % 32)) & 1) MP_ModMultiply(result.data(), result.data(), b.data(), m.data(), n);
    }
    return result;
}

TEST(Bignum, modular_power_matches_the_long_way_for_every_size) {
    // Odd moduli of 1 to 32 digits (the fast path), even ones (the plain path), bases above
    // the modulus, short and long exponents, and the all-ones modulus.
    for (uint32_t n = 1; n <= 32; ++n) {
        for (uint32_t round = 0; round < 3; ++round) {
            Digits m = random_digits(n, 1000 * n + round, n);
            if (m[n - 1] == 0) m[n - 1] = 1;
            if (round == 2) m.assign(n, 0xFFFFFFFFu);
            const bool odd = round != 1;
            m[0] = odd ? (m[0] | 1) : (m[0] & ~1u);
            if (n == 1 && m[0] < 2) m[0] = odd ? 3 : 2;
            Digits b = random_digits(n, 7000 * n + round, n);
            if (round == 0) b[n - 1] |= 0x80000000u;  // often above m
            const uint32_t en = round == 1 ? 1 : n;
            const Digits e = random_digits(en, 9000 * n + round, en);
            Digits a(n, 0xABu);
            MP_ModPower(a.data(), b.data(), e.data(), en, m.data(), n);
            EXPECT_EQ(a, power_by_division(b, e, m)) << n << " digits, round " << round;
        }
    }
    // Modulus 1 gives 0 for a nonzero exponent; the result may overwrite the base.
    MPDigit one[1] = {1}, five[1] = {5}, three[1] = {3}, a[1];
    MP_ModPower(a, five, three, 1, one, 1);
    EXPECT_EQ(a[0], 0u);
    MPDigit base[2] = {12345, 0}, m[2] = {0xFFFFFFF1u, 7}, e[1] = {65537};
    const Digits expected = power_by_division({12345, 0}, {65537}, {0xFFFFFFF1u, 7});
    MP_ModPower(base, base, e, 1, m, 2);
    EXPECT_EQ(Digits(base, base + 2), expected);
}

TEST(Bignum, inverse_and_gcd) {
    MPDigit a[1], three[1] = {3}, seven[1] = {7}, one[1] = {1}, hundred[1] = {100};
    MP_ModInverse(a, three, seven, 1);
    EXPECT_EQ(a[0], 5u);
    MP_ModInverse(a, one, hundred, 1);
    EXPECT_EQ(a[0], 1u);
    MPDigit twelve[1] = {12}, eighteen[1] = {18}, zero[1] = {0};
    MP_Gcd(a, twelve, eighteen, 1);
    EXPECT_EQ(a[0], 6u);
    MP_Gcd(a, eighteen, zero, 1);
    EXPECT_EQ(a[0], 18u);
    // Large coprime pairs: b · b^-1 = 1 mod c.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        Digits b = random_digits(16, seed, 16), c = random_digits(16, seed + 50, 16);
        c[0] |= 1;
        Digits g(16);
        MP_Gcd(g.data(), b.data(), c.data(), 16);
        if (MP_Length(g.data(), 16) != 1 || g[0] != 1) continue;
        Digits inv(16), check(16);
        MP_ModInverse(inv.data(), b.data(), c.data(), 16);
        EXPECT_LT(MP_Compare(inv.data(), c.data(), 16), 0);
        MP_ModMultiply(check.data(), b.data(), inv.data(), c.data(), 16);
        EXPECT_EQ(MP_Length(check.data(), 16), 1u);
        EXPECT_EQ(check[0], 1u);
    }
}
