// Placeholders for the secure-file layer's exports: each answers with its failure result
// until the layer that provides it replaces it.
#include "crypto/include/mordan32.h"

extern "C" {

int32_t PKCS_CodeCertificationRequest_(unsigned char*, uint32_t*, int32_t, const DistinguishedName*,
                                       const R_RSAPublicKey*, const R_RSAPrivateKey*, const ExtendedAttributes*) {
  return 0;
}
int32_t PKCS_DeCodeCertificationRequest_(const unsigned char*, uint32_t, int32_t*, DistinguishedName*,
                                         R_RSAPublicKey*, int32_t*, ExtendedAttributes*) {
  return 1;
}
int32_t PKCS_CodeCertificate_(unsigned char*, uint32_t*, int32_t, const DataItem*, int32_t, const DistinguishedName*,
                              const char*, const char*, const DistinguishedName*, int32_t, const R_RSAPublicKey*,
                              const R_RSAPrivateKey*) {
  return 0;
}
int32_t PKCS_DeCodeCertificate_(const unsigned char*, uint32_t, DataItem*, DataItem*, int32_t, DistinguishedName*,
                                char*, char*, DistinguishedName*, int32_t*, R_RSAPublicKey*, const R_RSAPublicKey*,
                                int32_t*, ExtendedAttributes*) {
  return 0;
}
int32_t VB_PKCS_GetPKey(const unsigned char*, uint32_t, DataItem*, DataItem*, int32_t, DistinguishedName*, char*,
                        char*, DistinguishedName*, int32_t*, R_RSAPublicKey*, int32_t*, ExtendedAttributes*) {
  return 0;
}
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
int32_t VB_SET_Destroy_All(void) { return 0; }
int32_t BIN_TO_64(const char*, const char*) { return 0; }
void B64_TO_BIN(const char*, const char*) {}

}  // extern "C"
