/*
 * Keeps a 16-byte state fed by seed blocks and draws a byte stream from it. random_update folds
 * the MD5 of each block into the state and counts the needed seed bytes down. random_generate
 * gives nothing until that count is 0, then hands out MD5 of the state 16 bytes at a time,
 * stepping the state after each block; bytes of a block not yet handed out wait in context.output
 * for the next call.
 */
#include "crypto/random/random.h"

#include <cstring>

#include "crypto/bytes/bytes.h"
#include "crypto/md5/md5.h"

namespace mordan {
namespace {

void md5_of(unsigned char digest[16], const unsigned char* data, uint32_t len) noexcept {
    MD5Context context;
    md5_init(context);
    md5_update(context, data, len);
    md5_final(digest, context);
}

// Steps the state: byte 15 up by one, and the step goes on to the next more significant byte
// while the byte just incremented was 0 before its increment.
void step_state(unsigned char state[16]) noexcept {
    for (int k = 15; k >= 0; --k) {
        const unsigned char before = state[k];
        state[k] = static_cast<unsigned char>(before + 1);
        if (before != 0) break;
    }
}

}  // namespace

void random_init(R_RandomContext& context) noexcept {
    context.bytesNeeded = 256;
    std::memset(context.state, 0, sizeof context.state);
    // With 0 bytes available, the first random_generate call makes a fresh block before copying
    // anything.
    context.outputAvailable = 0;
    std::memset(context.output, 0, sizeof context.output);
}

void random_update(R_RandomContext& context, const unsigned char* block, uint32_t len) noexcept {
    unsigned char digest[16];
    md5_of(digest, block, len);
    unsigned carry = 0;
    // Byte 15 is least significant and the carry runs toward byte 0: state 0xFF plus digest 0x02
    // at byte 15 stores 0x01 and carries 1 into byte 14.
    for (int k = 15; k >= 0; --k) {
        carry += unsigned(context.state[k]) + digest[k];
        context.state[k] = static_cast<unsigned char>(carry);
        carry >>= 8;
    }
    // Stops at 0: 100 seed bytes against 256 needed leave 156, while 300 leave 0.
    context.bytesNeeded = len < context.bytesNeeded ? context.bytesNeeded - len : 0;
    secure_zero(digest, sizeof digest);
}

uint32_t random_bytes_needed(const R_RandomContext& context) noexcept { return context.bytesNeeded; }

int32_t random_generate(unsigned char* output, uint32_t len, R_RandomContext& context) noexcept {
    if (context.bytesNeeded != 0) return MORDAN_NEEDS_RANDOM;
    uint32_t available = context.outputAvailable;
    // The unread bytes are the last `available` of context.output: with 4 left and len 10, bytes
    // 12..15 go out, a new block is made and its bytes 0..5 follow, leaving 10.
    while (len > available) {
        mem_copy(output, context.output + 16 - available, available);
        output += available;
        len -= available;
        md5_of(context.output, context.state, 16);
        available = 16;
        step_state(context.state);
    }
    mem_copy(output, context.output + 16 - available, len);
    context.outputAvailable = available - len;
    return MORDAN_OK;
}

void random_final(R_RandomContext& context) noexcept { wipe(context); }

}  // namespace mordan
