/*
 * Mordan32: the cryptographic library's public C interface.
 *
 * Every export takes fixed-width arguments and returns a 32-bit result where it has one.
 * Toolkit functions (random numbers, digests, RSA, DES family, RC4, byte helpers, key
 * generation) return 0 or a MordanStatus; the sealed-file operations return a
 * CodigoResultadoPKCS; the certificate and key functions use 1/0 or 0/1 as noted.
 *
 * Records belong to the caller. The library keeps process-wide state without locks and
 * serves one call at a time: a caller with several threads holds its own lock around
 * every call.
 */
#ifndef MORDAN32_H
#define MORDAN32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(MORDAN32_BUILD)
#define MORDAN_API __attribute__((visibility("default")))
#else
#define MORDAN_API
#endif

/* ---- Result codes ------------------------------------------------------------------- */

/* Toolkit status numbers (0 is success). */
enum MordanStatus {
    MORDAN_OK = 0,
    MORDAN_BAD_DATA = 1025,         /* input not below the modulus, or a malformed block; a prime search ran out */
    MORDAN_BAD_DIGEST_ID = 1026,    /* digest id other than 2, 3, 4, 5 */
    MORDAN_BAD_LENGTH = 1030,       /* length not a multiple of 8, or too long for the modulus */
    MORDAN_BAD_MODULUS_BITS = 1031, /* key request outside 508 to 1024 bits */
    MORDAN_NEEDS_RANDOM = 1032      /* the random structure still needs seed bytes */
};

/* Results of the sealed-file operations. Codes 1011, 1012, 1013 and 1015 are reserved:
   no operation returns them. */
enum CodigoResultadoPKCS {
    PKCS_RESULT_SUCCESS = 2000,
    PKCS_RESULT_SOURCE_OPEN = 1000,        /* source cannot be opened (also an empty path) */
    PKCS_RESULT_DESTINATION_OPEN = 1001,   /* destination cannot be opened */
    PKCS_RESULT_SOURCE_FORMAT = 1002,      /* source is not a well-formed sealed file */
    PKCS_RESULT_PRIVATE_KEY = 1003,        /* key not DER, wrong password, or no recipient entry decrypts */
    PKCS_RESULT_MEMORY = 1004,             /* work memory not obtained or a part outgrew its buffer */
    PKCS_RESULT_SIGNER_CERTIFICATE = 1005, /* signer's certificate (or a carried one) not decodable */
    PKCS_RESULT_SIGNATURE = 1006,          /* a signature of the file fails */
    PKCS_RESULT_CALLER_CERTIFICATE = 1007, /* recipient or reference certificate unusable */
    PKCS_RESULT_INTERNAL = 1008,           /* unexpected internal failure */
    PKCS_RESULT_SOURCE_EMPTY = 1009,       /* source file is empty */
    PKCS_RESULT_SIGNING = 1010,            /* signing failed, or an encrypted signature did not decrypt */
    PKCS_RESULT_KEY_MISMATCH = 1011,       /* reserved */
    PKCS_RESULT_APPEND_IDENTIFIER = 1012,  /* reserved */
    PKCS_RESULT_IDENTIFIER_SIGNING = 1013, /* reserved */
    PKCS_RESULT_WRITE = 1014,              /* fewer bytes written than asked */
    PKCS_RESULT_NOT_AUTHENTIC = 1015       /* reserved */
};

/* ---- Records ------------------------------------------------------------------------ */

#define MORDAN_MAX_RSA_MODULUS_BITS 1024
#define MORDAN_MAX_RSA_MODULUS_LEN 128
#define MORDAN_MAX_RSA_PRIME_LEN 64

/* A byte string and its length. Buffers the library fills end in a NUL not counted in
   `len`; give them back with VB_CleanArray or VB_CleanVariable. */
typedef struct {
    unsigned char* Data;
    uint32_t len;
} DataItem;

/* Name attribute slots: 0 organizationName, 1 organizationalUnitName, 2 commonName,
   3 title, 4 streetAddress, 5 postalCode, 6 countryName, 7 stateOrProvinceName,
   8 localityName, 9 uniqueIdentifier, 10 serialNumber. A null Data is an absent slot. */
