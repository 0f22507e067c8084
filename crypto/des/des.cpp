/*
 * Implements DES in CBC mode for single DES, three-key triple DES and DESX. Init builds one or
 * three round-key schedules from the key bytes, reversed for decryption, and keeps the IV twice:
 * as the running chaining value and as a copy for restart. Update hands whole 8-byte blocks to one
 * shared CBC loop, which calls a lambda built on des_block. des_block is the round function and
 * reads a combined S-box and permutation table computed at compile time. The context carries all
 * state between calls, so repeated updates continue one chain.
 */
#include "crypto/des/des.h"

#include <array>
#include <cstring>

#include "crypto/bytes/bytes.h"

namespace mordan {
namespace {

// ---- Tables -----------------------------------------------------------------------------

// The eight S-boxes, row-major (row = outer bits of the 6-bit input, column = inner four).
constexpr unsigned char kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8, 14, 6,  11, 3,  4, 9, 7, 2,  13, 12, 0, 5, 10, 3,  13, 4,  7, 15, 2,  8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0,  14, 7, 11, 10, 4,  13, 1, 5, 8, 12, 6,  9,  3, 2, 15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0, 8, 13, 3,  12, 9, 7, 5, 10, 6, 1, 13, 0,  11, 7, 4, 9, 1,  10, 14, 3, 5, 12, 2,  15, 8, 6,
     1, 4,  11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5,  9, 2, 6,  11, 13, 8, 1, 4, 10, 7,  9,  5, 0, 15, 14, 2,  3, 12},
    {13, 2,  8, 4, 6, 15, 11, 1, 10, 9, 3,  14, 5,  0, 12, 7, 1, 15, 13, 8, 10, 3,  7, 4,  12, 5,  6, 11, 0, 14, 9, 2,
     7,  11, 4, 1, 9, 12, 14, 2, 0,  6, 10, 13, 15, 3, 5,  8, 2, 1,  14, 7, 4,  10, 8, 13, 15, 12, 9, 0,  3, 5,  6, 11},
};

// The permutation P of the round function (output bit i, counted from 1 at the top, takes
// input bit kP[i - 1]).
constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// S-box and P combined: for each S-box and 6-bit input (in expansion order), the round
// function's contribution, rotated left by one bit as the block function keeps its halves.
using SpTable = std::array<std::array<uint32_t, 64>, 8>;
// Computed at compile time. For each S-box, the 4-bit output is placed in that S-box's nibble,
// counted from the top. P then moves each bit, and the result is rotated. Example: input 33
// (100001) gives row 3 and column 0.
constexpr SpTable make_sp() {
    SpTable sp{};
    for (int s = 0; s < 8; ++s) {
        for (int in = 0; in < 64; ++in) {
            // The row comes from the outer bits of the 6-bit input (bits 5 and 0), and the column
            // from bits 4..1.
            const int row = ((in >> 4) & 2) | (in & 1);
            const int column = (in >> 1) & 15;
            const uint32_t raw = uint32_t(kSBox[s][row * 16 + column]) << (28 - 4 * s);
            uint32_t permuted = 0;
            for (int i = 0; i < 32; ++i)
                if (raw & (0x80000000u >> (kP[i] - 1))) permuted |= 0x80000000u >> i;
            // The one-bit left rotation matches the rotated halves that des_block keeps during its
            // rounds.
            sp[s][in] = (permuted << 1) | (permuted >> 31);
        }
    }
    return sp;
}
constexpr SpTable kSp = make_sp();

constexpr unsigned char kPc1[56] = {56, 48, 40, 32, 24, 16, 8,  0,  57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42,
                                    34, 26, 18, 10, 2,  59, 51, 43, 35, 62, 54, 46, 38, 30, 22, 14, 6,  61, 53,
                                    45, 37, 29, 21, 13, 5,  60, 52, 44, 36, 28, 20, 12, 4,  27, 19, 11, 3};
constexpr unsigned char kTotalRotations[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};
constexpr unsigned char kPc2[48] = {13, 16, 10, 23, 0,  4,  2,  27, 14, 5,  20, 9,  22, 18, 11, 3,
                                    25, 7,  15, 6,  26, 19, 12, 1,  40, 51, 30, 36, 46, 54, 29, 39,
                                    50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};

// ---- Key schedule -----------------------------------------------------------------------

