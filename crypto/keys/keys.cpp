/*
 * Encrypts an RSA private key into a password-protected DER block and decrypts it back. Encryption
 * encodes the key as PrivateKeyInfo in heap work memory and derives an 8-byte salt from a digest
 * of the password and that encoding. It then stretches password and salt into a DES key and
 * vector, pads and CBC-encrypts, and wraps ciphertext, salt and count with the algorithm OID.
 * Decryption walks the same structure in order, derives key and vector again, decrypts, strips the
 * pad and decodes the key. DER items are pushed last first, so each header comes after its
 * contents in the code.
 */
#include "crypto/keys/keys.h"

#include <cstring>
#include <memory>

#include "crypto/bytes/bytes.h"
#include "crypto/der/der.h"
#include "crypto/des/des.h"
#include "crypto/digest/digest.h"

namespace mordan {
namespace {

constexpr uint32_t kSaltLen = 8;
// Fixed lengths, because the salt is always 8 bytes and the count one content byte; the SEQUENCE
// headers below are pushed with these lengths rather than measured ones.
constexpr uint32_t kParametersLen = 13;   // SEQUENCE { OCTET STRING salt, INTEGER count }
constexpr uint32_t kAlgorithmIdLen = 26;  // SEQUENCE { OID, parameters }

// The work memory of one call, zeroed before it is given back.
struct KeyWork {
    // The coder writes where it chooses within plain, so the encoding is copied to the start of
    // plain_copy, which leaves room behind it for the pad; each buffer is kKeyDerMax so one whole
    // block fits.
    uint8_t der[kKeyDerMax];
    uint8_t plain[kKeyDerMax];
    uint8_t cipher[kKeyDerMax];
    uint8_t plain_copy[kKeyDerMax];
    uint8_t key[8];
    uint8_t iv[8];
    R_DigestContext digest;
    DES_CBCContext des;
    ~KeyWork() { secure_zero(this, sizeof *this); }
};

// Maps the two PBE algorithm ids to MD2 or MD5; any other id gives 0, which both callers reject
// with 1.
int digest_of(int32_t algorithm) {
    return algorithm == kAlgPbeMd2Des ? kAlgMd2 : algorithm == kAlgPbeMd5Des ? kAlgMd5 : 0;
}

// Forces odd parity on every byte.
void set_odd_parity(uint8_t* bytes, uint32_t n) {
    // Flips the low bit of each byte that has an even count of ones, e.g. 0x00 becomes 0x01 and
    // 0x03 becomes 0x02, so the other seven bits are kept.
    for (uint32_t i = 0; i < n; ++i)
        if (__builtin_popcount(bytes[i]) % 2 == 0) bytes[i] ^= 1;
}

// T = H(P || S), then T = H(T) another count - 1 times; key = T[0..8) with odd parity,
// vector = T[8..16).
bool derive(KeyWork& w, int digest_id, const unsigned char* password, uint32_t password_len, const uint8_t* salt,
            uint32_t count) {
    uint8_t t[20];
    uint32_t t_len = 0;
    bool ok = digest_init(w.digest, digest_id) == 0 && digest_update(w.digest, password, password_len) == 0 &&
              digest_update(w.digest, salt, kSaltLen) == 0 && digest_final(w.digest, t, &t_len) == 0;
    // Each later round hashes only the first 16 bytes of T; with count 0 or 1 the loop does not
    // run and the single first hash is used.
    for (uint32_t i = 1; ok && i < count; ++i) ok = digest_block(t, &t_len, t, 16, digest_id) == 0;
    if (ok) {
        std::memcpy(w.key, t, 8);
        set_odd_parity(w.key, 8);
        std::memcpy(w.iv, t + 8, 8);
    }
    secure_zero(t, sizeof t);
    return ok;
}

// The RSAPrivateKey numbers in order, with their field widths.
struct Field {
    unsigned char* bytes;
    uint32_t size;
};

// Lists the fields in RSAPrivateKey order, n first, so the push loop can run backwards and the pop
// loop forwards over the same table.
void key_fields(R_RSAPrivateKey& k, Field out[8]) {
    out[0] = {k.modulus, sizeof k.modulus};
    out[1] = {k.publicExponent, sizeof k.publicExponent};
    out[2] = {k.exponent, sizeof k.exponent};
    out[3] = {k.prime[0], sizeof k.prime[0]};
    out[4] = {k.prime[1], sizeof k.prime[1]};
    out[5] = {k.primeExponent[0], sizeof k.primeExponent[0]};
    out[6] = {k.primeExponent[1], sizeof k.primeExponent[1]};
    out[7] = {k.coefficient, sizeof k.coefficient};
}

// PrivateKeyInfo { 0, rsaEncryption, OCTET STRING RSAPrivateKey { 0, n, e, d, p, q, dP, dQ, u } }.
uint32_t push_private_key_info(DerCoder& c, const R_RSAPrivateKey& key) {
    static const uint8_t kZero = 0;
    // key_fields takes a mutable key, but the fields are only read here.
    R_RSAPrivateKey& k = const_cast<R_RSAPrivateKey&>(key);
    Field fields[8];
    key_fields(k, fields);
    DerPushed rsa;
    // Pushed u down to n so that the encoding reads n up to u; the version 0 and the SEQUENCE
    // header over all of them are then put in front.
    for (int i = 7; i >= 0; --i) rsa += DERPushInteger(c, {fields[i].bytes, fields[i].size}, 1);
    rsa += DERPushInteger(c, {&kZero, 1}, 1);
    rsa += DERPushHeader(c, kTagSequence, rsa.total);
    if (!rsa.ok) return 0;
    DerPushed info;
    // The RSAPrivateKey bytes already written count toward PrivateKeyInfo's length; its OCTET
    // STRING header, the algorithm, the version and the outer header go in front.
    info += rsa.total;
    info += DERPushHeader(c, kTagOctetString, rsa.total);
    info += DERPushAlgorithmIdentifier(c, kAlgRsaEncryption);
    info += DERPushInteger(c, {&kZero, 1}, 1);
    info += DERPushHeader(c, kTagSequence, info.total);
    return info.ok ? info.total : 0;
}

bool pop_private_key_info(DerCoder& c, R_RSAPrivateKey& key) {
    uint32_t len = 0, octet_len = 0, rsa_len = 0;
    int algorithm = 0;
    DerItem version;
    // The outer and inner version INTEGERs are read into the same item, and their values are not
    // used.
    if (DERExpect(c, kTagSequence, len) == 0 || DERPopInteger(c, version) == 0 ||
        DERPopAlgorithmIdentifier(c, algorithm) == 0 || DERExpect(c, kTagOctetString, octet_len) == 0 ||
        DERExpect(c, kTagSequence, rsa_len) == 0 || DERPopInteger(c, version) == 0)
        return false;
    // Zeroed first so that any bytes a copy does not write stay zero.
    std::memset(&key, 0, sizeof key);
    Field fields[8];
    key_fields(key, fields);
    DerItem modulus;
    for (int i = 0; i < 8; ++i) {
        DerItem number;
        if (DERPopInteger(c, number) == 0 || DERCopyInteger(number, fields[i].bytes, fields[i].size) != 0) return false;
        // Keeps the item for n, to size the key from its encoded length.
        if (i == 0) modulus = number;
    }
    uint32_t mlen = modulus.len;
    // A leading zero byte only keeps a high-bit modulus positive, so it is not counted: 129 bytes
    // starting with 0 give 128 and bits = 1024.
    if (mlen > 0 && modulus.data[0] == 0) --mlen;
    key.bits = static_cast<uint16_t>(8 * mlen);
    return true;
}

}  // namespace

int32_t encrypt_private_key(unsigned char* der, uint32_t* der_len, int32_t algorithm, int32_t iterations,
                            const unsigned char* password, uint32_t password_len, const R_RSAPrivateKey& key) {
    int digest_id = digest_of(algorithm);
    if (digest_id == 0 || iterations < 0 || iterations > kMaxIterations || der == nullptr || der_len == nullptr)
        return 1;
    // On the heap because KeyWork holds over 16000 bytes; nothrow turns a failed allocation into
    // result 1, and the unique_ptr zeroes it on every return.
    auto w = std::unique_ptr<KeyWork>(new (std::nothrow) KeyWork());
    if (!w) return 1;
    DerCoder c;
    c.set_write(w->plain, kKeyDerMax);
    uint32_t info_len = push_private_key_info(c, key);
    // Room for up to 8 pad bytes after the plaintext.
    if (info_len == 0 || info_len + 8 > kKeyDerMax) return 1;
    std::memcpy(w->plain_copy, c.written().data, info_len);

    // Salt: the first 8 bytes of H(P || PrivateKeyInfo).
    uint8_t salt_digest[20];
    uint32_t salt_digest_len = 0;
    bool ok = digest_init(w->digest, digest_id) == 0 && digest_update(w->digest, password, password_len) == 0 &&
              digest_update(w->digest, w->plain_copy, info_len) == 0 &&
              digest_final(w->digest, salt_digest, &salt_digest_len) == 0;
    uint8_t salt[kSaltLen];
    std::memcpy(salt, salt_digest, kSaltLen);
    secure_zero(salt_digest, sizeof salt_digest);
    // The salt feeds derive, so key and vector depend on the password, the key encoding and the
    // count; the cast is done after the 0..255 check.
    if (!ok || !derive(*w, digest_id, password, password_len, salt, static_cast<uint32_t>(iterations))) return 1;

    // Always 1 to 8 pad bytes, each equal to the pad length: 634 bytes give 634 % 8 = 2, pad 6 and
    // 640 ciphertext bytes; a multiple of 8 gets a full block of eights.
    uint32_t pad = 8 - info_len % 8;
    std::memset(w->plain_copy + info_len, static_cast<int>(pad), pad);
    uint32_t cipher_len = info_len + pad;
    des_cbc_init(w->des, w->key, w->iv, true);
    if (des_cbc_update(w->des, w->cipher, w->plain_copy, cipher_len) != 0) return 1;

    const uint8_t count = static_cast<uint8_t>(iterations);
    c.set_write(w->der, kKeyDerMax);
    DerPushed p;
    // Pushed last first: ciphertext, count, salt, parameters header, OID, AlgorithmIdentifier
    // header, then the outer header over p.total.
    p += DERPushTLV(c, kTagOctetString, {w->cipher, cipher_len});
    p += DERPushInteger(c, {&count, 1}, 1);
    p += DERPushTLV(c, kTagOctetString, {salt, kSaltLen});
    p += DERPushHeader(c, kTagSequence, kParametersLen);
    p += DERPushTLV(c, kTagOid, DEROidOfAlgorithm(algorithm));
    p += DERPushHeader(c, kTagSequence, kAlgorithmIdLen);
    p += DERPushHeader(c, kTagSequence, p.total);
    if (!p.ok) return 1;
    DerItem out = c.written();
    // The caller's buffer must hold out.len bytes, at most kKeyDerMax.
    std::memcpy(der, out.data, out.len);
    *der_len = out.len;
    return 0;
}

int32_t decrypt_private_key(const unsigned char* der, uint32_t der_len, const unsigned char* password,
                            uint32_t password_len, R_RSAPrivateKey& key) {
    // The bound lets the block fit w->der, and parsing reads only that copy.
    if (der == nullptr || der_len == 0 || der_len > kKeyDerMax) return 1;
    auto w = std::unique_ptr<KeyWork>(new (std::nothrow) KeyWork());
    if (!w) return 1;
    std::memcpy(w->der, der, der_len);
    DerCoder c;
    c.set_read(w->der, der_len);
    uint32_t len = 0, tag = 0;
    DerItem oid, salt, count, data;
    // The outer EncryptedPrivateKeyInfo, then its AlgorithmIdentifier.
    if (DERExpect(c, kTagSequence, len) == 0 || DERExpect(c, kTagSequence, len) == 0) return 1;
    if (DERPopTLV(c, tag, oid) == 0 || tag != kTagOid) return 1;
    int algorithm = DERAlgorithmFromOid(oid);
    int digest_id = digest_of(algorithm);
    if (DERExpect(c, kTagSequence, len) == 0) return 1;
    if (DERPopTLV(c, tag, salt) == 0 || tag != kTagOctetString || salt.len != kSaltLen) return 1;
    if (DERPopInteger(c, count) == 0 || count.len != 1) return 1;
    // Ciphertext must be whole 8-byte DES blocks and not empty, so data.len - 1 below is in range.
    if (DERPopTLV(c, tag, data) == 0 || tag != kTagOctetString || data.len == 0 || data.len % 8 != 0) return 1;
    // Checked only after the whole structure is read, so an unknown OID and a malformed block both
    // give 1.
    if (digest_id == 0) return 1;
    if (!derive(*w, digest_id, password, password_len, salt.data, count.data[0])) return 1;
    des_cbc_init(w->des, w->key, w->iv, false);
    if (des_cbc_update(w->des, w->plain, data.data, data.len) != 0) return 1;
    // The last plaintext byte is the pad length; only the bytes before the pad are parsed.
    uint32_t pad = w->plain[data.len - 1];
    if (pad > data.len) return 1;
    c.set_read(w->plain, data.len - pad);
    // Decoded into a local and copied to key only on success, then zeroed, so a failure leaves key
    // as it was.
    R_RSAPrivateKey decoded;
    bool ok = pop_private_key_info(c, decoded);
    if (ok) key = decoded;
    secure_zero(&decoded, sizeof decoded);
    return ok ? 0 : 1;
}

}  // namespace mordan

extern "C" {

// C entry points: a null key gives 1, and everything else is passed to the mordan functions.
int32_t PKCS_EncryptPrivateKey_(unsigned char* der, uint32_t* derLen, int32_t algorithm, int32_t iterations,
                                const unsigned char* password, uint32_t passwordLen,
                                const R_RSAPrivateKey* privateKey) {
    if (privateKey == nullptr) return 1;
    return mordan::encrypt_private_key(der, derLen, algorithm, iterations, password, passwordLen, *privateKey);
}

int32_t PKCS_DecryptPrivateKey_(const unsigned char* der, uint32_t derLen, const unsigned char* password,
                                uint32_t passwordLen, R_RSAPrivateKey* privateKey) {
    if (privateKey == nullptr) return 1;
    return mordan::decrypt_private_key(der, derLen, password, passwordLen, *privateKey);
}

}  // extern "C"