#define MORDAN_NAME_SLOTS 11
typedef struct {
    DataItem attr[MORDAN_NAME_SLOTS];
} DistinguishedName;

/* Slot 0 e-mail address, slot 1 challenge password. */
#define MORDAN_ATTRIBUTE_SLOTS 2
typedef struct {
    DataItem attr[MORDAN_ATTRIBUTE_SLOTS];
} ExtendedAttributes;

/* Numbers are unsigned big-endian, right-aligned in their fields. */
typedef struct {
    uint16_t bits; /* modulus length in bits, at most 1024 */
    unsigned char modulus[MORDAN_MAX_RSA_MODULUS_LEN];
    unsigned char exponent[MORDAN_MAX_RSA_MODULUS_LEN];
} R_RSAPublicKey;

typedef struct {
    uint16_t bits;
    unsigned char modulus[MORDAN_MAX_RSA_MODULUS_LEN];
    unsigned char publicExponent[MORDAN_MAX_RSA_MODULUS_LEN];
    unsigned char exponent[MORDAN_MAX_RSA_MODULUS_LEN];       /* d */
    unsigned char prime[2][MORDAN_MAX_RSA_PRIME_LEN];         /* p (the larger), q */
    unsigned char primeExponent[2][MORDAN_MAX_RSA_PRIME_LEN]; /* d mod (p-1), d mod (q-1) */
    unsigned char coefficient[MORDAN_MAX_RSA_PRIME_LEN];      /* q^-1 mod p */
} R_RSAPrivateKey;

typedef struct {
    uint32_t bits;         /* 508 to 1024 */
    int32_t largeExponent; /* nonzero: e = 65537; 0: e = 3 */
} R_RSAKeyRequest;

typedef struct {
    uint32_t bytesNeeded;     /* seed bytes still needed before output is allowed */
    unsigned char state[16];  /* big-endian 128-bit seed state */
    uint32_t outputAvailable; /* unused bytes at the end of `output` */
    unsigned char output[16]; /* MD5 of the state */
} R_RandomContext;

typedef struct {
    unsigned char state[16];
    unsigned char checksum[16];
    uint32_t count; /* bytes waiting in `buffer`, 0 to 15 */
    unsigned char buffer[16];
} MD2Context;

typedef struct {
    uint32_t state[4];
    uint32_t count[2]; /* message length in bits, low word first */
    unsigned char buffer[64];
} MD4Context;

typedef struct {
    uint32_t state[4];
    uint32_t count[2];
    unsigned char buffer[64];
} MD5Context;

typedef struct {
    uint32_t state[5];
    uint32_t countLo; /* message length in bits */
    uint32_t countHi;
    uint32_t data[16]; /* block buffer */
} SHSContext;

/* Digest ids. */
enum { MORDAN_DIGEST_MD2 = 2, MORDAN_DIGEST_SHS = 3, MORDAN_DIGEST_MD4 = 4, MORDAN_DIGEST_MD5 = 5 };

typedef struct {
    int32_t digestAlgorithm;
    union {
        MD2Context md2;
        MD4Context md4;
        MD5Context md5;
        SHSContext shs;
    } context;
} R_DigestContext;

typedef struct {
    uint32_t subkeys[32];
    uint32_t iv[2]; /* chaining block */
    uint32_t originalIV[2];
    int32_t encrypt;
} DES_CBCContext;

typedef struct {
    uint32_t subkeys[3][32]; /* in the order they are applied */
    uint32_t iv[2];
    uint32_t originalIV[2];
    int32_t encrypt;
} DES3_CBCContext;

typedef struct {
    uint32_t subkeys[32];
    uint32_t iv[2];
    uint32_t inputWhitener[2];
    uint32_t outputWhitener[2];
    uint32_t originalIV[2];
    int32_t encrypt;
} DESX_CBCContext;

typedef struct {
    uint32_t state[256];
    uint32_t i;
    uint32_t j;
} RC4Context;

/* ---- Toolkit ------------------------------------------------------------------------ */