// Builds the 16 round keys (two words each, six bits per S-box in the positions the block
// function reads), in reverse order for decryption. The key bytes' low bits take no part.
void make_schedule(uint32_t subkeys[32], const unsigned char key[8], bool encrypt) noexcept {
    // pc1m holds one key bit per byte, selected through kPc1. pcr holds the rotated copy for the
    // current round. raw holds the 48-bit round keys as pairs of 24-bit words.
    unsigned char pc1m[56], pcr[56];
    uint32_t raw[32];
    for (int j = 0; j < 56; ++j) {
        const int l = kPc1[j];
        // Bit index l is counted from the top bit of key byte 0. Example: l = 9 reads key[1] &
        // 0x40.
        pc1m[j] = (key[l >> 3] & (0x80 >> (l & 7))) ? 1 : 0;
    }
    for (int i = 0; i < 16; ++i) {
        // For decryption, round i's key is stored in slot 15 - i, so des_block reads the schedule
        // backwards. Example: i = 0 decrypting writes raw[30] and raw[31].
        const int m = encrypt ? 2 * i : 2 * (15 - i);
        raw[m] = raw[m + 1] = 0;
        // Each 28-bit half is rotated left by the round's total count, taken mod 28. For the
        // second half, l - 28 keeps the index in 28..55. Example: j = 55 with a rotation of 1
        // gives l = 56, which reads pc1m[28].
        for (int j = 0; j < 28; ++j) {
            const int l = j + kTotalRotations[i];
            pcr[j] = pc1m[l < 28 ? l : l - 28];
        }
        for (int j = 28; j < 56; ++j) {
            const int l = j + kTotalRotations[i];
            pcr[j] = pc1m[l < 56 ? l : l - 28];
        }
        for (int j = 0; j < 24; ++j) {
            // The first 24 selected bits go into raw[m] and the last 24 into raw[m + 1], filling
            // each word from bit 23 down.
            if (pcr[kPc2[j]]) raw[m] |= 0x800000u >> j;
            if (pcr[kPc2[j + 24]]) raw[m + 1] |= 0x800000u >> j;
        }
    }
    for (int i = 0; i < 16; ++i) {
        const uint32_t r0 = raw[2 * i], r1 = raw[2 * i + 1];
        // Each 24-bit word holds four 6-bit groups, one per S-box: raw[m] holds S-boxes 0..3 and
        // raw[m + 1] holds 4..7. The even word gets the groups for S-boxes 0, 2, 4 and 6, and the
        // odd word those for 1, 3, 5 and 7. Each group goes into the low six bits of a byte, from
        // the top byte down, which is where des_block's (work >> 8k) & 0x3f lookups read them.
        subkeys[2 * i] = ((r0 & 0x00fc0000u) << 6) | ((r0 & 0x00000fc0u) << 10) | ((r1 & 0x00fc0000u) >> 10) |
                         ((r1 & 0x00000fc0u) >> 6);
        subkeys[2 * i + 1] =
            ((r0 & 0x0003f000u) << 12) | ((r0 & 0x0000003fu) << 16) | ((r1 & 0x0003f000u) >> 4) | (r1 & 0x0000003fu);
    }
    // The intermediate key bits are zeroed before the stack frame is reused.
    secure_zero(pc1m, sizeof pc1m);
    secure_zero(pcr, sizeof pcr);
    secure_zero(raw, sizeof raw);
}

// ---- Block function ---------------------------------------------------------------------

