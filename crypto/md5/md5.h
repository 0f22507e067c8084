// MD5 message digest: init, update (any lengths, any number of calls), final.
#pragma once

#include "crypto/include/mordan32.h"

namespace mordan {

constexpr uint32_t md5_digest_len = 16;

void md5_init(MD5Context& context) noexcept;
void md5_update(MD5Context& context, const unsigned char* input, uint32_t len) noexcept;
// Writes the 16-byte digest, then zeroes the whole context.
void md5_final(unsigned char digest[16], MD5Context& context) noexcept;

}  // namespace mordan
