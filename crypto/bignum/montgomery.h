// Modular exponentiation by Montgomery multiplication and a sliding window, for odd moduli.
// Works on 64-bit limbs internally; callers see the 32-bit digits of mp.h. The result is the
// same number the schoolbook exponentiation gives; only the time differs.
#pragma once

#include "crypto/bignum/mp.h"

namespace mordan {

// a = b^c mod d for odd d of at most 32 digits; a, b, d have dn digits, c has cn. Returns
// false, writing nothing, when d is even, 1 or longer than 32 digits.
bool MP_MontgomeryPower(MPDigit* a, const MPDigit* b, const MPDigit* c, uint32_t cn, const MPDigit* d,
                        uint32_t dn) noexcept;

}  // namespace mordan
