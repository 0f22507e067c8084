// RSA key-pair generation: 508 to 1024 bits, public exponent 3 or 65537, primes from a
// random search in steps with trial division by the small odd primes and a Fermat test.
#pragma once

#include <array>

#include "crypto/bignum/mp.h"
#include "crypto/include/mordan32.h"

namespace mordan {

// 0, 1031 (bits outside 508..1024), 1032 (unseeded) or 1025 (a prime search ran out).
// The records are written only on success.
int32_t generate_key_pair(R_RSAPublicKey& public_key, R_RSAPrivateKey& private_key, const R_RSAKeyRequest& request,
                          R_RandomContext& random) noexcept;

// The 1027 odd primes from 3 to 8191, ended by 0.
extern const std::array<MPDigit, 1028> RSA_SmallOddPrimes;

// Probable prime a with b <= a <= c and a = 1 mod d. 0, 1032 or 1025.
int32_t RSA_FindPrime(MPDigit* a, const MPDigit* b, const MPDigit* c, const MPDigit* d, uint32_t n,
                      R_RandomContext& random) noexcept;
// 1 when a passes trial division and the base-2 Fermat test.
int RSA_IsProbablePrime(const MPDigit* a, uint32_t n) noexcept;
// 1 when gcd(p - 1, e) = 1.
int RSA_ExponentCoprime(const MPDigit* p, uint32_t n, const MPDigit* e) noexcept;

}  // namespace mordan
