/*
 * rc4_init builds the 256-entry permutation from the key and zeroes the indices. rc4_xupdate
 * advances i and j, swaps two entries per byte and XORs the entry they select into the buffer,
 * storing the indices back so consecutive calls continue one key stream.
 */
#include "crypto/rc4/rc4.h"

#include "crypto/bytes/bytes.h"

namespace mordan {

void rc4_init(RC4Context& context, const unsigned char* key, uint32_t key_len) noexcept {
    for (uint32_t k = 0; k < 256; ++k) context.state[k] = k;
    const uint32_t used = key_len > 256 ? 256 : key_len;
    uint32_t j = 0, position = 0;
    for (uint32_t k = 0; k < 256; ++k) {
        const uint32_t t = context.state[k];
        j = (j + t + key[position]) & 0xFF;
        context.state[k] = context.state[j];
        context.state[j] = t;
        // The key is reused cyclically: a 5-byte key feeds bytes 0..4, 0..4 and so on across the
        // 256 steps.
        if (++position == used) position = 0;
    }
    context.i = 0;
    context.j = 0;
}

uint32_t rc4_xupdate(RC4Context& context, unsigned char* buffer, uint32_t len) noexcept {
    uint32_t* s = context.state;
    uint32_t i = context.i, j = context.j;
    for (uint32_t k = 0; k < len; ++k) {
        i = (i + 1) & 0xFF;
        const uint32_t si = s[i];
        j = (j + si) & 0xFF;
        const uint32_t sj = s[j];
        s[i] = sj;
        s[j] = si;
        buffer[k] ^= static_cast<unsigned char>(s[(si + sj) & 0xFF]);
    }
    context.i = i;
    context.j = j;
    return len;
}

uint32_t rc4_update(RC4Context& context, unsigned char* output, const unsigned char* input, uint32_t len) noexcept {
    mem_copy(output, input, len);
    return rc4_xupdate(context, output, len);
}

}  // namespace mordan
