// Placeholders for the secure-file layer's exports: each answers with its failure result
// until the layer that provides it replaces it.
#include "crypto/include/mordan32.h"

extern "C" {

int32_t PKCS_EncryptPrivateKey_(unsigned char*, uint32_t*, int32_t, int32_t, const unsigned char*, uint32_t,
                                const R_RSAPrivateKey*) {
  return 1;
}
int32_t PKCS_DecryptPrivateKey_(const unsigned char*, uint32_t, const unsigned char*, uint32_t, R_RSAPrivateKey*) {
  return 1;
}
int32_t PKCS_BuildFile_(const char*, const char*, int32_t, const unsigned char*, const unsigned char*, const char*,
                        const unsigned char*, int32_t) {
  return PKCS_RESULT_INTERNAL;
}
int32_t PKCS_OpenFile_BI(const char*, const char*, const unsigned char*, const unsigned char*, const char*, int32_t*,
                         int32_t) {
  return PKCS_RESULT_SOURCE_FORMAT;
}

}  // extern "C"