// One DES block (initial permutation, 16 rounds, final permutation) under a schedule.
inline void des_block(uint32_t block[2], const uint32_t* keys) noexcept {
    uint32_t left = block[0], right = block[1], work;
    // Each three-line step swaps the masked bit groups between the two halves. Together the steps
    // form the initial permutation.
    work = ((left >> 4) ^ right) & 0x0f0f0f0fu;
    right ^= work;
    left ^= work << 4;
    work = ((left >> 16) ^ right) & 0x0000ffffu;
    right ^= work;
    left ^= work << 16;
    work = ((right >> 2) ^ left) & 0x33333333u;
    left ^= work;
    right ^= work << 2;
    work = ((right >> 8) ^ left) & 0x00ff00ffu;
    left ^= work;
    right ^= work << 8;
    // Both halves end up rotated left by one bit, matching the rotation already built into kSp.
    right = (right << 1) | (right >> 31);
    work = (left ^ right) & 0xaaaaaaaau;
    left ^= work;
    right ^= work;
    left = (left << 1) | (left >> 31);

    const auto& sp = kSp;
    // Each pass runs two Feistel rounds (left from right, then right from left), so the halves
    // never need swapping. The 8 passes use all 32 key words, four per pass.
    for (int round = 0; round < 8; ++round) {
        // The word rotated right by 4 and the plain word each give four 6-bit windows, one per
        // byte. Together these eight overlapping windows form the expanded input for the eight
        // S-boxes.
        work = ((right << 28) | (right >> 4)) ^ keys[0];
        uint32_t f =
            sp[6][work & 0x3f] | sp[4][(work >> 8) & 0x3f] | sp[2][(work >> 16) & 0x3f] | sp[0][(work >> 24) & 0x3f];
        work = right ^ keys[1];
        f |= sp[7][work & 0x3f] | sp[5][(work >> 8) & 0x3f] | sp[3][(work >> 16) & 0x3f] | sp[1][(work >> 24) & 0x3f];
        left ^= f;
        work = ((left << 28) | (left >> 4)) ^ keys[2];
        f = sp[6][work & 0x3f] | sp[4][(work >> 8) & 0x3f] | sp[2][(work >> 16) & 0x3f] | sp[0][(work >> 24) & 0x3f];
        work = left ^ keys[3];
        f |= sp[7][work & 0x3f] | sp[5][(work >> 8) & 0x3f] | sp[3][(work >> 16) & 0x3f] | sp[1][(work >> 24) & 0x3f];
        right ^= f;
        keys += 4;
    }

    // The steps below undo the rotations and the initial swaps in reverse order.
    right = (right << 31) | (right >> 1);
    work = (left ^ right) & 0xaaaaaaaau;
    left ^= work;
    right ^= work;
    left = (left << 31) | (left >> 1);
    work = ((left >> 8) ^ right) & 0x00ff00ffu;
    right ^= work;
    left ^= work << 8;
    work = ((left >> 2) ^ right) & 0x33333333u;
    right ^= work;
    left ^= work << 2;
    work = ((right >> 16) ^ left) & 0x0000ffffu;
    left ^= work;
    right ^= work << 16;
    work = ((right >> 4) ^ left) & 0x0f0f0f0fu;
    left ^= work;
    right ^= work << 4;
    // Storing right first gives the swap of halves that the last round leaves out.
    block[0] = right;
    block[1] = left;
}

// ---- CBC mode ---------------------------------------------------------------------------

// Runs CBC over whole blocks; `cipher` transforms one block in place. Pre- and
// post-whitening are zero for plain DES and triple DES.
template <class Cipher>
int32_t cbc_update(uint32_t iv[2], bool encrypt, const uint32_t in_white[2], const uint32_t out_white[2],
                   unsigned char* output, const unsigned char* input, uint32_t len, Cipher cipher) noexcept {
    // The length is checked before anything is read or written, so on failure the output and the
    // IV are left untouched.
    if (len % 8 != 0) return MORDAN_BAD_LENGTH;
    uint32_t input_block[2], work[2];
    // The chaining value is kept in locals and stored back into iv only after every block is done.
    uint32_t v0 = iv[0], v1 = iv[1];
    for (uint32_t k = 0; k < len; k += 8) {
        // The whole input block is loaded before its output is written, so output may be the same
        // buffer as input.
        input_block[0] = load_be32(input + k);
        input_block[1] = load_be32(input + k + 4);
        if (encrypt) {
            // Encryption computes C = E(P ^ V ^ in_white) ^ out_white, and C becomes the next
            // chaining value.
            work[0] = input_block[0] ^ v0 ^ in_white[0];
            work[1] = input_block[1] ^ v1 ^ in_white[1];
            cipher(work);
            v0 = work[0] ^ out_white[0];
            v1 = work[1] ^ out_white[1];
            store_be32(output + k, v0);
            store_be32(output + k + 4, v1);
        } else {
            // Decryption inverts that: P = D(C ^ out_white) ^ V ^ in_white.
            work[0] = input_block[0] ^ out_white[0];
            work[1] = input_block[1] ^ out_white[1];
            cipher(work);
            store_be32(output + k, work[0] ^ v0 ^ in_white[0]);
            store_be32(output + k + 4, work[1] ^ v1 ^ in_white[1]);
            // The next chaining value is the ciphertext block as received, which was saved before
            // any overwrite.
            v0 = input_block[0];
            v1 = input_block[1];
        }
    }
    iv[0] = v0;
    iv[1] = v1;
    secure_zero(input_block, sizeof input_block);
    secure_zero(work, sizeof work);
    return MORDAN_OK;
}