/* Random-number structure: init (needs 256 seed bytes), update with seed, generate. */
MORDAN_API int32_t R_RandomInit(R_RandomContext* context);
MORDAN_API int32_t R_RandomUpdate(R_RandomContext* context, const unsigned char* block, uint32_t len);
MORDAN_API int32_t R_GetRandomBytesNeeded(uint32_t* bytesNeeded, R_RandomContext* context);
/* Returns 1032 and writes nothing while seed bytes are still needed. */
MORDAN_API int32_t R_GenerateBytes(unsigned char* block, uint32_t len, R_RandomContext* context);
MORDAN_API void R_RandomFinal(R_RandomContext* context);

/* Digest dispatch by id (2 MD2, 3 SHS, 4 MD4, 5 MD5); 1026 for any other id. The output
   of R_DigestFinal/R_DigestBlock holds 20 bytes for SHS, 16 for the others. */
MORDAN_API int32_t R_DigestInit(R_DigestContext* context, int32_t digestAlgorithm);
MORDAN_API int32_t R_DigestUpdate(R_DigestContext* context, const unsigned char* block, uint32_t len);
MORDAN_API int32_t R_DigestFinal(R_DigestContext* context, unsigned char* digest, uint32_t* digestLen);
MORDAN_API int32_t R_DigestBlock(unsigned char* digest, uint32_t* digestLen, const unsigned char* block, uint32_t len,
                                 int32_t digestAlgorithm);

/* MD2, MD4, MD5. Final writes 16 bytes and zeroes the context. */
MORDAN_API void MD2Init(MD2Context* context);
MORDAN_API void MD2Update(MD2Context* context, const unsigned char* input, uint32_t len);
MORDAN_API void MD2Final(unsigned char digest[16], MD2Context* context);
MORDAN_API void MD4Init(MD4Context* context);
MORDAN_API void MD4Update(MD4Context* context, const unsigned char* input, uint32_t len);
MORDAN_API void MD4Final(unsigned char digest[16], MD4Context* context);
MORDAN_API void MD5Init(MD5Context* context);
MORDAN_API void MD5Update(MD5Context* context, const unsigned char* input, uint32_t len);
MORDAN_API void MD5Final(unsigned char digest[16], MD5Context* context);

/* RSA key pair of 508 to 1024 bits. Returns 0, 1031, 1032 or 1025; the records are
   written only on success. */
MORDAN_API int32_t R_GeneratePEMKeys(R_RSAPublicKey* publicKey, R_RSAPrivateKey* privateKey,
                                     const R_RSAKeyRequest* request, R_RandomContext* randomStruct);

/* RSA with PKCS #1 v1.5 blocks (type 2 public encryption, type 1 private encryption).
   Outputs hold k = (bits + 7) / 8 bytes. Return 0, 1025, 1030 or (public encrypt) 1032. */
MORDAN_API int32_t RSAPublicEncrypt(unsigned char* output, uint32_t* outputLen, const unsigned char* input,
                                    uint32_t inputLen, const R_RSAPublicKey* publicKey, R_RandomContext* randomStruct);
MORDAN_API int32_t RSAPrivateEncrypt(unsigned char* output, uint32_t* outputLen, const unsigned char* input,
                                     uint32_t inputLen, const R_RSAPrivateKey* privateKey);
MORDAN_API int32_t RSAPublicDecrypt(unsigned char* output, uint32_t* outputLen, const unsigned char* input,
                                    uint32_t inputLen, const R_RSAPublicKey* publicKey);
MORDAN_API int32_t RSAPrivateDecrypt(unsigned char* output, uint32_t* outputLen, const unsigned char* input,
                                     uint32_t inputLen, const R_RSAPrivateKey* privateKey);

/* DES, triple DES (EDE, three keys) and DESX in CBC mode. Update returns 1030, having
   processed nothing, when len is not a multiple of 8. Output may equal input. */
MORDAN_API void DES_CBCInit(DES_CBCContext* context, const unsigned char key[8], const unsigned char iv[8],
                            int32_t encrypt);
MORDAN_API int32_t DES_CBCUpdate(DES_CBCContext* context, unsigned char* output, const unsigned char* input,
                                 uint32_t len);
MORDAN_API void DES_CBCRestart(DES_CBCContext* context);
MORDAN_API void DES3_CBCInit(DES3_CBCContext* context, const unsigned char key[24], const unsigned char iv[8],
                             int32_t encrypt);
