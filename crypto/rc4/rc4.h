// RC4 stream cipher.
#pragma once

#include "crypto/include/mordan32.h"

namespace mordan {

// Key setup; key_len must be at least 1, only the first 256 key bytes count.
void rc4_init(RC4Context& context, const unsigned char* key, uint32_t key_len) noexcept;
// output = input XOR the next len key-stream bytes. Returns len.
uint32_t rc4_update(RC4Context& context, unsigned char* output, const unsigned char* input, uint32_t len) noexcept;
// buffer ^= the next len key-stream bytes, in place. Returns len.
uint32_t rc4_xupdate(RC4Context& context, unsigned char* buffer, uint32_t len) noexcept;

}  // namespace mordan
