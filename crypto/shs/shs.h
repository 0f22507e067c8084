// SHS, the Secure Hash Standard as first published (no rotation in the message schedule;
// its digests differ from SHA-1's). Reached only through the digest dispatch.
#pragma once

#include "crypto/include/mordan32.h"

namespace mordan {

constexpr uint32_t shs_digest_len = 20;

void shs_init(SHSContext& context) noexcept;
void shs_update(SHSContext& context, const unsigned char* input, uint32_t len) noexcept;
// Writes the 20-byte digest, then zeroes the whole context.
void shs_final(unsigned char digest[20], SHSContext& context) noexcept;

}  // namespace mordan
