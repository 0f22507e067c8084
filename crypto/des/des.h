// DES, triple DES (EDE, three independent keys) and DESX in CBC mode over 8-byte blocks.
// Init cannot fail; update returns MORDAN_BAD_LENGTH (nothing processed, context
// unchanged) when len is not a multiple of 8, else 0. Output may be the input buffer.
// No padding is added or removed.
#pragma once

#include "crypto/include/mordan32.h"

namespace mordan {

void des_cbc_init(DES_CBCContext& context, const unsigned char key[8], const unsigned char iv[8],
                  bool encrypt) noexcept;
int32_t des_cbc_update(DES_CBCContext& context, unsigned char* output, const unsigned char* input,
                       uint32_t len) noexcept;
void des_cbc_restart(DES_CBCContext& context) noexcept;

void des3_cbc_init(DES3_CBCContext& context, const unsigned char key[24], const unsigned char iv[8],
                   bool encrypt) noexcept;
int32_t des3_cbc_update(DES3_CBCContext& context, unsigned char* output, const unsigned char* input,
                        uint32_t len) noexcept;
void des3_cbc_restart(DES3_CBCContext& context) noexcept;

void desx_cbc_init(DESX_CBCContext& context, const unsigned char key[24], const unsigned char iv[8],
                   bool encrypt) noexcept;
int32_t desx_cbc_update(DESX_CBCContext& context, unsigned char* output, const unsigned char* input,
                        uint32_t len) noexcept;
void desx_cbc_restart(DESX_CBCContext& context) noexcept;

}  // namespace mordan
