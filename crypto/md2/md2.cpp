/*
 * Computes MD2 digests. md2_update buffers input in 16-byte blocks in the context and runs
 * transform on each full block. transform mixes the block into the 16-byte state and the running
 * checksum through the kPiSubst permutation. md2_final pads to a block boundary, appends the
 * checksum as one more block and reads the state as the digest.
 */
#include "crypto/md2/md2.h"

#include <cstring>

#include "crypto/bytes/bytes.h"

namespace mordan {
namespace {

// The permutation of 0..255 built from the digits of pi.
constexpr unsigned char kPiSubst[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

// One 16-byte block: the 48-byte working state, 18 passes, then the checksum.
void transform(unsigned char state[16], unsigned char checksum[16], const unsigned char block[16]) noexcept {
    // Working state: the old state, the block and their XOR, 48 bytes in all.
    unsigned char x[48];
    for (int k = 0; k < 16; ++k) {
        x[k] = state[k];
        x[16 + k] = block[k];
        x[32 + k] = static_cast<unsigned char>(state[k] ^ block[k]);
    }
    unsigned t = 0;
    for (unsigned pass = 0; pass < 18; ++pass) {
        // t chains through every byte of every pass; after each pass it is increased by the pass
        // number mod 256, so pass 0 adds 0 and pass 17 adds 17.
        for (int k = 0; k < 48; ++k) t = x[k] ^= kPiSubst[t];
        t = (t + pass) & 0xFF;
    }
    std::memcpy(state, x, 16);
    // The checksum update chains through the previous checksum byte.
    t = checksum[15];
    for (int k = 0; k < 16; ++k) t = checksum[k] ^= kPiSubst[block[k] ^ t];
    secure_zero(x, sizeof x);
}

}  // namespace

void md2_init(MD2Context& context) noexcept { std::memset(&context, 0, sizeof context); }

void md2_update(MD2Context& context, const unsigned char* input, uint32_t len) noexcept {
    // count is the number of buffered bytes, 0..15.
    uint32_t index = context.count;
    const uint32_t part = 16 - index;
    uint32_t k = 0;
    // Once the buffered block can be completed, it is filled and compressed, whole blocks are
    // compressed straight from input, and the rest is buffered. Example: count 10 and len 30 give
    // part 6, one input block at 6..22, 8 bytes buffered and count 8.
    if (len >= part) {
        std::memcpy(context.buffer + index, input, part);
        transform(context.state, context.checksum, context.buffer);
        for (k = part; k + 15 < len; k += 16) transform(context.state, context.checksum, input + k);
        index = 0;
    }
    if (len > k) std::memcpy(context.buffer + index, input + k, len - k);
    context.count = (index + (len - k)) & 15;
}

void md2_final(unsigned char digest[16], MD2Context& context) noexcept {
    unsigned char padding[16];
    // pad is 1..16 and every pad byte holds the pad length, so count 0 gets 16 bytes of 16.
    const uint32_t pad = 16 - context.count;
    std::memset(padding, static_cast<int>(pad), pad);
    md2_update(context, padding, pad);
    unsigned char checksum[16];
    // Copied because hashing the checksum block updates context.checksum while it is being read.
    std::memcpy(checksum, context.checksum, 16);
    md2_update(context, checksum, 16);
    std::memcpy(digest, context.state, 16);
    secure_zero(checksum, sizeof checksum);
    wipe(context);
}

}  // namespace mordan
