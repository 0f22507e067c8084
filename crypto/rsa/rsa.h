// RSA with PKCS #1 v1.5 encryption blocks, moduli of at most 1024 bits, private operation
// by the Chinese remainder theorem (prime 1 must be the larger prime). k = (bits + 7) / 8.
// Every status is returned before the output is written (except the output length).
#pragma once

#include "crypto/include/mordan32.h"

namespace mordan {

// Modulus length in bytes, or 0 for a record whose bits are 0 or above 1024.
uint32_t rsa_modulus_len(uint16_t bits) noexcept;

// Type 2 block, public key. 0, 1030 (input longer than k - 11, or a record above 1024 bits),
// 1032 (random structure not seeded; nothing consumed) or 1025.
int32_t rsa_public_encrypt(unsigned char* output, uint32_t* output_len, const unsigned char* input, uint32_t input_len,
                           const R_RSAPublicKey& key, R_RandomContext& random) noexcept;
// Type 1 block (signing), private key. 0, 1030 or 1025.
int32_t rsa_private_encrypt(unsigned char* output, uint32_t* output_len, const unsigned char* input, uint32_t input_len,
                            const R_RSAPrivateKey& key) noexcept;
// Public key, then unwraps a type 1 block. 0, 1030 (input longer than k) or 1025 (bad block).
int32_t rsa_public_decrypt(unsigned char* output, uint32_t* output_len, const unsigned char* input, uint32_t input_len,
                           const R_RSAPublicKey& key) noexcept;
// Private key, then unwraps a type 2 block. 0, 1030 or 1025.
int32_t rsa_private_decrypt(unsigned char* output, uint32_t* output_len, const unsigned char* input, uint32_t input_len,
                            const R_RSAPrivateKey& key) noexcept;

// The bare operations: output (k bytes) = block^e mod n, or the CRT private operation.
// 1025 when the block as a number is not below the modulus.
int32_t RSA_RawPublic(unsigned char* output, uint32_t* output_len, const unsigned char* block, uint32_t block_len,
                      const R_RSAPublicKey& key) noexcept;
int32_t RSA_RawPrivate(unsigned char* output, uint32_t* output_len, const unsigned char* block, uint32_t block_len,
                       const R_RSAPrivateKey& key) noexcept;

}  // namespace mordan
