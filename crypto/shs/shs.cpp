/*
 * Computes the 20-byte SHS digest over one SHSContext, in the order shs_init, any number of
 * shs_update calls, then shs_final. The context holds the five chaining words, a 64-bit count of
 * bits hashed (countHi:countLo) and a 64-byte buffer for a partial block. The buffer fill is read
 * back from the bit count, so no separate fill field exists. shs_final wipes the context, so a new
 * digest needs shs_init again.
 */
#include "crypto/shs/shs.h"

#include <cstring>

#include "crypto/bytes/bytes.h"

namespace mordan {
namespace {

// Callers pass only 5 or 30; n must stay within 1 to 31, because shifting a 32-bit value by 32 is
// undefined.
inline uint32_t rotl(uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }

// Compresses one block. The schedule and the five working words are locals, so two digests
// may run at once; the schedule is zeroed afterwards.
void transform(uint32_t state[5], const unsigned char block[64]) noexcept {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
    // The schedule of the standard's first edition: no rotation here.
    for (int t = 16; t < 80; ++t) w[t] = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Each call shifts the five words down one place and puts the new sum in a; capture by
    // reference lets all four round loops share them.
    auto step = [&](uint32_t f, uint32_t k, uint32_t word) {
        const uint32_t temp = rotl(a, 5) + f + e + word + k;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    };
    for (int t = 0; t < 20; ++t) step((b & c) | (~b & d), 0x5a827999, w[t]);
    for (int t = 20; t < 40; ++t) step(b ^ c ^ d, 0x6ed9eba1, w[t]);
    for (int t = 40; t < 60; ++t) step((b & c) | (b & d) | (c & d), 0x8f1bbcdc, w[t]);
    for (int t = 60; t < 80; ++t) step(b ^ c ^ d, 0xca62c1d6, w[t]);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    secure_zero(w, sizeof w);
}

inline unsigned char* block_bytes(SHSContext& context) noexcept {
    return reinterpret_cast<unsigned char*>(context.data);
}

}  // namespace

void shs_init(SHSContext& context) noexcept {
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    context.state[4] = 0xc3d2e1f0;
    context.countLo = context.countHi = 0;
    std::memset(context.data, 0, sizeof context.data);
}

void shs_update(SHSContext& context, const unsigned char* input, uint32_t len) noexcept {
    // Bytes already buffered: the bit count divided by 8, mod 64. After 70 bytes countLo is 560,
    // so index is 560 >> 3 & 63 = 6.
    uint32_t index = (context.countLo >> 3) & 0x3F;
    const uint32_t bits = len << 3;
    // Unsigned wrap is seen when the sum comes out below what was added, which carries one into
    // countHi; len >> 29 adds the top three bits of len that len << 3 dropped.
    if ((context.countLo += bits) < bits) context.countHi++;
    context.countHi += len >> 29;
    unsigned char* buffer = block_bytes(context);
    const uint32_t part = 64 - index;
    uint32_t k = 0;
    // The buffered block is completed and compressed first; then whole 64-byte blocks are
    // compressed straight from input, and k + 63 < len stops before a partial one.
    if (len >= part) {
        std::memcpy(buffer + index, input, part);
        transform(context.state, buffer);
        for (k = part; k + 63 < len; k += 64) transform(context.state, input + k);
        index = 0;
    }
    if (len > k) std::memcpy(buffer + index, input + k, len - k);
}

void shs_final(unsigned char digest[20], SHSContext& context) noexcept {
    unsigned char* buffer = block_bytes(context);
    uint32_t index = (context.countLo >> 3) & 0x3F;
    buffer[index++] = 0x80;
    // Past byte 56 the 8-byte length no longer fits in this block. For example, index 60 after the
    // 0x80 marker means this block is zero-filled and compressed, and the length goes in a fresh
    // block.
    if (index > 56) {
        std::memset(buffer + index, 0, 64 - index);
        transform(context.state, buffer);
        index = 0;
    }
    std::memset(buffer + index, 0, 56 - index);
    store_be32(buffer + 56, context.countHi);
    store_be32(buffer + 60, context.countLo);
    transform(context.state, buffer);
    for (int k = 0; k < 5; ++k) store_be32(digest + 4 * k, context.state[k]);
    wipe(context);
}

}  // namespace mordan
