#include "crypto/bignum/montgomery.h"

#include "crypto/bytes/bytes.h"

namespace mordan {
namespace {

using Limb = uint64_t;
using Wide = unsigned __int128;

constexpr uint32_t kMaxLimbs = 16;  // 1024 bits
constexpr uint32_t kWindowBits = 5;
constexpr uint32_t kTableSize = 1u << (kWindowBits - 1);  // odd powers b^1, b^3, ..., b^31

// -m^-1 mod 2^64 for odd m, by Newton's iteration (each step doubles the correct bits).
Limb negative_inverse(Limb m) noexcept {
    Limb x = m;  // correct to 3 bits for odd m
    for (int i = 0; i < 5; ++i) x *= 2 - m * x;
    return ~x + 1;
}

// A 192-bit accumulator (c0, c1, c2) to which 128-bit products are added.
struct Accumulator {
    Limb c0 = 0, c1 = 0, c2 = 0;

    inline void add(Limb x, Limb y) noexcept {
        const Wide p = Wide(x) * y;
        const Wide t = ((Wide(c1) << 64) | c0) + p;
        c2 += t < p;
        c0 = Limb(t);
        c1 = Limb(t >> 64);
    }
    // Adds 2·x·y, for the cross products of a square.
    inline void add_twice(Limb x, Limb y) noexcept {
        const Wide p = Wide(x) * y;
        c2 += Limb(p >> 127);
        const Wide p2 = p << 1;
        const Wide t = ((Wide(c1) << 64) | c0) + p2;
        c2 += t < p2;
        c0 = Limb(t);
        c1 = Limb(t >> 64);
    }
    inline void shift() noexcept {
        c0 = c1;
        c1 = c2;
        c2 = 0;
    }
};

// r = a·b·2^(-64L) mod m for a, b < m, by product scanning with the reduction folded into
// each column, so the working value stays in registers. r may alias a or b. The limb
// count is a template parameter so that the compiler unrolls the loops. With square set,
// b is ignored and a·a is formed with each cross product computed once.
template <uint32_t L, bool square>
inline void mont_product(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb m_inv) noexcept {
    Limb q[L];
    Limb out[L];
    Accumulator acc;
#pragma GCC unroll 32
    for (uint32_t i = 0; i < L; ++i) {
        if constexpr (square) {
#pragma GCC unroll 32
            for (uint32_t j = 0; j < (i + 1) / 2; ++j) acc.add_twice(a[j], a[i - j]);
            if (i % 2 == 0) acc.add(a[i / 2], a[i / 2]);
        } else {
#pragma GCC unroll 32
            for (uint32_t j = 0; j <= i; ++j) acc.add(a[j], b[i - j]);
        }
#pragma GCC unroll 32
        for (uint32_t j = 0; j < i; ++j) acc.add(q[j], m[i - j]);
        q[i] = acc.c0 * m_inv;
        acc.add(q[i], m[0]);  // clears the low limb
        acc.shift();
    }
#pragma GCC unroll 32
    for (uint32_t i = L; i < 2 * L - 1; ++i) {
        if constexpr (square) {
            const uint32_t first = i - L + 1;
#pragma GCC unroll 32
            for (uint32_t j = first; j < first + (2 * L - 1 - i) / 2; ++j) acc.add_twice(a[j], a[i - j]);
            if (i % 2 == 0) acc.add(a[i / 2], a[i / 2]);
        } else {
#pragma GCC unroll 32
            for (uint32_t j = i - L + 1; j < L; ++j) acc.add(a[j], b[i - j]);
        }
#pragma GCC unroll 32
        for (uint32_t j = i - L + 1; j < L; ++j) acc.add(q[j], m[i - j]);
        out[i - L] = acc.c0;
        acc.shift();
    }
    out[L - 1] = acc.c0;
    const Limb top = acc.c1;
    // The value (top, out) is below 2m: subtract m once when it is not below m.
    Limb diff[L];
    Limb borrow = 0;
#pragma GCC unroll 32
    for (uint32_t j = 0; j < L; ++j) {
        const Wide d = Wide(out[j]) - m[j] - borrow;
        diff[j] = Limb(d);
        borrow = Limb(d >> 64) & 1;
    }
    const bool keep = top == 0 && borrow != 0;
#pragma GCC unroll 32
    for (uint32_t j = 0; j < L; ++j) r[j] = keep ? out[j] : diff[j];
}

// The same for any limb count up to kMaxLimbs (sizes other than 256, 512 and 1024 bits).
void mont_product_any(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb m_inv, uint32_t L) noexcept {
    Limb q[kMaxLimbs];
    Limb out[kMaxLimbs];
    Accumulator acc;
    for (uint32_t i = 0; i < L; ++i) {
        for (uint32_t j = 0; j <= i; ++j) acc.add(a[j], b[i - j]);
        for (uint32_t j = 0; j < i; ++j) acc.add(q[j], m[i - j]);
        q[i] = acc.c0 * m_inv;
        acc.add(q[i], m[0]);
        acc.shift();
    }
    for (uint32_t i = L; i < 2 * L - 1; ++i) {
        for (uint32_t j = i - L + 1; j < L; ++j) {
            acc.add(a[j], b[i - j]);
            acc.add(q[j], m[i - j]);
        }
        out[i - L] = acc.c0;
        acc.shift();
    }
    out[L - 1] = acc.c0;
    const Limb top = acc.c1;
    Limb diff[kMaxLimbs];
    Limb borrow = 0;
    for (uint32_t j = 0; j < L; ++j) {
        const Wide d = Wide(out[j]) - m[j] - borrow;
        diff[j] = Limb(d);
        borrow = Limb(d >> 64) & 1;
    }
    const bool keep = top == 0 && borrow != 0;
    for (uint32_t j = 0; j < L; ++j) r[j] = keep ? out[j] : diff[j];
}

// The modulus with its constants; mul() and sqr() pick the unrolled form for 256, 512 and
// 1024 bits.
struct Montgomery {
    Limb m[kMaxLimbs];
    Limb m_inv;
    uint32_t limbs;

