#pragma once
// The framing that MD4 and MD5 share: 64-byte blocks buffered in the context, a 64-bit
// little-endian count of message bits, padding with 0x80 and zeros to 56 bytes mod 64, the
// count, and a 16-byte little-endian digest. Each digest supplies only its block transform.
// Internal to the library.
#include <cstdint>
#include <cstring>

#include "crypto/bytes/bytes.h"

namespace mordan::md_framing {

using Transform = void (*)(uint32_t state[4], const unsigned char block[64]) noexcept;

// Starts a context with the chaining values common to MD4 and MD5.
template <class Context>
void init(Context& context) noexcept {
    context.count[0] = context.count[1] = 0;
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    std::memset(context.buffer, 0, sizeof context.buffer);
}

// Adds `len` bytes, transforming every block that fills.
template <class Context>
void update(Context& context, const unsigned char* input, uint32_t len, Transform transform) noexcept {
    uint32_t index = (context.count[0] >> 3) & 0x3F;
    const uint32_t bits = len << 3;
    if ((context.count[0] += bits) < bits) context.count[1]++;
    context.count[1] += len >> 29;
    const uint32_t part = 64 - index;
    uint32_t k = 0;
    if (len >= part) {
        std::memcpy(context.buffer + index, input, part);
        transform(context.state, context.buffer);
        for (k = part; k + 63 < len; k += 64) transform(context.state, input + k);
        index = 0;
    }
    if (len > k) std::memcpy(context.buffer + index, input + k, len - k);
}

// Pads, writes the digest and wipes the context.
template <class Context>
void final(unsigned char digest[16], Context& context, Transform transform) noexcept {
    static constexpr unsigned char kPadding[64] = {0x80};
    unsigned char bits[8];
    store_le32(bits, context.count[0]);
    store_le32(bits + 4, context.count[1]);
    const uint32_t index = (context.count[0] >> 3) & 0x3F;
    const uint32_t pad = index < 56 ? 56 - index : 120 - index;
    update(context, kPadding, pad, transform);
    update(context, bits, 8, transform);
    for (int k = 0; k < 4; ++k) store_le32(digest + 4 * k, context.state[k]);
    wipe(context);
}

}  // namespace mordan::md_framing
