/*
 * Computes MD4 digests. Buffering, padding and length encoding come from md_framing, which is
 * handed this file's transform. transform compresses one 64-byte block into the four-word state in
 * three rounds of 16 steps.
 */
#include "crypto/md4/md4.h"

#include <cstring>

#include "crypto/bytes/bytes.h"
#include "crypto/digest/md_framing.h"

namespace mordan {
namespace {

// Used only with shifts from 3 to 19, so neither shift reaches 32.
inline uint32_t rotl(uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }
// Picks y where x is 1 and z elsewhere.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) noexcept { return (x & y) | (~x & z); }
// Bitwise majority of the three words.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) noexcept { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) noexcept { return x ^ y ^ z; }

// Compresses one 64-byte block; the working words are locals of this call.
void transform(uint32_t state[4], const unsigned char block[64]) noexcept {
    uint32_t x[16];
    for (int k = 0; k < 16; ++k) x[k] = load_le32(block + 4 * k);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    static constexpr int kRound1Shift[4] = {3, 7, 11, 19};
    for (int k = 0; k < 16; k += 4) {
        a = rotl(a + F(b, c, d) + x[k], kRound1Shift[0]);
        d = rotl(d + F(a, b, c) + x[k + 1], kRound1Shift[1]);
        c = rotl(c + F(d, a, b) + x[k + 2], kRound1Shift[2]);
        b = rotl(b + F(c, d, a) + x[k + 3], kRound1Shift[3]);
    }
    // Round 2 walks the words down columns: k, k+4, k+8, k+12.
    for (int k = 0; k < 4; ++k) {
        a = rotl(a + G(b, c, d) + x[k] + 0x5a827999, 3);
        d = rotl(d + G(a, b, c) + x[k + 4] + 0x5a827999, 5);
        c = rotl(c + G(d, a, b) + x[k + 8] + 0x5a827999, 9);
        b = rotl(b + G(c, d, a) + x[k + 12] + 0x5a827999, 13);
    }
    static constexpr int kRound3Order[4] = {0, 2, 1, 3};
    // The order 0,2,1,3 with offsets 0,8,4,12 visits words 0,8,4,12,2,10,6,14,1,9,5,13,3,11,7,15.
    for (int r = 0; r < 4; ++r) {
        const int k = kRound3Order[r];
        a = rotl(a + H(b, c, d) + x[k] + 0x6ed9eba1, 3);
        d = rotl(d + H(a, b, c) + x[k + 8] + 0x6ed9eba1, 9);
        c = rotl(c + H(d, a, b) + x[k + 4] + 0x6ed9eba1, 11);
        b = rotl(b + H(c, d, a) + x[k + 12] + 0x6ed9eba1, 15);
    }
    // The block's result is added to the chaining state mod 2^32, not stored over it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    secure_zero(x, sizeof x);
}

}  // namespace

void md4_init(MD4Context& context) noexcept { md_framing::init(context); }

void md4_update(MD4Context& context, const unsigned char* input, uint32_t len) noexcept {
    md_framing::update(context, input, len, transform);
}

void md4_final(unsigned char digest[16], MD4Context& context) noexcept {
    md_framing::final(digest, context, transform);
}

}  // namespace mordan
