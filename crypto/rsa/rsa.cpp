/*
 * Pads data into PKCS #1 v1.5 blocks of k bytes, runs them through raw RSA built on the MP
 * big-number routines, and unwraps blocks coming back. RSA_RawPublic is one modular power, while
 * RSA_RawPrivate works modulo each prime and recombines the results. Both reject a block whose
 * value is not below the modulus. Working numbers and blocks sit in Wiped buffers, so they are
 * zeroed on every return, early ones included.
 */
#include "crypto/rsa/rsa.h"

#include <cstring>

#include "crypto/bignum/mp.h"
#include "crypto/bytes/bytes.h"
#include "crypto/random/random.h"

namespace mordan {
namespace {

constexpr uint32_t kBlockLen = MORDAN_MAX_RSA_MODULUS_LEN;

// A working block or integer that is zeroed on every way out of scope.
template <class T, uint32_t N>
struct Wiped {
    T d[N];
    ~Wiped() { secure_zero(d, sizeof d); }
    // The conversion lets a Wiped be passed straight to the MP and byte routines that take a raw
    // pointer.
    operator T*() noexcept { return d; }
};
using Block = Wiped<unsigned char, kBlockLen>;
using Number = Wiped<MPDigit, MP_MAX_DIGITS>;

}  // namespace

uint32_t rsa_modulus_len(uint16_t bits) noexcept {
    // Rounds bits up to whole bytes: 1020 bits give (1020 + 7) / 8 = 128.
    const uint32_t k = (uint32_t(bits) + 7) / 8;
    return k <= kBlockLen ? k : 0;
}

int32_t RSA_RawPublic(unsigned char* output, uint32_t* output_len, const unsigned char* block, uint32_t block_len,
                      const R_RSAPublicKey& key) noexcept {
    Number c, e, m, n;
    MP_FromBytes(c, MP_MAX_DIGITS, block, block_len);
    MP_FromBytes(n, MP_MAX_DIGITS, key.modulus, kBlockLen);
    MP_FromBytes(e, MP_MAX_DIGITS, key.exponent, kBlockLen);
    const uint32_t nd = MP_Length(n, MP_MAX_DIGITS);
    const uint32_t ed = MP_Length(e, MP_MAX_DIGITS);
    // The digit-length test catches a block with more significant digits than n, which the
    // nd-digit comparison alone would not see.
    if (MP_Compare(c, n, nd) >= 0 || MP_Length(c, MP_MAX_DIGITS) > nd) return MORDAN_BAD_DATA;
    MP_ModPower(m, c, e, ed, n, nd);
    *output_len = rsa_modulus_len(key.bits);
    // The length comes from key.bits rather than from nd, so the result is written at length k.
    MP_ToBytes(output, *output_len, m, nd);
    return MORDAN_OK;
}

int32_t RSA_RawPrivate(unsigned char* output, uint32_t* output_len, const unsigned char* block, uint32_t block_len,
                       const R_RSAPrivateKey& key) noexcept {
    Number c, c_p, c_q, d_p, d_q, m_p, m_q, n, p, q, u, t;
    Wiped<MPDigit, 2 * MP_MAX_DIGITS> product;
    MP_FromBytes(c, MP_MAX_DIGITS, block, block_len);
    MP_FromBytes(n, MP_MAX_DIGITS, key.modulus, kBlockLen);
    MP_FromBytes(p, MP_MAX_DIGITS, key.prime[0], MORDAN_MAX_RSA_PRIME_LEN);
    MP_FromBytes(q, MP_MAX_DIGITS, key.prime[1], MORDAN_MAX_RSA_PRIME_LEN);
    MP_FromBytes(d_p, MP_MAX_DIGITS, key.primeExponent[0], MORDAN_MAX_RSA_PRIME_LEN);
    MP_FromBytes(d_q, MP_MAX_DIGITS, key.primeExponent[1], MORDAN_MAX_RSA_PRIME_LEN);
    MP_FromBytes(u, MP_MAX_DIGITS, key.coefficient, MORDAN_MAX_RSA_PRIME_LEN);
    const uint32_t cd = MP_Length(c, MP_MAX_DIGITS);
    const uint32_t pd = MP_Length(p, MP_MAX_DIGITS);
    const uint32_t nd = MP_Length(n, MP_MAX_DIGITS);
    if (MP_Compare(c, n, nd) >= 0 || cd > nd) return MORDAN_BAD_DATA;

    // Exponentiate modulo each prime, then recombine: m = ((mP - mQ) u mod p) q + mQ.
    MP_Mod(c_p, c, cd, p, pd);
    // q is reduced and exponentiated with p's digit count pd, so q must fit in that many digits.
    MP_Mod(c_q, c, cd, q, pd);
    MP_Zero(m_p, nd);
    MP_Zero(m_q, nd);
    MP_ModPower(m_p, c_p, d_p, pd, p, pd);
    MP_ModPower(m_q, c_q, d_q, pd, q, pd);
    // Forms (mP - mQ) mod p without going negative: with p = 11, mP = 3 and mQ = 7 the else branch
    // gives 11 - 4 = 7.
    if (MP_Compare(m_p, m_q, pd) >= 0) {
        MP_Subtract(t, m_p, m_q, pd);
    } else {
        MP_Subtract(t, m_q, m_p, pd);
        MP_Subtract(t, p, t, pd);
    }
    MP_ModMultiply(t, t, u, p, pd);
    MP_Multiply(product, t, q, pd);
    // t times q fills 2 * pd digits; the digits above are zeroed so the add over nd digits reads
    // no stale values.
    MP_Zero(product + 2 * pd, 2 * MP_MAX_DIGITS - 2 * pd);
    MP_Add(product, product, m_q, nd);
    *output_len = rsa_modulus_len(key.bits);
    MP_ToBytes(output, *output_len, product, nd);
    return MORDAN_OK;
}

int32_t rsa_public_encrypt(unsigned char* output, uint32_t* output_len, const unsigned char* input, uint32_t input_len,
                           const R_RSAPublicKey& key, R_RandomContext& random) noexcept {
    const uint32_t k = rsa_modulus_len(key.bits);
    // Three fixed bytes plus at least 8 padding bytes make 11, so with k = 128 inputs of up to 117
    // bytes fit. The 64-bit sum keeps an input_len near 2^32 from wrapping.
    if (uint64_t(input_len) + 11 > k) return MORDAN_BAD_LENGTH;
    // Checked here, so the byte draws below are made only on a seeded structure.
    if (random_bytes_needed(random) != 0) return MORDAN_NEEDS_RANDOM;

    Block block;
    block.d[0] = 0;
    block.d[1] = 2;
    uint32_t i = 2;
    // Fills bytes 2 through k - input_len - 2 with nonzero random bytes, since a zero would be
    // read as the separator; k = 128 and 20 input bytes give 105 of them.
    for (; i < k - input_len - 1; ++i) {
        unsigned char byte;
        do random_generate(&byte, 1, random);
        while (byte == 0);
        block.d[i] = byte;
    }
    block.d[i++] = 0;
    mem_copy(block.d + i, input, input_len);
    return RSA_RawPublic(output, output_len, block, k, key);
}

int32_t rsa_private_encrypt(unsigned char* output, uint32_t* output_len, const unsigned char* input, uint32_t input_len,
                            const R_RSAPrivateKey& key) noexcept {
    const uint32_t k = rsa_modulus_len(key.bits);
    if (uint64_t(input_len) + 11 > k) return MORDAN_BAD_LENGTH;
    Block block;
    block.d[0] = 0;
    block.d[1] = 1;
    uint32_t i = 2;
    // Type 1 padding is all 0xFF, so this path needs no randomness.
    for (; i < k - input_len - 1; ++i) block.d[i] = 0xFF;
    block.d[i++] = 0;
    mem_copy(block.d + i, input, input_len);
    return RSA_RawPrivate(output, output_len, block, k, key);
}

int32_t rsa_public_decrypt(unsigned char* output, uint32_t* output_len, const unsigned char* input, uint32_t input_len,
                           const R_RSAPublicKey& key) noexcept {
    const uint32_t k = rsa_modulus_len(key.bits);
    // Zero k with nonzero bits means a key above the supported size; a zero-bit key with empty
    // input passes here and is refused by the k < 11 test.
    if (input_len > k || (k == 0 && key.bits != 0)) return MORDAN_BAD_LENGTH;
    Block block;
    uint32_t block_len = 0;
    if (const int32_t status = RSA_RawPublic(block, &block_len, input, input_len, key)) return status;
    if (block_len != k) return MORDAN_BAD_LENGTH;
    if (k < 11 || block.d[0] != 0 || block.d[1] != 1) return MORDAN_BAD_DATA;
    // The scan stops at the first byte that is not 0xFF, or at byte k - 1, so i stays inside the
    // block.
    uint32_t i = 2;
    while (i < k - 1 && block.d[i] == 0xFF) ++i;
    if (block.d[i++] != 0) return MORDAN_BAD_DATA;
    *output_len = k - i;
    // k - i counts the data bytes, so this test requires at least 8 padding bytes between byte 2
    // and the separator.
    if (*output_len + 11 > k) return MORDAN_BAD_DATA;  // fewer than 8 pad bytes
    mem_copy(output, block.d + i, *output_len);
    return MORDAN_OK;
}

int32_t rsa_private_decrypt(unsigned char* output, uint32_t* output_len, const unsigned char* input, uint32_t input_len,
                            const R_RSAPrivateKey& key) noexcept {
    const uint32_t k = rsa_modulus_len(key.bits);
    if (input_len > k || (k == 0 && key.bits != 0)) return MORDAN_BAD_LENGTH;
    Block block;
    uint32_t block_len = 0;
    if (const int32_t status = RSA_RawPrivate(block, &block_len, input, input_len, key)) return status;
    if (block_len != k) return MORDAN_BAD_LENGTH;
    if (k < 11 || block.d[0] != 0 || block.d[1] != 2) return MORDAN_BAD_DATA;
    // Searches for the first zero after the type byte, which ends the padding.
    uint32_t i = 2;
    while (i < k - 1 && block.d[i] != 0) ++i;
    if (++i >= k) return MORDAN_BAD_DATA;  // no separator before the last byte
    *output_len = k - i;
    if (*output_len + 11 > k) return MORDAN_BAD_DATA;  // fewer than 8 pad bytes
    mem_copy(output, block.d + i, *output_len);
    return MORDAN_OK;
}

}  // namespace mordan