// All-zero whitening words make the whitening XORs in cbc_update do nothing.
constexpr uint32_t kNoWhitening[2] = {0, 0};

void set_vector(uint32_t iv[2], uint32_t original[2], const unsigned char bytes[8]) noexcept {
    // The IV bytes are loaded big-endian into both the running vector and the copy that restart
    // restores.
    iv[0] = original[0] = load_be32(bytes);
    iv[1] = original[1] = load_be32(bytes + 4);
}

}  // namespace

void des_cbc_init(DES_CBCContext& context, const unsigned char key[8], const unsigned char iv[8],
                  bool encrypt) noexcept {
    context.encrypt = encrypt ? 1 : 0;
    set_vector(context.iv, context.originalIV, iv);
    // The schedule direction follows encrypt, so the same des_block either encrypts or decrypts.
    make_schedule(context.subkeys, key, encrypt);
}

int32_t des_cbc_update(DES_CBCContext& context, unsigned char* output, const unsigned char* input,
                       uint32_t len) noexcept {
    const uint32_t* keys = context.subkeys;
    return cbc_update(context.iv, context.encrypt != 0, kNoWhitening, kNoWhitening, output, input, len,
                      [keys](uint32_t block[2]) { des_block(block, keys); });
}

// Only the chaining value is reset, so the same key and IV can start a new message without
// rebuilding the schedule.
void des_cbc_restart(DES_CBCContext& context) noexcept {
    context.iv[0] = context.originalIV[0];
    context.iv[1] = context.originalIV[1];
}

void des3_cbc_init(DES3_CBCContext& context, const unsigned char key[24], const unsigned char iv[8],
                   bool encrypt) noexcept {
    context.encrypt = encrypt ? 1 : 0;
    set_vector(context.iv, context.originalIV, iv);
    // Encryption runs E with key bytes 0..7, D with 8..15, then E with 16..23. Decryption reverses
    // both the order and the directions: D with 16..23, E with 8..15, then D with 0..7. The update
    // lambda always applies subkeys[0], [1] and [2] in that order.
    if (encrypt) {
        make_schedule(context.subkeys[0], key, true);
        make_schedule(context.subkeys[1], key + 8, false);
        make_schedule(context.subkeys[2], key + 16, true);
    } else {
        make_schedule(context.subkeys[0], key + 16, false);
        make_schedule(context.subkeys[1], key + 8, true);
        make_schedule(context.subkeys[2], key, false);
    }
}

int32_t des3_cbc_update(DES3_CBCContext& context, unsigned char* output, const unsigned char* input,
                        uint32_t len) noexcept {
    const auto& keys = context.subkeys;
    return cbc_update(context.iv, context.encrypt != 0, kNoWhitening, kNoWhitening, output, input, len,
                      [&keys](uint32_t block[2]) {
                          des_block(block, keys[0]);
                          des_block(block, keys[1]);
                          des_block(block, keys[2]);
                      });
}

void des3_cbc_restart(DES3_CBCContext& context) noexcept {
    context.iv[0] = context.originalIV[0];
    context.iv[1] = context.originalIV[1];
}

void desx_cbc_init(DESX_CBCContext& context, const unsigned char key[24], const unsigned char iv[8],
                   bool encrypt) noexcept {
    context.encrypt = encrypt ? 1 : 0;
    set_vector(context.iv, context.originalIV, iv);
    // Key bytes 8..15 are the input whitener and 16..23 the output whitener. Only bytes 0..7 feed
    // the DES schedule. cbc_update applies the whiteners in mirrored order when decrypting.
    context.inputWhitener[0] = load_be32(key + 8);
    context.inputWhitener[1] = load_be32(key + 12);
    context.outputWhitener[0] = load_be32(key + 16);
    context.outputWhitener[1] = load_be32(key + 20);
    make_schedule(context.subkeys, key, encrypt);
}

int32_t desx_cbc_update(DESX_CBCContext& context, unsigned char* output, const unsigned char* input,
                        uint32_t len) noexcept {
    const uint32_t* keys = context.subkeys;
    return cbc_update(context.iv, context.encrypt != 0, context.inputWhitener, context.outputWhitener, output, input,
                      len, [keys](uint32_t block[2]) { des_block(block, keys); });
}

void desx_cbc_restart(DESX_CBCContext& context) noexcept {
    context.iv[0] = context.originalIV[0];
    context.iv[1] = context.originalIV[1];
}

}  // namespace mordan