MORDAN_API int32_t DES3_CBCUpdate(DES3_CBCContext* context, unsigned char* output, const unsigned char* input,
                                  uint32_t len);
MORDAN_API void DES3_CBCRestart(DES3_CBCContext* context);
MORDAN_API void DESX_CBCInit(DESX_CBCContext* context, const unsigned char key[24], const unsigned char iv[8],
                             int32_t encrypt);
MORDAN_API int32_t DESX_CBCUpdate(DESX_CBCContext* context, unsigned char* output, const unsigned char* input,
                                  uint32_t len);
MORDAN_API void DESX_CBCRestart(DESX_CBCContext* context);

/* RC4. The key length must be at least 1; only its first 256 bytes count. */
MORDAN_API void RC4Init(RC4Context* context, const unsigned char* key, uint32_t keyLen);
MORDAN_API uint32_t RC4Update(RC4Context* context, unsigned char* output, const unsigned char* input, uint32_t len);
MORDAN_API uint32_t RC4XUpdate(RC4Context* context, unsigned char* buffer, uint32_t len);

/* Byte helpers. R_memcmp returns the difference of the first unequal bytes (as 0..255). */
MORDAN_API void R_memset(void* buffer, int32_t value, uint32_t len);
MORDAN_API void R_memcpy(void* destination, const void* source, uint32_t len);
MORDAN_API int32_t R_memcmp(const void* first, const void* second, uint32_t len);

/* ---- Certificates, requests, private keys ------------------------------------------- */

/* 1 on success, 0 on failure. The DER buffer receives at most 4000 bytes. */
MORDAN_API int32_t PKCS_CodeCertificationRequest_(unsigned char* der, uint32_t* derLen, int32_t signatureAlgorithm,
                                                  const DistinguishedName* subject, const R_RSAPublicKey* publicKey,
                                                  const R_RSAPrivateKey* privateKey,
                                                  const ExtendedAttributes* attributes);
/* 0 on success (verified flag 1), 1 on failure. */
MORDAN_API int32_t PKCS_DeCodeCertificationRequest_(const unsigned char* der, uint32_t derLen,
                                                    int32_t* signatureAlgorithm, DistinguishedName* subject,
                                                    R_RSAPublicKey* publicKey, int32_t* verified,
                                                    ExtendedAttributes* attributes);
/* 1 on success, 0 on failure. `reserved` is ignored. */
MORDAN_API int32_t PKCS_CodeCertificate_(unsigned char* der, uint32_t* derLen, int32_t reserved,
                                         const DataItem* serialNumber, int32_t signatureAlgorithm,
                                         const DistinguishedName* issuer, const char* validFrom, const char* validTo,
                                         const DistinguishedName* subject, int32_t subjectKeyAlgorithm,
                                         const R_RSAPublicKey* subjectKey, const R_RSAPrivateKey* issuerKey);
/* 1 on success, 0 on failure. Verified flag: 1 checked, -1 failed, 0 no issuer key. */
MORDAN_API int32_t PKCS_DeCodeCertificate_(const unsigned char* der, uint32_t derLen, DataItem* reservedOut,
                                           DataItem* serialNumber, int32_t reserved, DistinguishedName* issuer,
                                           char* validFrom, char* validTo, DistinguishedName* subject,
                                           int32_t* signatureAlgorithm, R_RSAPublicKey* subjectKey,
                                           const R_RSAPublicKey* issuerKey, int32_t* verified,
                                           ExtendedAttributes* attributes);
/* PKCS_DeCodeCertificate_ without an issuer key. */
MORDAN_API int32_t VB_PKCS_GetPKey(const unsigned char* der, uint32_t derLen, DataItem* reservedOut,
                                   DataItem* serialNumber, int32_t reserved, DistinguishedName* issuer, char* validFrom,
                                   char* validTo, DistinguishedName* subject, int32_t* signatureAlgorithm,
                                   R_RSAPublicKey* subjectKey, int32_t* verified, ExtendedAttributes* attributes);
