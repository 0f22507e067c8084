// Random-number structure: a 128-bit state accumulated from seed blocks through MD5; output
// blocks are MD5 of the state, which steps after each block. No output before 256 seed bytes.
#pragma once

#include "crypto/include/mordan32.h"

namespace mordan {

void random_init(R_RandomContext& context) noexcept;
// Adds MD5(block) to the state (mod 2^128) and lowers the seed bytes needed, stopping at 0.
void random_update(R_RandomContext& context, const unsigned char* block, uint32_t len) noexcept;
uint32_t random_bytes_needed(const R_RandomContext& context) noexcept;
// MORDAN_NEEDS_RANDOM (nothing written, nothing changed) while seed is needed, else 0.
int32_t random_generate(unsigned char* output, uint32_t len, R_RandomContext& context) noexcept;
// Zeroes the whole record.
void random_final(R_RandomContext& context) noexcept;

}  // namespace mordan
