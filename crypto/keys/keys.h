// Password-protected RSA private keys: a PKCS #8 EncryptedPrivateKeyInfo under the
// password-based scheme of PKCS #5 v1.5 (MD2 or MD5, DES-CBC). The MD5 scheme is written
// and recognised under 1.2.840.113549.1.6.1, as the files in circulation carry it, and the
// iteration count is stored as a single content byte.
#pragma once

#include <cstdint>

#include "crypto/include/mordan32.h"

namespace mordan {

constexpr uint32_t kKeyDerMax = 4000;
constexpr int32_t kMaxIterations = 255;  // the block stores the count in one byte

// Encrypts `key` under the password with algorithm 104 (MD2) or 105 (MD5). The salt is
// derived from the password and the key, so the same inputs give the same block. Returns
// 0 and the DER (at most 4000 bytes) in `der`, or 1 for another algorithm, a count
// outside 0..255, or a part that outgrows its buffer.
int32_t encrypt_private_key(unsigned char* der, uint32_t* der_len, int32_t algorithm, int32_t iterations,
                            const unsigned char* password, uint32_t password_len, const R_RSAPrivateKey& key);

// Decrypts a block of at most 4000 bytes. Returns 0 and fills `key`, or 1 for a block of
// another shape, a wrong password or a number that does not fit its field (`key` is then
// left as it was).
int32_t decrypt_private_key(const unsigned char* der, uint32_t der_len, const unsigned char* password,
                            uint32_t password_len, R_RSAPrivateKey& key);

}  // namespace mordan
