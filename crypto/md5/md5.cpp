/*
 * Computes MD5 digests. As with MD4, md_framing handles buffering, padding and length, and calls
 * this file's transform on each 64-byte block. transform loads the block as 16 little-endian words
 * and runs four rounds of 16 MD5_STEP calls. Each call adds a mixing function, a message word and
 * a constant into one of the four working words, rotates it and adds its neighbour.
 */
#include "crypto/md5/md5.h"

#include <cstring>

#include "crypto/bytes/bytes.h"
#include "crypto/digest/md_framing.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace mordan {
namespace {

// Shifts used here are 4 to 23, never 0, so x >> (32 - n) stays below 32.
inline uint32_t rotl(uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }

// The first word argument is updated in place; the four words take turns in that place in the
// order a, d, c, b.
#define MD5_STEP(f, a, b, c, d, x, s, ac) \
  a += f(b, c, d) + (x) + (ac);           \
  a = rotl(a, s) + b;

// Same bits as (x & y) | (~x & z), choosing y where x is set and z elsewhere, in fewer operations.
#define F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Chooses x where z is set and y elsewhere, the same as (x & z) | (y & ~z).
#define G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))

// Compresses one 64-byte block; the working words are locals of this call.
void transform(uint32_t state[4], const unsigned char block[64]) noexcept {
  uint32_t x[16];
  // Words are read little-endian regardless of host byte order.
  for (int k = 0; k < 16; ++k) x[k] = load_le32(block + 4 * k);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Round 1 takes words 0..15 in order; round 2 starts at 1 and steps by 5, round 3 starts at 5
  // and steps by 3, and round 4 starts at 0 and steps by 7, all mod 16, so each round uses every
  // word once.
  MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478) MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756)
  MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db) MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee)
  MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf) MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a)
  MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613) MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501)
  MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8) MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af)
  MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1) MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be)
  MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122) MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193)
  MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e) MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821)

  MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562) MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340)
  MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51) MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa)
  MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d) MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453)
  MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681) MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8)
  MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6) MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6)
  MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87) MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed)
  MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905) MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8)
  MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9) MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a)

  MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942) MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681)
  MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122) MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c)
  MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44) MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9)
  MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60) MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70)
  MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6) MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa)
  MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085) MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05)
  MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039) MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5)
  MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8) MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665)

  MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244) MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97)
  MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7) MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039)
  MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3) MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92)
  MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d) MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1)
  MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f) MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0)
  MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314) MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1)
  MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82) MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235)
  MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb) MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391)

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  // The message words hold input, so they are zeroed before return.
  secure_zero(x, sizeof x);
}

#undef F
#undef G
#undef H
#undef I
#undef MD5_STEP

}  // namespace

void md5_init(MD5Context& context) noexcept { md_framing::init(context); }

void md5_update(MD5Context& context, const unsigned char* input, uint32_t len) noexcept {
  md_framing::update(context, input, len, transform);
}

void md5_final(unsigned char digest[16], MD5Context& context) noexcept {
  md_framing::final(digest, context, transform);
}

}  // namespace mordan
