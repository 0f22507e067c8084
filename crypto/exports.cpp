// The toolkit's exports and the item helpers: each forwards its arguments unchanged to its
// body and returns the body's result. The secure-file layer's exports live with that layer.
#include "crypto/bytes/bytes.h"
#include "crypto/des/des.h"
#include "crypto/digest/digest.h"
#include "crypto/include/mordan32.h"
#include "crypto/items/items.h"
#include "crypto/keygen/keygen.h"
#include "crypto/md2/md2.h"
#include "crypto/md4/md4.h"
#include "crypto/md5/md5.h"
#include "crypto/random/random.h"
#include "crypto/rc4/rc4.h"
#include "crypto/rsa/rsa.h"

using namespace mordan;

extern "C" {

// Each export dereferences its record pointers, so every record argument must point to a live
// record. R_RandomInit, R_RandomUpdate and R_GetRandomBytesNeeded report 0 whatever their body
// does; the other exports pass the body's status through, so an unseeded structure gives 1032
// here.
int32_t R_RandomInit(R_RandomContext* context) {
    random_init(*context);
    return 0;
}
int32_t R_RandomUpdate(R_RandomContext* context, const unsigned char* block, uint32_t len) {
    random_update(*context, block, len);
    return 0;
}
int32_t R_GetRandomBytesNeeded(uint32_t* bytesNeeded, R_RandomContext* context) {
    *bytesNeeded = random_bytes_needed(*context);
    return 0;
}
int32_t R_GenerateBytes(unsigned char* block, uint32_t len, R_RandomContext* context) {
    return random_generate(block, len, *context);
}
void R_RandomFinal(R_RandomContext* context) { random_final(*context); }

// An id other than 2, 3, 4 or 5 gives 1026, and the same context must then be handed to every
// update and to the final call.
int32_t R_DigestInit(R_DigestContext* context, int32_t digestAlgorithm) {
    return digest_init(*context, digestAlgorithm);
}
int32_t R_DigestUpdate(R_DigestContext* context, const unsigned char* block, uint32_t len) {
    return digest_update(*context, block, len);
}
// digest must hold 20 bytes when the context was started for SHS (id 3) and 16 bytes otherwise;
// the count written comes back through digestLen.
int32_t R_DigestFinal(R_DigestContext* context, unsigned char* digest, uint32_t* digestLen) {
    return digest_final(*context, digest, digestLen);
}
int32_t R_DigestBlock(unsigned char* digest, uint32_t* digestLen, const unsigned char* block, uint32_t len,
                      int32_t digestAlgorithm) {
    return digest_block(digest, digestLen, block, len, digestAlgorithm);
}

// The digest[16] parameters decay to pointers, so nothing checks that the caller's buffer really
// holds the 16 bytes Final writes. Final zeroes the context, so a context must be initialised
// again before reuse.
void MD2Init(MD2Context* context) { md2_init(*context); }
void MD2Update(MD2Context* context, const unsigned char* input, uint32_t len) { md2_update(*context, input, len); }
void MD2Final(unsigned char digest[16], MD2Context* context) { md2_final(digest, *context); }
void MD4Init(MD4Context* context) { md4_init(*context); }
void MD4Update(MD4Context* context, const unsigned char* input, uint32_t len) { md4_update(*context, input, len); }
void MD4Final(unsigned char digest[16], MD4Context* context) { md4_final(digest, *context); }
void MD5Init(MD5Context* context) { md5_init(*context); }
void MD5Update(MD5Context* context, const unsigned char* input, uint32_t len) { md5_update(*context, input, len); }
void MD5Final(unsigned char digest[16], MD5Context* context) { md5_final(digest, *context); }

// For bits = 768 the body seeks two 384-bit primes: p takes (768 + 1) / 2 = 384 bits and q the
// remaining 384. A request of 1025 bits gives 1031 with both records untouched.
int32_t R_GeneratePEMKeys(R_RSAPublicKey* publicKey, R_RSAPrivateKey* privateKey, const R_RSAKeyRequest* request,
                          R_RandomContext* randomStruct) {
    return generate_key_pair(*publicKey, *privateKey, *request, *randomStruct);
}

// output needs k = (bits + 7) / 8 bytes, for example 128 for a 1024-bit key. Only this form takes
// randomStruct, which is why only it can return 1032.
int32_t RSAPublicEncrypt(unsigned char* output, uint32_t* outputLen, const unsigned char* input, uint32_t inputLen,
                         const R_RSAPublicKey* publicKey, R_RandomContext* randomStruct) {
    return rsa_public_encrypt(output, outputLen, input, inputLen, *publicKey, *randomStruct);
}
int32_t RSAPrivateEncrypt(unsigned char* output, uint32_t* outputLen, const unsigned char* input, uint32_t inputLen,
                          const R_RSAPrivateKey* privateKey) {
    return rsa_private_encrypt(output, outputLen, input, inputLen, *privateKey);
}
int32_t RSAPublicDecrypt(unsigned char* output, uint32_t* outputLen, const unsigned char* input, uint32_t inputLen,
                         const R_RSAPublicKey* publicKey) {
    return rsa_public_decrypt(output, outputLen, input, inputLen, *publicKey);
}
int32_t RSAPrivateDecrypt(unsigned char* output, uint32_t* outputLen, const unsigned char* input, uint32_t inputLen,
                          const R_RSAPrivateKey* privateKey) {
    return rsa_private_decrypt(output, outputLen, input, inputLen, *privateKey);
}

// encrypt is turned into a bool, so any nonzero value selects encryption and only 0 selects
// decryption.
void DES_CBCInit(DES_CBCContext* context, const unsigned char key[8], const unsigned char iv[8], int32_t encrypt) {
    des_cbc_init(*context, key, iv, encrypt != 0);
}
// len must be a multiple of 8: 24 processes three blocks, while 20 returns 1030 with output
// untouched.
int32_t DES_CBCUpdate(DES_CBCContext* context, unsigned char* output, const unsigned char* input, uint32_t len) {
    return des_cbc_update(*context, output, input, len);
}
void DES_CBCRestart(DES_CBCContext* context) { des_cbc_restart(*context); }
// The triple DES and DESX forms read 24 key bytes and otherwise follow the DES rules above.
void DES3_CBCInit(DES3_CBCContext* context, const unsigned char key[24], const unsigned char iv[8], int32_t encrypt) {
    des3_cbc_init(*context, key, iv, encrypt != 0);
}
int32_t DES3_CBCUpdate(DES3_CBCContext* context, unsigned char* output, const unsigned char* input, uint32_t len) {
    return des3_cbc_update(*context, output, input, len);
}
void DES3_CBCRestart(DES3_CBCContext* context) { des3_cbc_restart(*context); }
void DESX_CBCInit(DESX_CBCContext* context, const unsigned char key[24], const unsigned char iv[8], int32_t encrypt) {
    desx_cbc_init(*context, key, iv, encrypt != 0);
}
int32_t DESX_CBCUpdate(DESX_CBCContext* context, unsigned char* output, const unsigned char* input, uint32_t len) {
    return desx_cbc_update(*context, output, input, len);
}
void DESX_CBCRestart(DESX_CBCContext* context) { desx_cbc_restart(*context); }

// RC4Update writes len bytes to output, while RC4XUpdate transforms buffer in place. Both advance
// the state, i and j held in the context, so calls must come in stream order.
void RC4Init(RC4Context* context, const unsigned char* key, uint32_t keyLen) { rc4_init(*context, key, keyLen); }
uint32_t RC4Update(RC4Context* context, unsigned char* output, const unsigned char* input, uint32_t len) {
    return rc4_update(*context, output, input, len);
}
uint32_t RC4XUpdate(RC4Context* context, unsigned char* buffer, uint32_t len) {
    return rc4_xupdate(*context, buffer, len);
}

void R_memset(void* buffer, int32_t value, uint32_t len) { mem_set(buffer, value, len); }
void R_memcpy(void* destination, const void* source, uint32_t len) { mem_copy(destination, source, len); }
int32_t R_memcmp(const void* first, const void* second, uint32_t len) { return mem_compare(first, second, len); }

// Copies exactly item->len bytes, without the trailing NUL, into destination, which must have room
// for them. A zero length copies nothing and never reads Data.
void Get_Item_Stream(const DataItem* item, unsigned char* destination) { get_item_stream(*item, destination); }
// position counts from 1, so position 1 reads items[0]. It must lie between 1 and the array's
// length, because no bound is checked.
uint32_t GetItem(const DataItem* items, int32_t position, unsigned char* destination) {
    return get_item(items, position, destination);
}
// Each item with non-null Data is zeroed, freed and left null with length 0, so a second call on
// the same array skips them all.
void VB_CleanArray(DataItem* items, int32_t count) { clean_array(items, count); }
// The length argument is ignored: the whole allocation is wiped. A count below 1 or a null buffer
// leaves the buffer in place, and the buffer must come from malloc.
void VB_CleanVariable(void* buffer, int32_t /*len*/, int32_t count) { clean_variable(buffer, count); }

}  // extern "C"
