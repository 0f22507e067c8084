// MD4 message digest: init, update (any lengths, any number of calls), final.
#pragma once

#include "crypto/include/mordan32.h"

namespace mordan {

constexpr uint32_t md4_digest_len = 16;

void md4_init(MD4Context& context) noexcept;
void md4_update(MD4Context& context, const unsigned char* input, uint32_t len) noexcept;
// Writes the 16-byte digest, then zeroes the whole context.
void md4_final(unsigned char digest[16], MD4Context& context) noexcept;

}  // namespace mordan