/* 0 on success, 1 on failure. */
MORDAN_API int32_t PKCS_EncryptPrivateKey_(unsigned char* der, uint32_t* derLen, int32_t algorithm, int32_t iterations,
                                           const unsigned char* password, uint32_t passwordLen,
                                           const R_RSAPrivateKey* privateKey);
MORDAN_API int32_t PKCS_DecryptPrivateKey_(const unsigned char* der, uint32_t derLen, const unsigned char* password,
                                           uint32_t passwordLen, R_RSAPrivateKey* privateKey);

/* ---- Sealed files, armour, sets ----------------------------------------------------- */

/* armour: 1 binary, 2 Base64; kind: 0 data, 1 signed, 2 enveloped, 3 signed and enveloped.
   Certificates and keys are DER; their length comes from their outer header. */
MORDAN_API int32_t PKCS_BuildFile_(const char* source, const char* destination, int32_t armour,
                                   const unsigned char* signerCertificate, const unsigned char* signerKey,
                                   const char* password, const unsigned char* recipientCertificate, int32_t kind);
/* Opens a sealed file into `destination` (none when empty). The content reaches a destination
   that is a regular file, or none yet, only once the whole file is verified (through a private
   temporary in its folder, renamed over it): a refused file leaves what stood there as it was.
   A destination that is a link gives 1001, written nothing. The message is read by its own
   lengths, bytes after it left unread, in either form. A source that is not a regular file (a
   pipe, a device, a folder) gives 1000 at once. */
MORDAN_API int32_t PKCS_OpenFile_BI(const char* source, const char* destination,
                                    const unsigned char* referenceCertificate, const unsigned char* key,
                                    const char* password, int32_t* status, int32_t skip);
MORDAN_API int32_t VB_SET_Destroy_All(void);
MORDAN_API int32_t BIN_TO_64(const char* source, const char* destination);
MORDAN_API void B64_TO_BIN(const char* source, const char* destination);

/* ---- Item helpers ------------------------------------------------------------------- */

MORDAN_API void Get_Item_Stream(const DataItem* item, unsigned char* destination);
/* Position counted from 1; returns the item's length. */
MORDAN_API uint32_t GetItem(const DataItem* items, int32_t position, unsigned char* destination);
MORDAN_API void VB_CleanArray(DataItem* items, int32_t count);
MORDAN_API void VB_CleanVariable(void* buffer, int32_t len, int32_t count);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(DataItem) == 2 * sizeof(void*), "DataItem: pointer and 32-bit length");
static_assert(sizeof(DistinguishedName) == 11 * sizeof(DataItem), "DistinguishedName: 11 items");
static_assert(sizeof(ExtendedAttributes) == 2 * sizeof(DataItem), "ExtendedAttributes: 2 items");
static_assert(sizeof(R_RSAPublicKey) == 2 + 128 + 128, "R_RSAPublicKey layout");
static_assert(sizeof(R_RSAPrivateKey) == 2 + 3 * 128 + 5 * 64, "R_RSAPrivateKey layout");
static_assert(sizeof(R_RSAKeyRequest) == 8, "R_RSAKeyRequest layout");
static_assert(sizeof(R_RandomContext) == 4 + 16 + 4 + 16, "R_RandomContext layout");
static_assert(sizeof(MD2Context) == 16 + 16 + 4 + 16, "MD2Context layout");
static_assert(sizeof(MD4Context) == 16 + 8 + 64, "MD4Context layout");
static_assert(sizeof(MD5Context) == 16 + 8 + 64, "MD5Context layout");
static_assert(sizeof(SHSContext) == 20 + 8 + 64, "SHSContext layout");
static_assert(sizeof(R_DigestContext) == 4 + sizeof(SHSContext), "R_DigestContext layout");
static_assert(sizeof(DES_CBCContext) == 4 * (32 + 2 + 2 + 1), "DES_CBCContext layout");
static_assert(sizeof(DES3_CBCContext) == 4 * (96 + 2 + 2 + 1), "DES3_CBCContext layout");
static_assert(sizeof(DESX_CBCContext) == 4 * (32 + 2 + 2 + 2 + 2 + 1), "DESX_CBCContext layout");
static_assert(sizeof(RC4Context) == 4 * (256 + 2), "RC4Context layout");
#endif

#endif /* MORDAN32_H */
