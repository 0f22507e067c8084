/*
 * Routes each digest call to MD2, SHS, MD4 or MD5 according to the id stored in the context. Init
 * records the id even when it is unknown, so later update and final calls on that context also
 * return MORDAN_BAD_DIGEST_ID. digest_block chains all three calls on a stack context and wipes
 * that context before returning.
 */
#include "crypto/digest/digest.h"

#include "crypto/bytes/bytes.h"
#include "crypto/md2/md2.h"
#include "crypto/md4/md4.h"
#include "crypto/md5/md5.h"
#include "crypto/shs/shs.h"

namespace mordan {

// The length comes from shs_digest_len for SHS. Every other id, known or not, gets 16.
uint32_t digest_length(int32_t digest_id) noexcept { return digest_id == MORDAN_DIGEST_SHS ? shs_digest_len : 16; }

int32_t digest_init(R_DigestContext& context, int32_t digest_id) noexcept {
    // The id is stored before it is checked, so update and final on an unknown id reject it rather
    // than touch an unstarted union member.
    context.digestAlgorithm = digest_id;
    switch (digest_id) {
        case MORDAN_DIGEST_MD2: md2_init(context.context.md2); return MORDAN_OK;
        case MORDAN_DIGEST_SHS: shs_init(context.context.shs); return MORDAN_OK;
        case MORDAN_DIGEST_MD4: md4_init(context.context.md4); return MORDAN_OK;
        case MORDAN_DIGEST_MD5: md5_init(context.context.md5); return MORDAN_OK;
        default: return MORDAN_BAD_DIGEST_ID;
    }
}

int32_t digest_update(R_DigestContext& context, const unsigned char* input, uint32_t len) noexcept {
    switch (context.digestAlgorithm) {
        case MORDAN_DIGEST_MD2: md2_update(context.context.md2, input, len); return MORDAN_OK;
        case MORDAN_DIGEST_SHS: shs_update(context.context.shs, input, len); return MORDAN_OK;
        case MORDAN_DIGEST_MD4: md4_update(context.context.md4, input, len); return MORDAN_OK;
        case MORDAN_DIGEST_MD5: md5_update(context.context.md5, input, len); return MORDAN_OK;
        default: return MORDAN_BAD_DIGEST_ID;
    }
}

int32_t digest_final(R_DigestContext& context, unsigned char* digest, uint32_t* digest_len) noexcept {
    *digest_len = digest_length(context.digestAlgorithm);
    // By this point *digest_len is already set, even when the id turns out to be unknown.
    switch (context.digestAlgorithm) {
        case MORDAN_DIGEST_MD2: md2_final(digest, context.context.md2); return MORDAN_OK;
        case MORDAN_DIGEST_SHS: shs_final(digest, context.context.shs); return MORDAN_OK;
        case MORDAN_DIGEST_MD4: md4_final(digest, context.context.md4); return MORDAN_OK;
        case MORDAN_DIGEST_MD5: md5_final(digest, context.context.md5); return MORDAN_OK;
        default: return MORDAN_BAD_DIGEST_ID;
    }
}

int32_t digest_block(unsigned char* digest, uint32_t* digest_len, const unsigned char* input, uint32_t len,
                     int32_t digest_id) noexcept {
    R_DigestContext context;
    int32_t status = digest_init(context, digest_id);
    // Each step runs only if the previous one succeeded, so status holds the first failure.
    if (status == MORDAN_OK) status = digest_update(context, input, len);
    if (status == MORDAN_OK) status = digest_final(context, digest, digest_len);
    // The context is wiped on every path, including failures where final never ran its own wipe.
    wipe(context);
    return status;
}

}  // namespace mordan
