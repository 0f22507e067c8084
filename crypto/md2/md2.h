// MD2 message digest: init, update (any lengths, any number of calls), final.
#pragma once

#include "crypto/include/mordan32.h"

namespace mordan {

constexpr uint32_t md2_digest_len = 16;

void md2_init(MD2Context& context) noexcept;
void md2_update(MD2Context& context, const unsigned char* input, uint32_t len) noexcept;
// Writes the 16-byte digest, then zeroes the whole context.
void md2_final(unsigned char digest[16], MD2Context& context) noexcept;

}  // namespace mordan