    template <bool square>
    void product(Limb* r, const Limb* a, const Limb* b) const noexcept {
        switch (limbs) {
            case 4: mont_product<4, square>(r, a, b, m, m_inv); break;
            case 8: mont_product<8, square>(r, a, b, m, m_inv); break;
            case 16: mont_product<16, square>(r, a, b, m, m_inv); break;
            default: mont_product_any(r, a, square ? a : b, m, m_inv, limbs); break;
        }
    }
    void mul(Limb* r, const Limb* a, const Limb* b) const noexcept { product<false>(r, a, b); }
    void sqr(Limb* r, const Limb* a) const noexcept { product<true>(r, a, a); }
};

void to_limbs(Limb* out, uint32_t limbs, const MPDigit* in, uint32_t n) noexcept {
    for (uint32_t i = 0; i < limbs; ++i) {
        const Limb low = 2 * i < n ? in[2 * i] : 0;
        const Limb high = 2 * i + 1 < n ? in[2 * i + 1] : 0;
        out[i] = low | (high << 32);
    }
}

void from_limbs(MPDigit* out, uint32_t n, const Limb* in, uint32_t limbs) noexcept {
    for (uint32_t i = 0; i < n; ++i) out[i] = i / 2 < limbs ? MPDigit(in[i / 2] >> (32 * (i % 2))) : 0;
}

// Overwrites the stack below the caller's frame, where the multiplications left their
// intermediate limbs (they are not wiped one call at a time, for speed).
[[gnu::noinline]] void scrub_stack() noexcept {
    unsigned char area[8192];
    secure_zero(area, sizeof area);
}

template <class T, uint32_t N>
struct Wiped {
    T d[N];
    ~Wiped() { secure_zero(d, sizeof d); }
    operator T*() noexcept { return d; }
};

}  // namespace

bool MP_MontgomeryPower(MPDigit* a, const MPDigit* b, const MPDigit* c, uint32_t cn, const MPDigit* d,
                        uint32_t dn) noexcept {
    const uint32_t d_digits = MP_Length(d, dn);
    if (d_digits == 0 || d_digits > 2 * kMaxLimbs || (d[0] & 1) == 0) return false;
    if (d_digits == 1 && d[0] == 1) return false;

    Montgomery mont;
    mont.limbs = (d_digits + 1) / 2;
    const uint32_t L = mont.limbs;
    to_limbs(mont.m, L, d, d_digits);
    mont.m_inv = negative_inverse(mont.m[0]);

    // R^2 mod d with R = 2^(64L), and b reduced below d.
    Wiped<MPDigit, 4 * kMaxLimbs + 1> big;
    Wiped<MPDigit, 2 * kMaxLimbs> small;
    const uint32_t r2_digits = 4 * L + 1;
    MP_SetPowerOfTwo(big, 128 * L, r2_digits);
    MP_Mod(small, big, r2_digits, d, d_digits);
    Wiped<Limb, kMaxLimbs> r2, base, one, acc;
    to_limbs(r2, L, small, d_digits);
    const uint32_t b_digits = MP_Length(b, dn);
    if (b_digits > d_digits || MP_Compare(b, d, d_digits) >= 0) {
        MP_Mod(small, b, b_digits, d, d_digits);
        to_limbs(base, L, small, d_digits);
    } else {
        to_limbs(base, L, b, b_digits);
    }

    // Table of odd powers in Montgomery form: table[k] = b^(2k+1)·R.
    Wiped<Limb, kTableSize * kMaxLimbs> table;
    Wiped<Limb, kMaxLimbs> square;
    mont.mul(table, base, r2);
    mont.sqr(square, table);
    for (uint32_t k = 1; k < kTableSize; ++k) mont.mul(table + k * L, table + (k - 1) * L, square);

    // acc = R mod d (one in Montgomery form).
    for (uint32_t i = 0; i < L; ++i) one.d[i] = 0;
    one.d[0] = 1;
    mont.mul(acc, one, r2);

    // Left to right over the exponent's bits; each window starts and ends on a set bit.
    const uint32_t c_digits = MP_Length(c, cn);
    auto bit = [&](int64_t i) -> uint32_t { return (c[i / 32] >> (i % 32)) & 1; };
    int64_t i = int64_t(c_digits) * 32 - 1;
    while (i >= 0 && bit(i) == 0) --i;
    bool started = false;
    while (i >= 0) {
        if (bit(i) == 0) {
            mont.sqr(acc, acc);
            --i;
            continue;
        }
        int64_t low = i - int64_t(kWindowBits) + 1;
        if (low < 0) low = 0;
        while (bit(low) == 0) ++low;
        uint32_t window = 0;
        for (int64_t j = i; j >= low; --j) window = (window << 1) | bit(j);
        if (started) {
            for (int64_t j = i; j >= low; --j) mont.sqr(acc, acc);
            mont.mul(acc, acc, table + (window >> 1) * L);
        } else {
            for (uint32_t k = 0; k < L; ++k) acc.d[k] = table.d[(window >> 1) * L + k];
            started = true;
        }
        i = low - 1;
    }

    // Out of Montgomery form. A zero exponent leaves acc = R mod d, so the result is 1 mod d.
    mont.mul(acc, acc, one);
    from_limbs(a, dn, acc, L);
    secure_zero(&mont, sizeof mont);
    scrub_stack();
    return true;
}

}  // namespace mordan
