// Digest dispatch by id: 2 MD2, 3 SHS, 4 MD4, 5 MD5. Every other id gives MORDAN_BAD_DIGEST_ID.
#pragma once

#include "crypto/include/mordan32.h"

namespace mordan {

// Length of the digest of an id: 20 for SHS, 16 otherwise (also for an unknown id).
uint32_t digest_length(int32_t digest_id) noexcept;

// Stores the id (also an unknown one) and starts that digest. 0 or 1026.
int32_t digest_init(R_DigestContext& context, int32_t digest_id) noexcept;
// 0 or 1026.
int32_t digest_update(R_DigestContext& context, const unsigned char* input, uint32_t len) noexcept;
// Sets *digest_len first, then finishes into digest (20 bytes for SHS, 16 otherwise) and
// zeroes that digest's context. 0, or 1026 without writing a digest.
int32_t digest_final(R_DigestContext& context, unsigned char* digest, uint32_t* digest_len) noexcept;
// Init, update, final on a context of its own, which is zeroed whatever happened.
int32_t digest_block(unsigned char* digest, uint32_t* digest_len, const unsigned char* input, uint32_t len,
                     int32_t digest_id) noexcept;

}  // namespace mordan
